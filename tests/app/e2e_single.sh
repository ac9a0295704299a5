#!/usr/bin/env bash
# One detector per user and settings folder: a second start with the same
# folder asks the running one to show its window, says so in one line and
# ends with status 0, leaving one listener and one sensor; a start with
# another folder runs beside it, but leaves the packet sensor to the first.
# Usage: e2e_single.sh <path to harbinet>
set -u
bin=${1:?usage: e2e_single.sh <harbinet binary>}
source "$(dirname "$0")/e2e-lib.sh"

mkdir -m 0700 "$work/run"
export XDG_RUNTIME_DIR=$work/run
has_line() { grep -q -F -- "$2" "$1" 2>/dev/null; }

"$bin" --headless --config-dir "$work/first" >"$work/out" 2>"$work/err" &
app_pid=$!
mkdir -p "$work/first" "$work/second"
wait_for 100 has_line "$work/out" "Stealth-scan detection is on" || fail "the first start did not come up"

# The same folder again: one line, status 0, within the answer's bound.
timeout 10 "$bin" --headless --config-dir "$work/first" >"$work/again" 2>"$work/again.err"
rc=$?
[ "$rc" -eq 0 ] || fail "the second start ended with $rc: $(cat "$work/again" "$work/again.err")"
[ "$(wc -l <"$work/again")" -eq 1 ] || fail "the second start wrote: $(cat "$work/again")"
has_line "$work/again" "harbinet: already running with the settings in $work/first; its window was brought forward" ||
    fail "the second start said: $(cat "$work/again")"
kill -0 "$app_pid" 2>/dev/null || fail "the first start ended"
[ "$(ss -Htln 'sport = :6' | wc -l)" -eq 1 ] || fail "port 6 does not have exactly one listener"
[ "$(pgrep -c -f -- "--config-dir $work/first")" -eq 1 ] || fail "more than one detector runs with the folder"
[ "$(grep -c -F "Stealth-scan detection" "$work/out")" -eq 1 ] || fail "the first start started its sensor again"

# Another folder: its own detector, without a second sensor.
"$bin" --headless --config-dir "$work/second" >"$work/other" 2>"$work/other.err" &
pids+=($!)
wait_for 100 has_line "$work/other" "Stealth-scan detection is off: another Harbinet of this user runs the packet sensor here" ||
    fail "the start with another folder ran a second sensor: $(cat "$work/other")"
echo "PASS"
