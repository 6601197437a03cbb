"""The USB server against clients that do not play along: requests of a
client on a device another client owns, connections ended while their
device is busy, clients that stop reading or read slowly, a take-over that
cannot happen in time, and transfers beyond the usbfs memory limit."""

import contextlib
import json
import os
import random
import socket
import ssl
import struct
import sys
import time

import pytest

import appliance as appliance_mod
from peer import Peer
from test_usb_server import build_fixture, start_server, usbsim, wait_for_device
from usb_fuzz import FUZZ_DEVICE

sys.path.insert(0, os.path.join(appliance_mod.SOURCE_DIR, "tests"))
import zqclient  # noqa: E402
from zqclient import TIMEOUT  # noqa: E402

FINAL = zqclient.SUBMIT_URB + zqclient.REPLY
PARTIAL = zqclient.URB_PARTIAL
BULK, INTERRUPT, CONTROL = 3, 1, 2
PIECE = 0x10000
TIMED_PORT = 3  # the port with an access time-out

@pytest.fixture(scope="module")
def server(appliance_env, tmp_path_factory):
    app = appliance_env
    start_server(app, **{f"tql_accctrl_{TIMED_PORT}": "tout", f"tql_tout_{TIMED_PORT}": "1"})
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "fuzz", FUZZ_DEVICE)
    app.peer = Peer(app)
    yield app


@contextlib.contextmanager
def plugged(server, port=1):
    name = f"f{random.getrandbits(24):06x}"
    usbsim(server, "plug", name, server.fixture_dir, f"port={port}")
    entry = wait_for_device(server, port)
    try:
        yield name, entry.index
    finally:
        usbsim(server, "unplug", name)
        wait_for_device(server, port, present=False)


def open_configured(client, dev, port=1, user="owner"):
    assert client.open(dev, port, user).status == 0
    assert client.set_config(dev, port, 1, [(0, 0)]).status == 0


def raw_socket(server, tls=False, rcvbuf=None):
    """A socket of the peer's namespace that reads only when told to."""
    s = server.peer.connect(server.peer.address, 9443 if tls else 9200, timeout=None, rcvbuf=rcvbuf)
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        s = ctx.wrap_socket(s)
    return s


def request(type_, rid, payload=b"", word0=0):
    return struct.pack(">IIII", word0, type_, rid, len(payload)) + payload


def open_request(dev, port, rid, user=b"raw"):
    return request(zqclient.OPEN_DEVICE, rid, bytes([dev, port]) + user.ljust(32, b"\0"))


def submit_request(dev, port, ep, xtype, in_len, rid, out=b""):
    return request(zqclient.SUBMIT_URB, rid, bytes([dev, port, ep, xtype]) + struct.pack(">II", in_len, len(out)) + out)


def test_requests_of_a_client_that_does_not_own_the_device(server):
    """Set configuration and abort endpoint from another client are answered
    and act on the device while its owner's transfers run; round after
    round, the owner's thread alone changes its transfers."""
    with plugged(server) as (name, dev), server.peer.client(timeout=10.0) as owner, \
            server.peer.client(timeout=10.0) as other:
        open_configured(owner, dev)
        for _ in range(15):
            running = [owner.submit(dev, 1, 0x81, BULK, 4 * PIECE) for _ in range(3)]
            running += [owner.submit(dev, 1, 0x02, BULK, 0, out=b"o" * PIECE) for _ in range(2)]
            running += [owner.submit(dev, 1, 0x85, INTERRUPT, 8) for _ in range(3)]
            hanging = owner.submit(dev, 1, 0x83, BULK, 512)
            # Any client may set the configuration of a device in use.
            r = other.set_config(dev, 1, 1, [(0, 0)])
            assert (r.status, r.error) == (0, 0), r
            # Abort of an endpoint with a transfer in flight: the transfer
            # is discarded and gets no completion.
            r = other.abort(dev, 1, 0x83)
            assert (r.status, r.error) == (0, 0), r
            assert owner.reply(hanging, FINAL, timeout=0.3) is TIMEOUT
            # The owner keeps its device and its connection; its transfers
            # end without a false success, and new ones work.
            for rid in running:
                r = owner.reply(rid, FINAL, timeout=0.5)
                assert r is TIMEOUT or r.status in (0, 2, 3), r
            assert not owner.closed
            rid = owner.submit(dev, 1, 0x02, BULK, 0, out=b"after")
            assert owner.reply(rid, FINAL).status == 0
        assert owner.notices() == []
        assert owner.devices_in_use()[1] == 1 << dev
    assert "ERROR: AddressSanitizer" not in server.output()


