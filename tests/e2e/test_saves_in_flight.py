"""Settings saved while clients are connected: a save (a web form or an SNMP
set) tells every task that the configuration changed, and nothing a client
has in flight may suffer from it. A USB transfer whose payload is still
arriving completes, its connection stays, and the listeners of the web and
USB servers stay open unless their own settings changed: saves every half
second for half a minute refuse or reset no web or USB connect, and a
listener whose port or TLS setting changes moves alone."""

import os
import random
import re
import struct
import sys
import threading
import time

import pytest

import appliance as appliance_mod
from snmp import ENTERPRISE, snmp
from test_usb_server import Peer, build_fixture, start_server, usbsim, wait_for_device
from test_usb_urbs import BULK, FINAL, LOOPER, PARTIAL, bulk_in
from waiting import wait_for
from web import curl

sys.path.insert(0, os.path.join(appliance_mod.SOURCE_DIR, "tests"))
import zqclient  # noqa: E402
from zqclient import CLOSED, TIMEOUT  # noqa: E402

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
DNS_DOMAIN_OID = ENTERPRISE + ".2.4.14.0"
HELLO_ANSWER = bytes.fromhex("006c000afff3")
# How long a save may take on a loaded machine (curl's and snmpset's limit).
SAVE_SECONDS = 30


@pytest.fixture(scope="module")
def server(appliance_env, tmp_path_factory):
    app = appliance_env
    # Settings pages over plain HTTP need http_allowed; SNMP sets by the
    # community need v1/v2c on and not read-only.
    start_server(app, http_allowed="on", snmpv1="on", snmpv1_ronly="off", tql_prereset_2="on")
    deadline = time.monotonic() + 30
    while ":161 " not in app.run_in_appliance(["ss", "-Hlun"]).stdout:
        assert time.monotonic() < deadline, "the SNMP agent never listened on 161"
        time.sleep(0.2)
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "looper", LOOPER)
    app.peer = Peer(app)
    yield app


def web_save(app, domain):
    """Saves `dns_domain` through its settings page; returns once answered."""
    out = curl(app, ["-si", "--max-time", str(SAVE_SECONDS),
                     "--data-urlencode", "action=set", "--data-urlencode", f"dns_domain={domain}",
                     f"http://{ADDRESS}/network/dns.html"], timeout=SAVE_SECONDS + 10)
    assert out.stdout.startswith(b"HTTP/1.1 200 "), (out.stdout[:300], out.stderr)
    assert b"Parameters have been changed." in out.stdout, out.stdout


def snmp_save(app, domain):
    """Sets `dns_domain` by SNMP; returns once answered."""
    r = snmp(app, "set", [DNS_DOMAIN_OID, "s", domain], ADDRESS, timeout=SAVE_SECONDS)
    assert r.returncode == 0 and r.reason == "", (r.stdout, r.stderr)


def stored_domain(app):
    return appliance_mod.stored_params(app).get("dns_domain")


@pytest.mark.timeout(240)
@pytest.mark.parametrize("how", ["web", "snmp"])
def test_a_save_while_a_bulk_out_payload_arrives_cuts_nothing(server, how):
    save = web_save if how == "web" else snmp_save
    name = f"l{random.getrandbits(24):06x}"
    usbsim(server, "plug", name, server.fixture_dir, "port=1")
    entry = wait_for_device(server, 1)
    try:
        with server.peer.client(timeout=20.0) as c:
            dev = entry.index
            assert c.open(dev, 1, "saves").status == 0
            assert c.set_config(dev, 1, 1, [(0, 0)]).status == 0
            for round_ in range(3):
                domain = f"{how}{round_}-{random.getrandbits(20):05x}.test"
                data = random.randbytes(48 * 1024)
                head = bytes([dev, 1, 0x02, BULK]) + struct.pack(">II", 0, len(data))
                half = len(data) // 2
                # The request's header and half of its payload: the client's
                # task now waits for the rest...
                rid = c.send(zqclient.SUBMIT_URB, head + data[:half], length=len(head) + len(data))
                # ...while the save is committed and announced to every task.
                save(server, domain)
                assert stored_domain(server) == domain
                c.raw(data[half:])
                r = c.reply(rid, FINAL)
                assert r is not CLOSED, f"the connection was closed; output:\n{server.output()[-3000:]}"
                assert r is not TIMEOUT, "no completion of the straddling transfer within 20 s"
                assert (r.status, r.error) == (0, 0), r
                assert c.reply(rid, PARTIAL, timeout=0) is TIMEOUT
                # The payload went whole through the loop, and the connection
                # still serves the next request.
                pieces, last = bulk_in(c, dev, len(data))
                assert b"".join(pieces) + last == data
            assert not c.closed
    finally:
        usbsim(server, "unplug", name)
        wait_for_device(server, 1, present=False)


