"""The USB server's fuzz client: bad input and load from the peer's namespace.

For a fixed time, several connections at once (plain and TLS) send random
and mutated messages of every type: valid and invalid device indexes, owned
and foreign devices, hostile lengths, truncated payloads, random bytes,
connections closed or reset in the middle of a message, and readers that
stop reading. Meanwhile owners keep transfers running on their devices, a
device is unplugged and plugged again, and a watchdog asks a fresh
connection for the device list every second: an answer that does not come
within WATCHDOG_LIMIT seconds is a stall.

After the run the caller checks what the daemon was left with (see
FuzzRun.check): alive, a fresh hello answered, no sanitizer report, no
usbfs contract breach, its descriptor and thread counts back to where they
were before, and the usbfs memory its devices held given back.

Every random choice comes from a generator seeded from one number, printed
at the start and on failure (threads interleave as they will, so a seed
names the inputs, not the schedule).

The end-to-end test runs it for about a minute (test_usb_fuzz.py); a longer
run by hand, which also prints the daemon's figures every 30 s:

    python3 tests/e2e/usb_fuzz.py --seconds 600 [--seed N]

(as root, with the daemon of build/ or of $ZEQD).
"""

import argparse
import json
import os
import random
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE)))

import appliance as appliance_mod  # noqa: E402
from peer import Peer  # noqa: E402
from test_usb_server import build_fixture, start_server, usbsim  # noqa: E402
import zqclient  # noqa: E402
from zqclient import CLOSED, Reply, TIMEOUT  # noqa: E402

FINAL = zqclient.SUBMIT_URB + zqclient.REPLY
PARTIAL = zqclient.URB_PARTIAL
BULK, INTERRUPT, CONTROL, ISO = 3, 1, 2, 0
WATCHDOG_LIMIT = 5.0  # seconds, under the sanitizers on a busy machine
MAX_DEVICES = 10  # device records of the 4-port product

# One device with an endpoint of every kind: a source and a sink for the
# owners' steady transfers, endpoints that never complete (they pin
# buffers until aborted), interrupt and isochronous ones, and a vendor
# request that keeps its caller for the control time-out.
FUZZ_DEVICE = {
    "idVendor": "0x1234", "idProduct": "0x4655", "bcdDevice": "0x0100", "bcdUSB": "0x0200",
    "manufacturer": "Acme", "product": "Fuzz", "serial": "FZ0001", "speed": "480",
    "configs": [{"value": 1, "interfaces": [{"number": 0, "class": 255, "endpoints": [
        {"address": "0x81", "type": "bulk", "model": {"model": "source", "bytes": 1 << 30}},
        {"address": "0x02", "type": "bulk", "model": {"model": "sink"}},
        {"address": "0x83", "type": "bulk", "model": {"model": "hang"}},
        {"address": "0x04", "type": "bulk", "model": {"model": "hang"}},
        {"address": "0x85", "type": "interrupt",
         "model": {"model": "interrupt", "data": "0102030405060708", "period_ms": 2}},
        {"address": "0x86", "type": "iso", "maxpacket": 1024,
         "model": {"model": "iso", "lengths": [100, 192, 50]}},
        {"address": "0x07", "type": "iso", "maxpacket": 1024, "model": {"model": "iso"}}]}]},
        {"value": 2, "interfaces": [{"number": 0, "class": 255, "endpoints": [
            {"address": "0x89", "type": "bulk", "model": {"model": "source", "bytes": 4096}}]}]}],
    "vendor_requests": [{"type": "0xc0", "request": 1, "reply": "0a0b0c0d"},
                        {"type": "0xc0", "request": 3, "timeout": True}],
}
ENDPOINTS = [0x00, 0x81, 0x02, 0x83, 0x04, 0x85, 0x86, 0x07, 0x80, 0x7F, 0xFF]
KNOWN_TYPES = [1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 18, 20, 21, 22, 23, 24, 25, 26, 27, 29, 30, 31]
HOSTILE_LENGTHS = [0, 1, 7, 8, 0xFFFF, 0x10000, 0x10001, 1 << 20, 1 << 24, 0x7FFFFFFF, 0xFFFFFFFF]


def header(type_, rid, length=0, word0=0):
    return struct.pack(">IIII", word0 & 0xFFFFFFFF, type_ & 0xFFFFFFFF, rid & 0xFFFFFFFF, length & 0xFFFFFFFF)


