#!/usr/bin/env bash
# How the real harbinet binary ends besides its Exit button. On a private X
# server a port is added in the options window and not saved; then SIGTERM,
# SIGINT or SIGHUP must end the program with status 0 and the port stored, and
# losing the X server must still leave the port stored. Without a screen, a
# run whose port 6 is taken must end at once with status 1 and say why; with
# port 6 free it keeps running until a signal ends it with status 0.
# Run it in a private network namespace (ctest does), so port 6 is ours.
# Usage: e2e_ending.sh <path to harbinet>
set -u
bin=${1:?usage: e2e_ending.sh <harbinet binary>}
source "$(dirname "$0")/e2e-lib.sh"
need_tools Xvfb xdotool python3

# Waits up to 10 s for process $1 to end; its status in $status.
wait_end() {
    wait_for 100 eval "! kill -0 $1 2>/dev/null" || fail "$2: the program did not end"
    wait "$1"
    status=$?
}

window() { xdotool search --all --onlyvisible --pid "$app_pid" --name "$1" 2>/dev/null | head -n1; }
shown() { [ -n "$(window "$1")" ]; }
stored() { grep -q "\"$1\"" "$XDG_CONFIG_HOME/harbinet/registry.reg" 2>/dev/null; }

# Starts the program on a fresh X server with fresh settings, adds port 4242
# to the monitor list in the options window and leaves that window open.
start_and_add_port() {
    rm -rf "$work/config"
    e2e_start_xvfb
    export XDG_CONFIG_HOME="$work/config"
    "$bin" >/dev/null 2>"$work/err" &
    app_pid=$!
    pids+=("$app_pid")
    wait_for 200 shown '^Harbinet$' || fail "the main window did not appear"
    xdotool mousemove --window "$(window '^Harbinet$')" 28 212 click 1 # Options
    wait_for 100 shown '^Nightrell Options$' || fail "the options window did not appear"
    local options
    options=$(window '^Nightrell Options$')
    xdotool mousemove --window "$options" 32 110 click 1 # the monitor port edit
    xdotool type --delay 20 4242
    xdotool mousemove --window "$options" 88 110 click 1 # Add
    # Added to the list, not stored: the options window is still open. The
    # program handles clicks in order, so once the console window it opens
    # for a later click is on screen, the Add has been handled.
    xdotool mousemove --window "$(window '^Harbinet$')" 96 212 click 1 # Console
    wait_for 100 shown '^Console$' || fail "the console window did not appear"
    stored 4242 && fail "the port was stored before the program ended"
}

for sig in TERM INT HUP; do
    start_and_add_port
    kill -"$sig" "$app_pid"
    wait_end "$app_pid" "SIG$sig"
    [ "$status" -eq 0 ] || fail "SIG$sig: the program ended with status $status"
    stored 4242 || fail "SIG$sig: the added port was not saved"
    kill "$xvfb_pid"
    wait "$xvfb_pid" 2>/dev/null
done

start_and_add_port
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null
wait_end "$app_pid" "lost display"
stored 4242 || fail "lost display: the added port was not saved"

# Without a screen.
unset DISPLAY
export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME="$work/headless"
python3 -c 'import socket,sys,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("0.0.0.0", 6)); s.listen()
open(sys.argv[1], "w").close()
time.sleep(60)' "$work/port6-held" &
holder=$!
pids+=("$holder")
wait_for 100 test -e "$work/port6-held" || fail "could not hold port 6 for the headless run"
# The packet sensor would watch on; without it nothing is left.
"$bin" --no-sensor >/dev/null 2>"$work/err" &
app_pid=$!
pids+=("$app_pid")
wait_end "$app_pid" "headless, port 6 taken"
[ "$status" -eq 1 ] || fail "headless, port 6 taken: status $status, not 1"
grep -q "no monitor port is open" "$work/err" || fail "headless, port 6 taken: no message"
kill "$holder"
wait "$holder" 2>/dev/null

"$bin" >/dev/null 2>"$work/err" &
app_pid=$!
pids+=("$app_pid")
wait_for 100 eval "exec 4<>/dev/tcp/127.0.0.1/6" 2>/dev/null || fail "headless: port 6 does not listen"
exec 4>&-
kill -0 "$app_pid" 2>/dev/null || fail "headless: the program ended although port 6 listens"
kill -TERM "$app_pid"
wait_end "$app_pid" "headless SIGTERM"
[ "$status" -eq 0 ] || fail "headless SIGTERM: status $status"
echo "PASS: signals and a lost display save the options; a screenless run without port 6 ends with status 1"
