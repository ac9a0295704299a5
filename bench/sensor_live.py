#!/usr/bin/env python3
"""Detection latency and memory of the real program's packet sensor, in a
private network namespace. Run by hand, as root:

    bench/sensor_live.py build-rel/src/app/harbinet [runs, default 10] [flood seconds, default 10]

Latency: from the first packet of `nmap -sS -p 1-1000` at default timing (its
kernel time stamp) to the program's console line on standard output; the
median of the runs, each from its own spoofed loopback source (goal < 50 ms).
Memory: the program's resident set before and after a spoofed-source flood
(hping3 --flood --rand-source to port 6) of the given length (goal < 2 MB
growth), the summary lines per second it printed, and the latency of a fresh
scan right after.
"""
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

from bench_support import build_type

if os.environ.get("HARBINET_SENSOR_BENCH_INSIDE") != "1":
    env = dict(os.environ, HARBINET_SENSOR_BENCH_INSIDE="1")
    os.execvpe("unshare", ["unshare", "-n", sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)

subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
program = os.path.abspath(sys.argv[1])
for tool in ("nmap", "hping3"):
    if shutil.which(tool) is None:
        sys.exit(f"FAIL: {tool} is not installed")

print(f"program: {program}, build {build_type(program)}")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
flood_seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 10

lines = []  # (wall time, text)
lines_changed = threading.Condition()


def read_output(stream):
    for raw in iter(stream.readline, b""):
        with lines_changed:
            lines.append((time.time(), raw.decode(errors="replace").rstrip("\n")))
            lines_changed.notify_all()


def wait_line(prefix, timeout=30.0, after=0):
    deadline = time.time() + timeout
    with lines_changed:
        while True:
            for stamp, text in lines[after:]:
                if prefix in text:
                    return stamp
            left = deadline - time.time()
            if left <= 0:
                return None
            lines_changed.wait(left)


def first_packet_from(sniffer, source, stop):
    """Kernel time stamp of the first IPv4 packet from source seen on lo."""
    wanted = socket.inet_aton(source)
    while not stop.is_set():
        try:
            data, ancillary, _, _ = sniffer.recvmsg(2048, 64)
        except socket.timeout:
            continue
        if len(data) >= 20 and data[0] >> 4 == 4 and data[12:16] == wanted:
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == 35:  # SO_TIMESTAMPNS
                    seconds, nanos = struct.unpack("qq", value[:16])
                    return seconds + nanos / 1e9
            return time.time()
    return None


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def scan_latency(sniffer, source, ports="1-1000", extra=()):
    stop = threading.Event()
    result = {}
    thread = threading.Thread(target=lambda: result.setdefault("t0", first_packet_from(sniffer, source, stop)))
    thread.start()
    start_index = len(lines)
    subprocess.run(["nmap", "-n", "-Pn", "-sS", *extra, "-p", ports, "-S", source, "-e", "lo", "127.0.0.1"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    shown = wait_line(f"SYN scan from {source} to ", after=start_index)
    stop.set()
    thread.join()
    if shown is None or result.get("t0") is None:
        return None
    return (shown - result["t0"]) * 1000.0


config = tempfile.mkdtemp()
app = subprocess.Popen([program, "--headless", "--config-dir", config], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
threading.Thread(target=read_output, args=(app.stdout,), daemon=True).start()
try:
    if wait_line("Stealth-scan detection is on") is None:
        sys.exit("the sensor did not start: " + "; ".join(text for _, text in lines))
    sniffer = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
    sniffer.bind(("lo", 0))
    sniffer.setsockopt(socket.SOL_SOCKET, 35, 1)
    sniffer.settimeout(0.2)

    latencies = []
    for run in range(runs):
        latency = scan_latency(sniffer, f"127.0.1.{run + 1}")
        latencies.append(latency)
        print(f"run {run + 1}: {latency:.1f} ms" if latency is not None else f"run {run + 1}: not reported")
        time.sleep(1.2)  # a new second: a fresh report budget
    measured = [x for x in latencies if x is not None]
    if measured:
        print(f"detection latency, nmap -sS -p 1-1000: median {statistics.median(measured):.1f} ms "
              f"(min {min(measured):.1f}, max {max(measured):.1f}, {len(measured)}/{runs} reported)")

    time.sleep(4)  # the scans above close
    before = rss_kib(app.pid)
    flood_start = len(lines)
    subprocess.run(["timeout", str(flood_seconds), "hping3", "--flood", "--rand-source", "-q", "-S", "-p", "6",
                    "127.0.0.1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(5)  # the backlog drains, scans close
    after = rss_kib(app.pid)
    flood_lines = lines[flood_start:]
    summaries = [stamp for stamp, text in flood_lines if text.endswith("further scanning sources suppressed")]
    per_second = {}
    for stamp in summaries:
        per_second[int(stamp)] = per_second.get(int(stamp), 0) + 1
    started = sum(1 for _, text in flood_lines if " scan from " in text and " to 127.0.0.1: " in text)
    print(f"resident memory: {before} KiB before, {after} KiB after a {flood_seconds}-s flood "
          f"(growth {after - before} KiB)")
    print(f"during the flood: {started} scans reported, {len(summaries)} summary lines, "
          f"at most {max(per_second.values()) if per_second else 0} in one second")
    fresh = scan_latency(sniffer, "127.0.2.1")
    print(f"fresh scan after the flood: " + (f"{fresh:.1f} ms" if fresh is not None else "not reported"))
finally:
    app.terminate()
    app.wait(10)
if not measured:
    sys.exit("FAIL: no scan was reported")
if fresh is None:
    sys.exit("FAIL: the scan after the flood was not reported")