class Stats:
    """Counters shared by the threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.problems = []

    def add(self, key, n=1):
        with self.lock:
            self.counts[key] = self.counts.get(key, 0) + n

    def problem(self, text):
        with self.lock:
            self.problems.append(text)


class Devices:
    """The devices plugged for the run: (index, port) pairs as the list
    shows them now, refreshed by the watchdog."""

    def __init__(self):
        self.lock = threading.Lock()
        self.present = []

    def set(self, entries):
        with self.lock:
            self.present = [(e.index, e.port) for e in entries]

    def pick(self, rng):
        with self.lock:
            present = list(self.present)
        roll = rng.random()
        if present and roll < 0.75:
            return rng.choice(present)
        if present and roll < 0.85:
            index, port = rng.choice(present)
            return index, rng.choice([port + 1, 0, 21, 255])  # the wrong port
        return rng.choice([0, 1, MAX_DEVICES - 1, MAX_DEVICES, 39, 40, 255, rng.randrange(256)]), rng.randrange(6)


def random_message(rng, devices):
    """One request of a random type, well-formed or not: its bytes."""
    rid = rng.getrandbits(32)
    word0 = rng.getrandbits(32) if rng.random() < 0.2 else rng.randrange(256)
    type_ = rng.choice(KNOWN_TYPES) if rng.random() < 0.93 else rng.choice(
        [0, 10, 14, 15, 17, 19, 28, 32, 0x1001, 0x7FFFFFFF, rng.getrandbits(32)])
    dev, port = devices.pick(rng)
    body = b""
    length = 0
    if type_ in (zqclient.OPEN_DEVICE, zqclient.OPEN_DEVICE_KEY):
        body = bytes([dev, port]) + bytes(rng.choice([b"fuzz", b"", b"\x01(<x>", rng.randbytes(32)]))[:32].ljust(32, b"\0")
        if type_ == zqclient.OPEN_DEVICE_KEY:
            body += rng.randbytes(20)
        word0 |= rng.choice([0, 0x100])  # ISO fragments asked or not
    elif type_ in (zqclient.CLOSE_DEVICE, zqclient.RESET_DEVICE, zqclient.DEVICE_STATUS):
        body = bytes([dev, port])
    elif type_ in (zqclient.PROBE_INTERFACE, zqclient.RELEASE_INTERFACE):
        body = bytes([dev, port, rng.choice([0, 1, 255])])
    elif type_ in (zqclient.ABORT_ENDPOINT, zqclient.CLEAR_HALT):
        body = bytes([dev, port, rng.choice(ENDPOINTS)])
    elif type_ == zqclient.SET_CONFIGURATION:
        cfg = rng.choice([0, 1, 1, 2, 3, 255])
        pairs = rng.choice([0, 1, 1, 2, 255])
        body = bytes([dev, port, cfg, pairs])
        if cfg and pairs:
            body += b"".join(bytes([rng.choice([0, 1, 9]), rng.choice([0, 1])]) for _ in range(min(pairs, 4)))
    elif type_ == zqclient.UNLINK_URB:
        body = struct.pack(">I", rng.getrandbits(32))
    elif type_ == zqclient.KEEP_ALIVE:
        body = struct.pack(">I", rng.getrandbits(32))
    elif type_ == zqclient.DEVICE_LIST:
        if rng.random() < 0.5:
            count = rng.randrange(0, 22)
            magic = rng.choice([b"ZEQ", b"ZEq", b"XYZ"])
            size = 12 if magic == b"ZEQ" else 22
            body = magic + bytes([count]) + rng.randbytes(count * size)
        length = len(body) if rng.random() < 0.8 else rng.choice(HOSTILE_LENGTHS)
    elif type_ == zqclient.SUBMIT_URB:
        xtype = rng.choice([BULK, BULK, INTERRUPT, CONTROL, ISO, 4, 255])
        ep = rng.choice(ENDPOINTS)
        in_len = rng.choice([0, 8, 64, 512, 4096, 65536, 65537, 200000] + HOSTILE_LENGTHS)
        out = b""
        if not ep & 0x80 or xtype == CONTROL:
            out = rng.randbytes(rng.choice([0, 8, 18, 100, 4096, 70000]))
            if xtype == CONTROL and len(out) >= 8 and rng.random() < 0.6:
                setup = rng.choice([b"\x80\x06\x01\x00\x00\x00\x00\x12", b"\x80\x06\x03\x01\x04\x09\x00\xff",
                                    b"\x80\x06\x02\x00\x00\x00\x01\x00", b"\xc0\x01\x00\x00\x00\x00\x00\x04",
                                    b"\x00\x09\x00\x01\x00\x00\x00\x00", b"\x01\x0b\x00\x00\x00\x00\x00\x00",
                                    b"\x02\x01\x00\x00\x81\x00\x00\x00"])
                out = setup + out[8:]
        out_len = len(out) if rng.random() < 0.85 else rng.choice(HOSTILE_LENGTHS)
        packets = 0
        descs = b""
        if xtype == ISO:
            packets = rng.choice([0, 1, 3, 33, 70, 1024, 1025, 0xFFFFFF])
            descs = b"".join(struct.pack("<IIII", 0, 0, rng.choice([0, 100, 1024, 0xFFFFFFFF]), 0)
                             for _ in range(min(packets, 80)))
        word0 = (packets << 8) | (word0 & 0xFF)
        body = bytes([dev, port, ep, xtype]) + struct.pack(">II", in_len & 0xFFFFFFFF, out_len & 0xFFFFFFFF) + descs + out
    else:
        # Types that read nothing; a payload length the server ignores.
        if rng.random() < 0.1:
            length = rng.choice(HOSTILE_LENGTHS)
    if type_ != zqclient.DEVICE_LIST:
        length = rng.choice(HOSTILE_LENGTHS) if rng.random() < 0.05 else len(body)
    return header(type_, rid, length, word0) + body


def mutate(rng, data):
    """|data| with a few bytes flipped, cut, or grown."""
    data = bytearray(data)
    for _ in range(rng.randrange(1, 4)):
        roll = rng.random()
        if roll < 0.5 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif roll < 0.7 and len(data) > 1:
            del data[rng.randrange(1, len(data)):]
        elif roll < 0.85:
            data += rng.randbytes(rng.randrange(1, 40))
        elif data:
            at = rng.randrange(len(data))
            data[at:at] = data[:rng.randrange(1, 17)]
    return bytes(data)


class RawConnection:
    """A socket of the peer's namespace without a reader: for messages
    broken in the middle and for clients that stop reading."""

    def __init__(self, peer, tls, rcvbuf=None):
        s = peer.connect(peer.address, 9443 if tls else 9200, timeout=10, rcvbuf=rcvbuf)
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            s = ctx.wrap_socket(s)
        self.sock = s

    def send(self, data):
        self.sock.sendall(data)

    def drain(self):
        """Reads what is there without waiting long."""
        self.sock.settimeout(0.01)
        try:
            while self.sock.recv(65536):
                pass
        except (OSError, ssl.SSLError):
            pass
        self.sock.settimeout(10)

    def close(self, reset=False):
        try:
            if reset:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.sock.close()
        except (OSError, ssl.SSLError):
            pass


class FuzzRun:
    """One run against a started appliance (see the module text)."""

    def __init__(self, app, fixture_dir, seconds, seed, owners=2, fuzzers=5, log=print, figures_every=0):
        self.app = app
        self.fixture_dir = fixture_dir
        self.seconds = seconds
        self.seed = seed
        self.owners = owners
        self.fuzzers = fuzzers
        self.log = log
        self.figures_every = figures_every
        self.peer = Peer(app)
        self.stats = Stats()
        self.devices = Devices()
        self.stop = threading.Event()
        self.worst_watchdog = 0.0
        self.figures = []

    # ---- the daemon's figures -------------------------------------------------

    def settled_figures(self, timeout=30.0):
        """The daemon's figures once its start-up has finished: the first of
        two readings a second apart that agree on descriptors and threads."""
        last = self.daemon_figures()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(1.0)
            now = self.daemon_figures()
            if now["fds"] == last["fds"] and now["threads"] == last["threads"]:
                return now
            last = now
        return last

    def daemon_figures(self):
        pid = self.app.pid
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        threads = len(os.listdir(f"/proc/{pid}/task"))
        rss = 0
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        return {"fds": fds, "threads": threads, "rss_kib": rss}

    def sim_state(self):
        out = usbsim(self.app, "state")
        return json.loads(out.split(" ", 1)[1])

    # ---- the actors -----------------------------------------------------------

    def rng(self, role, n):
        return random.Random(f"{self.seed}/{role}/{n}")

    def plug_devices(self):
        self.names = [f"fz{n}" for n in range(3)]
        for n, name in enumerate(self.names):
            usbsim(self.app, "plug", name, self.fixture_dir, f"port={n + 1}")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with self.peer.client() as c:
                entries = c.device_list().entries
            if len({e.port for e in entries}) == 3:
                self.devices.set(entries)
                return entries
            time.sleep(0.2)
        raise AssertionError("the fuzz devices did not show")

    def watchdog(self):
        """A fresh connection asks for the device list every second."""
        refused_since = None
        while not self.stop.is_set():
            start = time.monotonic()
            try:
                with self.peer.client(timeout=WATCHDOG_LIMIT) as c:
                    lst = c.device_list()
                if isinstance(lst.reply, Reply):
                    took = time.monotonic() - start
                    self.worst_watchdog = max(self.worst_watchdog, took)
                    self.devices.set(lst.entries)
                    refused_since = None
                    self.stats.add("watchdog")
                elif lst.reply is TIMEOUT:
                    self.stats.problem(f"stall: the device list was not answered within {WATCHDOG_LIMIT} s")
                else:
                    # Closed at once: the connection limit is reached, which
                    # ended fuzz connections must not keep up for long.
                    refused_since = refused_since or start
                    self.stats.add("watchdog-refused")
            except OSError:
                refused_since = refused_since or start
                self.stats.add("watchdog-refused")
            if refused_since is not None and time.monotonic() - refused_since > 30:
                self.stats.problem("stall: no connection answered for 30 s")
                refused_since = None
            self.stop.wait(1.0)

    def hotplug(self):
        """The third device goes and comes back every few seconds."""
        rng = self.rng("hotplug", 0)
        name = self.names[2]
        while not self.stop.wait(rng.uniform(1.5, 4.0)) and self.app.running():
            usbsim(self.app, "unplug", name, f"mode={rng.choice(['spec', 'linux'])}")
            self.stats.add("unplugs")
            if self.stop.wait(rng.uniform(0.2, 1.5)):
                break
            usbsim(self.app, "plug", name, self.fixture_dir, "port=3")

    def owner(self, n):
        """Holds device n (port n + 1) and keeps transfers running on it;
        takes it back when a fuzz client took it over."""
        rng = self.rng("owner", n)
        port = n + 1
        while not self.stop.is_set():
            index = next((i for i, p in self.devices.present if p == port), None)
            if index is None:
                self.stop.wait(0.2)
                continue
            try:
                c = self.peer.client(tls=rng.random() < 0.3, timeout=10.0)
            except OSError:
                self.stop.wait(0.5)
                continue
            with c:
                # Closed at once when the fuzz clients hold every connection
                # slot; the owner tries again like a client program would.
                r = c.open(index, port, f"owner{n}")
                if not isinstance(r, Reply) or r.status != 0:
                    self.stop.wait(0.2)
                    continue
                c.set_config(index, port, 1, [(0, 0)])
                while not self.stop.is_set() and not c.closed:
                    if any(x is CLOSED or (getattr(x, "type", 0) == zqclient.DEVICE_GONE) for x in c.notices()):
                        self.stats.add("owner-lost-device")
                        break
                    ids = []
                    for _ in range(rng.randrange(1, 6)):
                        kind = rng.random()
                        if kind < 0.35:
                            ids.append(c.submit(index, port, 0x81, BULK, rng.choice([512, 4096, 65536, 200000])))
                        elif kind < 0.65:
                            ids.append(c.submit(index, port, 0x02, BULK, 0, out=rng.randbytes(rng.choice([64, 4096, 70000]))))
                        elif kind < 0.8:
                            ids.append(c.submit(index, port, 0x85, INTERRUPT, 8))
                        else:
                            # Transfers that never complete, then aborted.
                            ep = rng.choice([0x83, 0x04])
                            c.submit(index, port, ep, BULK, 65536 if ep & 0x80 else 0,
                                     out=b"" if ep & 0x80 else rng.randbytes(4096))
                            c.abort(index, port, ep)
                    for rid in ids:
                        r = c.reply(rid, FINAL, timeout=10.0)
                        if r is CLOSED:
                            break
                        self.stats.add("owner-completions" if r is not TIMEOUT else "owner-timeouts")

    def fuzzer(self, n):
        """Connection after connection of bad input."""
        rng = self.rng("fuzz", n)
        count = 0
        while not self.stop.is_set():
            count += 1
            tls = rng.random() < 0.3
            style = rng.random()
            try:
                if style < 0.12:
                    self.broken_connection(rng, tls)
                elif style < 0.16:
                    self.stalled_reader(rng, tls)
                else:
                    self.fuzz_connection(rng, tls)
            except (OSError, ssl.SSLError, EOFError):
                self.stats.add("fuzz-connection-errors")
            self.stats.add("tls-connections" if tls else "plain-connections")

    def fuzz_connection(self, rng, tls):
        c = self.peer.client(tls=tls, timeout=3.0)
        with c:
            if rng.random() < 0.7:
                c.hello()
            for _ in range(rng.randrange(1, 80)):
                if c.closed or self.stop.is_set():
                    break
                data = random_message(rng, self.devices)
                if rng.random() < 0.25:
                    data = mutate(rng, data)
                elif rng.random() < 0.03:
                    data = rng.randbytes(rng.randrange(1, 64))
                c.raw(data)
                self.stats.add("messages")
                if rng.random() < 0.1:
                    # Keeps in step now and then, and paces the sending.
                    c.keep_alive(rng.getrandbits(32))
            c.notices()

    def broken_connection(self, rng, tls):
        """Sends some messages, then part of one, then closes or resets."""
        conn = RawConnection(self.peer, tls)
        try:
            for _ in range(rng.randrange(0, 5)):
                conn.send(random_message(rng, self.devices))
                self.stats.add("messages")
            data = random_message(rng, self.devices)
            conn.send(data[:rng.randrange(1, max(2, len(data)))])
            self.stats.add("messages-cut")
            if rng.random() < 0.3:
                time.sleep(rng.uniform(0, 0.5))
        finally:
            conn.close(reset=rng.random() < 0.5)

    def stalled_reader(self, rng, tls):
        """Takes a device and asks for lots of data without reading it."""
        conn = RawConnection(self.peer, tls, rcvbuf=4096)
        try:
            with self.devices.lock:
                present = list(self.devices.present)
            if not present:
                return
            index, port = rng.choice(present)
            user = b"stall".ljust(32, b"\0")
            conn.send(header(zqclient.OPEN_DEVICE, 1, 34) + bytes([index, port]) + user)
            conn.send(header(zqclient.SET_CONFIGURATION, 2, 6) + bytes([index, port, 1, 1, 0, 0]))
            for i in range(40):
                conn.send(header(zqclient.SUBMIT_URB, 100 + i, 12) + bytes([index, port, 0x81, BULK]) +
                          struct.pack(">II", 1 << 20, 0))
            self.stats.add("stalled-readers")
            self.stop.wait(rng.uniform(1, 4))
        finally:
            conn.close(reset=rng.random() < 0.3)

    # ---- the run --------------------------------------------------------------

    def thread(self, body, *args):
        """An actor's thread; what goes wrong in it is a problem of the run
        unless the daemon has ended (that is reported on its own)."""
        def guarded():
            try:
                body(*args)
            except Exception as e:  # noqa: BLE001
                if self.app.running():
                    self.stats.problem(f"{body.__name__}{args}: {e!r}")
        return threading.Thread(target=guarded, daemon=True)

    def run(self):
        self.log(f"usb fuzz: seed {self.seed}, {self.seconds} s, {self.owners} owners, {self.fuzzers} fuzz clients")
        self.plug_devices()
        self.before = self.settled_figures()
        self.log(f"usb fuzz: before: {self.before}")
        threads = [self.thread(self.watchdog), self.thread(self.hotplug)]
        threads += [self.thread(self.owner, n) for n in range(self.owners)]
        threads += [self.thread(self.fuzzer, n) for n in range(self.fuzzers)]
        for t in threads:
            t.start()
        start = time.monotonic()
        next_figures = start + (self.figures_every or self.seconds + 1)
        while time.monotonic() - start < self.seconds:
            if not self.app.running():
                break
            time.sleep(0.5)
            if time.monotonic() >= next_figures:
                f = self.daemon_figures()
                f["t"] = int(time.monotonic() - start)
                self.figures.append(f)
                self.log(f"usb fuzz: {f} {self.stats.counts}")
                next_figures += self.figures_every
        self.stop.set()
        for t in threads:
            t.join(60)
        if not self.app.running():
            self.stats.problem(f"zeqd ended (status {self.app.proc.returncode})")
            return
        # The third device ends plugged, as it began.
        if not any(d["name"] == self.names[2] and d["plugged"] for d in self.sim_state()["devices"]):
            usbsim(self.app, "plug", self.names[2], self.fixture_dir, "port=3")
        self.log(f"usb fuzz: {self.stats.counts}, slowest watchdog answer {self.worst_watchdog:.2f} s")

    def check(self):
        """What must hold after the run: a list of failures (empty: fine)."""
        failures = list(self.stats.problems)
        if not self.app.running():
            return failures + [f"seed {self.seed}"]
        # The connections of the run end; the tasks and descriptors go.
        deadline = time.monotonic() + 30
        while True:
            after = self.daemon_figures()
            if after["fds"] <= self.before["fds"] and after["threads"] <= self.before["threads"]:
                break
            if time.monotonic() > deadline:
                failures.append(f"figures not back: before {self.before}, after {after}")
                break
            time.sleep(0.5)
        self.after = after
        self.log(f"usb fuzz: after: {after}")
        with self.peer.client() as c:
            r = c.hello()
            if not isinstance(r, Reply) or (r.status, r.error) != (3, 3):
                failures.append(f"a fresh hello was answered {r!r}")
        state = self.sim_state()
        if state["violations"]:
            failures.append(f"usbfs contract breaches: {state['violations']}")
        if any(v for v in state["memory"].values()):
            failures.append(f"usbfs memory still held: {state['memory']}")
        if appliance_mod.SANITIZER_REPORT.search(self.app.output()):
            failures.append("sanitizer report in the output of zeqd")
        if failures:
            failures.append(f"seed {self.seed}")
            failures.append(self.leftovers())
        return failures

    def leftovers(self):
        """What the daemon still holds, for a failure report: its threads
        and where they wait, the devices' owners as a client sees them, the
        simulated usbfs's state and, where gdb is installed, every thread's
        stack."""
        lines = ["threads (tid name state wchan):"]
        task_dir = f"/proc/{self.app.pid}/task"
        for tid in sorted(os.listdir(task_dir), key=int):
            fields = []
            for name in ("comm", "stat", "wchan"):
                try:
                    with open(f"{task_dir}/{tid}/{name}") as f:
                        fields.append(f.read().strip())
                except OSError:
                    fields.append("?")
            state = fields[1].rsplit(")", 1)[-1].split()[0] if ")" in fields[1] else "?"
            lines.append(f"  {tid} {fields[0]} {state} {fields[2]}")
        try:
            with self.peer.client(timeout=5.0) as c:
                for e in c.device_list().entries:
                    _, status = c.device_status(e.index, e.port)
                    lines.append(f"  device {e.index} port {e.port}: status {status}")
        except OSError as e:
            lines.append(f"  device list: {e!r}")
        lines.append(f"usbfs: {json.dumps(self.sim_state())}")
        gdb = shutil.which("gdb")
        if gdb:
            try:
                out = subprocess.run([gdb, "-p", str(self.app.pid), "-batch", "-nx",
                                      "-ex", "thread apply all bt 30"],
                                     capture_output=True, text=True, timeout=120)
                lines.append("stacks:\n" + "\n".join(
                    line for line in out.stdout.splitlines() if line.startswith(("Thread ", "#"))))
            except subprocess.TimeoutExpired:
                lines.append("stacks: gdb took too long")
        return "\n".join(lines)


def prepare(app, fixture_root):
    """Starts the daemon of |app| for a run; the fixture's path."""
    start_server(app)
    return build_fixture(fixture_root, "fuzz", FUZZ_DEVICE)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--owners", type=int, default=2)
    parser.add_argument("--fuzzers", type=int, default=5)
    parser.add_argument("--figures-every", type=float, default=30)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.getrandbits(32)
    appliance_mod.remove_stale_leftovers()
    with appliance_mod.Appliance("p319") as app:
        app.default_env = {}
        fixture = prepare(app, app.root)
        run = FuzzRun(app, fixture, args.seconds, seed, args.owners, args.fuzzers,
                      figures_every=args.figures_every)
        run.run()
        failures = run.check()
        status = app.stop(check_sanitizers=False) if app.running() else app.proc.returncode
        if status != 0:
            failures.append(f"zeqd ended with status {status}")
        print("usb fuzz: figures:", json.dumps({"before": run.before, "after": getattr(run, "after", None),
                                                "during": run.figures}))
        if failures:
            print("usb fuzz: FAILED:\n  " + "\n  ".join(failures))
            print(app.output()[-20000:])
            return 1
        print(f"usb fuzz: passed (seed {seed})")
        return 0


if __name__ == "__main__":
    sys.exit(main())
