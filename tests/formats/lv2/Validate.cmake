cmake_minimum_required(VERSION 3.22)

# lv2_validate (the LV2 specification's checker) on every file of the bundle's
# description: no error and no warning may be reported.
foreach(var LV2_VALIDATE BUNDLE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} not set")
    endif()
endforeach()

file(GLOB turtle "${BUNDLE}/*.ttl")
if(NOT turtle)
    message(FATAL_ERROR "no .ttl files in ${BUNDLE}")
endif()

execute_process(
    COMMAND "${LV2_VALIDATE}" ${turtle}
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE result
    TIMEOUT 100)

message(STATUS "lv2_validate:\n${out}${err}")

# It ends with "Found N errors among ..." and prints each problem as "error:"
# or "warning:".
if(NOT result EQUAL 0 OR NOT "${out}${err}" MATCHES "Found 0 errors" OR "${out}${err}" MATCHES "(error|warning):")
    message(FATAL_ERROR "lv2_validate reported problems (exit ${result})")
endif()
