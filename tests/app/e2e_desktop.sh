#!/usr/bin/env bash
# End to end: the real harbinet binary on a private X server. It must report a
# connection to port 6 on standard output, hide with its Hide button, come back
# with Ctrl+Alt+P, close cleanly through Exit and leave its settings file.
# Run it in a private network namespace (ctest does), so port 6 is free.
# Usage: e2e_desktop.sh <path to harbinet>
set -u
bin=${1:?usage: e2e_desktop.sh <harbinet binary>}
source "$(dirname "$0")/e2e-lib.sh"
need_tools Xvfb xdotool

e2e_start_xvfb
export XDG_CONFIG_HOME="$work/config"

"$bin" >"$work/out" 2>"$work/err" &
app_pid=$!

visible_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Harbinet$' 2>/dev/null | head -n1; }
is_shown() { [ -n "$(visible_window)" ]; }
# Hidden: the main window $wid still exists and is not on screen, both
# answered by the X server without error (a failed query proves nothing).
is_hidden() {
    local all visible
    all=$(xdotool search --all --pid "$app_pid" --name '^Harbinet$' 2>"$work/xdotool.err") || return 1
    grep -qx "$wid" <<<"$all" || return 1
    visible=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Harbinet$' 2>"$work/xdotool.err")
    [ -z "$visible" ] && [ ! -s "$work/xdotool.err" ]
}

wait_for 200 is_shown || fail "the main window did not appear"
wid=$(visible_window)

# A scan of port 6.
exec 3<>/dev/tcp/127.0.0.1/6 || fail "port 6 does not accept connections"
wait_for 100 grep -qF '*** Port Scan detected! ***' "$work/out" || fail "no scan line on standard output"
exec 3>&-

# Hide (the speed button at 142,125, 25 x 25), then call the window back.
xdotool mousemove --window "$wid" 154 137 click 1
wait_for 100 is_hidden || fail "the Hide button did not hide the main window"
xdotool key ctrl+alt+p
wait_for 100 is_shown || fail "Ctrl+Alt+P did not bring the main window back"

# Exit (the button at 136,200, 57 x 25): the program ends cleanly.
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

settings=$(find "$XDG_CONFIG_HOME/harbinet" -type f -size +0 2>/dev/null | head -n1)
[ -n "$settings" ] || fail "no settings file was written"
grep -q 'ListBox1_Items' "$settings" || fail "the settings file lacks the options: $(cat "$settings")"
echo "PASS: scan reported, hidden and called back, closed cleanly, settings in $settings"
