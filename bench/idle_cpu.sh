#!/usr/bin/env bash
# Idle CPU of the detector with every window open and the packet sensor on:
# the program and its privileged helper, each from /proc/<pid>/stat (utime +
# stime) before and after a quiet stretch, in a private network namespace on
# a private X server. Run by hand, as root (the namespace, and the helper's
# CAP_NET_RAW):
#   bench/idle_cpu.sh build/src/app/harbinet [seconds, default 60]
# One scan of port 6 comes first: it enables the timestamp window's button
# (and starts the 100 ms elapsed-time display, which runs from then on);
# then Options, Console, TimeStamp and About (modal) are opened by clicking
# the main window's buttons. HARBINET_IDLE_NO_SCAN=1 leaves out the scan and
# the timestamp window (the 100 ms display stays off): what the rest costs.
# With HARBINET_IDLE_STRACE=1 the stretch is
# also traced (strace -c -f) to show which system calls the idle program
# makes; with HARBINET_IDLE_PERF=<prefix> it is sampled (perf record, DWARF call graphs, into
# <prefix>.app and <prefix>.helper). Tracing costs CPU of its own: compare
# figures of untraced runs only. Fails when a window does not show or the
# sensor is not on.
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
    bin=$(realpath "${1:?usage: idle_cpu.sh <harbinet> [seconds]}")
    exec "$(dirname "$0")/../tests/support/run-isolated.sh" "$(realpath "$0")" --inside "$bin" "${2:-60}"
fi
bin=$2
seconds=$3
helper=$(realpath "$(dirname "$bin")/../helper/harbinet-helper")
command -v xdotool >/dev/null || { echo "FAIL: xdotool is missing"; exit 1; }
build_dir=$(dirname "$(dirname "$(dirname "$bin")")")
echo "program: $bin, build $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || echo unknown)"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../tests/support/skip.sh"
source "$(dirname "$0")/../tests/support/xvfb.sh"
xvfb_start "$work" || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
pids+=("$xvfb_pid")
export XDG_CONFIG_HOME="$work/config"
unset QT_QPA_PLATFORM

"$bin" >"$work/out" 2>"$work/err" &
app=$!
pids+=("$app")

window() { xdotool search --all --onlyvisible --pid "$app" --name "^$1\$" 2>/dev/null | head -n1; }
wait_window() {
    for _ in $(seq 300); do
        [ -n "$(window "$1")" ] && return 0
        sleep 0.1
    done
    echo "FAIL: the window \"$1\" did not show; standard error of the program:"
    tail -n 5 "$work/err"
    exit 1
}
wait_line() {
    for _ in $(seq 300); do
        grep -qF -- "$1" "$work/out" && return 0
        sleep 0.1
    done
    echo "FAIL: no line \"$1\"; standard output of the program:"
    tail -n 5 "$work/out"
    exit 1
}
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; }

wait_window Harbinet
main=$(window Harbinet)
wait_line "Stealth-scan detection is on"
windows=(Harbinet "Nightrell Options" Console TimeStamp About)
if [ "${HARBINET_IDLE_NO_SCAN:-0}" = 1 ]; then
    windows=(Harbinet "Nightrell Options" Console About)
else
    exec 3<>/dev/tcp/127.0.0.1/6
    exec 3>&-
    wait_line "*** Port Scan detected! ***"
fi
click 28 212 # Options
wait_window "Nightrell Options"
click 96 212 # Console
wait_window Console
if [ "${HARBINET_IDLE_NO_SCAN:-0}" != 1 ]; then
    click 180 172 # More time information
    wait_window TimeStamp
fi
click 152 290 # About, modal: last
wait_window About

helper_pid=""
for _ in $(seq 100); do
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/exe" 2>/dev/null)" = "$helper" ] && helper_pid=${p#/proc/} && break
    done
    [ -n "$helper_pid" ] && break
    sleep 0.1
done
[ -n "$helper_pid" ] || { echo "FAIL: the helper $helper is not running"; exit 1; }

sleep 3 # the windows' first paints and the sensor's start are not idle
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
percent() { awk -v t="$1" -v hz="$ticks" -v s="$seconds" 'BEGIN {printf "%.3f", 100 * t / hz / s}'; }
app_before=$(cpu "$app")
helper_before=$(cpu "$helper_pid")
if [ -n "${HARBINET_IDLE_PERF:-}" ]; then
    perf record -q -F 997 --call-graph dwarf -p "$helper_pid" -o "$HARBINET_IDLE_PERF.helper" -- sleep "$seconds" 2>/dev/null &
    helper_trace=$!
    perf record -q -F 997 --call-graph dwarf -p "$app" -o "$HARBINET_IDLE_PERF.app" -- sleep "$seconds" 2>/dev/null || true
    wait "$helper_trace" || true
elif [ "${HARBINET_IDLE_STRACE:-0}" = 1 ]; then
    timeout -s INT "$seconds" strace -c -f -p "$helper_pid" -o "$work/strace.helper" 2>/dev/null &
    helper_trace=$!
    timeout -s INT "$seconds" strace -c -f -p "$app" -o "$work/strace.app" 2>/dev/null || true
    wait "$helper_trace" || true
else
    sleep "$seconds"
fi
app_after=$(cpu "$app")
helper_after=$(cpu "$helper_pid")
kill -0 "$app" || { echo "FAIL: the program ended"; exit 1; }
for name in "${windows[@]}"; do
    [ -n "$(window "$name")" ] || { echo "FAIL: the window \"$name\" is no longer shown"; exit 1; }
done
app_ticks=$((app_after - app_before))
helper_ticks=$((helper_after - helper_before))
echo "idle over ${seconds} s, windows open: ${windows[*]}; sensor on (clock ticks of 1/${ticks} s):"
echo "  program: ${app_ticks} ticks = $(percent "$app_ticks") % of one core"
echo "  helper:  ${helper_ticks} ticks = $(percent "$helper_ticks") % of one core"
echo "  both:    $((app_ticks + helper_ticks)) ticks = $(percent $((app_ticks + helper_ticks))) % of one core"
if [ "${HARBINET_IDLE_STRACE:-0}" = 1 ]; then
    echo "system calls of the program (strace -c -f; tracing slows it, the CPU figures above are not comparable):"
    head -n 15 "$work/strace.app"
    echo "system calls of the helper:"
    head -n 15 "$work/strace.helper" 2>/dev/null || true
fi
