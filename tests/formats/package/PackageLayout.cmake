cmake_minimum_required(VERSION 3.22)

# Builds the package with cpack (from the build tree's install rules), unpacks
# it with dpkg-deb -x into a scratch root and checks that every file is where
# hosts look and that the hosts' own tools find the plug-ins there.
foreach(var CPACK CPACK_CONFIG DPKG_DEB READELF LV2LS LV2_URI SCANNER SCAN_SCRIPT WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

execute_process(COMMAND "${CPACK}" --config "${CPACK_CONFIG}" -B "${WORK_DIR}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack failed (${result}):\n${out}\n${err}")
endif()

file(GLOB debs "${WORK_DIR}/quenvale_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one quenvale_*.deb in ${WORK_DIR}, found ${count}")
endif()

set(faults "")

# Control fields: the name, and dependencies both worked out from the linked
# libraries (the C library is always among them) and the X11 ones the window
# opens at run time.
execute_process(COMMAND "${DPKG_DEB}" --field "${debs}" Package Depends
    OUTPUT_VARIABLE fields RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot read ${debs}")
endif()
message(STATUS "control fields:\n${fields}")
foreach(pattern "Package: quenvale\n" "libc6 \\(>=" "libfreetype6" "libx11-6")
    if(NOT fields MATCHES "${pattern}")
        list(APPEND faults "control fields lack '${pattern}'")
    endif()
endforeach()

set(root "${WORK_DIR}/root")
execute_process(COMMAND "${DPKG_DEB}" -x "${debs}" "${root}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -x failed (${result})")
endif()

foreach(path
        usr/lib/vst3/Quenvale.vst3/Contents/x86_64-linux/Quenvale.so
        usr/lib/clap/Quenvale.clap
        usr/lib/lv2/Quenvale.lv2/manifest.ttl
        usr/lib/lv2/Quenvale.lv2/dsp.ttl
        usr/lib/lv2/Quenvale.lv2/libQuenvale.so
        usr/bin/Quenvale
        usr/bin/quenvale-render
        usr/bin/quenvale-snapshot
        usr/share/doc/quenvale/README.md
        usr/share/doc/quenvale/Inter-LICENSE.txt
        usr/share/doc/quenvale/examples/pipewire/quenvale-microphone.conf
        usr/share/doc/quenvale/examples/pipewire/quenvale-speakers.conf)
    if(NOT EXISTS "${root}/${path}")
        list(APPEND faults "missing /${path}")
    endif()
endforeach()

# Shipped stripped, as Debian ships programs and libraries.
foreach(path
        usr/lib/vst3/Quenvale.vst3/Contents/x86_64-linux/Quenvale.so
        usr/lib/clap/Quenvale.clap
        usr/lib/lv2/Quenvale.lv2/libQuenvale.so
        usr/bin/Quenvale
        usr/bin/quenvale-render)
    execute_process(COMMAND "${READELF}" --section-headers --wide "${root}/${path}"
        OUTPUT_VARIABLE sections RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR sections MATCHES "\\.symtab|\\.debug_")
        list(APPEND faults "/${path} is not stripped (or readelf cannot read it)")
    endif()
endforeach()

# Nothing outside /usr.
file(GLOB top RELATIVE "${root}" "${root}/*")
if(NOT top STREQUAL "usr")
    list(APPEND faults "the package installs outside /usr: ${top}")
endif()

# The LV2 reference library's lister, searching only the scratch root.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LV2_PATH=${root}/usr/lib/lv2" "${LV2LS}"
    OUTPUT_VARIABLE listed RESULT_VARIABLE result)
message(STATUS "lv2ls: ${listed}")
if(NOT result EQUAL 0 OR NOT listed MATCHES "${LV2_URI}")
    list(APPEND faults "lv2ls with LV2_PATH=${root}/usr/lib/lv2 does not list ${LV2_URI}")
endif()

# A CLAP host's headless scanner on the installed file.
file(MAKE_DIRECTORY "${WORK_DIR}/scan")
execute_process(COMMAND "${CMAKE_COMMAND}" -DSCANNER=${SCANNER} -DPLUGIN=${root}/usr/lib/clap/Quenvale.clap
        -DWORK_DIR=${WORK_DIR}/scan -P "${SCAN_SCRIPT}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    list(APPEND faults "qtractor's scanner does not take the installed CLAP:\n${out}\n${err}")
endif()

# The installed tool runs from where it was put.
execute_process(COMMAND "${root}/usr/bin/quenvale-render" --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT help MATCHES "quenvale-render")
    list(APPEND faults "the installed quenvale-render does not run")
endif()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "package faults:\n  ${text}")
endif()
message(STATUS "package layout and host discovery as expected")