def test_connections_ended_while_their_device_is_busy_all_close(server):
    """An unknown request type ends the connection at once, also when the
    device's completions are served in the same pass: nine connections in
    a row, then a tenth client is answered."""
    with plugged(server) as (name, dev):
        for n in range(9):
            c = server.peer.client(timeout=10.0)
            with c:
                open_configured(c, dev, user=f"busy{n}")
                for _ in range(40):
                    c.submit(dev, 1, 0x85, INTERRUPT, 8)
                time.sleep(0.05)
                c.send(0x7777)
                assert c.wait_closed(5), f"connection {n} was not ended"
        with server.peer.client() as tenth:
            assert tenth.hello().error == 3


def read_until_closed(sock, deadline):
    """Reads what |sock| brings until it closes or the deadline passes:
    the bytes, and whether it was closed."""
    got = b""
    sock.settimeout(0.5)
    while time.monotonic() < deadline:
        try:
            chunk = sock.recv(65536)
        except (socket.timeout, ssl.SSLWantReadError):
            continue
        except (OSError, ssl.SSLError):
            return got, True
        if not chunk:
            return got, True
        got += chunk
    return got, False


def test_a_tls_owner_that_stops_reading_blocks_nobody(server):
    """The owner's connection fills up while its access time-out ends: the
    other clients' requests are answered at once, and the stalled
    connection is ended."""
    with plugged(server, TIMED_PORT) as (name, dev):
        stalled = raw_socket(server, tls=True, rcvbuf=4096)
        try:
            stalled.sendall(open_request(dev, TIMED_PORT, 1))
            stalled.sendall(request(zqclient.SET_CONFIGURATION, 2, bytes([dev, TIMED_PORT, 1, 1, 0, 0])))
            for i in range(30):
                stalled.sendall(submit_request(dev, TIMED_PORT, 0x81, BULK, 1 << 20, 100 + i))
            time.sleep(1.0)
            server.advance_ticks(6100)
            with server.peer.client(timeout=5.0) as other:
                deadline = time.monotonic() + 15
                while time.monotonic() < deadline:
                    start = time.monotonic()
                    lst = other.device_list()
                    assert lst.reply is not TIMEOUT, "the device list hangs"
                    assert time.monotonic() - start < 1.0, "the device list took more than a second"
                    time.sleep(0.3)
            # Ended by the write time-out of 10 s, give or take.
            _, closed = read_until_closed(stalled, time.monotonic() + 30)
            assert closed, "the stalled connection is still open"
        finally:
            stalled.close()
        wait_for_device(server, TIMED_PORT)


def parse_messages(data):
    """Splits a server's byte stream into messages: (type, payload length)
    of each whole one, and the bytes left over at the end."""
    messages = []
    at = 0
    while len(data) - at >= 16:
        type_ = struct.unpack_from(">I", data, at + 4)[0]
        if type_ & 0x1000:
            if len(data) - at < 24:
                break
            length = struct.unpack_from(">I", data, at + 12)[0]
            size = 24 + length
        else:
            size = 16 + struct.unpack_from(">I", data, at + 12)[0]
        if len(data) - at < size:
            break
        messages.append((type_, size))
        at += size
    return messages, len(data) - at


