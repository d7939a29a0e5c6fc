# Checks which way the rooms of source/ lean, by their #include lines, and
# that each parameter ID is written in exactly one product file:
#   dsp/         standard C++ and intrinsics only: no JUCE, nothing outside dsp/
#   parameters/  JUCE only: the parameter declarations and their typed values
#   engine/      dsp/, the typed parameter values and JUCE's core and audio
#                basics, never the plug-in classes, the processor, the
#                editor, ui/ or state/
#   state/       engine/, parameters/ and JUCE, never the processor, the
#                editor or ui/
#   ui/          never the processor, the editor, parameters/, engine/ or state/
#   editor/      the window (PluginEditor, ScopeView, AccessibleControls,
#                ParameterBinding); ScopeView draws a snapshot of the scope
#                store, and AccessibleControls and ParameterBinding stand for
#                one parameter each: never the processor or the editor
#   PluginProcessor.*  never the editor room (only PluginEntry.cpp sees both shells)
#   formats/     each format layer (clap/, lv2/) never sees the processor's or
#                the editor's header, nor another format layer; what they
#                share (common/) sees neither layer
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

set(product_headers "PluginProcessor\\.h|editor/")

collect_includes(source/dsp dsp)
forbid("${dsp}" "<juce_|JuceHeader|BinaryData" "dsp/ is free of JUCE")
forbid("${dsp}" "\"(\\.\\./|parameters/|engine/|state/|ui/|${product_headers})" "dsp/ includes nothing outside dsp/")

collect_includes(source/parameters parameters)
forbid("${parameters}" "\"(${product_headers}|dsp/|engine/|ui/|state/|\\.\\./)" "parameters/ sees JUCE only")
forbid("${parameters}" "<juce_gui|<juce_graphics" "parameters/ has no GUI")

collect_includes(source/engine engine)
forbid("${engine}" "\"(${product_headers}|ui/|state/|parameters/Parameters\\.h|\\.\\./)" "engine/ sees dsp/, the typed parameter values and JUCE only")
forbid("${engine}" "<juce_gui|<juce_graphics" "engine/ has no GUI")
# The signal path and the scope store live on the framework's core and audio
# basics; only the parameter declarations need its plug-in classes.
forbid("${engine}" "<juce_audio_processors" "the engine needs no plug-in classes")

collect_includes(source/state state)
forbid("${state}" "\"(${product_headers}|ui/|\\.\\./)" "state/ sees engine/, parameters/ and JUCE only")

collect_includes(source/ui ui)
forbid("${ui}" "\"(${product_headers}|parameters/|engine/|state/|\\.\\./)" "ui/ never sees the processor, parameters/, engine/ or state/")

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

forbid_in("PluginProcessor.h;PluginProcessor.cpp" "editor/" "only PluginEntry.cpp sees both shells")
forbid_in("editor/ScopeView.h;editor/ScopeView.cpp" "(PluginProcessor|PluginEditor)\\.h" "the scope view draws a snapshot, never the shells")
forbid_in("editor/AccessibleControls.h;editor/AccessibleControls.cpp;editor/ParameterBinding.h;editor/ParameterBinding.cpp" "(PluginProcessor|PluginEditor)\\.h" "the controls know a parameter, never the shells")

collect_includes(formats/clap clap)
forbid("${clap}" "\"(${product_headers}|Lv2)" "formats/clap/ sees juce::AudioProcessor, FormatSupport and common/ only")
collect_includes(formats/lv2 lv2)
forbid("${lv2}" "\"(${product_headers}|Clap)" "formats/lv2/ sees juce::AudioProcessor, FormatSupport and common/ only")
collect_includes(formats/common common)
forbid("${common}" "\"(${product_headers}|Clap|Lv2|\\.\\./)" "formats/common/ sees JUCE and FormatSupport only, never a format layer")

