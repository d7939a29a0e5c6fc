#!/bin/sh
# Runs inside the Debian 13 root (scripts/setup-windows): a static MinGW build
# of GoogleTest for the Windows test programs, from the sources Debian's
# libgtest-dev ships in /usr/src/googletest (this machine's, bound into the
# root: the same release the Linux suites link).
# Usage: build-gtest.sh <repository> <googletest source> <prefix>
set -eu
REPO="$1"
SRC="$2"
PREFIX="$3"
WORK=/opt/quenvale-gtest-build

rm -rf "$WORK"
cmake -S "$SRC" -B "$WORK" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/windows/MinGW-w64-x86_64.cmake" -DQUENVALE_MINGW_DEPS="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_POLICY_VERSION_MINIMUM=3.5
cmake --build "$WORK" -j2
cmake --install "$WORK"
[ -f "$PREFIX/lib/cmake/GTest/GTestConfig.cmake" ] || { echo "GoogleTest's CMake package was not installed" >&2; exit 1; }
rm -rf "$WORK"
