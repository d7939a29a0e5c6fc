#!/usr/bin/env bash
# One Windows test, run by ctest from the Linux build tree (label "windows"):
#   run-test.sh <test> <linux build dir> <windows build dir> [args...]
# The Windows files run under Wine 10 inside the toolchain root, with a
# private prefix in the Windows build tree and a private X server.
# Exit status 77 (ctest's skip): no toolchain here, no Windows build, or no
# validators folder (QUENVALE_VALIDATORS_DIR, as the Linux validator tests
# find it; ../shared/validators when run by hand).
set -euo pipefail

TEST="$1"; LINUX_BUILD="$2"; BUILD="$3"; shift 3
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/quenvale"
WIN="$CACHE/windows"
SYSROOT="$WIN/root"
VALIDATORS="${QUENVALE_VALIDATORS_DIR:-$ROOT/../shared/validators}"
SKIP=77
source "$ROOT/scripts/windows/lib.sh"
source "$ROOT/scripts/demo-vocal.sh"

skip() { echo "SKIPPED: $*"; exit $SKIP; }
[ "$(id -u)" -eq 0 ] || skip "the Windows toolchain root needs root"
windows_toolchain_ready || skip "no Windows toolchain here (scripts/setup-windows prepares it)"
[ -d "$VALIDATORS" ] || skip "no validators folder at $VALIDATORS (the Windows validator and the Windows checks go together)"
VALIDATORS="$(cd "$VALIDATORS" && pwd)"
ART="$BUILD/Quenvale_artefacts/Release"
VST3_BUNDLE="$ART/VST3/Quenvale.vst3"
VST3_DLL="$VST3_BUNDLE/Contents/x86_64-win/Quenvale.vst3"
CLAP_FILE="$ART/CLAP/Quenvale.clap"
RENDER_EXE="$BUILD/bin/quenvale-render.exe"
for f in "$VST3_DLL" "$CLAP_FILE" "$RENDER_EXE"; do
    [ -f "$f" ] || skip "no Windows build at $BUILD (scripts/build-windows makes it)"
done

# Runs a command in the root with the trees bound in and WINE* set; wine
# commands get a private X server.
binds="$ROOT:$BUILD:$LINUX_BUILD:$VALIDATORS"
in_root_wine() {
    QUENVALE_WIN_BINDS="$binds" in_root env WINEPREFIX="$BUILD/wineprefix" WINEDEBUG=-all \
        WINEDLLOVERRIDES="mscoree,mshtml=" sh -c '
        # The socket lives in the root'"'"'s own /tmp; no abstract socket, which
        # the whole machine shares, so other X servers neither clash nor leak in.
        Xvfb :7 -screen 0 1280x1024x24 -nolisten tcp -nolisten local >/dev/null 2>&1 &
        xvfb=$!
        export DISPLAY=:7
        mkdir -p -m 700 /tmp/xdg && export XDG_RUNTIME_DIR=/tmp/xdg
        for i in $(seq 50); do [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.1; done
        "$@"; status=$?
        wineserver -k >/dev/null 2>&1 || true
        kill $xvfb 2>/dev/null || true
        exit $status' run "$@"
}
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

# A file the test cannot do without: its absence is a failure, not a skip.
need() { [ -f "$1" ] || { echo "FAIL: no $2 at $1"; exit 1; }; }
# An empty scratch folder, named on standard output.
fresh_dir() { rm -rf "$1" && mkdir -p "$1" && printf '%s' "$1"; }

case "$TEST" in
imports)
    QUENVALE_WIN_BINDS="$binds" in_root python3 "$ROOT/tests/windows/check_pe.py" imports \
        "$VST3_DLL" "$CLAP_FILE" "$RENDER_EXE" ;;
version)
    QUENVALE_WIN_BINDS="$binds" in_root python3 "$ROOT/tests/windows/check_pe.py" version \
        "$VST3_DLL" "$CLAP_FILE" ;;
validator)
    VALIDATOR="$VALIDATORS/windows/vst3-validator.exe"
    [ -f "$VALIDATOR" ] || skip "no Windows VST3 validator at $VALIDATOR"
    log="$BUILD/vst3-validator.log"
    in_root_wine wine "$VALIDATOR" -e "$(winpath "$VST3_BUNDLE")" > "$log" 2>&1 || true
    cat "$log"
    summary="$(grep -E '[0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -n1)"
    [ -n "$summary" ] || { echo "FAIL: the validator printed no summary"; exit 1; }
    passed="$(sed -E 's/.* ([0-9]+) tests passed.*/\1/' <<<"$summary")"
    failed="$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")"
    echo "Windows VST3 validator: $passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] ;;