def test_a_slow_plain_reader_gets_whole_messages_then_its_end(server):
    with plugged(server) as (name, dev):
        slow = raw_socket(server, rcvbuf=4096)
        try:
            slow.sendall(open_request(dev, 1, 1))
            slow.sendall(request(zqclient.SET_CONFIGURATION, 2, bytes([dev, 1, 1, 1, 0, 0])))
            for i in range(64):
                slow.sendall(submit_request(dev, 1, 0x81, BULK, 1 << 20, 100 + i))
            # A kibibyte a second: far too slow for a 64 KiB completion
            # within the write time-out of 10 s once the buffers are full.
            got = b""
            slow.settimeout(0.5)
            deadline = time.monotonic() + 16
            while time.monotonic() < deadline:
                time.sleep(0.25)
                try:
                    got += slow.recv(256)
                except socket.timeout:
                    continue
            # The server has given up by now; what it had sent before comes
            # at once, then the end.
            more, closed = read_until_closed(slow, time.monotonic() + 30)
            got += more
        finally:
            slow.close()
        assert closed, "a client that reads too slowly is ended"
        messages, rest = parse_messages(got)
        assert messages[:2] == [(0x1019, 24), (0x1015, 24)], messages[:4]
        # Every message after them is a completion of the bulk reads; the
        # stream never lost its framing.
        assert all(t in (FINAL, PARTIAL) for t, _ in messages[2:]), messages
        assert rest < 24 + PIECE


def test_a_take_over_that_cannot_happen_in_time_leaves_the_holder_its_device(server):
    # The holder's thread must stay busy for longer than the take-over waits
    # (2 s). It serves a take-over between two of its own requests when it
    # gets there in time, and then the taker rightly gets the device: such an
    # attempt proves nothing here and is made again with fresh connections.
    with plugged(server) as (name, dev):
        for _ in range(6):
            with server.peer.client(timeout=15.0) as holder, \
                    server.peer.client(timeout=15.0) as taker:
                open_configured(holder, dev, user="holder")
                # Each vendor request waits for the device's control time-out
                # of one second.
                setup = bytes([0xC0, 3]) + struct.pack(">HHH", 0, 0, 4)
                # The four leave in one segment: the holder's thread reads them
                # together and serves them back to back. Sent one by one from
                # a loaded machine, the first could come alone, and the thread
                # would be free for the take-over after one second.
                holder.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
                busy = [holder.submit(dev, 1, 0x00, CONTROL, 4, out=setup) for _ in range(4)]
                holder.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)
                time.sleep(0.3)
                r = taker.open(dev, 1, "taker")
                if (r.status, r.error) != (3, 16):
                    assert (r.status, r.error) == (0, 0), r
                    continue
                for rid in busy:
                    assert holder.reply(rid, FINAL).status == 3
                # The holder keeps its device once its thread is free again.
                time.sleep(1.0)
                assert holder.notices() == []
                assert holder.devices_in_use()[1] == 1 << dev
                rid = holder.submit(dev, 1, 0x02, BULK, 0, out=b"still mine")
                r = holder.reply(rid, FINAL)
                assert (r.status, r.error) == (0, 0), r
                return
            time.sleep(1.0)  # the closed connections' device is free again
        pytest.fail("the holder's thread never stayed busy past the take-over's wait")


def sim_memory(server):
    state = usbsim(server, "state")
    return json.loads(state.split(" ", 1)[1])["memory"]


def test_bulk_out_beyond_the_usbfs_memory_limit(server):
    """16 MiB of URB buffers a bus: a transfer beyond them fails with
    ENOMEM as a failing submit does, and the memory comes back."""
    with plugged(server) as (name, dev), server.peer.client(timeout=20.0) as c:
        open_configured(c, dev)
        eight = b"m" * (8 << 20)
        held = [c.submit(dev, 1, 0x04, BULK, 0, out=eight) for _ in range(2)]
        refused = c.submit(dev, 1, 0x04, BULK, 0, out=eight)
        r = c.reply(refused, FINAL)
        assert (r.status, r.error) == (3, (-12) & 0xFFFFFFFF), r
        for rid in held:
            assert c.reply(rid, FINAL, timeout=0.3) is TIMEOUT
        assert sum(sim_memory(server).values()) == 16 << 20
        # The connection is in step; after an abort the device takes more.
        assert c.abort(dev, 1, 0x04).status == 0
        rid = c.submit(dev, 1, 0x02, BULK, 0, out=b"x" * (4 << 20))
        assert c.reply(rid, FINAL).status == 0
        assert c.close(dev, 1).status == 0
        deadline = time.monotonic() + 10
        while sum(sim_memory(server).values()) != 0:
            assert time.monotonic() < deadline, sim_memory(server)
            time.sleep(0.1)


