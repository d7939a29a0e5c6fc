# Windows x64 with MinGW-w64 (gcc 14, mingw-w64 12), as installed in the
# private Debian 13 root that scripts/setup-windows prepares. Pass it with
# -DCMAKE_TOOLCHAIN_FILE (not through the environment): the framework's
# configure builds its helper juceaide natively in a nested CMake run, which
# must not see this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(QUENVALE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${QUENVALE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENVALE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${QUENVALE_MINGW_TRIPLE}-windres)

# Static MinGW builds of libpng, libjpeg and FLAC (scripts/setup-windows).
set(QUENVALE_MINGW_DEPS "/opt/quenvale-mingw" CACHE PATH "prefix of the static MinGW libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${QUENVALE_MINGW_TRIPLE} "${QUENVALE_MINGW_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${QUENVALE_MINGW_DEPS}/lib/pkgconfig:/usr/${QUENVALE_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# -mbig-obj: the framework's largest translation units exceed COFF's section
# limit. The whole runtime (libgcc, libstdc++, winpthread) is linked in, so
# every file imports Windows system DLLs only.
set(CMAKE_C_FLAGS_INIT   "-Wa,-mbig-obj")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endforeach()

# Every library linked statically, on purpose: find_library (and so the
# pkg-config targets) takes archives only, never a DLL's import library.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
