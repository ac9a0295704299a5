#!/usr/bin/env python3
"""Detection latency: time from a client's connect() to the detector's line on
standard output, for the real binary (headless) and a bare C accept loop that
does the same work (reverse look-up + one line), side by side in one run.

Run by hand, as root (private network and mount namespaces):
    bench/detect_latency.py build-rel/src/app/harbinet [sequential=300] [burst=2000] [threads=16]

Each client connects from its own 127.x.y.z address with SO_LINGER 0 (connect,
then reset). (a) sequential: one connection at a time, the next after the
previous one was reported; (b) burst: the connections split over the client
threads, each connecting back to back. Reverse names fail at once and locally
(private /etc/hosts, resolv.conf naming 127.0.0.1 where nothing answers).
Prints median and 95th percentile latency, the wall time of the burst until
its last report, and how many connections were never reported."""
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LINE = re.compile(rb"Port Scan detected! \*\*\* from (\d+\.\d+\.\d+\.\d+) ")


def inside(binary, sequential, burst, threads):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp()
    for name, text in (("hosts", "127.0.0.1 localhost\n"), ("resolv.conf", "nameserver 127.0.0.1\n")):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)
    bare = os.path.join(work, "bare_accept_loop")
    subprocess.run(["cc", "-O2", "-o", bare, os.path.join(HERE, "bare_accept_loop.c")], check=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(work, "config"))
    sides = [("bare loop", [bare]), ("Harbinet", [binary, "--headless", "--no-sensor"])]
    results = {}
    for phase, (name, command) in enumerate(sides):
        results[name] = run_side(command, env, sequential, burst, threads, 10 + phase * 100)
    shutil.rmtree(work, ignore_errors=True)
    print(f"{'':24}{'median ms':>12}{'p95 ms':>12}{'wall s':>10}{'lost':>7}")
    for name, (seq, bur) in results.items():
        for label, r in (("sequential", seq), ("burst", bur)):
            print(f"{name + ' ' + label:24}{r['median']:12.3f}{r['p95']:12.3f}{r['wall']:10.2f}{r['lost']:7d}")


class Reader:
    def __init__(self, process):
        self.seen = {}
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self.run, args=(process,), daemon=True)
        self.thread.start()

    def run(self, process):
        for line in process.stdout:
            now = time.monotonic_ns()
            m = LINE.search(line)
            if m:
                with self.cond:
                    self.seen.setdefault(m.group(1).decode(), now)
                    self.cond.notify_all()

    def wait(self, addresses, timeout):
        end = time.monotonic() + timeout
        with self.cond:
            while not all(a in self.seen for a in addresses):
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
        return True


def listening_on_6():
    with open("/proc/net/tcp") as f:
        return any(l.split()[1].endswith(":0006") and l.split()[3] == "0A" for l in f.readlines()[1:])


def connect_from(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.bind((address, 0))
    start = time.monotonic_ns()
    s.connect(("127.0.0.1", 6))
    s.close()
    return start


def address(octet, i):
    return f"127.{octet}.{i // 250}.{i % 250 + 1}"


def summary(started, reader):
    latencies = [(reader.seen[a] - t) / 1e6 for a, t in started.items() if a in reader.seen]
    latencies.sort()
    lost = len(started) - len(latencies)
    if not latencies:
        return {"median": float("nan"), "p95": float("nan"), "wall": float("nan"), "lost": lost}
    wall = (max(reader.seen[a] for a in started if a in reader.seen) - min(started.values())) / 1e9
    return {"median": statistics.median(latencies), "p95": latencies[int(0.95 * (len(latencies) - 1))],
            "wall": wall, "lost": lost}


def run_side(command, env, sequential, burst, threads, octet):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    try:
        for _ in range(400):
            if listening_on_6():
                break
            time.sleep(0.025)
        reader = Reader(process)
        started = {}
        for i in range(sequential):
            a = address(octet, i)
            started[a] = connect_from(a)
            reader.wait([a], 5)
        seq = summary(started, reader)

        started = {}
        lock = threading.Lock()

        def client(first, count):
            for i in range(first, first + count):
                a = address(octet + 50, i)
                t = connect_from(a)
                with lock:
                    started[a] = t

        share = burst // threads
        workers = [threading.Thread(target=client, args=(k * share, share if k < threads - 1 else burst - k * share))
                   for k in range(threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        reader.wait(list(started), 120)
        return seq, summary(started, reader)
    finally:
        process.kill()
        process.wait()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        inside(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
        return
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    args = [sys.argv[2] if len(sys.argv) > 2 else "300", sys.argv[3] if len(sys.argv) > 3 else "2000",
            sys.argv[4] if len(sys.argv) > 4 else "16"]
    os.execvp("unshare", ["unshare", "-n", "-m", "--propagation", "private", sys.executable,
                          os.path.abspath(__file__), "--inside", binary] + args)


if __name__ == "__main__":
    main()