class RecordClient:
    """A TLS client of port 9443 on a raw socket of the peer's namespace,
    through memory buffers: it can send part of a record, or stop anywhere
    in the handshake."""

    def __init__(self, server, handshake=True):
        self.sock = server.peer.connect(server.peer.address, 9443, timeout=10)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = ctx.wrap_bio(self.incoming, self.outgoing)
        if handshake:
            self.handshake()

    def hello_only(self):
        """Sends the ClientHello and nothing after it."""
        try:
            self.tls.do_handshake()
        except ssl.SSLWantReadError:
            pass
        self.sock.sendall(self.outgoing.read())

    def handshake(self):
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self.sock.sendall(self.outgoing.read())
                data = self.sock.recv(65536)
                if not data:
                    raise ConnectionError("closed during the handshake")
                self.incoming.write(data)
        self.sock.sendall(self.outgoing.read())

    def record(self, data):
        """The bytes of one record holding |data|."""
        self.tls.write(data)
        return self.outgoing.read()

    def message(self, timeout=10):
        """The next message from the server (a 16-byte notice header, or a
        24-byte reply header, with its payload) as raw bytes; None when the
        connection closed or nothing came in time."""
        got = b""
        deadline = time.monotonic() + timeout
        while True:
            if len(got) >= 16:
                type_, _, length = struct.unpack_from(">III", got, 4)
                size = (24 if type_ & zqclient.REPLY else 16) + length
                if len(got) >= size:
                    return got[:size]
            try:
                got += self.tls.read(65536)
                continue
            except ssl.SSLWantReadError:
                pass
            except ssl.SSLError:
                return None
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except (socket.timeout, OSError):
                return None
            if not data:
                return None
            self.incoming.write(data)

    def close(self):
        self.sock.close()


def stalled_tls_record(server, request_bytes):
    """A TLS connection (retried while a slot is still taken) that sends
    the first 10 bytes of a record holding |request_bytes| and stops."""
    deadline = time.monotonic() + 20
    while True:
        try:
            c = RecordClient(server)
            break
        except (ConnectionError, OSError, ssl.SSLError):
            assert time.monotonic() < deadline, "no slot came free for the stalled connection"
            time.sleep(0.3)
    c.sock.sendall(c.record(request_bytes)[:10])
    return c


def silent_connection(server, kind):
    """A connection that sends nothing after connecting (|kind| "plain" or
    "tls"), or only its ClientHello ("hello")."""
    if kind == "plain":
        return server.peer.connect(server.peer.address, 9200, timeout=10)
    c = RecordClient(server, handshake=False)
    if kind == "hello":
        c.hello_only()
    return c.sock