def timed_ops(app, name):
    """The simulated device's operations with their times: (ms, text)."""
    lines = usbsim(app, "log", name).splitlines()[1:]
    return [(int(line.split(" ", 2)[0]), line.split(" ", 2)[2]) for line in lines]


@pytest.mark.timeout(240)
def test_a_save_during_the_pause_after_a_pre_reset_does_not_shorten_it(server):
    # Port 2 resets a device before it opens it, then gives it a second to
    # come back; a save within that second must not cut the pause short.
    name = f"r{random.getrandbits(24):06x}"
    usbsim(server, "plug", name, server.fixture_dir, "port=2")
    entry = wait_for_device(server, 2)
    try:
        with server.peer.client(timeout=30.0) as c:
            opened = []
            opener = threading.Thread(target=lambda: opened.append(c.open(entry.index, 2, "pause")),
                                      daemon=True)
            opener.start()
            wait_for(lambda: any(op.startswith("RESET") for _, op in timed_ops(server, name)), 30,
                     "the pre-open reset", interval=0.01)
            snmp_save(server, f"pause-{random.getrandbits(16):04x}.test")
            opener.join(timeout=60)
            assert opened and opened[0].status == 0, opened
            ops = timed_ops(server, name)
            at = next(i for i, (_, op) in enumerate(ops) if op.startswith("RESET"))
            reopen = next(ms for ms, op in ops[at:] if op.startswith("OPEN rw"))
            assert reopen - ops[at][0] >= 990, [op for op in ops if not op[1].startswith("CONTROL")]
    finally:
        usbsim(server, "unplug", name)
        wait_for_device(server, 2, present=False)


def listeners(app):
    """The appliance's listening TCP sockets: {local address and port: inode}."""
    out = app.run_in_appliance(["ss", "-Hltne"]).stdout
    found = {}
    for line in out.splitlines():
        m = re.search(r"ino:(\d+)", line)
        if m:
            found[line.split()[3]] = m.group(1)
    return found


def port_of(local):
    return int(local.rsplit(":", 1)[1])


def wait_listeners(app, predicate, what, timeout=30):
    return wait_for(lambda: predicate(listeners(app)) and listeners(app), timeout, what)


