# Shared steps of the scripts that run the real harbinet binary end to end:
# a work folder removed at exit together with every process they started, a
# failure report showing what the program wrote, bounded polling and a
# private X server. Sourced by the scripts; set `bin` first. They run as root
# in a private network namespace (ctest starts them through
# tests/support/run-isolated.sh), so port 6 and packet capture are theirs;
# elsewhere, or without a program they need, they are skipped (failed under
# CI=true; tests/support/skip.sh).

support="$(dirname "${BASH_SOURCE[0]}")/../support"
source "$support/skip.sh"
source "$support/xvfb.sh"
[ "$(id -u)" -eq 0 ] || skip_test "needs root in a private network namespace (run it through tests/support/run-isolated.sh)"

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
    xvfb_start "$work" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    pids+=("$xvfb_pid")
    unset QT_QPA_PLATFORM
}
