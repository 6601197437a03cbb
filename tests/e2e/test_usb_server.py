"""The USB server end to end: the listeners of "UsbSrvd", the client wire
protocol spoken by the test client (tests/zqclient) from the peer's
namespace, with emulated devices plugged through the simulated usbfs."""

import json
import os
import random
import socket
import struct
import subprocess
import sys
import time

import pytest

import appliance as appliance_mod
from appliance import monitor_text, set_params
from peer import ADDRESS, Peer
from waiting import waiting_on

sys.path.insert(0, os.path.join(appliance_mod.SOURCE_DIR, "tests"))
import zqclient  # noqa: E402
from zqclient import CLOSED  # noqa: E402

PRODUCT = "p319"  # 4 ports, 10 device records
PORTS = 4
USBSIM = os.path.join(appliance_mod.SOURCE_DIR, "sim", "zq-usbsim")

WIDGET = {
    "idVendor": "0x1234", "idProduct": "0x5678", "bcdDevice": "0x0105", "bcdUSB": "0x0200",
    "manufacturer": "Acme", "product": "Widget", "serial": "SN0001", "speed": "480",
    "configs": [{"value": 1, "interfaces": [{"number": 0, "class": 255, "endpoints": [
        {"address": "0x81", "type": "bulk", "model": {"model": "source", "bytes": 64}},
        {"address": "0x02", "type": "bulk", "model": {"model": "sink"}}]}]}],
}


# The appliance's own static address (an address added from outside could
# be replaced by the daemon's address configuration).
STATIC_ADDRESS = {"ip_addr": ADDRESS, "ip_pfxlen": "24", "ip_router": "0.0.0.0"}


def start_server(app, **params):
    """Starts the daemon with its static address and |params|; returns once
    the address is set and the plain (or, with `tql_sec`, the TLS) port
    listens."""
    set_params(app, **STATIC_ADDRESS, **params)
    app.start(env=app.default_env)
    app.wait_for_banner()
    deadline = time.monotonic() + 30
    while f"inet {ADDRESS}/24" not in app.run_in_appliance(["ip", "-4", "addr", "show", "eth0"]).stdout:
        assert time.monotonic() < deadline, f"no {ADDRESS} on eth0; output:\n{app.output()}"
        time.sleep(0.2)
    wait_listening(app, 9443 if params.get("tql_sec") == "on" else 9200)


@pytest.fixture(scope="module")
def server(appliance_env, tmp_path_factory):
    app = appliance_env
    start_server(app, monitoring="on", moniflags="31")
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "widget", WIDGET)
    app.peer = Peer(app)
    yield app


