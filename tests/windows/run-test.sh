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
    QUENVALE_WIN_BINDS="$binds" in_root env WINEPREFIX="${WINE_PREFIX:-$BUILD/wineprefix}" WINEDEBUG=-all \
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

# The installer scripts/package-windows made from this build, and where it
# installs inside a prefix (Windows paths, and the same on this side).
VERSION="$(sed -nE 's/^project\(Quenvale VERSION ([0-9.]+).*/\1/p' "$ROOT/CMakeLists.txt")"
PACKAGE="$BUILD/package"
SETUP="$PACKAGE/Quenvale-$VERSION-win64-setup.exe"
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovrik Quenvale'
WIN_VST3='C:\Program Files\Common Files\VST3\Quenvale.vst3'
WIN_CLAP='C:\Program Files\Common Files\CLAP\Quenvale.clap'
WIN_APP='C:\Program Files\Tovrik\Quenvale'
installed() { # prefix -> the prefix's C: drive as seen from here
    printf '%s/drive_c' "$1"
}
# A fresh private prefix with Quenvale installed silently; its path on stdout.
install_fresh() {
    local prefix
    prefix="$(fresh_dir "$1")"
    WINE_PREFIX="$prefix" in_root_wine wine "$SETUP" /S >&2
    printf '%s' "$prefix"
}

# A file the test cannot do without: its absence is a failure, not a skip.
need() { [ -f "$1" ] || { echo "FAIL: no $2 at $1"; exit 1; }; }
# An empty scratch folder, named on standard output.
fresh_dir() { rm -rf "$1" && mkdir -p "$1" && printf '%s' "$1"; }

case "$TEST" in
imports)
    QUENVALE_WIN_BINDS="$binds" in_root python3 "$ROOT/tests/windows/check_pe.py" imports \
        "$VST3_DLL" "$CLAP_FILE" "$RENDER_EXE" ;;
version)
    need "$SETUP" "installer (scripts/package-windows makes it)"
    QUENVALE_WIN_BINDS="$binds" in_root python3 "$ROOT/tests/windows/check_pe.py" version \
        "$VST3_DLL" "$CLAP_FILE" "$SETUP" ;;
release)
    # Shipped stripped, their debug information beside them, no time stamps;
    # and the packages are the same bytes when made again from this build.
    need "$SETUP" "installer (scripts/package-windows makes it)"
    status=0
    QUENVALE_WIN_BINDS="$binds" in_root python3 "$ROOT/tests/windows/check_pe.py" release \
        "$BUILD/symbols" "$VST3_DLL" "$CLAP_FILE" "$RENDER_EXE" || status=1
    again="$(fresh_dir "$BUILD/package-again")"
    "$ROOT/scripts/package-windows" "$again" >/dev/null
    for f in "$PACKAGE"/Quenvale-*.exe "$PACKAGE"/Quenvale-*.zip; do
        if cmp -s "$f" "$again/$(basename "$f")"; then
            echo "$(basename "$f"): the same bytes when packed again"
        else
            echo "FAIL: $(basename "$f") differs when packed again from the same build"; status=1
        fi
    done
    # The zip holds the very files of the build, where the installer puts them.
    python3 - "$PACKAGE/Quenvale-$VERSION-win64.zip" "$VST3_BUNDLE" "$CLAP_FILE" "$RENDER_EXE" <<'PY' || status=1
import os, sys, zipfile
archive, bundle, clap, render = sys.argv[1:]
want = {"CLAP/Quenvale.clap": clap, "Quenvale/quenvale-render.exe": render}
for d, _, files in os.walk(bundle):
    for f in files:
        p = os.path.join(d, f)
        want["VST3/Quenvale.vst3/" + os.path.relpath(p, bundle)] = p
with zipfile.ZipFile(archive) as z:
    names = set(z.namelist())
    bad = [n for n, p in want.items() if n not in names or z.read(n) != open(p, "rb").read()]
    extra = sorted(names - set(want) - {"Quenvale/README.md", "Quenvale/Inter-LICENSE.txt", "WHERE-FILES-GO.txt"})
print(f"zip: {len(names)} files")
for n in bad: print(f"FAIL: zip entry {n} is missing or not the build's bytes")
for n in extra: print(f"FAIL: zip holds an unexpected {n}")
sys.exit(1 if bad or extra else 0)
PY
    exit $status ;;
