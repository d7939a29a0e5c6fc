#!/usr/bin/env bash
# Runs one outside validator on one built plug-in and turns its verdict into
# ctest's: 0 passed, 1 failed, 77 skipped (the validators folder is absent,
# as in a user's clone, or the editor tests have no display).
#
#   run-validator.sh vst3 VALIDATORS_DIR PLUGIN WORK_DIR
#   run-validator.sh pluginval VALIDATORS_DIR PLUGIN WORK_DIR
set -uo pipefail

kind=$1 dir=$2 plugin=$3 work=$4
skip() { echo "SKIPPED: $*"; exit 77; }

case "$kind" in
    vst3)      tool="$dir/vst3-validator" ;;
    pluginval) tool="$dir/pluginval" ;;
    *)         echo "unknown validator '$kind'"; exit 1 ;;
esac

[ -x "$tool" ] || skip "no $tool (the shared validators folder is not here)"
[ -e "$plugin" ] || { echo "no plug-in at $plugin"; exit 1; }

rm -rf "$work"
mkdir -p "$work/home"
log="$work/output.txt"

if [ "$kind" = vst3 ]; then
    # The extended suite; its last line counts passes and failures.
    "$tool" -e "$plugin" > "$log" 2>&1
    status=$?
    cat "$log"
    summary=$(grep -E '[0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -n 1)
    [ -n "$summary" ] || { echo "FAILED: no summary line (exit $status)"; exit 1; }
    failed=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<< "$summary")
    [ "$failed" = 0 ] && [ "$status" = 0 ] || { echo "FAILED: $summary (exit $status)"; exit 1; }
    echo "PASSED: $summary"
    exit 0
fi

# pluginval opens the editor in its tests: it needs a display.
[ -n "${DISPLAY:-}" ] || skip "no X display for pluginval's editor tests"

# A private HOME: pluginval's LV2 scan also reads ~/.lv2, where a copy of the
# same URI (scripts/demo installs one) would hide the bundle under test; its
# settings and crash records stay out of the user's home too.
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" LV2_PATH= VST3_PATH= \
    "$tool" --strictness-level 10 --timeout-ms 120000 --validate "$plugin" > "$log" 2>&1
status=$?
cat "$log"
if [ "$status" = 0 ] && grep -q "SUCCESS" "$log"; then
    echo "PASSED: pluginval strictness 10 with its editor tests"
    exit 0
fi
echo "FAILED: pluginval exit $status"
exit 1
