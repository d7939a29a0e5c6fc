# Shared by scripts/demo and scripts/test: setup when needed, then configure
# the one Release build tree.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QUENVALE_BUILD_DIR:-$ROOT/build}"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/quenvale"

say()  { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; }
fail() { printf '%s: error: %s\n' "$(basename "$0")" "$*" >&2; exit 1; }

# scripts/setup is idempotent and quick when nothing is missing.
JUCE_DIR="$("$ROOT/scripts/setup")" || fail "setup failed (see above)"

# Compiler cache outside the checkout, so fresh clones rebuild quickly.
export CCACHE_DIR="${CCACHE_DIR:-$CACHE/ccache}"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

configure() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release \
        -DQUENVALE_JUCE_DIR="$JUCE_DIR" "$@" >/dev/null \
        || fail "CMake configuration failed; run: cmake -S $ROOT -B $BUILD_DIR -G Ninja"
}

build() {
    cmake --build "$BUILD_DIR" --target "$@" || fail "build failed (see the compiler output above)"
}
