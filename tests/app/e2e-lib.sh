# Shared steps of the scripts that run the real harbinet binary end to end:
# a work folder removed at exit together with every process they started, a
# failure report showing what the program wrote, bounded polling and a
# private X server. Sourced by the scripts; set `bin` first.

work=$(mktemp -d)
app_pid=""
xvfb_pid=""
pids=()

e2e_cleanup() {
    local p
    for p in "$app_pid" "$xvfb_pid" "${pids[@]}"; do
        [ -n "$p" ] && kill "$p" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$work"
}
trap e2e_cleanup EXIT

# Skips (ctest's code 77) when a tool the script needs is missing.
e2e_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}

fail() {
    echo "FAIL: $*"
    echo "--- standard output"; cat "$work/out" 2>/dev/null
    echo "--- standard error"; cat "$work/err" 2>/dev/null
    exit 1
}

# Polls a condition for up to $1 tenths of a second.
wait_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Starts a fresh private X server and points DISPLAY at it, so the program
# runs on xcb whatever the caller's environment says.
e2e_start_xvfb() {
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    pids+=("$xvfb_pid")
    wait_for 100 test -s "$work/display" || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$work/display")"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}
