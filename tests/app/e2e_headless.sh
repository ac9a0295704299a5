#!/usr/bin/env bash
# Headless run of the real binary: no display, no runtime directory. Standard
# error carries none of the toolkit's notes about what the platform lacks,
# scans included; QT_LOGGING_RULES brings them back for a look into problems.
# Run it in a private network namespace (ctest does), so port 6 is free.
# Usage: e2e_headless.sh <path to harbinet>
set -u
bin=${1:?usage: e2e_headless.sh <harbinet binary>}
source "$(dirname "$0")/e2e-lib.sh"

# Starts the program headless, scans port 6 twice, stops it.
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u QT_QPA_PLATFORM \
        XDG_CONFIG_HOME="$work/config" "$@" "$bin" >"$work/out" 2>"$work/err" &
    app_pid=$!
    local scans=0
    for _ in $(seq 200); do
        if (exec 3<>/dev/tcp/127.0.0.1/6) 2>/dev/null; then
            scans=$((scans + 1))
            [ "$(grep -cF '*** Port Scan detected! ***' "$work/out")" -ge 2 ] && break
        fi
        sleep 0.1
    done
    kill -9 "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=""
    [ "$(grep -cF '*** Port Scan detected! ***' "$work/out")" -ge 2 ] || fail "no two scan lines on standard output"
}

noise='QStandardPaths|does not support|^qt\.'
run
if grep -qE "$noise" "$work/err"; then
    fail "the toolkit's notes reached standard error"
fi
run QT_LOGGING_RULES='*.warning=true'
grep -qE "$noise" "$work/err" || fail "QT_LOGGING_RULES did not show the toolkit's notes"
echo "PASS"
