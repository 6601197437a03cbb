"""URB forwarding end to end: bulk, interrupt, control and isochronous
transfers of the test client through zeqd to an emulated device of the
simulated usbfs, read-ahead, abort and unlink of hanging transfers, hostile
sizes, and unplugging with transfers in flight."""

import contextlib
import os
import random
import struct
import sys
import time

import pytest

import appliance as appliance_mod
from test_usb_server import Peer, build_fixture, sim_ops, start_server, usbsim, wait_for_device
from waiting import wait_for, waiting_on

sys.path.insert(0, os.path.join(appliance_mod.SOURCE_DIR, "tests"))
import zqclient  # noqa: E402
from zqclient import TIMEOUT  # noqa: E402

FINAL = zqclient.SUBMIT_URB + zqclient.REPLY  # 0x1008
PARTIAL = zqclient.URB_PARTIAL  # 0x101c
BULK, INTERRUPT, CONTROL = 3, 1, 2
PIECE = 0x10000
# How long a wait for the simulated device's log may take on a loaded
# machine: a bound, never a delay (the waits end as soon as it shows).
OPS_WAIT = 30

LOOPER = {
    "idVendor": "0x1234", "idProduct": "0x4c50", "bcdDevice": "0x0100", "bcdUSB": "0x0200",
    "manufacturer": "Acme", "product": "Looper", "serial": "LP0001", "speed": "480",
    "configs": [{"value": 1, "interfaces": [{"number": 0, "class": 255, "endpoints": [
        {"address": "0x02", "type": "bulk", "model": {"model": "loop", "to": "0x81"}},
        {"address": "0x81", "type": "bulk", "model": {"model": "loop"}},
        {"address": "0x83", "type": "bulk", "model": {"model": "hang"}},
        {"address": "0x04", "type": "bulk", "model": {"model": "hang"}},
        {"address": "0x85", "type": "interrupt",
         "model": {"model": "interrupt", "data": "0102030405060708", "period_ms": 2}},
        {"address": "0x86", "type": "iso", "maxpacket": 1024,
         "model": {"model": "iso", "lengths": [100, 192, 50]}},
        {"address": "0x07", "type": "iso", "maxpacket": 1024, "model": {"model": "iso"}},
        {"address": "0x88", "type": "bulk", "model": {"model": "source", "bytes": 1 << 20}}]}]}],
    "vendor_requests": [{"type": "0xc0", "request": 1, "reply": "0a0b0c0d"}],
}
ISO = 0


@pytest.fixture(scope="module")
def server(appliance_env, tmp_path_factory):
    app = appliance_env
    start_server(app)
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "looper", LOOPER)
    app.peer = Peer(app)
    yield app


@pytest.fixture
def looper(server):
    """An emulated loop device on port 1, opened and configured by a client."""
    name = f"l{random.getrandbits(24):06x}"
    usbsim(server, "plug", name, server.fixture_dir, "port=1")
    entry = wait_for_device(server, 1)
    with server.peer.client(timeout=20.0) as c:
        assert c.open(entry.index, 1, "urbs").status == 0
        assert c.set_config(entry.index, 1, 1, [(0, 0)]).status == 0
        yield c, entry.index, name
    usbsim(server, "unplug", name)
    wait_for_device(server, 1, present=False)


def bulk_out(c, dev, data, ep=0x02):
    rid = c.submit(dev, 1, ep, BULK, 0, out=data)
    r = c.reply(rid, FINAL)
    assert (r.status, r.error, r.payload) == (0, 0, b""), r
    assert c.reply(rid, PARTIAL, timeout=0) is TIMEOUT


