# JUCE 8: a local source tree (QUENVALE_JUCE_DIR, which scripts/setup provides
# on Debian) or, for builders elsewhere, JUCE 8.0.12 fetched by CMake.
set(QUENVALE_JUCE_DIR "$ENV{QUENVALE_JUCE_DIR}" CACHE PATH "JUCE 8 source tree (empty: fetch JUCE 8.0.12)")

if(QUENVALE_JUCE_DIR)
    if(NOT EXISTS "${QUENVALE_JUCE_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "QUENVALE_JUCE_DIR=${QUENVALE_JUCE_DIR} is not a JUCE source tree")
    endif()
    add_subdirectory("${QUENVALE_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    # A cross build's framework configure unsets PKG_CONFIG_LIBDIR for its
    # native helper and leaves it unset: restore the toolchain's.
    if(CMAKE_CROSSCOMPILING AND DEFINED QUENVALE_PKG_CONFIG_LIBDIR)
        set(ENV{PKG_CONFIG_LIBDIR} "${QUENVALE_PKG_CONFIG_LIBDIR}")
    endif()
    set(QUENVALE_JUCE_IS_DEBIAN_TREE OFF)
    if(EXISTS "${QUENVALE_JUCE_DIR}/debian/patches/debian_fixed-defines.patch")
        set(QUENVALE_JUCE_IS_DEBIAN_TREE ON)
    endif()
else()
    include(FetchContent)
    FetchContent_Declare(JUCE
        GIT_REPOSITORY https://github.com/juce-framework/JUCE.git
        GIT_TAG 8.0.12
        GIT_SHALLOW TRUE)
    FetchContent_MakeAvailable(JUCE)
    set(QUENVALE_JUCE_IS_DEBIAN_TREE OFF)
endif()

# Debian's JUCE tree has its bundled codecs and zlib removed: it must link the
# system libraries instead.
add_library(quenvale_system_libs INTERFACE)
if(QUENVALE_JUCE_IS_DEBIAN_TREE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QUENVALE_SYSLIBS REQUIRED IMPORTED_TARGET flac zlib libpng libjpeg)
    target_link_libraries(quenvale_system_libs INTERFACE PkgConfig::QUENVALE_SYSLIBS)
endif()