def served_within(server, seconds):
    """Whether a new client gets an answer within |seconds| (a refused
    connection is tried again)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with server.peer.client(timeout=2.0) as c:
            if getattr(c.hello(), "status", None) == 3:
                return True
        time.sleep(0.2)
    return False


STALLS = {
    "partial TLS records": lambda server: stalled_tls_record(server, request(zqclient.HELLO, 1)),
    "silent connections": lambda server: [silent_connection(server, kind) for kind in
                                          ["plain"] * 5 + ["tls"] * 2 + ["hello"] * 2],
}


@pytest.mark.parametrize("kind", STALLS.keys())
def test_stalled_connections_give_their_slots_back(server, kind):
    """Nine connections (the client limit) that stop inside a TLS record, or
    never send a whole request, hold the slots only for a short time: a new
    client is turned away while they hold them, and served within 15 s."""
    # The client tasks of an earlier test end a little after their
    # connections: one still counted would turn a stalled connection away and
    # leave its slot to the client that should find none.
    deadline = time.monotonic() + 20
    while any(name.endswith(":UsbSrvdPrcs") for name in server.thread_names()):
        assert time.monotonic() < deadline, "client tasks of an earlier test are still running"
        time.sleep(0.1)
    if kind == "partial TLS records":
        sockets = [STALLS[kind](server).sock for _ in range(9)]
    else:
        sockets = STALLS[kind](server)
    try:
        started = time.monotonic()
        # The plain and TLS connections come in on two listeners, each
        # accepted by its own thread: the client that should be turned away
        # must not overtake a stalled connection still in its backlog.
        deadline = time.monotonic() + 5
        while sum(name.endswith(":UsbSrvdPrcs") for name in server.thread_names()) < len(sockets):
            assert time.monotonic() < deadline, "the stalled connections were not all accepted"
            time.sleep(0.05)
        refused = server.peer.client(timeout=5.0)
        with refused:
            assert refused.wait_closed(5), "the stalled connections took no slots"
        assert served_within(server, 15 - (time.monotonic() - started)), \
            "the stalled connections still hold every slot"
        # Each of them was ended by the server.
        for s in sockets:
            _, closed = read_until_closed(s, time.monotonic() + 15)
            assert closed, "a stalled connection is still open"
    finally:
        for s in sockets:
            s.close()
    assert "ERROR: AddressSanitizer" not in server.output()


def test_a_take_over_from_an_owner_stalled_mid_record_is_served(server):
    """The owner of a device stops inside a TLS record: its thread is not
    held by the read, so another client's open takes the device over at
    once (the owner is told), and the owner's connection ends when the rest
    of the record does not come."""
    with plugged(server) as (name, dev):
        owner = RecordClient(server)
        try:
            owner.sock.sendall(owner.record(open_request(dev, 1, 1, b"stalled")))
            r = owner.message()
            assert r is not None and struct.unpack_from(">III", r, 4)[0] == zqclient.OPEN_DEVICE + zqclient.REPLY
            assert struct.unpack_from(">II", r, 16) == (0, 0), r
            owner.sock.sendall(owner.record(request(zqclient.KEEP_ALIVE, 2, b"\0\0\0\1"))[:10])
            # The part reaches the owner's thread before the take-over.
            time.sleep(1.0)
            with server.peer.client(timeout=15.0) as taker:
                r = taker.open(dev, 1, "taker")
                assert (r.status, r.error) == (0, 0), r
                assert taker.devices_in_use()[1] == 1 << dev
                notice = owner.message()
                assert notice is not None and struct.unpack(">IIII", notice[:16])[1] == zqclient.DEVICE_GONE
                assert notice[16:] == bytes([dev, 1])
                # The rest of the record never comes: the connection ends.
                _, closed = read_until_closed(owner.sock, time.monotonic() + 20)
                assert closed, "the stalled owner's connection is still open"
                rid = taker.submit(dev, 1, 0x02, BULK, 0, out=b"taken")
                assert taker.reply(rid, FINAL).status == 0
        finally:
            owner.close()


def test_a_take_over_from_an_owner_stalled_mid_payload_is_served(server):
    """The owner of a device stops inside a request's payload: the read
    waits no longer than the request's time, the connection ends, and a
    take-over is served within 15 s."""
    with plugged(server) as (name, dev):
        owner = raw_socket(server)
        try:
            owner.sendall(open_request(dev, 1, 1, b"stalled"))
            owner.settimeout(10)
            reply = b""
            while len(reply) < 24:
                reply += owner.recv(24 - len(reply))
            assert struct.unpack(">IIIIII", reply)[4:] == (0, 0), reply
            owner.sendall(request(zqclient.KEEP_ALIVE, 2, b"\0\0\0\1")[:18])
            started = time.monotonic()
            with server.peer.client(timeout=15.0) as taker:
                while True:
                    r = taker.open(dev, 1, "taker")
                    if (r.status, r.error) != (3, 16) or time.monotonic() - started > 15:
                        break
                assert (r.status, r.error) == (0, 0), r
                assert time.monotonic() - started < 15
                rid = taker.submit(dev, 1, 0x02, BULK, 0, out=b"taken")
                assert taker.reply(rid, FINAL).status == 0
            _, closed = read_until_closed(owner, time.monotonic() + 15)
            assert closed
        finally:
            owner.close()
