#!/bin/sh
# Runs inside the Debian 13 root (scripts/setup-windows): static MinGW builds
# of the libraries Debian strips from the framework tree, from Debian's own
# source packages, installed under one prefix. zlib comes packaged
# (libz-mingw-w64-dev). Usage: build-deps.sh <repository> <prefix>
set -eu
REPO="$1"
PREFIX="$2"
WORK=/opt/quenvale-src
TOOLCHAIN="$REPO/cmake/windows/MinGW-w64-x86_64.cmake"

rm -rf "$WORK" "$PREFIX"
mkdir -p "$WORK" "$PREFIX"
cd "$WORK"
# Each package unpacked with Debian's patches; where the mirror carries the
# upstream tarball but not the Debian part, the upstream tarball alone.
fetch() {
    apt-get source --download-only -q "$1" || true
    dsc="$(ls "$WORK/$1"_*.dsc 2>/dev/null | head -n1)"
    if [ -n "$dsc" ] && dpkg-source --no-check -x "$dsc" >/dev/null; then return 0; fi
    orig="$(ls "$WORK/$1"_*.orig.tar.* 2>/dev/null | head -n1)"
    [ -n "$orig" ] || { echo "no source for $1 on the mirror" >&2; exit 1; }
    echo "$1: the mirror lacks Debian's packaging, building the upstream tarball $orig" >&2
    mkdir -p "$WORK/$1-orig" && tar -xf "$orig" -C "$WORK/$1-orig" --strip-components=1
}
for pkg in libpng1.6 libjpeg-turbo flac; do fetch "$pkg"; done

build() {
    name="$1"; shift
    src="$(find "$WORK" -maxdepth 1 -type d -name "$name-*" | head -n1)"
    [ -n "$src" ] || { echo "no source tree for $name" >&2; exit 1; }
    cmake -S "$src" -B "$WORK/build-$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DQUENVALE_MINGW_DEPS="$PREFIX" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DCMAKE_POLICY_VERSION_MINIMUM=3.5 "$@"
    cmake --build "$WORK/build-$name" -j2
    cmake --install "$WORK/build-$name"
}

build libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_TOOLS=OFF -DPNG_EXECUTABLES=OFF
# SIMD off: its assembly needs nasm, and the images the framework decodes are small.
build libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
# The framework's JPEG reader includes libjpeg's internal declarations, which
# Debian's libjpeg-dev installs too.
cp "$(find "$WORK" -maxdepth 2 -path "*/libjpeg-turbo-*/jpegint.h" | head -n1)" "$PREFIX/include/"
build flac -DBUILD_SHARED_LIBS=OFF -DWITH_OGG=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DBUILD_CXXLIBS=OFF -DENABLE_MULTITHREADING=OFF

for pc in libpng libjpeg flac; do
    [ -f "$PREFIX/lib/pkgconfig/$pc.pc" ] || { echo "$pc.pc was not installed" >&2; exit 1; }
done
rm -rf "$WORK"
