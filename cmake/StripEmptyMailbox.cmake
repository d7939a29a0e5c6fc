# Removes an empty "foaf:mbox <> ;" line from an LV2 description (TTL).
if(NOT DEFINED TTL OR NOT EXISTS "${TTL}")
    message(FATAL_ERROR "StripEmptyMailbox: TTL does not name an existing file: ${TTL}")
endif()

file(READ "${TTL}" text)
string(REGEX REPLACE "[ \t]*foaf:mbox <> ;\n" "" stripped "${text}")

if(NOT stripped STREQUAL text)
    file(WRITE "${TTL}" "${stripped}")
endif()
