# cmake -DWINE=... -DWINEPREFIX=... -DHELPER=juce_vst3_helper.exe -DVERSION=x.y.z -DBUNDLE=.../X.vst3 -P WriteVst3Manifest.cmake
# Runs the framework's manifest helper under Wine; Wine sees the root of the
# file system as drive Z:. The paths keep their forward slashes: the helper
# takes the module's name from what follows the last '/'.
function(to_wine_path out path)
    set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

set(resources "${BUNDLE}/Contents/Resources")
file(MAKE_DIRECTORY "${resources}")
file(REMOVE "${resources}/moduleinfo.json")
to_wine_path(bundle_w "${BUNDLE}")
to_wine_path(output_w "${resources}/moduleinfo.json")
set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEDEBUG} "-all")
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")   # no Mono or Gecko installers in a fresh prefix
execute_process(
    COMMAND "${WINE}" "${HELPER}" -create -version "${VERSION}" -path "${bundle_w}" -output "${output_w}"
    RESULT_VARIABLE result
    TIMEOUT 300)
if(NOT result EQUAL 0 OR NOT EXISTS "${resources}/moduleinfo.json")
    message(FATAL_ERROR "the VST3 manifest helper failed under Wine (${result})")
endif()
