"""The benchmark run by scripts/bench: zeqd on the simulated board in network
namespaces of its own (tests/e2e/appliance.py), emulated devices that complete
at once, and the load client zq_bench_client in the peer's namespace. Prints
URB figures side by side with a plain TCP echo/stream of the same sizes
between the same two namespaces, and the daemon's CPU time per URB and
resident memory with every port of a 20-port product holding devices.

    bench.py BUILD_DIR [--quick] [--rounds N]
"""

import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import appliance as appliance_mod  # noqa: E402
from test_usb_server import ADDRESS, Peer, build_fixture, start_server, usbsim  # noqa: E402

PRODUCT = "p295"  # 20 ports
PORTS = 20
ECHO_PORT = 9390
HUGE = 1 << 50  # a source that never runs dry

# Every IN endpoint completes at once: the figures are the forwarding's own.
BENCH_DEVICE = {
    "idVendor": "0x1234", "idProduct": "0x4265", "bcdDevice": "0x0100", "bcdUSB": "0x0200",
    "manufacturer": "Acme", "product": "Bench", "serial": "BN0001", "speed": "480",
    "configs": [{"value": 1, "interfaces": [{"number": 0, "class": 255, "endpoints": [
        {"address": "0x81", "type": "bulk", "model": {"model": "source", "bytes": HUGE}},
        {"address": "0x02", "type": "bulk", "model": {"model": "sink"}},
        {"address": "0x83", "type": "interrupt", "maxpacket": 8,
         "model": {"model": "source", "bytes": HUGE}}]}]}],
}


ROUNDS = 7
# The rate ratio each figure aims at: round trips and bulk OUT cost what the
# raw path costs plus a submit and a reap; bulk IN is bounded by the one
# sub-URB in flight per endpoint (README).
TARGETS = {"interrupt": 0.9, "control": 0.9, "in": 0.8, "out": 0.9}


def mark(ratio, target):
    return "" if ratio >= target else "  (below target)"


def words(line):
    return dict(w.split("=", 1) for w in line.split() if "=" in w)


class Bench:
    def __init__(self, app, client, quick, rounds):
        self.app, self.client = app, client
        self.scale = 0.1 if quick else 1.0
        self.rounds = rounds

    def n(self, count):
        return max(10, int(count * self.scale))

    def run(self, *args):
        out = self.app.run_in_peer([self.client] + [str(a) for a in args])
        if out.returncode != 0:
            raise SystemExit(f"bench: {' '.join(map(str, args))} failed:\n{out.stderr}{out.stdout}"
                             f"\nzeqd output:\n{self.app.output()[-3000:]}")
        return words(out.stdout)

    def cpu_ticks(self):
        return stat_ticks(f"/proc/{self.app.pid}/stat")[1]

    def rss_kib(self):
        with open(f"/proc/{self.app.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


def stat_ticks(path):
    """(name, utime + stime) of a /proc stat file."""
    with open(path) as f:
        text = f.read()
    fields = text.rsplit(")", 1)[1].split()
    return text[text.index("(") + 1:text.rindex(")")], int(fields[11]) + int(fields[12])


def thread_ticks(pid):
    """{tid: (name, utime + stime)} of the live threads of |pid|."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            out[tid] = stat_ticks(f"/proc/{pid}/task/{tid}/stat")
        except OSError:
            continue  # the thread ended meanwhile
    return out


def children_seconds():
    """CPU seconds of this script's ended children (the load client runs
    through `ip netns exec`, which it replaces)."""
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def sim_cost(app):
    """(nanoseconds, calls) the daemon's threads spent inside the simulated
    usbfs, which stands in for the kernel's usbfs."""
    w = words(usbsim(app, "cost"))
    return int(w["ns"]), int(w["calls"])