install)
    # In a fresh prefix: silent install, every file where it belongs and the
    # build's bytes, the Add/Remove entry, Steinberg's validator and the
    # conformance suite against the installed copies; an install over it;
    # an uninstall that keeps a file of the user's.
    need "$SETUP" "installer (scripts/package-windows makes it)"
    SUITE_EXE="$BUILD/bin/quenvale_conformance_tests.exe"
    VALIDATOR="$VALIDATORS/windows/vst3-validator.exe"
    need "$SUITE_EXE" "Windows conformance suite"
    need "$VALIDATOR" "Windows VST3 validator"
    prefix="$(install_fresh "$BUILD/wine-install")"
    c="$(installed "$prefix")"
    export WINE_PREFIX="$prefix"
    status=0
    check_files() { # when
        local pairs=(
            "$VST3_BUNDLE" "$c/Program Files/Common Files/VST3/Quenvale.vst3"
            "$CLAP_FILE" "$c/Program Files/Common Files/CLAP/Quenvale.clap"
            "$RENDER_EXE" "$c/Program Files/Tovrik/Quenvale/quenvale-render.exe"
            "$ROOT/README.md" "$c/Program Files/Tovrik/Quenvale/README.md"
            "$ROOT/resources/Inter-LICENSE.txt" "$c/Program Files/Tovrik/Quenvale/Inter-LICENSE.txt")
        for ((i = 0; i < ${#pairs[@]}; i += 2)); do
            if diff -r "${pairs[i]}" "${pairs[i + 1]}" >/dev/null 2>&1; then
                echo "$1: ${pairs[i + 1]#$c/} holds the build's bytes"
            else
                echo "FAIL: $1: ${pairs[i + 1]#$c/} is missing or differs from ${pairs[i]}"; status=1
            fi
        done
        [ -f "$c/Program Files/Tovrik/Quenvale/Uninstall.exe" ] || { echo "FAIL: $1: no uninstaller"; status=1; }
    }
    # The Add/Remove entries named Quenvale in the 64-bit view, and in the
    # 32-bit view (where there must be none).
    entries() {
        in_root_wine wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:"$1" 2>/dev/null \
            | tr -d '\r' | grep -cE '^ +DisplayName +REG_SZ +Quenvale$' || true
    }
    check_entry() { # when
        local query="$BUILD/wine-install-query.txt"
        in_root_wine wine reg query "$UNINSTALL_KEY" /reg:64 | tr -d '\r' > "$query"
        cat "$query"
        python3 - "$1" "$WIN_APP" "$query" <<'PY' || status=1
import re, sys
when, app, query = sys.argv[1:]
values = {m[0]: (m[1], m[2]) for m in re.findall(r"^ +(\S+) +(REG_\w+) +(.*)$", open(query).read(), re.M)}
want = {
    "DisplayName": ("REG_SZ", "Quenvale"), "DisplayVersion": ("REG_SZ", "1.0.0"), "Publisher": ("REG_SZ", "Tovrik"),
    "UninstallString": ("REG_SZ", f'"{app}\\Uninstall.exe"'), "InstallLocation": ("REG_SZ", app),
    "NoModify": ("REG_DWORD", "0x1"), "NoRepair": ("REG_DWORD", "0x1"),
}
bad = [f"{k} is {values.get(k)}, expected {v}" for k, v in want.items() if values.get(k) != v]
size = values.get("EstimatedSize", ("", "0"))
if size[0] != "REG_DWORD" or int(size[1], 16) < 1000:
    bad.append(f"EstimatedSize is {size}, expected the kilobytes installed")
for b in bad: print(f"FAIL: {when}: {b}")
sys.exit(1 if bad else 0)
PY
        local n64 n32
        n64="$(entries 64)"; n32="$(entries 32)"
        echo "$1: $n64 Add/Remove entry in the 64-bit registry view, $n32 in the 32-bit view"
        [ "$n64" = 1 ] && [ "$n32" = 0 ] || { echo "FAIL: $1: expected one entry, in the 64-bit view"; status=1; }
    }

    check_files "install"
    check_entry "install"

    log="$BUILD/vst3-validator-installed.log"
    in_root_wine wine "$VALIDATOR" -e "$WIN_VST3" > "$log" 2>&1 || true
    summary="$(grep -E '[0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -n1)"
    echo "validator, installed VST3: ${summary:-no summary (see $log)}"
    [[ "$summary" =~ \ 0\ tests\ failed ]] || { echo "FAIL: the validator on the installed VST3 (see $log)"; status=1; }

    in_root_wine env QUENVALE_VST3_BUNDLE="$WIN_VST3" QUENVALE_CLAP_FILE="$WIN_CLAP" \
        wine "$SUITE_EXE" --gtest_brief=1 || { echo "FAIL: the conformance suite on the installed copies"; status=1; }

    # Over the first: the old one is uninstalled first; one entry remains.
    in_root_wine wine "$SETUP" /S
    check_files "install over an install"
    check_entry "install over an install"

    # Uninstall: nothing of ours stays, a file of the user's does.
    app="$c/Program Files/Tovrik/Quenvale"
    echo "the user's own notes" > "$app/my-notes.txt"
    in_root_wine sh -c 'wine "$1\Uninstall.exe" /S && wineserver -w' uninstall "$WIN_APP"
    left="$(cd "$c/Program Files" && find "Common Files/VST3" "Common Files/CLAP" "Tovrik" -mindepth 1 2>/dev/null | LC_ALL=C sort)"
    if [ "$left" = "Tovrik/Quenvale"$'\n'"Tovrik/Quenvale/my-notes.txt" ]; then
        echo "uninstall: only the user's file is left"
    else
        echo "FAIL: uninstall left: $left"; status=1
    fi
    if in_root_wine wine reg query "$UNINSTALL_KEY" /reg:64 >/dev/null 2>&1; then
        echo "FAIL: uninstall left the Add/Remove entry"; status=1
    fi
    exit $status ;;
pluginval)
    # pluginval built for Windows, strictness 10 with its editor tests,
    # against the installed VST3.
    PLUGINVAL="$VALIDATORS/windows/pluginval.exe"
    [ -f "$PLUGINVAL" ] || skip "no Windows pluginval at $PLUGINVAL"
    need "$SETUP" "installer (scripts/package-windows makes it)"
    prefix="$(install_fresh "$BUILD/wine-pluginval")"
    log="$BUILD/pluginval.log"
    WINE_PREFIX="$prefix" in_root_wine wine "$PLUGINVAL" --strictness-level 10 --validate "$WIN_VST3" > "$log" 2>&1 || true
    tail -n 20 "$log"
    grep -q '^SUCCESS' "$log" && ! grep -q 'FAILED\|^FAILURE' "$log" ;;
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
