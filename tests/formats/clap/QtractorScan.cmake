cmake_minimum_required(VERSION 3.22)

# Runs qtractor's headless scanner on the built Quenvale.clap and checks its
# report. The scanner reads "CLAP:/absolute/path" lines on standard input and
# prints one line per plug-in:
#   CLAP|name|audio ins:outs|note ins:outs|param ins:outs|flags|file|index|id
foreach(var SCANNER PLUGIN WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} not set")
    endif()
endforeach()

file(WRITE "${WORK_DIR}/qtractor_scan_request.txt" "CLAP:${PLUGIN}\n")

execute_process(
    COMMAND "${SCANNER}"
    INPUT_FILE "${WORK_DIR}/qtractor_scan_request.txt"
    OUTPUT_VARIABLE report
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT 90)

message(STATUS "scanner report: ${report}")

if(NOT result EQUAL 0)
    message(FATAL_ERROR "scanner failed (${result}): ${errors}")
endif()

string(REGEX MATCHALL "CLAP\\|[^\n]*" lines "${report}")
list(LENGTH lines count)

if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected exactly one plug-in line, got ${count}:\n${report}")
endif()

string(REPLACE "|" ";" fields "${lines}")
list(GET fields 1 name)
list(GET fields 2 audio)
list(GET fields 3 notes)
list(GET fields 4 params)
list(GET fields 5 flags)
list(GET fields 6 file)
list(GET fields 7 index)

set(failures "")

macro(expect what actual expected)
    if(NOT "${actual}" STREQUAL "${expected}")
        string(APPEND failures "  ${what}: got '${actual}', expected '${expected}'\n")
    endif()
endmacro()

expect("name" "${name}" "Quenvale")
expect("audio ins:outs" "${audio}" "2:2")
expect("note ins:outs" "${notes}" "0:0")
expect("parameter ins:outs" "${params}" "5:0")
expect("file" "${file}" "${PLUGIN}")
expect("index" "${index}" "0")

string(REPLACE "," ";" flagList "${flags}")

foreach(flag GUI EXT RT)
    if(NOT flag IN_LIST flagList)
        string(APPEND failures "  flags '${flags}' lack ${flag}\n")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "qtractor_plugin_scan report differs:\n${failures}")
endif()
