# Checks which way the rooms of source/ lean, by their #include lines, and
# that each parameter ID is written in exactly one product file:
#   dsp/      standard C++ and intrinsics only: no JUCE, nothing outside dsp/
#   engine/   dsp/ and JUCE (the plug-in classes only for the parameter
#             declarations), never the processor, the editor, ui/ or state/
#   state/    engine/ and JUCE, never the processor, the editor or ui/
#   ui/       never the processor, the editor, engine/ or state/
#   PluginProcessor.*  never the editor or the scope view (only PluginEntry.cpp sees both shells)
#   ScopeView.*   draws a snapshot of the scope store: never the processor or the editor
#   clap/     never the processor's or the editor's header
# Usage: cmake -DROOT=<checkout> -P CheckRooms.cmake
if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}/source")
    message(FATAL_ERROR "ROOT must name the checkout (it has no source/ folder: '${ROOT}')")
endif()

set(faults "")

# Every #include line of every file under <dir>, as "file: line" entries.
function(collect_includes dir out)
    file(GLOB_RECURSE files "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
    if(NOT files)
        message(FATAL_ERROR "no sources under ${dir}/")
    endif()
    set(entries "")
    foreach(f IN LISTS files)
        file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
        file(RELATIVE_PATH rel "${ROOT}" "${f}")
        foreach(line IN LISTS lines)
            list(APPEND entries "${rel}: ${line}")
        endforeach()
    endforeach()
    set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# Records every entry that matches the regex as a fault with the reason.
function(forbid entries regex reason)
    foreach(entry IN LISTS entries)
        if(entry MATCHES "${regex}")
            list(APPEND faults "${entry}   (${reason})")
        endif()
    endforeach()
    set(faults "${faults}" PARENT_SCOPE)
endfunction()

set(product_headers "PluginProcessor\\.h|PluginEditor\\.h|ScopeView\\.h")

collect_includes(source/dsp dsp)
forbid("${dsp}" "<juce_|JuceHeader|BinaryData" "dsp/ is free of JUCE")
forbid("${dsp}" "\"(\\.\\./|engine/|state/|ui/|${product_headers})" "dsp/ includes nothing outside dsp/")

collect_includes(source/engine engine)
forbid("${engine}" "\"(${product_headers}|ui/|state/|\\.\\./)" "engine/ sees dsp/ and JUCE only")
forbid("${engine}" "<juce_gui|<juce_graphics" "engine/ has no GUI")
# Only the parameter declarations need the framework's plug-in classes; the
# signal path and the scope store live on its core and audio basics.
forbid("${engine}" "^source/engine/(SignalPath|ScopeStore|ParameterValues)[^:]*: .*<juce_audio_processors" "the signal path needs no plug-in classes")

collect_includes(source/state state)
forbid("${state}" "\"(${product_headers}|ui/|\\.\\./)" "state/ sees engine/ and JUCE only")

collect_includes(source/ui ui)
forbid("${ui}" "\"(${product_headers}|engine/|state/|\\.\\./)" "ui/ never sees the processor, engine/ or state/")

# Records every #include line of the named files of source/ that matches the
# regex as a fault with the reason.
function(forbid_in names regex reason)
    foreach(name IN LISTS names)
        file(STRINGS "${ROOT}/source/${name}" lines REGEX "^[ \t]*#[ \t]*include.*${regex}")
        foreach(line IN LISTS lines)
            list(APPEND faults "source/${name}: ${line}   (${reason})")
        endforeach()
    endforeach()
    set(faults "${faults}" PARENT_SCOPE)
endfunction()

forbid_in("PluginProcessor.h;PluginProcessor.cpp" "(PluginEditor|ScopeView)\\.h" "only PluginEntry.cpp sees both shells")
forbid_in("ScopeView.h;ScopeView.cpp" "(PluginProcessor|PluginEditor)\\.h" "the scope view draws a snapshot, never the shells")

collect_includes(clap clap)
forbid("${clap}" "\"(${product_headers})" "clap/ sees juce::AudioProcessor and FormatSupport only")

# Each parameter ID in exactly one product file.
file(GLOB_RECURSE product_files
    "${ROOT}/source/*.h" "${ROOT}/source/*.cpp" "${ROOT}/clap/*.h" "${ROOT}/clap/*.cpp"
    "${ROOT}/tools/*.h" "${ROOT}/tools/*.cpp")
foreach(id sibilance_reduction_db delta_mode scope_bars smooth_mode focus_mode)
    set(holders "")
    foreach(f IN LISTS product_files)
        file(STRINGS "${f}" hits REGEX "\"${id}\"")
        if(hits)
            file(RELATIVE_PATH rel "${ROOT}" "${f}")
            list(APPEND holders "${rel}")
        endif()
    endforeach()
    list(LENGTH holders count)
    if(NOT count EQUAL 1)
        list(JOIN holders ", " names)
        list(APPEND faults "\"${id}\" is written in ${count} product files (${names}), not in exactly one")
    endif()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "the source rooms lean the wrong way:\n  ${text}")
endif()
message(STATUS "rooms and parameter IDs as they should be")
