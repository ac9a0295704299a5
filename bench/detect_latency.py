#!/usr/bin/env python3
"""Detection latency: time from a connection's SYN reaching port 6 to the
detector's line on standard output, for the real binary (headless) and a bare
C accept loop (bench/bare_accept_loop.c: a reverse look-up and one line per
connection), in alternating order over several rounds.

Run by hand, as root (private network and mount namespaces):
    bench/detect_latency.py build/src/app/harbinet [sequential=300] [burst=2000] [threads=16] [rounds=3]

Each client connects from its own 127.x.y.z address with SO_LINGER 0 (connect,
then reset). (a) sequential: one connection at a time, the next after the
previous one was reported; (b) burst: the connections split over the client
threads, each connecting back to back. Every client address has a name in a
private /etc/hosts (resolv.conf names 127.0.0.1, where nothing answers), so
names come at once and locally, and a line shows which path it took: with a
name, the connection was accepted and looked up; without one, Harbinet refused
it at its port-6 limit of 70 held connections and reported it without a
look-up. The two paths are reported separately; the bare loop always looks up.

Both time stamps are taken outside the clients' interpreter, by
bench/latency_stamps.c: the kernel's receive time of each SYN, and the time
each output line arrived. The sides alternate (bare loop first in odd rounds,
Harbinet first in even ones), each round with fresh processes and addresses.
Prints the build of the program, each round, and the latencies of all rounds
together (median and 95th percentile, count, the burst's wall time from first
SYN to last line, connections never reported); fails when a side reported
nothing."""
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

from bench_support import build_type

HERE = os.path.dirname(os.path.abspath(__file__))
LINE = re.compile(r"Port Scan detected! \*\*\* from (\d+\.\d+\.\d+\.\d+) \(([^)]*)\)")
BARE, HARBINET = "bare loop", "Harbinet"


def compile_helper(work, name, extra=()):
    path = os.path.join(work, name)
    subprocess.run(["cc", "-O2", "-o", path, os.path.join(HERE, name + ".c"), *extra], check=True)
    return path


class Stamps:
    """Reads what latency_stamps prints: SYN times and line times, by address."""

    def __init__(self, stream):
        self.syn = {}
        self.line = {}  # address -> (ns, looked up)
        self.cond = threading.Condition()
        self.ready = False
        self.thread = threading.Thread(target=self.run, args=(stream,), daemon=True)
        self.thread.start()

    def run(self, stream):
        for raw in stream:
            kind, _, rest = raw.decode(errors="replace").rstrip("\n").partition(" ")
            with self.cond:
                if kind == "R":
                    self.ready = True
                elif kind == "S":
                    stamp, _, address = rest.partition(" ")
                    self.syn.setdefault(address, int(stamp))
                elif kind == "L":
                    stamp, _, text = rest.partition(" ")
                    m = LINE.search(text)
                    if m:
                        self.line.setdefault(m.group(1), (int(stamp), m.group(2) != ""))
                self.cond.notify_all()

    def wait(self, predicate, timeout):
        end = time.monotonic() + timeout
        with self.cond:
            while not predicate():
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
    s.connect(("127.0.0.1", 6))
    s.close()


def addresses(octet, count):
    return [f"127.{octet}.{i // 250}.{i % 250 + 1}" for i in range(count)]


def write_hosts(path, names):
    with open(path, "w") as f:
        f.write("127.0.0.1 localhost\n")
        for a in names:
            f.write(f"{a} c-{a.replace('.', '-')}.bench.example\n")


def measure(started, stamps):
    """Latencies in ms by path, and the counts, of the addresses in started."""
    paths = {"looked up": [], "refused": []}
    lost = unstamped = 0
    last = first = None
    for a in started:
        if a not in stamps.line:
            lost += 1
            continue
        if a not in stamps.syn:
            unstamped += 1
            continue
        line_ns, named = stamps.line[a]
        paths["looked up" if named else "refused"].append((line_ns - stamps.syn[a]) / 1e6)
        first = stamps.syn[a] if first is None else min(first, stamps.syn[a])
        last = line_ns if last is None else max(last, line_ns)
    wall = (last - first) / 1e9 if first is not None else float("nan")
    return {"paths": paths, "lost": lost, "unstamped": unstamped, "wall": wall}