class CpuSplit:
    """CPU time over the runs of one figure, per URB (or per echoed
    request / streamed chunk): zeqd's split by thread, the raw echo
    server's, and the load client's on both sides. A client task's thread
    ends with its connection, so its share is what the process used beyond
    the threads that stay; the simulated usbfs's share of it is the time
    spent inside its calls (wall clock, taken without preemption in mind,
    so an upper bound on a loaded machine)."""

    def __init__(self, bench, echo_pid):
        self.b, self.echo_pid = bench, echo_pid
        self.whole = 0
        self.named = {}  # thread name -> ticks, the threads that stay
        self.sim_ns = 0
        self.echo = 0
        self.client = {"zeqd": 0.0, "tcp": 0.0}
        self.urbs = 0

    def _stayed(self):
        return {tid: v for tid, v in thread_ticks(self.b.app.pid).items() if not v[0].endswith("UsbSrvdPrcs")}

    def start(self):
        self.t0 = self.b.cpu_ticks()
        self.threads0 = self._stayed()
        self.sim0 = sim_cost(self.b.app)[0]
        self.c0 = children_seconds()

    def stop_zeqd(self):
        self.client["zeqd"] += children_seconds() - self.c0
        whole = self.b.cpu_ticks() - self.t0
        self.whole += whole
        for tid, (name, ticks) in self._stayed().items():
            before = self.threads0.get(tid, (name, 0))[1]
            self.named[name] = self.named.get(name, 0) + ticks - before
        self.sim_ns += sim_cost(self.b.app)[0] - self.sim0

    def start_tcp(self):
        self.e0 = stat_ticks(f"/proc/{self.echo_pid}/stat")[1]
        self.c0 = children_seconds()

    def stop_tcp(self, urbs):
        self.echo += stat_ticks(f"/proc/{self.echo_pid}/stat")[1] - self.e0
        self.client["tcp"] += children_seconds() - self.c0
        self.urbs += urbs

    def us(self, ticks):
        return ticks * 1e6 / os.sysconf("SC_CLK_TCK") / max(1, self.urbs)

    def rows(self):
        """(label, us per URB) rows of zeqd's side, then of the raw side."""
        stayed = sum(self.named.values())
        client_task = self.whole - stayed
        sim = self.sim_ns / 1e3 / max(1, self.urbs)
        rows = [("zeqd process", self.us(self.whole)),
                ("  UsbSrvdPrcs (client task)", self.us(client_task)),
                ("    of it inside the usbfs sim", sim),
                ("    of it zeqd's own", max(0.0, self.us(client_task) - sim))]
        for name, ticks in sorted(self.named.items(), key=lambda kv: -kv[1]):
            if ticks > 0:
                rows.append((f"  {name}", self.us(ticks)))
        rows.append(("zq_bench_client against zeqd", self.client["zeqd"] * 1e6 / max(1, self.urbs)))
        rows.append(("raw echo/stream server", self.us(self.echo)))
        rows.append(("zq_bench_client against it", self.client["tcp"] * 1e6 / max(1, self.urbs)))
        return rows


def place(port):
    """(bus, devpath) of a hub on |port| of the 20-port product: ports 1-7
    on the first bus, 8-10 on the third bus's first hub, 11-20 behind its
    two cascaded hubs."""
    if port <= 7:
        return 1, f"1.{port}"
    if port <= 10:
        return 3, f"1.{port - 5}"
    return 3, f"1.{6 + (port - 11) // 5}.{(port - 11) % 5 + 1}"


def listed(app):
    """(devices listed, distinct ports they are on)."""
    with app.peer.client() as c:
        entries = c.device_list().entries
    return len(entries), len({e.port for e in entries})


def main():
    build = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv[2:]
    rounds = ROUNDS
    if "--rounds" in sys.argv[2:]:
        rounds = max(1, int(sys.argv[sys.argv.index("--rounds") + 1]))
    client = os.path.join(build, "tests", "zq_bench_client")
    appliance_mod.remove_stale_leftovers()
    with appliance_mod.Appliance(PRODUCT, zeqd=os.path.join(build, "zeqd")) as app:
        app.default_env = {}
        start_server(app)
        app.peer = Peer(app)
        fixtures = tempfile.mkdtemp(prefix="zeq-bench-fixtures-")
        fixture = build_fixture(fixtures, "bench", BENCH_DEVICE)
        echo = subprocess.Popen(["ip", "netns", "exec", app.ns, client, "echo-server", str(ECHO_PORT)],
                                stdout=subprocess.PIPE, text=True)
        try:
            echo.stdout.readline()  # "listening ..."
            report(app, Bench(app, client, quick, rounds), fixture, echo.pid)
        finally:
            echo.terminate()
            echo.wait()
            subprocess.run(["rm", "-rf", fixtures])
        status = app.stop()
        if status != 0:
            raise SystemExit(f"bench: zeqd ended with status {status}")


def alternate(b, echo_pid, urbs, key, zeqd_args, tcp_args, rate):
    """Runs the zeqd client and the raw TCP one b.rounds times each, in
    pairs whose order swaps every round, so that a machine growing busier or
    quieter over the runs weighs on both sides alike. Gives the last zeqd
    result, the medians of figure |key| of each side, the rate ratio of
    every pair (zeqd's rate over the raw one; |rate| says whether |key| is a
    rate or a time), and the CPU split of both sides' runs. |tcp_args| makes
    the TCP run's arguments from a zeqd result."""
    zs, ts, ratios, cpu = [], [], [], CpuSplit(b, echo_pid)
    z = None

    def zeqd_round():
        nonlocal z
        cpu.start()
        z = b.run(*zeqd_args)
        cpu.stop_zeqd()
        zs.append(float(z[key]))

    def tcp_round():
        cpu.start_tcp()
        t = b.run(*tcp_args(z))
        cpu.stop_tcp(urbs)
        ts.append(float(t[key]))

    for i in range(b.rounds):
        if i % 2 == 0 or z is None:
            zeqd_round()
            tcp_round()
        else:
            tcp_round()
            zeqd_round()
        ratios.append(zs[-1] / ts[-1] if rate else ts[-1] / zs[-1])
    return z, statistics.median(zs), statistics.median(ts), sorted(ratios), cpu