def wait_listening(app, port, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if f":{port} " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ":
            return
        time.sleep(0.2)
    raise AssertionError(f"nothing listens on {port}; output:\n{app.output()}")


def build_fixture(directory, name, spec):
    """Lays out the emulated device |spec| as fixture |name| in |directory|
    with the fixture tool: the fixture's path."""
    path = os.path.join(str(directory), name)
    with open(path + ".json", "w") as f:
        json.dump(spec, f)
    subprocess.run([USBSIM, "build", path, path + ".json"], check=True)
    return path


def usbsim(app, *words):
    what = "zq-usbsim " + " ".join(words)
    with waiting_on(what):
        # The tool gives up on its own after 30 s without an answer.
        out = subprocess.run([USBSIM, "--root", app.root] + list(words), capture_output=True,
                             text=True, timeout=90)
    assert out.returncode == 0, f"{what}: {out.stdout}{out.stderr}"
    return out.stdout


def plug(app, name, port, peer=None):
    usbsim(app, "plug", name, app.fixture_dir, f"port={port}")
    return wait_for_device(app, port, peer=peer)


def wait_for_device(app, port, present=True, timeout=30, peer=None):
    deadline = time.monotonic() + timeout
    what = f"the device on port {port} to {'come' if present else 'go'} in the device list"
    with waiting_on(what), (peer or app.peer).client() as c:
        while time.monotonic() < deadline:
            reply = c.device_list()
            entries = [e for e in reply.entries if e.port == port]
            # A list that did not come (TIMEOUT) is asked again.
            if isinstance(reply.reply, zqclient.Reply) and bool(entries) == present:
                return entries[0] if entries else None
            time.sleep(0.2)
    raise AssertionError(f"device on port {port} {'never came' if present else 'stayed'}")


@pytest.fixture
def widget(server):
    """One emulated device on port 2, unplugged again afterwards."""
    name = f"w{random.getrandbits(24):06x}"
    entry = plug(server, name, 2)
    yield name, entry
    usbsim(server, "unplug", name)
    wait_for_device(server, 2, present=False)


def test_listeners_on_both_ports_of_the_main_interface(server):
    listening = server.run_in_appliance(["ss", "-Hltn"]).stdout
    assert "%eth0:9200 " in listening and "%eth0:9443 " in listening


def test_hello_and_server_information_bytes(server):
    with server.peer.client() as c:
        # Word 0 keeps only the tag byte in the greetings.
        c.raw(bytes.fromhex("00abcd07" "00000001" "01020304" "00000000"))
        r = c.reply(0x01020304, 0x1001)
        assert (r.word0, r.status, r.error, r.payload) == (7, 3, 3, bytes.fromhex("006c000afff3"))
        r = c.info(rid=0x0a0b0c0d)
        assert (r.type, r.status, r.error) == (0x101b, 0, 0)
        assert r.payload == bytes.fromhex("006c000a") + struct.pack(">HH", PORTS, 10)
        r = c.info(ex=True)
        assert len(r.payload) == 16 and r.payload[:8] == bytes.fromhex("006c000a0004000a")
        assert r.payload[8:].rstrip(b"\0") and all(32 <= b < 127 for b in r.payload[8:].rstrip(b"\0"))
        # The old list is refused, echoing word 0 whole.
        r = c.request(zqclient.DEVICE_LIST_OLD, tag=9, hi24=0x123)
        assert (r.word0, r.status, r.error, r.payload) == (0x12309, 3, 3, b"")
        # Ignored types get no answer and the connection goes on.
        for ignored in (3, 7, 18, 20):
            c.send(ignored)
        assert c.keep_alive(0xdeadbeef).payload == bytes.fromhex("deadbeef")
        assert c.notices() == []


def test_fixed_payload_requests(server):
    with server.peer.client() as c:
        r, bitmap = c.devices_in_use()
        assert (r.status, bitmap) == (0, 0)
        r, tags = c.port_tags()
        assert (r.status, r.payload, tags) == (0, b"\0", [])
        r = c.device_name()
        assert r.status == 0 and r.payload.endswith(b"\0") and len(r.payload) <= 65
        # Requests naming a device that is not there.
        for reply in (c.close(9, 1), c.open(9, 1, "x"), c.reset(0, 3), c.probe_if(7, 2, 0),
                      c.set_config(0, 1, 1, [(0, 0)]), c.clear_halt(5, 1, 0x81), c.abort(1, 1, 1),
                      c.release_if(3, 3, 0), c.device_status(2, 4)[0]):
            assert (reply.status, reply.error, reply.payload) == (3, 19, b""), reply
        assert c.unlink(0x1234).status == 0


def test_device_list_entry_of_an_emulated_device(server, widget):
    _, entry = widget
    assert entry.port == 2 and entry.speed == 3 and entry.key_status == 0
    assert (entry.vendor, entry.product, entry.bcd_device, entry.bcd_usb) == (0x1234, 0x5678, 0x105, 0x200)
    # On the wire the four 16-bit fields are big-endian.
    assert entry.wire_descriptor[8:14] == bytes.fromhex("123456780105")
    assert entry.raw[4:6] == bytes([18, 1])


def test_open_and_close_change_the_owner_and_the_state(server, widget):
    name, entry = widget
    dev, port = entry.index, entry.port
    with server.peer.client() as c:
        c.hello()
        r = c.open(dev, port, "alice\x01<b>", tag=5)
        assert (r.status, r.error, r.word0) == (0, 0, 5), r
        assert c.devices_in_use()[1] == 1 << dev
        r, (code, address, owner) = c.device_status(dev, port)
        assert code == 1
        assert address == bytes([3, 4, 0, 0, 0]) + socket.inet_aton(server.peer_address)
        # The name as the owner parameter holds it: filtered, up to the '('.
        assert owner == "aliceb "
        # A second open by the same owner is a reopen: no new report.
        assert c.open(dev, port, "alice").status == 0
        assert c.close(dev, port).status == 0
        assert c.devices_in_use()[1] == 0
        assert c.device_status(dev, port)[1][0] == 0
        assert c.notices() == []
    log = usbsim(server, "log", name)
    # Closing resets by the board's own request (no quirk on this device).
    assert "ALTRESET" in log
    out = monitor_text(server)
    assert "has been connected to user aliceb (" in out
    assert "has been disconnected for user aliceb (" in out
    assert out.count("has been connected to user aliceb (") == 1


def sim_ops(app, name, since=0):
    """The operations of device |name| after the first |since| lines."""
    return [line.split(" ", 2)[2] for line in usbsim(app, "log", name).splitlines()[1:]][since:]


def test_device_requests_reach_usbfs(server, widget):
    name, entry = widget
    dev, port = entry.index, entry.port
    with server.peer.client() as c:
        # Probing an interface of a closed device opens, claims and closes.
        mark = len(sim_ops(server, name))
        assert c.probe_if(dev, port, 0).status == 0
        assert [op.split(" -> ")[0] for op in sim_ops(server, name, mark)] == ["OPEN rw", "CLAIM 0", "CLOSE"]
        # A missing interface is refused with the usbfs errno (ENOENT).
        r = c.probe_if(dev, port, 9)
        assert (r.status, r.error) == (3, 2)
        # Requests that need an open device.
        assert (c.release_if(dev, port, 0).error, c.clear_halt(dev, port, 0x81).error) == (71, 71)
        assert c.set_config(dev, port, 1, [(0, 0)]).error == 19
        assert c.open(dev, port, "ops").status == 0
        mark = len(sim_ops(server, name))
        # The attached device is in configuration 1 already: claims only.
        assert c.set_config(dev, port, 1, [(0, 0)]).status == 0
        assert c.set_config(dev, port, 0).status == 0
        assert c.set_config(dev, port, 1, [(0, 0)]).status == 0
        assert c.clear_halt(dev, port, 0x81).status == 0
        assert c.release_if(dev, port, 0).status == 0
        assert c.reset(dev, port).status == 0
        assert c.abort(dev, port, 0x81).status == 0
        ops = [op.split(" -> ")[0] for op in sim_ops(server, name, mark)]
        assert ops == ["CLAIM 0", "RELEASE 0", "SETCONFIG 0", "SETCONFIG 1", "CLAIM 0", "SETINTF 0 0",
                       "CLEARHALT 0x81", "RELEASE 0", "RESET"], ops
        # A configuration the device lacks fails with the usbfs errno, and
        # the device is reset within a second.
        r = c.set_config(dev, port, 5, [(0, 0)])
        assert r.status == 3 and r.error > 0
        deadline = time.monotonic() + 5
        while c.devices_in_use()[1] != 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        assert c.devices_in_use()[1] == 0
        assert c.open(dev, port, "ops").status == 0
        # A bulk OUT transfer to the sink completes with one final completion.
        rid = c.submit(dev, port, 0x02, 3, 0, out=b"x" * 100)
        r = c.reply(rid, zqclient.SUBMIT_URB + zqclient.REPLY)
        assert (r.status, r.error, r.payload) == (0, 0, b"")
        assert c.close(dev, port).status == 0


def test_take_over_sends_notice_17_before_the_new_owners_reply(server, widget):
    _, entry = widget
    dev, port = entry.index, entry.port
    with server.peer.client() as a, server.peer.client() as b:
        assert a.open(dev, port, "anna").status == 0
        r = b.open(dev, port, "bert")
        assert r.status == 0
        n = a.notice(timeout=2)
        assert (n.type, n.word0, n.payload) == (17, 1, bytes([dev, port]))
        assert b.device_status(dev, port)[1][2] == "bert "
        # The old holder still talks; its close of the device closes it.
        assert a.hello().status == 3
        assert a.close(dev, port).status == 0
        assert b.devices_in_use()[1] == 0
        assert b.notices() == []


def test_take_over_back_and_forth(server, widget):
    _, entry = widget
    dev, port = entry.index, entry.port
    with server.peer.client() as a, server.peer.client() as b:
        clients = [a, b]
        for turn in range(20):
            taker, holder = clients[turn % 2], clients[(turn + 1) % 2]
            r = taker.open(dev, port, f"turn{turn}")
            assert (r.status, r.error) == (0, 0), (turn, r)
            if turn > 0:
                n = holder.notice(timeout=2)
                assert (n.type, n.payload) == (17, bytes([dev, port])), (turn, n)
        assert a.notices() == [] and b.notices() == []
        assert clients[1].close(dev, port).status == 0


def test_connection_end_releases_the_device(server, widget):
    _, entry = widget
    with server.peer.client() as a:
        assert a.open(entry.index, entry.port, "carl").status == 0
    with server.peer.client() as c:
        deadline = time.monotonic() + 10
        while c.devices_in_use()[1] != 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        assert c.devices_in_use()[1] == 0
        assert c.open(entry.index, entry.port, "dora").status == 0
        assert c.close(entry.index, entry.port).status == 0


def test_unplugging_an_open_device_sends_the_device_gone_notice(server):
    entry = plug(server, "gone1", 3)
    with server.peer.client() as c:
        assert c.open(entry.index, 3, "eve").status == 0
        usbsim(server, "unplug", "gone1")
        n = c.notice(timeout=10)
        assert (n.type, n.payload) == (17, bytes([entry.index, 3]))
        wait_for_device(server, 3, present=False)
        assert c.devices_in_use()[1] == 0
        assert c.open(entry.index, 3, "eve").error == 19
    assert "has been disconnected from USB port 3" in monitor_text(server)


def test_connection_limit_is_twice_the_ports(server):
    clients = []
    try:
        for _ in range(2 * PORTS + 1):
            c = server.peer.client()
            clients.append(c)
            assert c.hello().status == 3
        extra = server.peer.client()
        clients.append(extra)
        assert extra.wait_closed(5)
        assert extra.hello() is CLOSED
        # One leaves: a new one gets in.
        clients[0].close_socket()
        time.sleep(1)
        with server.peer.client() as again:
            assert again.hello().status == 3
    finally:
        for c in clients:
            c.close_socket()


MALFORMED = {
    "short header": bytes.fromhex("000000000000001b0000"),
    "unknown type": struct.pack(">IIII", 0, 99, 1, 0),
    "key block length mismatch": struct.pack(">IIII", 0, 29, 1, 30) + b"ZEq\x01" + bytes(26),
    "bad key block magic": struct.pack(">IIII", 0, 29, 1, 16) + b"XYZ\x01" + bytes(12),
    "key block over 444 bytes": struct.pack(">IIII", 0, 29, 1, 445) + bytes(445),
    "short keep-alive": struct.pack(">IIII", 0, 16, 1, 0) + b"\x01\x02",
    "random bytes": bytes(random.Random(7).getrandbits(8) for _ in range(300)),
}


@pytest.mark.parametrize("data", MALFORMED.values(), ids=MALFORMED.keys())
def test_malformed_input_ends_only_that_connection(server, data):
    with server.peer.client() as other:
        assert other.hello().status == 3
        with server.peer.client(timeout=15) as bad:
            bad.raw(data)
            bad.close_socket() if data is MALFORMED["short keep-alive"] else None
            if data is not MALFORMED["short keep-alive"]:
                assert bad.wait_closed(15)
        assert other.info().status == 0
        with server.peer.client() as fresh:
            assert fresh.hello().status == 3
    assert server.running()


def test_pipelined_requests_and_headers_split_across_segments(server):
    with server.peer.client() as c:
        # 1000 keep-alives in one write: more than the server reads ahead at
        # once, so some header is cut between two of its reads.
        ids = [c.new_id() for _ in range(1000)]
        c.raw(b"".join(struct.pack(">IIII", 0, zqclient.KEEP_ALIVE, i, 4) + struct.pack(">I", i)
                       for i in ids))
        for i in ids:
            assert c.reply(i, zqclient.KEEP_ALIVE + zqclient.REPLY).payload == struct.pack(">I", i)
        # A request trickling in a byte at a time is answered whole.
        rid = c.new_id()
        for b in struct.pack(">IIII", 0, zqclient.KEEP_ALIVE, rid, 4) + b"\x0a\x0b\x0c\x0d":
            c.raw(bytes([b]))
            time.sleep(0.02)
        assert c.reply(rid, zqclient.KEEP_ALIVE + zqclient.REPLY).payload == b"\x0a\x0b\x0c\x0d"
        assert c.hello().status == 3


def test_short_payloads_that_are_answered(server):
    with server.peer.client() as c:
        # Open with a payload cut short by the peer closing: no crash, and
        # the server stays in service (a half payload times out after 10 s,
        # so the peer closes instead).
        c.raw(struct.pack(">IIII", 0, 25, 77, 0) + bytes([0, 1]))
        c.close_socket()
    with server.peer.client() as c:
        assert c.hello().status == 3
        # A device list without key block lists; one with a well-formed
        # but empty block lists the same.
        plain = c.device_list()
        keyed = c.device_list(b"ZEq\x00")
        assert plain.reply.status == keyed.reply.status == 0
        assert [e.raw for e in plain.entries] == [e.raw for e in keyed.entries]


def test_tls_listener_speaks_the_same_protocol(server, widget):
    _, entry = widget
    handshake = server.run_in_peer(["openssl", "s_client", "-connect", f"{ADDRESS}:9443", "-brief"],
                                   input="", timeout=30)
    assert "Protocol version" in handshake.stdout + handshake.stderr, handshake.stderr
    with server.peer.client(tls=True) as t, server.peer.client() as plain:
        r = t.hello(rid=0x01020304, tag=7)
        assert (r.word0, r.status, r.error, r.payload) == (7, 3, 3, bytes.fromhex("006c000afff3"))
        assert t.info().payload == bytes.fromhex("006c000a") + struct.pack(">HH", PORTS, 10)
        assert [e.port for e in t.device_list().entries] == [entry.port]
        # Take-over across the two kinds of connection.
        assert t.open(entry.index, entry.port, "tls").status == 0
        assert plain.open(entry.index, entry.port, "plain").status == 0
        n = t.notice(timeout=2)
        assert (n.type, n.payload) == (17, bytes([entry.index, entry.port]))
        # Several requests in one TLS record are all answered.
        ids = [t.new_id() for _ in range(3)]
        t.raw(b"".join(struct.pack(">IIII", 0, zqclient.KEEP_ALIVE, i, 0) + struct.pack(">I", i)
                       for i in ids))
        for i in ids:
            assert t.reply(i, zqclient.KEEP_ALIVE + zqclient.REPLY).payload == struct.pack(">I", i)
        assert plain.close(entry.index, entry.port).status == 0