def run_side(command, env, stamper, hosts, sequential, burst, threads, octet):
    seq_addresses = addresses(octet, sequential)
    burst_addresses = addresses(octet + 1, burst)
    write_hosts(hosts, seq_addresses + burst_addresses)
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    stamp = subprocess.Popen([stamper], stdin=process.stdout, stdout=subprocess.PIPE)
    process.stdout.close()
    stamps = Stamps(stamp.stdout)
    try:
        if not stamps.wait(lambda: stamps.ready, 10):
            sys.exit("latency_stamps did not start")
        for _ in range(400):
            if listening_on_6():
                break
            time.sleep(0.025)
        for a in seq_addresses:
            connect_from(a)
            stamps.wait(lambda: a in stamps.line, 5)
        seq = measure(seq_addresses, stamps)

        def client(share):
            for a in share:
                connect_from(a)

        shares = [burst_addresses[k::threads] for k in range(threads)]
        workers = [threading.Thread(target=client, args=(share,)) for share in shares]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        stamps.wait(lambda: all(a in stamps.line for a in burst_addresses), 120)
        return seq, measure(burst_addresses, stamps)
    finally:
        process.kill()
        process.wait()
        stamp.wait()


def row(label, latencies, wall=None, lost=None):
    if not latencies:
        return f"{label:44}{0:7d}{'-':>12}{'-':>10}" + (f"{wall:9.2f}" if wall is not None else "") + \
            (f"{lost:7d}" if lost is not None else "")
    ordered = sorted(latencies)
    text = f"{label:44}{len(ordered):7d}{statistics.median(ordered):12.3f}{ordered[int(0.95 * (len(ordered) - 1))]:10.3f}"
    if wall is not None:
        text += f"{wall:9.2f}"
    if lost is not None:
        text += f"{lost:7d}"
    return text


def inside(binary, sequential, burst, threads, rounds):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp()
    hosts = os.path.join(work, "hosts")
    resolv = os.path.join(work, "resolv.conf")
    write_hosts(hosts, [])
    with open(resolv, "w") as f:
        f.write("nameserver 127.0.0.1\n")
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    subprocess.run(["mount", "--bind", resolv, "/etc/resolv.conf"], check=True)
    bare = compile_helper(work, "bare_accept_loop")
    stamper = compile_helper(work, "latency_stamps", ["-pthread"])
    print(f"Harbinet: {binary}, build {build_type(binary)}; bare loop and stamps: cc -O2")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(work, "config"))
    sides = {BARE: [bare], HARBINET: [binary, "--headless", "--no-sensor"]}
    pooled = {(side, phase, path): [] for side in sides for phase in ("sequential", "burst")
              for path in ("looked up", "refused")}
    header = f"{'':44}{'n':>7}{'median ms':>12}{'p95 ms':>10}"
    failed = []
    for r in range(rounds):
        order = [BARE, HARBINET] if r % 2 == 0 else [HARBINET, BARE]
        print(f"\nround {r + 1} of {rounds}: {order[0]} first")
        print(header + f"{'wall s':>9}{'lost':>7}")
        for k, side in enumerate(order):
            octet = 10 + (r * 2 + k) * 2
            seq, bur = run_side(sides[side], env, stamper, "/etc/hosts", sequential, burst, threads, octet)
            for phase, result in (("sequential", seq), ("burst", bur)):
                for path in ("looked up", "refused"):
                    pooled[(side, phase, path)] += result["paths"][path]
                reported = sum(len(v) for v in result["paths"].values())
                if reported == 0:
                    failed.append(f"round {r + 1}: {side} reported nothing in the {phase} phase")
                if result["unstamped"]:
                    failed.append(f"round {r + 1}: {side}, {phase}: {result['unstamped']} SYNs not seen")
                print(row(f"{side} {phase}, all", result["paths"]["looked up"] + result["paths"]["refused"],
                          result["wall"], result["lost"]))
    print(f"\nall {rounds} rounds; looked up = accepted, reverse name looked up, then the line;")
    print("refused = past Harbinet's limit of 70 held connections on port 6, reported without a look-up")
    print(header)
    for phase in ("sequential", "burst"):
        for side in sides:
            for path in ("looked up", "refused"):
                latencies = pooled[(side, phase, path)]
                if side == BARE and path == "refused":
                    if latencies:  # the bare loop never refuses: its look-up failed
                        print(row(f"{side} {phase}, no name (look-up failed)", latencies))
                    continue
                print(row(f"{side} {phase}, {path}", latencies))
    shutil.rmtree(work, ignore_errors=True)
    if failed:
        print("\nFAILED:\n  " + "\n  ".join(failed))
        sys.exit(1)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        inside(sys.argv[2], *(int(x) for x in sys.argv[3:7]))
        return
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    defaults = ["300", "2000", "16", "3"]
    args = [sys.argv[2 + i] if len(sys.argv) > 2 + i else d for i, d in enumerate(defaults)]
    os.execvp("unshare", ["unshare", "-n", "-m", "--propagation", "private", sys.executable,
                          os.path.abspath(__file__), "--inside", binary] + args)


if __name__ == "__main__":
    main()
