# The one way tests start a private X server. Sourced (after skip.sh);
# xvfb_start <folder> starts a fresh Xvfb, sets xvfb_pid and points DISPLAY
# at it; it fails (status 1, the server's log in <folder>/xvfb.log) when the
# server does not come up within 30 s. Without Xvfb the test is skipped, or
# fails under CI.
xvfb_start() {
    local folder=$1
    need_tools Xvfb
    rm -f "$folder/display"
    # -displayfd: the server picks a free display and writes its number once
    # it accepts connections; -noreset keeps grabs and state when the last
    # client leaves.
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$folder/display" 2>"$folder/xvfb.log" &
    xvfb_pid=$!
    local _
    for _ in $(seq 300); do
        if [ -s "$folder/display" ]; then
            export DISPLAY=":$(head -n1 "$folder/display")"
            unset WAYLAND_DISPLAY
            return 0
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    return 1
}
