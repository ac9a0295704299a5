#!/usr/bin/env bash
# Runs one test program against an X server of its own: key grabs and the
# lock-key state belong to a whole server, so tests must not share one.
# HARBINET_WINDOW_MANAGER=<program>: that window manager frames the windows,
# as on a desktop. A missing Xvfb or window manager skips the test (fails it
# under CI=true; tests/support/skip.sh).
# Usage: run-xvfb.sh <command>...
set -uo pipefail
here=$(dirname "$0")
source "$here/skip.sh"
source "$here/xvfb.sh"
work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
if ! xvfb_start "$work"; then
    echo "run-xvfb.sh: Xvfb did not start"
    cat "$work/xvfb.log"
    exit 1
fi
if [ -n "${HARBINET_WINDOW_MANAGER:-}" ]; then
    need_tools "$HARBINET_WINDOW_MANAGER"
    "$HARBINET_WINDOW_MANAGER" --startup "touch $work/wm-ready" >"$work/wm.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 300); do
        [ -e "$work/wm-ready" ] && break
        sleep 0.1
    done
    if [ ! -e "$work/wm-ready" ]; then
        echo "run-xvfb.sh: $HARBINET_WINDOW_MANAGER did not start"
        cat "$work/wm.log"
        exit 1
    fi
fi
QT_QPA_PLATFORM=xcb "$@"