# Each parameter ID in exactly one product file.
file(GLOB_RECURSE product_files
    "${ROOT}/source/*.h" "${ROOT}/source/*.cpp" "${ROOT}/formats/*.h" "${ROOT}/formats/*.cpp"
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

# ---- tools/render: the renderer's rooms --------------------------------------
# Its includes are room-qualified from tools/render ("audio/InputFile.h"):
#   audio/   reads and writes audio: nothing of job/, report/, cli/, the
#            plug-in's classes or the de-essing (engine/, dsp/, parameters/)
#   report/  draws a render's picture: its own room, ui/, JUCE and the
#            standard library only
#   job/     one render (audio/, report/, the processor): never cli/
#   cli/     the command line and batches: its own room, job/ and
#            parameters/ only (audio/ and report/ are reached through job/)
# and no include circle among the renderer's files, a header and its source
# counted as one.
set(faults "")

# Records every entry whose quoted include is not under one of the rooms in
# `allowed` (a regex alternation) as a fault; with `angle_too`, also every
# <...> include that is neither JUCE's nor a standard header.
function(allow_only entries allowed angle_too reason)
    foreach(entry IN LISTS entries)
        if(entry MATCHES "include[ \t]*\"" AND NOT entry MATCHES "include[ \t]*\"(${allowed})/")
            list(APPEND faults "${entry}   (${reason})")
        elseif(angle_too AND entry MATCHES "include[ \t]*<" AND NOT entry MATCHES "include[ \t]*<(juce_[a-z_]+/juce_[a-z_]+\\.h|[a-z_]+)>")
            list(APPEND faults "${entry}   (${reason})")
        endif()
    endforeach()
    set(faults "${faults}" PARENT_SCOPE)
endfunction()

collect_includes(tools/render/audio render_audio)
forbid("${render_audio}" "\"(job/|report/|cli/|${product_headers}|engine/|dsp/|parameters/|state/|ui/|\\.\\./)"
    "audio/ knows nothing of the render, its report, the command line or the de-essing")

collect_includes(tools/render/report render_report)
allow_only("${render_report}" "report|ui" TRUE "report/ sees ui/, JUCE and the standard library only")

collect_includes(tools/render/job render_job)
forbid("${render_job}" "\"(cli/|\\.\\./)" "job/ never sees the command line")

collect_includes(tools/render/cli render_cli)
allow_only("${render_cli}" "cli|job|parameters" FALSE "cli/ sees job/ and parameters/ only")

# Include circles: a unit (a header and its source) needs the units whose
# headers it includes. Units that need nothing left, and units nothing left
# needs, are taken away until none is; whatever remains lies on a circle.
file(GLOB_RECURSE render_files RELATIVE "${ROOT}/tools/render" "${ROOT}/tools/render/*.h" "${ROOT}/tools/render/*.cpp")
set(render_units "")
foreach(f IN LISTS render_files)
    string(REGEX REPLACE "\\.(h|cpp)$" "" unit "${f}")
    string(MAKE_C_IDENTIFIER "${unit}" key)
    list(APPEND render_units "${unit}")
    file(STRINGS "${ROOT}/tools/render/${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\\.h\".*$" "\\1" target "${line}")
        if(NOT target STREQUAL unit AND EXISTS "${ROOT}/tools/render/${target}.h")
            list(APPEND render_needs_${key} "${target}")
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES render_units)
set(render_left "${render_units}")
set(changed TRUE)
while(changed)
    set(changed FALSE)
    set(needed "")
    foreach(unit IN LISTS render_left)
        string(MAKE_C_IDENTIFIER "${unit}" key)
        list(APPEND needed ${render_needs_${key}})
    endforeach()
    foreach(unit IN LISTS render_left)
        string(MAKE_C_IDENTIFIER "${unit}" key)
        set(needs_one_left FALSE)
        foreach(target IN LISTS render_needs_${key})
            list(FIND render_left "${target}" at)
            if(NOT at EQUAL -1)
                set(needs_one_left TRUE)
            endif()
        endforeach()
        list(FIND needed "${unit}" at)
        if(NOT needs_one_left OR at EQUAL -1)
            list(REMOVE_ITEM render_left "${unit}")
            set(changed TRUE)
        endif()
    endforeach()
endwhile()
if(render_left)
    list(JOIN render_left ", " names)
    list(APPEND faults "tools/render: include circle among ${names}")
endif()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "the renderer's rooms lean the wrong way:\n  ${text}")
endif()
message(STATUS "the renderer's rooms as they should be")
# ---- end of tools/render -----------------------------------------------------
