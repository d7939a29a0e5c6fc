# The editor probe's extension id appears in the test variant of the module and
# nowhere in the shipped one. Checking the variant too shows the search works.
foreach(var PLUGIN PROBE_PLUGIN)
    if(NOT EXISTS "${${var}}")
        message(FATAL_ERROR "${var} does not name a built file: ${${var}}")
    endif()
endforeach()

set(probe_id "com.tovrik.quenvale.editor-probe")

file(STRINGS "${PROBE_PLUGIN}" in_variant REGEX "${probe_id}")
if(NOT in_variant)
    message(FATAL_ERROR "the test variant ${PROBE_PLUGIN} does not name ${probe_id}: the search finds nothing")
endif()

file(STRINGS "${PLUGIN}" in_shipped REGEX "${probe_id}")
if(in_shipped)
    message(FATAL_ERROR "the shipped ${PLUGIN} carries the editor probe extension: ${in_shipped}")
endif()