def ratio_words(ratios, target):
    """The median pair ratio, its spread over the pairs, and the mark."""
    mid = statistics.median(ratios)
    return f"{mid:7.2f}  ({ratios[0]:.2f} to {ratios[-1]:.2f}){mark(mid, target)}"


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def report(app, b, fixture, echo_pid):
    tag = f"{random.getrandbits(16):04x}"
    # Two devices on every port, both behind a hub on it.
    for port in range(1, PORTS + 1):
        bus, at = place(port)
        for sub in (1, 2):
            usbsim(app, "plug", f"b{tag}p{port}d{sub}", fixture, f"bus={bus}", f"devpath={at}.{sub}")
    deadline = time.monotonic() + 60
    while (count := listed(app))[0] < 2 * PORTS and time.monotonic() < deadline:
        time.sleep(0.3)
    count, ports = count
    port = 1
    print(f"zeqd {app.zeqd} product {PRODUCT}: {count} devices listed on {ports} ports")
    print(f"zeqd resident memory (VmRSS) with {count} devices plugged: {b.rss_kib()} KiB")
    print()

    # Each figure runs in b.rounds pairs of a zeqd and a raw TCP run back to
    # back, and the ratio is the median of the pairs' ratios: on a virtual
    # machine the cost of waking a thread drifts by a third within a minute,
    # and both runs of a pair see nearly the same machine.
    print(f"load average before the runs: {load_average()} ({os.cpu_count()} CPUs)")
    print(f"{b.rounds} pairs of a zeqd and a raw TCP run, back to back; times and rates are the medians")
    print("of each side; ratio = the median over the pairs of zeqd's rate / the raw TCP rate")
    print("(in brackets: the lowest and highest pair); targets: round trips and bulk OUT 0.9, bulk IN 0.8")
    print()
    rtt = b.n(20000)
    print(f"{'round trip, one outstanding':44s} {'zeqd us':>9s} {'TCP us':>9s} {'ratio':>7s}")
    figures = {}
    for kind in ("interrupt", "control"):
        z, zu, tu, ratios, figures[kind] = alternate(
            b, echo_pid, rtt, "us_per_roundtrip", ("urb-rtt", ADDRESS, port, kind, rtt),
            lambda z: ("tcp-rtt", ADDRESS, ECHO_PORT, z["request_bytes"], z["reply_bytes"], rtt), False)
        label = f"8-byte {kind} IN ({z['request_bytes']}/{z['reply_bytes']} bytes on the wire)"
        print(f"{label:44s} {zu:9.1f} {tu:9.1f} {ratio_words(ratios, TARGETS[kind])}")
    print()

    # Bulk throughput, several URBs outstanding.
    chunks = b.n(40000)  # 2.5 GiB: about a second at the speeds seen here
    depth = 16
    print(f"{'bulk 64 KiB, ' + str(depth) + ' outstanding':44s} {'zeqd MiB/s':>11s} {'TCP MiB/s':>10s} "
          f"{'ratio':>7s}")
    for direction in ("in", "out"):
        _, zm, tm, ratios, figures["bulk " + direction] = alternate(
            b, echo_pid, chunks, "mib_per_second", ("urb-bulk", ADDRESS, port, direction, chunks, depth),
            lambda z: ("tcp-stream", ADDRESS, ECHO_PORT, direction, 65536, chunks), True)
        print(f"{'bulk ' + direction.upper():44s} {zm:11.1f} {tm:10.1f} {ratio_words(ratios, TARGETS[direction])}")
    print()

    print(f"load average after the runs: {load_average()}")
    print()
    print("CPU time per URB (raw side: per echoed request or streamed 64 KiB chunk), us, utime+stime")
    print("from /proc and getrusage, summed over the rounds; the usbfs sim's share is the time spent")
    print("inside its calls, where the board's kernel would do that work")
    kinds = list(figures)
    labels = [label for label, _ in figures[kinds[0]].rows()]
    for cpu in figures.values():
        for label, _ in cpu.rows():
            if label not in labels:
                labels.append(label)
    print(f"  {'':34s}" + "".join(f"{k:>11s}" for k in kinds))
    table = {k: dict(cpu.rows()) for k, cpu in figures.items()}
    for label in labels:
        print(f"  {label:34s}" + "".join(f"{table[k].get(label, 0.0):11.1f}" for k in kinds))
    print(f"zeqd resident memory (VmRSS) after the runs: {b.rss_kib()} KiB")


if __name__ == "__main__":
    main()
