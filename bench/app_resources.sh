#!/usr/bin/env bash
# Start-up time, idle CPU and resident memory of the running detector, in a
# private network namespace on a private X server. Run by hand (as root, for
# the namespace):
#   bench/app_resources.sh build/src/app/harbinet [idle seconds, default 60] [scans, default 10000]
# Prints: the build of the program, time from start to the main window shown,
# CPU used while idle (the 100 ms timer and the clock thread only), resident
# memory idle and after the scans (connections to port 6, opened and closed
# one after another), and how many of the scans were reported on standard
# output. Fails when the window never shows or a scan was not reported.
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
    bin=$(realpath "${1:?usage: app_resources.sh <harbinet> [idle seconds] [scans]}")
    exec "$(dirname "$0")/../tests/support/run-isolated.sh" "$(realpath "$0")" --inside "$bin" "${2:-60}" "${3:-10000}"
fi
bin=$2
idle=$3
scans=$4

# The CMAKE_BUILD_TYPE of the build tree that holds the program.
build_type() {
    local dir
    dir=$(dirname "$1")
    while [ "$dir" != / ]; do
        if [ -f "$dir/CMakeCache.txt" ]; then
            echo "$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt") (from $dir/CMakeCache.txt)"
            return
        fi
        dir=$(dirname "$dir")
    done
    echo "unknown (no CMakeCache.txt above the program)"
}
echo "program: $bin, build $(build_type "$bin")"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_CONFIG_HOME="$work/config"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

start=$(date +%s%N)
"$bin" >"$work/out" 2>"$work/err" &
app=$!
pids+=("$app")
until xdotool search --all --onlyvisible --pid "$app" --name '^Harbinet$' >/dev/null 2>&1; do
    if [ $(($(date +%s%N) - start)) -gt 30000000000 ]; then
        echo "FAIL: the main window did not show within 30 s; standard error of the program:"
        tail -n 5 "$work/err"
        exit 1
    fi
    sleep 0.005
done
shown=$(date +%s%N)
echo "start-up to main window shown: $(((shown - start) / 1000000)) ms"

# One scan first, so the 100 ms elapsed-time timer runs, then a quiet stretch.
exec 3<>/dev/tcp/127.0.0.1/6
exec 3>&-
sleep 2
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$app/stat"; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$app/status"; }
before=$(cpu)
sleep "$idle"
after=$(cpu)
echo "idle CPU over ${idle} s: $(awk -v t=$((after - before)) -v hz="$ticks" -v s="$idle" \
    'BEGIN {printf "%.3f", 100 * t / hz / s}') % of one core"
echo "resident memory idle: $(rss) KiB"

begin=$(date +%s%N)
count() { grep -cF '*** Port Scan detected! ***' "$work/out" || true; }
for i in $(seq "$scans"); do
    # Every eighth connection, wait for the window to catch up, so that only a
    # few connections wait at a time: past 70 held at once port 6 would refuse
    # them (reported all the same, but without a name look-up), and the figure
    # would mix the two paths.
    if [ $((i % 8)) -eq 0 ]; then
        for _ in $(seq 300); do [ "$(count)" -ge $((i - 8)) ] && break; sleep 0.01; done
    fi
    if ! exec 3<>/dev/tcp/127.0.0.1/6; then
        echo "connection $i failed; standard error of the program:"
        tail -n 5 "$work/err"
        break
    fi
    exec 3>&-
done
for _ in $(seq 600); do
    [ "$(grep -cF '*** Port Scan detected! ***' "$work/out")" -ge "$scans" ] && break
    sleep 0.1
done
end=$(date +%s%N)
reported=$(grep -cF '*** Port Scan detected! ***' "$work/out" || true)
echo "scans reported: $((reported - 1)) of $scans in $(((end - begin) / 1000000)) ms"
echo "resident memory after the scans: $(rss) KiB"
if [ $((reported - 1)) -ne "$scans" ]; then
    echo "FAIL: $((scans - reported + 1)) scans were not reported"
    exit 1
fi
