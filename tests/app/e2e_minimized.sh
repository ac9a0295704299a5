#!/usr/bin/env bash
# End to end: harbinet --minimized --config-dir on a private X server starts
# with no window on screen (none is mapped until it ends), shows its window on
# Ctrl+Alt+P, logs a scan of port 6 on standard output with the scanner and a
# time stamp, and keeps its settings in the chosen folder. Run it in a private
# network namespace.
# Usage: e2e_minimized.sh <path to harbinet>
set -u
bin=${1:?usage: e2e_minimized.sh <harbinet binary>}
source "$(dirname "$0")/e2e-lib.sh"
need_tools Xvfb xdotool python3

e2e_start_xvfb
export XDG_CONFIG_HOME="$work/xdg"
unset JOURNAL_STREAM

started() { test -s "$work/out"; }

# No window on screen from start to end: every window the server maps is
# recorded, a first run ends on SIGTERM, which the program handles in its
# message loop, after the point where it would have shown the main window,
# and once it has ended the record is complete. (No connection to port 6:
# a scan from a new address brings the window back by itself.)
coproc watch { python3 "$support/x-map-watch.py"; }
pids+=("$watch_PID")
read -r -t 30 ready <&"${watch[0]}" && [ "$ready" = ready ] || fail "the window recorder did not start"
"$bin" --minimized --config-dir "$work/first" >"$work/out" 2>"$work/err" &
app_pid=$!
wait_for 200 started || fail "the program did not start"
kill -TERM "$app_pid"
wait_for 100 eval "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end on SIGTERM"
wait "$app_pid"
rc=$?
app_pid=""
[ "$rc" -eq 0 ] || fail "the first run ended with status $rc on SIGTERM"
echo sync >&"${watch[1]}"
maps=""
while read -r -t 30 line <&"${watch[0]}"; do
    case "$line" in
    "maps "*) maps=${line#maps } && break ;;
    *) echo "mapped while started with --minimized: $line" ;;
    esac
done
[ -n "$maps" ] || fail "the window recorder did not answer"
[ "$maps" -eq 0 ] || fail "$maps window(s) on screen despite --minimized"

# Started hidden once more, now to be called back.
rm -f "$work/out"
"$bin" --minimized --config-dir "$work/settings" >"$work/out" 2>"$work/err" &
app_pid=$!

visible_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Harbinet$' 2>/dev/null | head -n1; }
is_shown() { [ -n "$(visible_window)" ]; }
wait_for 200 started || fail "the program did not start"

xdotool key ctrl+alt+p
wait_for 100 is_shown || fail "Ctrl+Alt+P did not show the main window"

# One line naming the scanner and the port, behind a time stamp.
exec 3<>/dev/tcp/127.0.0.1/6 || fail "port 6 does not accept connections"
line_of_scan() { grep -E '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} \*\*\* Port Scan detected! \*\*\* from 127\.0\.0\.1 \(localhost\) to port 6$' "$work/out"; }
wait_for 100 line_of_scan >/dev/null || fail "no time-stamped scan line naming 127.0.0.1 and port 6"
[ "$(line_of_scan | wc -l)" -eq 1 ] || fail "more than one line for one scan"
exec 3>&-

# Exit (the button at 136,200, 57 x 25): the settings go to the chosen folder.
wid=$(visible_window)
xdotool mousemove --window "$wid" 164 212 click 1
for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after Exit"
wait "$app_pid"
rc=$?
app_pid=""
[ "$rc" -eq 0 ] || fail "the program ended with status $rc"
[ -s "$work/settings/registry.reg" ] || fail "no settings file in the --config-dir folder"
[ -z "$(ls -A "$work/xdg" 2>/dev/null)" ] || fail "settings were written to XDG_CONFIG_HOME too"
echo "PASS: started hidden, scan logged, shown by the hot key, settings in the chosen folder"
