#!/usr/bin/env bash
# Runs a command against a private Xvfb server of its own. Key grabs belong to
# a whole X server, so every test that grabs keys gets a fresh one. Exits 77
# (skipped) when Xvfb is not installed.
set -uo pipefail
if ! command -v Xvfb >/dev/null; then
    echo "SKIP: Xvfb is not installed"
    exit 77
fi
log=$(mktemp)
# Xvfb picks a free display and writes its number to the pipe once it accepts
# connections.
exec {xvfb_out}< <(exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 1024x768x24 2>"$log")
xvfb_pid=$!
cleanup() {
    kill "$xvfb_pid" 2>/dev/null
    rm -f "$log"
}
trap cleanup EXIT
if ! read -r -t 30 -u "$xvfb_out" display; then
    echo "Xvfb did not start:"
    cat "$log"
    exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
"$@"