def bulk_in(c, dev, length, ep=0x81):
    """The data of every partial completion, then the final one's. The
    final one must come within the client's time-out of the last piece."""
    rid = c.submit(dev, 1, ep, BULK, length)
    pieces = []
    deadline = time.monotonic() + c.timeout
    with waiting_on(f"the completion of a bulk IN of {length} bytes on {ep:#04x}"):
        while True:
            r = c.reply(rid, FINAL, timeout=0.01)
            if r is not TIMEOUT:
                break
            p = c.reply(rid, PARTIAL, timeout=0.01)
            if p is not TIMEOUT:
                assert (p.status, p.word0 & 0xFF) == (0, 0)
                pieces.append(p.payload)
                deadline = time.monotonic() + c.timeout
            assert time.monotonic() < deadline, (
                f"no completion of the bulk IN on {ep:#04x} within {c.timeout} s "
                f"({len(pieces)} partial ones came)")
    assert (r.status, r.error) == (0, 0), r
    # Partial completions came before the final one on the wire.
    while (p := c.reply(rid, PARTIAL, timeout=0)) is not TIMEOUT:
        pieces.append(p.payload)
    assert c.reply(rid, FINAL, timeout=0) is TIMEOUT  # one final completion
    return pieces, r.payload


@pytest.mark.parametrize("size", [1, PIECE - 1, PIECE, PIECE + 1, 1 << 20])
def test_bulk_out_then_in_through_the_loop_arrives_intact(looper, size):
    c, dev, _ = looper
    data = random.randbytes(size)
    bulk_out(c, dev, data)
    pieces, last = bulk_in(c, dev, size)
    # Every full piece but the last is a partial completion.
    assert [len(p) for p in pieces] == [PIECE] * ((size - 1) // PIECE)
    assert b"".join(pieces) + last == data


def pattern(start, n):
    """The bytes of the emulated source from position |start| on."""
    return bytes((i * 7 + 3) & 0xFF for i in range(start, start + n))


def test_zero_length_bulk_transfers_take_one_sub_urb_without_data(server, looper):
    c, dev, name = looper
    mark = len(sim_ops(server, name))
    bulk_out(c, dev, b"")
    pieces, last = bulk_in(c, dev, 0, ep=0x88)
    assert (pieces, last) == ([], b"")
    ops = [op for op in sim_ops(server, name, mark) if op.startswith(("SUBMIT", "REAP"))]
    assert ops == ["SUBMIT 0x02 bulk 0 -> 0", "REAP 0x02 0 0 -> 0",
                   "SUBMIT 0x88 bulk 0 -> 0", "REAP 0x88 0 0 -> 0"], ops
    # The empty transfer took nothing of the device's data.
    assert bulk_in(c, dev, 5, ep=0x88) == ([], pattern(0, 5))


def test_short_packet_ends_the_transfer_with_one_final_completion(looper):
    c, dev, _ = looper
    bulk_out(c, dev, b"")  # a zero-length transfer completes too
    bulk_out(c, dev, b"short" * 20)
    pieces, last = bulk_in(c, dev, 3 * PIECE)
    assert (pieces, last) == ([], b"short" * 20)


def test_waiting_bulk_in_transfers_run_one_after_the_other(looper):
    c, dev, _ = looper
    first = c.submit(dev, 1, 0x81, BULK, 10, tag=7)
    second = c.submit(dev, 1, 0x81, BULK, 10, tag=8)
    bulk_out(c, dev, b"A" * 10)
    r = c.reply(first, FINAL)
    assert (r.status, r.payload, r.word0) == (0, b"A" * 10, 7)
    assert c.reply(second, FINAL, timeout=0.3) is TIMEOUT
    bulk_out(c, dev, b"B" * 10)
    r = c.reply(second, FINAL)
    assert (r.status, r.payload, r.word0) == (0, b"B" * 10, 8)


def test_interrupt_and_control_transfers(looper):
    c, dev, _ = looper
    rid = c.submit(dev, 1, 0x85, INTERRUPT, 8)
    r = c.reply(rid, FINAL)
    assert (r.status, r.payload) == (0, bytes(range(1, 9)))
    # GET_DESCRIPTOR(device), the setup's 16-bit fields big-endian.
    setup = bytes([0x80, 6]) + struct.pack(">HHH", 0x0100, 0, 18)
    rid = c.submit(dev, 1, 0x00, CONTROL, 18, out=setup)
    r = c.reply(rid, FINAL)
    assert r.status == 0 and len(r.payload) == 18
    assert struct.unpack("<HH", r.payload[8:12]) == (0x1234, 0x4C50)
    # An IN length below wLength cuts the data.
    rid = c.submit(dev, 1, 0x00, CONTROL, 4, out=setup)
    assert c.reply(rid, FINAL).payload == r.payload[:4]


def test_string_descriptors_from_the_cache_or_the_device(server, looper):
    c, dev, name = looper
    def string(index, lang, in_len=255):
        setup = bytes([0x80, 6]) + struct.pack(">HHH", 0x0300 | index, lang, 255)
        rid = c.submit(dev, 1, 0x00, CONTROL, in_len, out=setup)
        return c.reply(rid, FINAL)
    # The product string, cached when the device was attached.
    r = string(2, 0x0409)
    assert (r.status, r.payload) == (0, bytes([14, 3]) + "Looper".encode("utf-16-le"))
    # 0xEE is never asked of the device: the empty string descriptor.
    mark = len(sim_ops(server, name))
    r = string(0xEE, 0)
    assert (r.status, r.payload) == (0, b"\x02\x03")
    r = string(0xEE, 0, in_len=1)
    assert (r.status, r.error) == (5, 3)
    assert sim_ops(server, name, mark) == []
    # An index the device lacks is asked of it once, then answered empty.
    assert string(9, 0x0409).payload == b"\x02\x03"
    assert string(9, 0x0409).payload == b"\x02\x03"
    asked = [op for op in sim_ops(server, name, mark) if op.startswith("CONTROL 0x80 0x06 0x0309")]
    assert len(asked) == 1, asked


def test_hanging_transfers_are_aborted_and_unlinked(server, looper):
    c, dev, name = looper
    # A transfer at the device is discarded by the abort and gets no
    # completion; the one waiting behind it, with nothing in flight, gets
    # its completion at once (status 2).
    hanging = c.submit(dev, 1, 0x83, BULK, 512, tag=3)
    waiting = c.submit(dev, 1, 0x83, BULK, 512, tag=4)
    assert c.reply(hanging, FINAL, timeout=0.5) is TIMEOUT
    mark = len(sim_ops(server, name))
    assert c.abort(dev, 1, 0x83).status == 0
    r = c.reply(waiting, FINAL)
    assert (r.status, r.error, r.word0) == (2, 32, 4)
    assert c.reply(hanging, FINAL, timeout=0.5) is TIMEOUT
    assert any(op.startswith("DISCARD 0x83") for op in sim_ops(server, name, mark))
    # A hanging OUT transfer is discarded the same way, without a word.
    out = c.submit(dev, 1, 0x04, BULK, 0, out=b"z" * (PIECE + 5))
    assert c.reply(out, FINAL, timeout=0.5) is TIMEOUT
    assert c.abort(dev, 1, 0x04).status == 0
    assert c.reply(out, FINAL, timeout=0.5) is TIMEOUT
    # The endpoint takes new transfers afterwards.
    again = c.submit(dev, 1, 0x04, BULK, 0, out=b"y")
    assert c.reply(again, FINAL, timeout=0.3) is TIMEOUT
    assert c.abort(dev, 1, 0x04).status == 0

    # An unlinked IN transfer of the loop endpoint gets no completion and
    # does not hold up the next one.
    waiting = c.submit(dev, 1, 0x81, BULK, 64)
    assert c.reply(waiting, FINAL, timeout=0.3) is TIMEOUT
    assert c.unlink(waiting).status == 0
    assert c.unlink(0xDEAD).status == 0  # unknown ids are answered too
    bulk_out(c, dev, b"after unlink")
    assert bulk_in(c, dev, 64) == ([], b"after unlink")
    assert c.reply(waiting, FINAL, timeout=0.2) is TIMEOUT


def test_hostile_sizes_are_refused_and_the_connection_stays(looper):
    c, dev, _ = looper
    cases = [
        # (endpoint, type, IN length, OUT bytes)
        (0x85, INTERRUPT, 0xFFFFFFFF, b""),
        (0x81, BULK, 0xFFFFFFFF, b""),
        (0x00, CONTROL, 18, b"\x80\x06\x01"),  # setup shorter than 8 bytes
        # OUT data shorter than wLength.
        (0x00, CONTROL, 0, bytes([0x40, 1]) + struct.pack(">HHH", 0, 0, 64) + b"xy"),
    ]
    for ep, xtype, in_len, out in cases:
        rid = c.submit(dev, 1, ep, xtype, in_len, out=out)
        r = c.reply(rid, FINAL)
        assert (r.status, r.error) == (3, 71), (ep, xtype, r)
    # Every refused request was read whole: the stream is still in step.
    bulk_out(c, dev, b"still here")
    assert bulk_in(c, dev, 100) == ([], b"still here")
    assert c.hello().error == 3


@pytest.mark.parametrize("mode", ["spec", "linux"])
def test_unplug_with_transfers_in_flight(server, mode):
    name = f"u{random.getrandbits(24):06x}"
    usbsim(server, "plug", name, server.fixture_dir, "port=1")
    entry = wait_for_device(server, 1)
    dev = entry.index
    with server.peer.client(timeout=10.0) as c:
        assert c.open(dev, 1, "unplug").status == 0
        assert c.set_config(dev, 1, 1, [(0, 0)]).status == 0
        ins = [c.submit(dev, 1, 0x83, BULK, 4096) for _ in range(3)]
        out = c.submit(dev, 1, 0x04, BULK, 0, out=b"o" * (3 * PIECE))
        assert c.reply(ins[0], FINAL, timeout=0.3) is TIMEOUT
        usbsim(server, "unplug", name, f"mode={mode}")
        n = c.notice(timeout=10)
        assert (n.type, n.payload) == (17, bytes([dev, 1]))
        wait_for_device(server, 1, present=False)
        assert c.devices_in_use()[1] == 0
        # Whatever completions came, none claims success.
        for rid in ins + [out]:
            r = c.reply(rid, FINAL, timeout=0)
            assert r is TIMEOUT or r.status != 0
        assert c.hello().error == 3
    # The next device in the same record transfers normally.
    usbsim(server, "plug", name + "b", server.fixture_dir, "port=1")
    entry = wait_for_device(server, 1)
    with server.peer.client(timeout=10.0) as c:
        assert c.open(entry.index, 1, "again").status == 0
        assert c.set_config(entry.index, 1, 1, [(0, 0)]).status == 0
        bulk_out(c, entry.index, b"fresh")
        assert bulk_in(c, entry.index, 5) == ([], b"fresh")
    usbsim(server, "unplug", name + "b")
    wait_for_device(server, 1, present=False)


def iso_descriptors(payload, packets):
    return [struct.unpack("<iIII", payload[16 * k:16 * k + 16]) for k in range(packets)]


def test_isochronous_in_and_out_with_per_packet_status(looper):
    c, dev, _ = looper
    # The device answers 100, 192 and 50 bytes of the packets asked.
    rid = c.submit(dev, 1, 0x86, ISO, 3 * 192, iso=[(0, 192)] * 3, tag=5)
    r = c.reply(rid, FINAL)
    assert (r.status, r.word0) == (0, 3 << 8 | 5), r
    descs = iso_descriptors(r.payload, 3)
    assert descs == [(0, 0, 100, 0x12345678), (0, 100, 192, 0x12345678), (0, 292, 50, 0x12345678)]
    assert len(r.payload) == 3 * 16 + 342
    # OUT: the bytes beyond the packets' sum are read and dropped.
    rid = c.submit(dev, 1, 0x07, ISO, 0, out=b"p" * 35, iso=[(0, 10)] * 3)
    r = c.reply(rid, FINAL)
    assert (r.status, r.error, r.payload) == (0, 0, b"")
    assert c.hello().error == 3


def test_isochronous_fragments_give_one_completion_each(looper):
    c, dev, _ = looper
    assert c.open(dev, 1, "urbs", iso_frag=True).status == 0
    assert c.set_config(dev, 1, 1, [(0, 0)]).status == 0
    rid = c.submit(dev, 1, 0x86, ISO, 70 * 8, iso=[(0, 8)] * 70)
    final = c.reply(rid, FINAL)
    assert final.status == 0 and final.word0 >> 8 == 6
    partials = [c.reply(rid, PARTIAL, timeout=0) for _ in range(3)]
    assert [p.word0 >> 8 for p in partials[:2]] == [32, 32] and partials[2] is TIMEOUT


def most_in_flight(ops, ep):
    now = most = 0
    for op in ops:
        if op.startswith(f"SUBMIT {ep} ") and op.endswith("-> 0"):
            now += 1
            most = max(most, now)
        elif op.startswith(f"REAP {ep} "):
            now -= 1
    return most


def test_isochronous_in_requests_wait_behind_two_sub_urbs_of_their_endpoint(server, looper):
    c, dev, name = looper
    mark = len(sim_ops(server, name))
    rids = [c.submit(dev, 1, 0x86, ISO, 3 * 192, iso=[(0, 192)] * 3, tag=k) for k in range(6)]
    for k, rid in enumerate(rids):
        r = c.reply(rid, FINAL)
        assert (r.status, r.word0) == (0, 3 << 8 | k), r
        assert iso_descriptors(r.payload, 3) == [(0, 0, 100, 0x12345678), (0, 100, 192, 0x12345678),
                                                  (0, 292, 50, 0x12345678)]
        # The device's stream reached the requests in their order.
        assert r.payload[48:] == pattern(342 * k, 342), k
        assert c.reply(rid, PARTIAL, timeout=0) is TIMEOUT
    ops = sim_ops(server, name, mark)
    assert sum(op.startswith("SUBMIT 0x86 iso") for op in ops) == 6
    assert most_in_flight(ops, "0x86") == 2, ops


def test_hostile_isochronous_requests_are_refused(looper):
    c, dev, _ = looper
    cases = [
        # (packets as (status, length), IN length, OUT bytes)
        ([(0, 100), (0, 192), (0, 192)], 300, b""),  # IN below the packets' sum
        ([(0, 10)] * 3, 0, b"x" * 29),  # OUT below the packets' sum
        ([(0, 8)] * 1025, 8 * 1025, b""),  # too many packets
        ([(0, 0x7FFFFFFF), (0, 0x7FFFFFFF)], 0xFFFFFFFF, b""),  # huge packets
    ]
    for packets, in_len, out in cases:
        ep = 0x86 if in_len else 0x07
        rid = c.submit(dev, 1, ep, ISO, in_len, out=out, iso=packets)
        r = c.reply(rid, FINAL)
        assert (r.status, r.error) == (3, 71), (len(packets), r)
    # A request without packets, its OUT bytes dropped.
    rid = c.send(zqclient.SUBMIT_URB, bytes([dev, 1, 0x07, ISO]) + struct.pack(">II", 0, 4) + b"abcd")
    assert (c.reply(rid, FINAL).error) == 71
    bulk_out(c, dev, b"in step")
    assert bulk_in(c, dev, 100) == ([], b"in step")


@contextlib.contextmanager
def plugged(server, spec, stem):
    """An emulated device of |spec| on port 1: its name and index."""
    fixtures = os.path.join(os.path.dirname(server.fixture_dir), stem)
    if not os.path.isdir(fixtures):
        build_fixture(os.path.dirname(server.fixture_dir), stem, spec)
    name = f"{stem[0]}{random.getrandbits(24):06x}"
    usbsim(server, "plug", name, fixtures, "port=1")
    entry = wait_for_device(server, 1)
    try:
        yield name, entry.index
    finally:
        usbsim(server, "unplug", name)
        wait_for_device(server, 1, present=False)


def test_read_ahead_device_is_answered_from_queued_data(server):
    """The read-ahead device keeps eight 3 KiB bulk-IN URBs in flight and
    answers later requests from the data they brought."""
    spec = dict(LOOPER, idVendor="0x07b3", idProduct="0x1826", serial="RA0001")
    with plugged(server, spec, "reader") as (name, dev), server.peer.client(timeout=10.0) as c:
        assert c.open(dev, 1, "reader").status == 0
        assert c.set_config(dev, 1, 1, [(0, 0)]).status == 0
        # The first request starts the read-ahead and waits for data.
        first = c.submit(dev, 1, 0x81, BULK, 64)
        assert c.reply(first, FINAL, timeout=0.3) is TIMEOUT
        submits = [op for op in sim_ops(server, name) if op.startswith("SUBMIT 0x81 bulk")]
        assert submits == ["SUBMIT 0x81 bulk 3072 -> 0"] * 8, submits
        bulk_out(c, dev, b"first data")
        assert (c.reply(first, FINAL).payload) == b"first data"
        # Data that came while nobody asked is queued and handed out at
        # once, in pieces as asked.
        bulk_out(c, dev, b"0123456789")
        wait_for(lambda: "REAP 0x81 0 10" in " ".join(sim_ops(server, name)[-20:]), OPS_WAIT,
                 "the read-ahead URB that brought the 10 bytes", interval=0.05)
        assert bulk_in(c, dev, 4) == ([], b"0123")
        assert bulk_in(c, dev, 100) == ([], b"456789")
        # Abort ends a waiting request; nothing is sent for the
        # server's own read-ahead URBs.
        waiting = c.submit(dev, 1, 0x81, BULK, 64)
        assert c.abort(dev, 1, 0x81).status == 0
        assert c.reply(waiting, FINAL).status == 2
        assert c.reply(0, FINAL, timeout=0.3) is TIMEOUT
        bulk_out(c, dev, b"again")
        assert bulk_in(c, dev, 64) == ([], b"again")


DRAIN = dict(LOOPER, idVendor="0x07b3", idProduct="0x1826", serial="RA0002", configs=[
    {"value": 1, "interfaces": [{"number": 0, "class": 255, "endpoints": [
        {"address": "0x81", "type": "bulk", "model": {"model": "source", "bytes": 5000}},
        {"address": "0x02", "type": "bulk", "model": {"model": "loop", "to": "0x83"}},
        {"address": "0x83", "type": "bulk", "model": {"model": "loop"}}]}]}])


def settled_submits(server, name, ep):
    """The bulk URBs submitted on |ep| once every one of them came back."""
    def settled():
        ops = sim_ops(server, name)
        submits = sum(op.startswith(f"SUBMIT {ep} bulk") for op in ops)
        if submits == sum(op.startswith(f"REAP {ep} ") for op in ops):
            return (submits,)
        return None
    return wait_for(settled, OPS_WAIT, f"every bulk URB on {ep} of {name} to come back",
                    interval=0.05)[0]


def test_read_ahead_stops_on_empty_answers_nobody_waits_for(server):
    """A device that answers empty packets at once does not keep the
    read-ahead going when nobody waits."""
    with plugged(server, DRAIN, "drain") as (name, dev), server.peer.client(timeout=10.0) as c:
        assert c.open(dev, 1, "drain").status == 0
        assert c.set_config(dev, 1, 1, [(0, 0)]).status == 0
        # Eight read-ahead URBs: two bring the source's 5000 bytes and are
        # asked once more, the others come back empty; then all stop.
        assert bulk_in(c, dev, 64) == ([], pattern(0, 64))
        assert settled_submits(server, name, "0x81") == 10
        time.sleep(0.3)
        assert settled_submits(server, name, "0x81") == 10
        assert c.hello().error == 3  # the owner's thread is free
        # The next request is answered from the queue and tops up again.
        assert bulk_in(c, dev, 100) == ([], pattern(64, 100))
        assert settled_submits(server, name, "0x81") == 18


def test_a_halt_reaches_a_request_waiting_for_read_ahead(server):
    """A halt ends the read-ahead of a request that waits for more than is
    queued: it gets the error instead of waiting for ever; the queued bytes
    stay for the next request."""
    with plugged(server, DRAIN, "drain") as (name, dev), server.peer.client(timeout=10.0) as c:
        assert c.open(dev, 1, "drain").status == 0
        assert c.set_config(dev, 1, 1, [(0, 0)]).status == 0
        waiting = c.submit(dev, 1, 0x83, BULK, PIECE)
        bulk_out(c, dev, b"kept")
        wait_for(lambda: "REAP 0x83 0 4 -> 0" in sim_ops(server, name), OPS_WAIT,
                 "the loop's 4 bytes reaped on 0x83", interval=0.05)
        assert c.reply(waiting, FINAL, timeout=0.2) is TIMEOUT
        usbsim(server, "stall", name, "0x83")
        r = c.reply(waiting, FINAL)
        assert r is not TIMEOUT, "the waiting request was left without read-ahead"
        assert (r.status, r.error, r.payload) == (3, -32 & 0xFFFFFFFF, b""), r
        assert c.clear_halt(dev, 1, 0x83).status == 0
        assert bulk_in(c, dev, 4, ep=0x83) == ([], b"kept")


def test_read_ahead_data_stay_with_their_endpoint(server):
    """Two bulk-IN endpoints of a read-ahead device: each request gets the
    data of its own endpoint, never the other's."""
    with plugged(server, DRAIN, "drain") as (name, dev), server.peer.client(timeout=10.0) as c:
        assert c.open(dev, 1, "drain").status == 0
        assert c.set_config(dev, 1, 1, [(0, 0)]).status == 0
        # 0x81 reads its whole source ahead while nobody asks for more.
        assert bulk_in(c, dev, 64) == ([], pattern(0, 64))
        assert settled_submits(server, name, "0x81") == 10
        bulk_out(c, dev, b"loop data")
        assert bulk_in(c, dev, 4, ep=0x83) == ([], b"loop")
        assert bulk_in(c, dev, 100) == ([], pattern(64, 100))
        assert bulk_in(c, dev, 64, ep=0x83) == ([], b" data")


EMPTY = dict(LOOPER, idVendor="0x07b3", idProduct="0x1826", serial="RA0003", configs=[
    {"value": 1, "interfaces": [{"number": 0, "class": 255, "endpoints": [
        {"address": "0x81", "type": "bulk", "model": {"model": "source", "bytes": 0}}]}]}])


def goes_quiet(server, name):
    """Waits until the device's log stops growing (its newest lines only are
    kept, so counting would not do)."""
    seen = [sim_ops(server, name)]

    def quiet():
        time.sleep(0.2)
        now = sim_ops(server, name)
        if now == seen[0]:
            return True
        seen[0] = now
        return False
    wait_for(quiet, OPS_WAIT, f"the log of {name} to stop growing", interval=0)


def test_a_device_answering_empty_packets_at_once_leaves_its_owner_free(server):
    """While a request waits, the read-ahead of a device that answers every
    URB at once with nothing goes on without end; the owner's thread still
    reads the client's requests in between and answers them."""
    with plugged(server, EMPTY, "empty") as (name, dev), server.peer.client(timeout=10.0) as c:
        assert c.open(dev, 1, "empty").status == 0
        assert c.set_config(dev, 1, 1, [(0, 0)]).status == 0
        waiting = c.submit(dev, 1, 0x81, BULK, 64)
        r = c.hello()
        assert r is not TIMEOUT, "the owner's thread does nothing but reap"
        assert r.error == 3
        r = c.unlink(waiting)
        assert r is not TIMEOUT and r.status == 0, r
        goes_quiet(server, name)
        assert c.reply(waiting, FINAL, timeout=0.2) is TIMEOUT
        # The same with abort.
        waiting = c.submit(dev, 1, 0x81, BULK, 64)
        time.sleep(0.1)
        r = c.abort(dev, 1, 0x81)
        assert r is not TIMEOUT and r.status == 0, r
        assert c.reply(waiting, FINAL).status == 2
        goes_quiet(server, name)
        assert c.hello().error == 3


def test_vendor_request_of_an_idle_device_from_any_client(server):
    name = f"v{random.getrandbits(24):06x}"
    usbsim(server, "plug", name, server.fixture_dir, "port=1")
    entry = wait_for_device(server, 1)
    try:
        mark = len(sim_ops(server, name))
        with server.peer.client() as c:
            setup = bytes([0xC0, 1]) + struct.pack(">HHH", 0, 0, 4)
            for in_len, expected in [(4, bytes.fromhex("0a0b0c0d")), (2, bytes.fromhex("0a0b"))]:
                rid = c.submit(entry.index, 1, 0x00, CONTROL, in_len, out=setup)
                r = c.reply(rid, FINAL)
                assert (r.status, r.payload) == (0, expected), r
            ops = [op.split(" -> ")[0] for op in sim_ops(server, name, mark)]
            assert ops == ["OPEN ro", "CONTROL 0xc0 0x01 0x0000 0x0000 4", "CLOSE",
                           "OPEN ro", "CONTROL 0xc0 0x01 0x0000 0x0000 2", "CLOSE"], ops
            # Once the device is in use, another client is refused.
            with server.peer.client() as owner:
                assert owner.open(entry.index, 1, "holder").status == 0
                rid = c.submit(entry.index, 1, 0x00, CONTROL, 4, out=setup)
                r = c.reply(rid, FINAL)
                assert (r.status, r.error, r.payload) == (5, 12, b"")
    finally:
        usbsim(server, "unplug", name)
        wait_for_device(server, 1, present=False)


def test_close_take_over_and_connection_end_with_transfers_in_flight(server, looper):
    c, dev, _ = looper

    def hang_some(client):
        ids = [client.submit(dev, 1, 0x83, BULK, 512) for _ in range(2)]
        ids.append(client.submit(dev, 1, 0x04, BULK, 0, out=b"h" * (PIECE + 1)))
        ids.append(client.submit(dev, 1, 0x81, BULK, 64))
        assert client.reply(ids[0], FINAL, timeout=0.3) is TIMEOUT
        return ids

    def works(client):
        assert client.open(dev, 1, "next").status == 0
        assert client.set_config(dev, 1, 1, [(0, 0)]).status == 0
        bulk_out(client, dev, b"works")
        assert bulk_in(client, dev, 64) == ([], b"works")

    # Close by the owner.
    hang_some(c)
    assert c.close(dev, 1).status == 0
    works(c)
    # Take-over by another client: the old owner hears notice 17.
    hang_some(c)
    with server.peer.client(timeout=10.0) as other:
        works(other)
        n = c.notice(timeout=10)
        assert (n.type, n.payload) == (17, bytes([dev, 1]))
        # The end of the new owner's connection, transfers in flight.
        hang_some(other)
    wait_for(lambda: c.devices_in_use()[1] == 0, 30,
             "the device free after its owner's connection ended", interval=0.1)
    works(c)