class Clients:
    """Web and USB clients that connect again and again from the peer's
    namespace while saves go on, each connect once, with no retry: every
    refused connect, reset or unanswered request is a failure."""

    def __init__(self, app, web=3, usb=3):
        self.app = app
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.failures = []
        self.done = {"web": 0, "usb": 0}
        self.threads = [threading.Thread(target=self._web, daemon=True) for _ in range(web)]
        self.threads += [threading.Thread(target=self._usb, daemon=True) for _ in range(usb)]

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for t in self.threads:
            t.join(timeout=60)
        assert not any(t.is_alive() for t in self.threads), "a client thread hung past its socket limits"

    def _count(self, kind, failure):
        with self.lock:
            if failure:
                self.failures.append(f"{kind}: {failure}")
            else:
                self.done[kind] += 1

    def _web(self):
        peer = self.app.peer
        while not self.stop.is_set():
            try:
                sock = peer.connect(ADDRESS, 80, timeout=20)
                with sock:
                    sock.sendall(b"GET /style.css HTTP/1.0\r\n\r\n")
                    answer = b""
                    while chunk := sock.recv(65536):
                        answer += chunk
                ok = answer.startswith((b"HTTP/1.1 200 ", b"HTTP/1.0 200 "))
                self._count("web", None if ok else f"answer {answer[:60]!r}")
            except OSError as e:
                self._count("web", repr(e))

    def _usb(self):
        peer = self.app.peer
        while not self.stop.is_set():
            try:
                with peer.inside():
                    client = zqclient.ZqClient(ADDRESS, timeout=20)
                with client:
                    r = client.hello()
                    # The greeting's answer: the protocol's version words.
                    ok = r is not CLOSED and r is not TIMEOUT and r.payload == HELLO_ANSWER
                self._count("usb", None if ok else f"hello answered {r!r}")
            except OSError as e:
                self._count("usb", repr(e))


@pytest.mark.timeout(300)
def test_saves_refuse_and_reset_no_web_or_usb_connection(server):
    app = server
    before = listeners(app)
    assert {80, 9200, 9443} <= {port_of(local) for local in before}, before
    saves = 60
    with Clients(app) as clients:
        # One save every half second, web forms and SNMP sets in turn.
        next_save = time.monotonic()
        for i in range(saves):
            time.sleep(max(0.0, next_save - time.monotonic()))
            next_save = time.monotonic() + 0.5
            domain = f"s{i}-{random.getrandbits(16):04x}.test"
            (web_save if i % 2 == 0 else snmp_save)(app, domain)
        # Clients connected throughout, not only before the first save.
        counts = dict(clients.done)
    assert clients.failures == [], clients.failures[:20]
    assert counts["web"] >= saves and counts["usb"] >= saves, counts
    # Not one listener was opened anew: the same sockets listen.
    assert listeners(app) == before


@pytest.mark.timeout(300)
def test_a_listener_moves_only_when_its_own_spec_changes(server):
    app = server
    before = listeners(app)
    web = {local: ino for local, ino in before.items() if port_of(local) in (80, 443)}
    tls = {local: ino for local, ino in before.items() if port_of(local) == 9443}
    assert web and tls, before

    def kept(now, which):
        return all(now.get(local) == ino for local, ino in which.items())

    try:
        # The plain USB port moves: its listener alone is new.
        assert snmp(app, "set", [ENTERPRISE + ".2.1.35.0", "i", "9201"], ADDRESS).returncode == 0
        now = wait_listeners(app, lambda found: 9201 in map(port_of, found)
                             and 9200 not in map(port_of, found), "the plain USB listener on 9201")
        assert kept(now, web) and kept(now, tls), (before, now)
        with Clients(app, web=1, usb=0) as clients:
            with app.peer.inside():
                with zqclient.ZqClient(ADDRESS, port=9201, timeout=20) as c:
                    assert c.hello().payload == HELLO_ANSWER
        assert clients.failures == [], clients.failures
        # TLS only: the plain listener closes, the TLS one stays as it was.
        assert snmp(app, "set", [ENTERPRISE + ".5.1.10.0", "i", "1"], ADDRESS).returncode == 0
        now = wait_listeners(app, lambda found: 9201 not in map(port_of, found), "the plain listener to close")
        assert kept(now, web) and kept(now, tls), (before, now)
    finally:
        snmp(app, "set", [ENTERPRISE + ".5.1.10.0", "i", "0"], ADDRESS)
        snmp(app, "set", [ENTERPRISE + ".2.1.35.0", "i", "9200"], ADDRESS)
        now = wait_listeners(app, lambda found: 9200 in map(port_of, found), "the plain USB listener on 9200")
    assert kept(now, web) and kept(now, tls), (before, now)
