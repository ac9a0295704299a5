#!/usr/bin/env bash
# Runs one test program against an X server of its own: key grabs and the
# lock-key state belong to a whole server, so tests must not share one.
set -uo pipefail
if ! command -v Xvfb >/dev/null; then
    echo "run-xvfb.sh: Xvfb is not installed (scripts/test installs it)" >&2
    exit 1
fi
work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
# -displayfd: the server picks a free display and writes its number once ready.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! read -r -t 30 number <"$work/display"; then
    echo "run-xvfb.sh: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
# HARBINET_WINDOW_MANAGER=<program>: that window manager frames the windows, as
# on a desktop; the test is skipped where it is not installed.
if [ -n "${HARBINET_WINDOW_MANAGER:-}" ]; then
    if ! command -v "$HARBINET_WINDOW_MANAGER" >/dev/null; then
        echo "SKIP: $HARBINET_WINDOW_MANAGER is not installed (scripts/test installs it)"
        exit 77
    fi
    DISPLAY=":$number" "$HARBINET_WINDOW_MANAGER" --startup "touch $work/wm-ready" >"$work/wm.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 300); do
        [ -e "$work/wm-ready" ] && break
        sleep 0.1
    done
    if [ ! -e "$work/wm-ready" ]; then
        echo "run-xvfb.sh: $HARBINET_WINDOW_MANAGER did not start" >&2
        cat "$work/wm.log" >&2
        exit 1
    fi
fi
DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$@"
