cmake_minimum_required(VERSION 3.22)

# The built LV2 bundle as lilv's lv2info (the LV2 reference library's own
# tool) describes it: the identity, no bogus maintainer mailbox (an empty one
# reads as the file URI of dsp.ttl), and the one preset under its name.
foreach(var LV2INFO BUNDLE URI WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} not set")
    endif()
endforeach()

# A folder of its own, so only this bundle is on the LV2 path.
set(path "${WORK_DIR}/lv2info-path")
file(REMOVE_RECURSE "${path}")
file(MAKE_DIRECTORY "${path}")
file(COPY "${BUNDLE}" DESTINATION "${path}")

execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "LV2_PATH=${path}" "${LV2INFO}" "${URI}"
    OUTPUT_VARIABLE report
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT 60)

message(STATUS "lv2info:\n${report}")

if(NOT result EQUAL 0)
    message(FATAL_ERROR "lv2info failed (${result}): ${errors}")
endif()

set(problems "")

foreach(expected "Name: +Quenvale\n" "Author: +Tovrik\n" "Has latency: +yes")
    if(NOT report MATCHES "${expected}")
        string(APPEND problems "missing \"${expected}\"; ")
    endif()
endforeach()

if(report MATCHES "Author Email")
    string(APPEND problems "an Author Email is listed, but Tovrik publishes none; ")
endif()

# "Presets:" followed by exactly one name, "Default".
string(REGEX MATCH "Presets:[ \t]*\n([ \t]+[^\n]*\n)*" presets "${report}")
string(REGEX MATCHALL "\n[ \t]+[^ \t\n][^\n]*" names "${presets}")
list(TRANSFORM names STRIP)

if(NOT names STREQUAL "Default")
    string(APPEND problems "presets are [${names}], expected [Default]; ")
endif()

if(problems)
    message(FATAL_ERROR "${problems}")
endif()
