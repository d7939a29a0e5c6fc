# Settings for the Windows x64 build with MinGW-w64 (cmake/windows/MinGW-w64-x86_64.cmake),
# included only when that compiler is in use. The framework's Windows code
# is written for MSVC; the patched framework tree and the headers in
# include/ beside this file bridge the difference, and this file supplies what
# MSVC would have done by itself.

# The framework's MinGW opt-in (patches/ beside this file), the Windows 10 SDK
# level whose Direct2D interfaces the framework uses, and FLAC linked statically.
add_compile_definitions(
    QUENVALE_JUCE_MINGW=1
    NTDDI_VERSION=0x0A00000C
    _WIN32_WINNT=0x0A00
    WINVER=0x0A00
    FLAC__NO_DLL)
set(QUENVALE_PKG_CONFIG_LIBDIR "$ENV{PKG_CONFIG_LIBDIR}")   # see Dependencies.cmake
include_directories(BEFORE SYSTEM "${CMAKE_CURRENT_LIST_DIR}/include")

# gcc ignores the framework's #pragma comment(lib): name its import libraries.
link_libraries(
    dwrite d2d1 dxgi d3d11 dcomp dxguid dbghelp dwmapi version winmm ws2_32 wininet
    shlwapi imm32 comctl32 comdlg32 vfw32 sapi ole32 oleaut32 uuid rpcrt4 setupapi
    gdi32 user32 advapi32 shell32 ksuser mfuuid strmiids)

# Reproducible files: no link time in the PE headers, no build folder in the
# code (__FILE__), and __DATE__/__TIME__ from SOURCE_DATE_EPOCH, which gcc
# honours and scripts/build-windows sets from the commit.
add_link_options(-Wl,--no-insert-timestamp)
# Line tables and function names only (-g1): enough for a crash report's
# stack, at a fraction of full debug information's build cost.
add_compile_options(-g1)
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")

# The shipped files are stripped; their debug information is kept beside the
# build in symbols/ (a .debug file each, linked by name and checksum), for
# reading crash reports. objcopy writes a new time stamp into each file it
# writes, SOURCE_DATE_EPOCH when set: 0 keeps the linker's "none".
function(quenvale_ship_stripped target)
    set(symbols "${CMAKE_BINARY_DIR}/symbols/$<TARGET_FILE_NAME:${target}>.debug")
    set(objcopy "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0 "${CMAKE_OBJCOPY}")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/symbols"
        COMMAND ${objcopy} --only-keep-debug "$<TARGET_FILE:${target}>" "${symbols}"
        COMMAND ${objcopy} --strip-all "--add-gnu-debuglink=${symbols}" "$<TARGET_FILE:${target}>"
        VERBATIM)
endfunction()

# Wine runs the Windows helpers at build time (the VST3 manifest) and the tests.
find_program(QUENVALE_WINE NAMES wine wine64 REQUIRED)
set(QUENVALE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "private Wine prefix of this build tree")

# The VST3 bundle's moduleinfo.json, written by the framework's manifest
# helper run under Wine (the framework would try to run the .exe directly).
function(quenvale_write_vst3_manifest shared_code_target)
    _juce_add_vst3_manifest_helper_target()
    get_target_property(product ${shared_code_target}_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
    get_target_property(version ${shared_code_target} JUCE_VERSION)
    # The helper's entry point is wmain, which MinGW calls only with -municode.
    target_link_options(juce_vst3_helper PRIVATE -municode)
    add_dependencies(${shared_code_target}_VST3 juce_vst3_helper)
    add_custom_command(TARGET ${shared_code_target}_VST3 POST_BUILD
        COMMAND "${CMAKE_COMMAND}"
            "-DWINE=${QUENVALE_WINE}" "-DWINEPREFIX=${QUENVALE_WINEPREFIX}"
            "-DHELPER=$<TARGET_FILE:juce_vst3_helper>" "-DVERSION=${version}" "-DBUNDLE=${product}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WriteVst3Manifest.cmake"
        VERBATIM)
endfunction()

# What scripts/build-windows builds (filled in by the top level).
add_custom_target(quenvale_windows_deliverables)
