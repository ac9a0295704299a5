#!/usr/bin/env bash
# The real harbinet binary and its packet sensor, headless, in a private
# network namespace (ctest runs it through tests/support/run-isolated.sh): a
# stealth scan is reported once; without CAP_NET_RAW for the privileged helper
# one line says why detection is off and port 6 still reports; --no-sensor
# says so once.
# Usage: e2e_sensor.sh <path to harbinet>
set -u
bin=${1:?usage: e2e_sensor.sh <harbinet binary>}
source "$(dirname "$0")/e2e-lib.sh"
need_tools nmap setpriv
bin=$(readlink -f "$bin")

lines() { grep -c -F -- "$1" "$work/out" 2>/dev/null; }
has_line() { [ "$(lines "$1")" -ge 1 ]; }

# Starts the program headless with a fresh settings folder; extra arguments
# go before the program (a privilege wrapper) when given as WRAP.
start() {
    stop
    : >"$work/out"
    ${WRAP:-} "$bin" --headless --config-dir "$work/config" "$@" >"$work/out" 2>"$work/err" &
    app_pid=$!
}
stop() {
    if [ -n "$app_pid" ]; then
        kill "$app_pid" 2>/dev/null
        wait "$app_pid" 2>/dev/null
        app_pid=""
    fi
}

# With the capability (root in this namespace).
start
wait_for 100 has_line "Stealth-scan detection is on" || fail "the sensor did not start"
nmap -n -Pn -T4 --max-retries 1 -sX -p 1-200 -S 127.0.0.5 -e lo 127.0.0.1 >/dev/null 2>&1 || fail "nmap failed"
wait_for 100 has_line "Xmas scan from 127.0.0.5 ended: 200 ports" || fail "the Xmas scan was not reported"
[ "$(lines "Xmas scan from 127.0.0.5 to 127.0.0.1: ")" -eq 1 ] || fail "the Xmas scan was reported more than once"
[ "$(lines "Stealth-scan detection")" -eq 1 ] || fail "more than one sensor line"

# Without CAP_NET_RAW for the helper: one line naming the fix, and port 6
# (which the helper still binds) works.
WRAP="setpriv --bounding-set=-net_raw --inh-caps=-net_raw" start
helper=$(readlink -f "$(dirname "$bin")/../helper/harbinet-helper")
expected="Stealth-scan detection is off: the privileged helper $helper lacks its capabilities; give this build's helper its capabilities and group once after each build: sudo "
wait_for 100 has_line "$expected" || fail "no line about the missing capability: $(cat "$work/out")"
has_line "/scripts/grant-helper $helper" || fail "the line does not name the remedy"
wait_for 50 bash -c 'exec 3<>/dev/tcp/127.0.0.1/6' || fail "port 6 does not accept connections"
wait_for 100 has_line "*** Port Scan detected! ***" || fail "the port-6 scan was not reported"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
[ "$(lines "Stealth-scan detection")" -eq 1 ] || fail "more than one sensor line"

# Switched off on the command line.
start --no-sensor
wait_for 100 has_line "Stealth-scan detection is off (--no-sensor)" || fail "no line for --no-sensor"
[ "$(lines "Stealth-scan detection")" -eq 1 ] || fail "more than one sensor line"
stop
echo "PASS"