render)
    # The demo vocal (as scripts/demo makes it) through the Windows renderer
    # and through the Windows VST3 and CLAP in a Windows host, against the
    # Linux renderer: every output must be bit-identical.
    LINUX_RENDER="$LINUX_BUILD/bin/quenvale-render"
    HOST_EXE="$BUILD/bin/quenvale-format-render.exe"
    need "$LINUX_RENDER" "Linux renderer"
    need "$HOST_EXE" "Windows host"
    work="$(fresh_dir "$BUILD/render-test")"
    make_demo_vocal "$work/demo-input.wav"
    in="$work/demo-input.wav"
    # Default render (latency compensated, 24-bit like the input) and what a
    # host receives (raw, 32-bit float, 512-sample blocks).
    "$LINUX_RENDER" --quiet "$in" "$work/linux.wav" >/dev/null
    "$LINUX_RENDER" --quiet --raw --float --block 512 "$in" "$work/linux-raw.wav" >/dev/null
    in_root_wine sh -c '
        set -e
        wine "$1" --quiet "$2" "$3/windows.wav" >/dev/null
        wine "$1" --quiet --raw --float --block 512 "$2" "$3/windows-raw.wav" >/dev/null
        wine "$4" vst3 "$5" "$2" "$3/windows-vst3.wav" 512
        wine "$4" clap "$6" "$2" "$3/windows-clap.wav" 512' render \
        "$RENDER_EXE" "$(winpath "$in")" "$(winpath "$work")" "$HOST_EXE" "$(winpath "$VST3_BUNDLE")" "$(winpath "$CLAP_FILE")"
    status=0
    cmpwav() { python3 "$ROOT/tests/windows/compare_wav.py" "$@" || status=1; }
    cmpwav "$work/linux.wav" "$work/windows.wav" "quenvale-render.exe (default)"
    cmpwav "$work/linux-raw.wav" "$work/windows-raw.wav" "quenvale-render.exe (raw, float)"
    cmpwav "$work/linux-raw.wav" "$work/windows-vst3.wav" "Windows VST3 in a Windows host"
    cmpwav "$work/linux-raw.wav" "$work/windows-clap.wav" "Windows CLAP in a Windows host"
    exit $status ;;
editor)
    # The window painted by quenvale-snapshot.exe under Wine (the framework's
    # software renderer) against the Linux tool's picture, within the
    # per-channel tolerance the editor tests allow a pixel.
    LINUX_SNAPSHOT="$LINUX_BUILD/bin/quenvale-snapshot"
    SNAPSHOT_EXE="$BUILD/bin/quenvale-snapshot.exe"
    need "$LINUX_SNAPSHOT" "Linux snapshot tool"
    need "$SNAPSHOT_EXE" "Windows snapshot tool"
    work="$(fresh_dir "$BUILD/editor-test")"
    tolerance=2
    status=0
    make_demo_vocal "$work/demo-input.wav"
    # name   options
    while read -r name options; do
        if [ -n "${DISPLAY:-}" ]; then
            "$LINUX_SNAPSHOT" "$work/linux-$name.png" ${options//@INPUT@/$work/demo-input.wav}
        else
            xvfb-run -a "$LINUX_SNAPSHOT" "$work/linux-$name.png" ${options//@INPUT@/$work/demo-input.wav}
        fi
        in_root_wine wine "$SNAPSHOT_EXE" "$(winpath "$work/windows-$name.png")" ${options//@INPUT@/$(winpath "$work/demo-input.wav")}
        QUENVALE_WIN_BINDS="$binds" in_root python3 "$ROOT/tests/windows/compare_png.py" \
            "$work/linux-$name.png" "$work/windows-$name.png" $tolerance "editor ($name)" || status=1
    done <<'CASES'
dark
light --light
scope --input @INPUT@ --scope-bars 1
delta --light --input @INPUT@ --delta
CASES
    exit $status ;;
conformance)
    # The host conformance suite, cross-built, against the Windows VST3 and
    # CLAP: its format x check table is printed and kept in the Windows tree.
    SUITE_EXE="$BUILD/bin/quenvale_conformance_tests.exe"
    TABLE="$BUILD/tests/formats/conformance/conformance-table.txt"
    need "$SUITE_EXE" "Windows conformance suite"
    rm -f "$TABLE"
    status=0
    in_root_wine wine "$SUITE_EXE" || status=$?
    if [ -f "$TABLE" ]; then echo "Windows conformance table: $TABLE"; else echo "FAIL: the suite wrote no table"; status=1; fi
    exit $status ;;
*)
    echo "unknown Windows test $TEST" >&2; exit 2 ;;
esac
