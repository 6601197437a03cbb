"""The "Bonjour" task seen from the peer's namespace: its probes and
announcement on the group, avahi-browse and avahi-resolve (with an
avahi-daemon of the test's own), python3-zeroconf, dig as a legacy querier,
delayed and suppressed answers, a conflicting host that makes it probe
again, the instance name from `bonjour_name`, and malformed messages that
leave it answering."""

import os
import re
import time

import dns.flags
import dns.message
import dns.name
import dns.rdataclass
import dns.rdatatype
import dns.rrset

from mdns_peer import PYTHON, AvahiPeer, MdnsCapture, add_group_route, query
from netconf import ipv4_addresses, set_params, wait_until

PRODUCT = "p319"
ADDRESS = "192.168.77.50"
HOST = "zeqhub-10417"
INSTANCE = "ZEQ Hub 4@zeqhub-10417"
STATIC = {"ip_addr": ADDRESS, "ip_pfxlen": "24", "ip_router": "0.0.0.0", "ipv6": "off",
          "bonjour": "on", "bonjour_name": ""}


def instance_name(service, instance=INSTANCE):
    """The instance's DNS name under |service| ("_http")."""
    return dns.name.Name([instance.encode(), service.encode(), b"_tcp", b"local", b""])


def avahi_text(field):
    """An avahi-browse -p field with its \\DDD escapes undone."""
    return re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), field)


def start(app, **params):
    if app.running():
        assert app.stop() == 0
    set_params(app, **dict(STATIC, **params))
    app.start(env=app.default_env)
    app.wait_for_banner()
    wait_until(f"{ADDRESS} on eth0", lambda: f"{ADDRESS}/24" in ipv4_addresses(app))


def decoded(raw):
    return dns.message.from_wire(raw, ignore_trailing=True)


def is_probe(m):
    return m.flags == 0 and m.question and m.question[0].rdtype == dns.rdatatype.ANY


def is_announcement(m):
    return m.flags == 0x8400 and any(r.rdtype == dns.rdatatype.PTR for r in m.answer)


def answered_a(capture):
    """Multicast answers carrying the host's A record."""
    found = []
    for t, sender, port, raw in capture.messages():
        m = decoded(raw)
        if m.flags & 0x8000 and any(r.rdtype == dns.rdatatype.A and r.name.to_text() == HOST + ".local."
                                    for r in m.answer + m.additional):
            found.append((t, m))
    return found


def announced(app, timeout=20):
    """Waits until the responder has announced (a browse answers)."""
    q = dns.message.make_query(HOST + ".local", "A")
    wait_until("an answer to a legacy query", lambda: query(app, [q.to_wire().hex()], wait=0.5),
               timeout=timeout)


def running_and_announced(app):
    """Starts the appliance unless an earlier test left it running, then
    waits until the responder has announced."""
    if not app.running():
        start(app)
    announced(app)


def test_probes_then_announcement(appliance_env):
    app = appliance_env
    if app.running():
        assert app.stop() == 0
    capture = MdnsCapture(app)
    try:
        start(app)
        capture.wait_for("an announcement", lambda seen: any(is_announcement(decoded(r)) for *_, r in seen))
        seen = capture.messages()
    finally:
        capture.close()
    host_probes, service_probes = [], []
    for t, sender, port, raw in seen:
        assert (sender, port) == (ADDRESS, 5353)
        m = decoded(raw)
        if not is_probe(m):
            continue
        names = [q.name.to_text() for q in m.question]
        if names == [HOST + ".local."]:
            assert [(r.rdtype, r.rdclass, r.ttl, [x.to_text() for x in r]) for r in m.authority] == \
                [(dns.rdatatype.A, dns.rdataclass.IN, 60, [ADDRESS])]
            host_probes.append(t)
        else:
            assert [q.name for q in m.question] == [instance_name("_http"), instance_name("_https")]
            assert sorted(r[0].port for r in m.authority if r.rdtype == dns.rdatatype.SRV) == [80, 443]
            service_probes.append(t)
    assert len(host_probes) == 3 and len(service_probes) == 3
    # Probes are 25 ticks apart on the 10 ms tick counter: counted in whole
    # ticks, the wall time between two can fall short by up to one tick.
    for a, b in zip(host_probes, host_probes[1:]):
        assert b - a >= 0.25 - 0.01
    ann = next(decoded(r) for *_, r in seen if is_announcement(decoded(r)))
    kinds = {}
    for r in ann.answer:
        # dnspython keeps the cache-flush bit in the class.
        kinds.setdefault(r.rdtype, []).append((int(r.rdclass), r.ttl))
    assert kinds[dns.rdatatype.PTR] == [(1, 7200), (1, 7200)]
    assert kinds[dns.rdatatype.SRV] == [(0x8001, 60), (0x8001, 60)]
    assert kinds[dns.rdatatype.TXT] == [(0x8001, 60), (0x8001, 60)]
    assert kinds[dns.rdatatype.A] == [(0x8001, 60)]


def test_avahi_browses_and_resolves(appliance_env):
    app = appliance_env
    running_and_announced(app)
    avahi = AvahiPeer(app)
    try:
        for service, port in (("_http._tcp", 80), ("_https._tcp", 443)):
            lines = []
            deadline = time.monotonic() + 20
            while not lines and time.monotonic() < deadline:
                out = avahi.run(["avahi-browse", "-rpt", service]).stdout
                lines = [l for l in out.splitlines() if l.startswith("=;")]
            assert lines, service
            fields = lines[0].split(";")
            assert avahi_text(fields[3]) == INSTANCE
            assert fields[6:10] == [HOST + ".local", ADDRESS, str(port), ""]
        out = avahi.run(["avahi-resolve", "-4", "-n", HOST + ".local"]).stdout
        assert out.split() == [HOST + ".local", ADDRESS]
    finally:
        avahi.close()


ZEROCONF_BROWSE = r"""
import sys, time
from zeroconf import Zeroconf, ServiceBrowser, ServiceListener, IPVersion
found = {}
class L(ServiceListener):
    def add_service(self, zc, type_, name):
        found[type_] = name
    update_service = remove_service = lambda *a: None
zc = Zeroconf(interfaces=[sys.argv[1]], ip_version=IPVersion.V4Only)
start = time.monotonic()
types = ["_http._tcp.local.", "_https._tcp.local."]
browsers = [ServiceBrowser(zc, t, L()) for t in types]
while len(found) < 2 and time.monotonic() - start < 5:
    time.sleep(0.05)
for t in types:
    info = zc.get_service_info(t, found[t], timeout=3000) if t in found else None
    if info is None:
        print(t, "none")
    else:
        print(t, found[t], info.port, info.server, info.parsed_addresses()[0], round(time.monotonic() - start, 2))
zc.close()
"""


def test_python_zeroconf_finds_both_services(appliance_env):
    app = appliance_env
    running_and_announced(app)
    out = app.run_in_peer([PYTHON, "-c", ZEROCONF_BROWSE, "192.168.77.1"], timeout=60)
    lines = out.stdout.splitlines()
    assert len(lines) == 2, out.stdout + out.stderr
    for line, (service, port) in zip(lines, (("_http._tcp.local.", 80), ("_https._tcp.local.", 443))):
        words = line.split(" ")
        assert words[0] == service
        assert line.startswith(f"{service} {INSTANCE}.{service} {port} {HOST}.local. {ADDRESS} "), line
        assert float(words[-1]) <= 5.0


def test_dig_as_legacy_querier(appliance_env):
    app = appliance_env
    running_and_announced(app)
    add_group_route(app)
    # dig connects its socket to the server it was given, so the kernel
    # passes it only replies from that address: asked at the group, the
    # responder's unicast reply (from its own address) never reaches it.
    # Asked at the appliance's address, dig checks id, question and answer.
    for name, rtype, want in ((HOST + ".local", "A", f"{HOST}.local. 60 IN A {ADDRESS}"),
                              ("_http._tcp.local", "PTR",
                               "_http._tcp.local. 7200 IN PTR ZEQ\\032Hub\\0324\\@zeqhub-10417._http._tcp.local.")):
        out = app.run_in_peer(["dig", "-p", "5353", "@" + ADDRESS, name, rtype, "+time=2", "+tries=1",
                               "+noall", "+answer", "+nocookie", "+noedns"]).stdout
        assert want in re.sub(r"[ \t]+", " ", out), out
    capture = MdnsCapture(app)
    try:
        q = dns.message.make_query("_http._tcp.local", "PTR")
        q.id = 0x2a2a
        replies = query(app, [q.to_wire().hex()], wait=1.5)
        unicast = [(sender, port, decoded(raw)) for _, sender, port, raw in replies]
        assert len(unicast) == 1
        sender, port, r = unicast[0]
        assert (sender, port, r.id) == (ADDRESS, 5353, 0x2a2a)
        assert [x.to_text() for x in r.question] == [x.to_text() for x in q.question]
        ptr = r.find_rrset(r.answer, dns.name.from_text("_http._tcp.local."), dns.rdataclass.IN,
                           dns.rdatatype.PTR)
        assert ptr.ttl == 7200
        assert [x.target for x in ptr] == [instance_name("_http")]
        extra = {(x.rdtype, x.name): x for x in r.additional}
        assert extra[(dns.rdatatype.SRV, instance_name("_http"))][0].to_text() == f"0 0 80 {HOST}.local."
        assert extra[(dns.rdatatype.TXT, instance_name("_http"))][0].to_text() == '""'
        assert extra[(dns.rdatatype.A, dns.name.from_text(HOST + ".local."))][0].to_text() == ADDRESS
        # The multicast answer follows.
        capture.wait_for("the multicast PTR answer", lambda seen: [
            1 for *_, raw in seen if decoded(raw).flags & 0x8000 and any(
                x.rdtype == dns.rdatatype.PTR for x in decoded(raw).answer)], timeout=5)
    finally:
        capture.close()


def ptr_query(known_ttl=None):
    q = dns.message.make_query("_http._tcp.local", "PTR")
    q.id = 0
    q.flags = 0
    if known_ttl is not None:
        q.answer.append(dns.rrset.from_text("_http._tcp.local.", known_ttl, "IN", "PTR",
                                            f"{INSTANCE}._http._tcp.local.".replace(" ", "\\032")))
    return q.to_wire().hex()


def http_ptr_answers(seen, after):
    found = []
    for t, sender, port, raw in seen:
        if t < after:
            continue
        m = decoded(raw)
        if m.flags & 0x8000 and any(x.rdtype == dns.rdatatype.PTR and x.name.to_text() == "_http._tcp.local."
                                    for x in m.answer):
            found.append(t)
    return found


def test_multicast_questions_delayed_suppressed_and_answered_once(appliance_env):
    app = appliance_env
    running_and_announced(app)
    capture = MdnsCapture(app)
    try:
        time.sleep(1.2)  # the responder's own traffic of the legacy check is over
        before = time.monotonic()
        query(app, [ptr_query()], source_port=5353, wait=0)
        capture.wait_for("the delayed answer", lambda seen: http_ptr_answers(seen, before))
        time.sleep(1.0)
        seen = capture.messages()
        times = http_ptr_answers(seen, before)
        assert len(times) == 1, "one query, one answer"
        # The capture sees the query too (it loops back to the peer's own
        # group member): the answer waited at least 30 ms after it.
        asked = [t for t, sender, _, raw in seen if t >= before and sender != ADDRESS]
        assert asked and times[0] - asked[0] >= 0.03, (asked, times)
        # A known answer above half its TTL suppresses the PTR; at half it does not.
        time.sleep(1.2)
        before = time.monotonic()
        query(app, [ptr_query(7000)], source_port=5353, wait=0)
        time.sleep(1.5)
        assert http_ptr_answers(capture.messages(), before) == []
        before = time.monotonic()
        query(app, [ptr_query(3600)], source_port=5353, wait=0)
        capture.wait_for("the answer despite a stale known answer",
                         lambda seen: http_ptr_answers(seen, before), timeout=5)
    finally:
        capture.close()


def test_conflicting_host_makes_it_probe_again(appliance_env):
    app = appliance_env
    running_and_announced(app)
    avahi = AvahiPeer(app)
    capture = MdnsCapture(app)
    try:
        publisher = avahi.popen(["avahi-publish", "-a", "-R", HOST + ".local", "192.168.77.99"])
        try:
            capture.wait_for("a probe again", lambda seen: [
                1 for _, sender, _, raw in seen if sender == ADDRESS and is_probe(decoded(raw))], timeout=20)
        finally:
            os.killpg(publisher.pid, 15)
            publisher.wait(timeout=10)
        after = time.monotonic()
        capture.wait_for("an announcement again", lambda seen: [
            1 for t, sender, _, raw in seen if t > after and sender == ADDRESS and is_announcement(decoded(raw))],
            timeout=60)
        q = dns.message.make_query(HOST + ".local", "A")
        r = decoded(query(app, [q.to_wire().hex()], wait=2)[0][3])
        assert [x.to_text() for x in r.answer[0]] == [ADDRESS]
    finally:
        capture.close()
        avahi.close()


def test_bonjour_name_sets_the_instance(appliance_env):
    app = appliance_env
    start(app, bonjour_name="Lab")
    announced(app)
    q = dns.message.make_query("_http._tcp.local", "PTR")
    r = decoded(query(app, [q.to_wire().hex()], wait=1.5)[0][3])
    assert [x.target for x in r.answer[0]] == [instance_name("_http", "Lab@" + HOST)]
    long_name = "L" * 64
    start(app, bonjour_name=long_name)
    announced(app)
    avahi = AvahiPeer(app)
    try:
        lines = []
        deadline = time.monotonic() + 20
        while not lines and time.monotonic() < deadline:
            out = avahi.run(["avahi-browse", "-rpt", "_http._tcp"]).stdout
            lines = [l for l in out.splitlines() if l.startswith("=;")]
        assert lines
        label = avahi_text(lines[0].split(";")[3])
        assert label == (long_name + "@" + HOST)[:63]
    finally:
        avahi.close()
    out = app.run_in_peer([PYTHON, "-c", ZEROCONF_BROWSE, "192.168.77.1"], timeout=60).stdout
    assert f"{(long_name + '@' + HOST)[:63]}._http._tcp.local. 80" in out, out
    start(app, bonjour="off")
    time.sleep(2)
    assert ":5353 " not in app.run_in_appliance(["ss", "-Huln"]).stdout
    set_params(app, bonjour="on", bonjour_name="")


def test_malformed_messages_leave_it_answering(appliance_env):
    app = appliance_env
    start(app)
    announced(app)
    header = "0000000000010000000000"
    bad = [
        header + "00" + "c00c00010001",            # pointer to itself
        header + "00" + "c00e" + "c00c" + "00010001",  # two pointers at each other
        header + "00" + "c0ff00010001",            # pointer past the end
        header + "00" + "4161" + "00010001",       # label type 0x40
        header + "00" + "8161" + "00010001",
        header + "00" + ("3f" + "61" * 63) * 4 + "00" + "00010001",  # name over 255 bytes
        "000084000000000100000000" + "0c7a65716875622d3130343137056c6f63616c00" + "0001800100000078ffff0a0a",
        "000000000065000000000000" + "0c7a65716875622d3130343137056c6f63616c0000010001",  # 101 records
        "",
        "ff" * 3999,
    ]
    for source_port in (0, 5353):
        replies = query(app, [b for b in bad if b], source_port=source_port, wait=0.5)
        assert replies == []
    q = dns.message.make_query(HOST + ".local", "A")
    r = query(app, [q.to_wire().hex()], wait=2)
    assert len(r) == 1
    assert app.running()
    app.check_sanitizers()


def padded_ptr_query(size, qid=0):
    """A PTR question for "_http._tcp.local" followed by an additional record
    (a foreign name, type NULL) that brings the datagram to |size| bytes."""
    header = bytes.fromhex(f"{qid:04x}" "0000" "0001" "0000" "0000" "0001")
    question = bytes.fromhex("055f68747470045f746370056c6f63616c00" "000c" "0001")
    owner = bytes.fromhex("03706164056c6f63616c00" "000a" "0001" "00000000")
    rdlength = size - len(header) - len(question) - len(owner) - 2
    assert rdlength >= 0
    message = header + question + owner + rdlength.to_bytes(2, "big") + b"\0" * rdlength
    assert len(message) == size
    return message


def dropped_lines(app):
    return re.findall(r"(?m)^Bonjour: dropped .*$", app.output())


def test_long_queries_up_to_9000_bytes_are_answered_longer_ones_dropped(appliance_env):
    app = appliance_env
    start(app)
    announced(app)
    capture = MdnsCapture(app)
    try:
        # 9000 bytes by multicast from 5353: the delayed multicast answer.
        time.sleep(1.2)
        before = time.monotonic()
        query(app, [padded_ptr_query(9000).hex()], source_port=5353, wait=0)
        capture.wait_for("the answer to a 9000-byte query", lambda seen: http_ptr_answers(seen, before))
        # 9000 bytes from another port to the appliance: the legacy reply.
        replies = query(app, [padded_ptr_query(9000, qid=0x9000).hex()], to=ADDRESS, wait=2.0)
        assert len(replies) == 1, replies
        r = decoded(replies[0][3])
        assert r.id == 0x9000 and [x.to_text() for x in r.question] == ["_http._tcp.local. IN PTR"]
        assert [x.target for x in r.find_rrset(r.answer, dns.name.from_text("_http._tcp.local."),
                                                dns.rdataclass.IN, dns.rdatatype.PTR)] == [instance_name("_http")]
        # One byte more is dropped: no reply, one log line that says so.
        time.sleep(1.2)
        before = time.monotonic()
        assert query(app, [padded_ptr_query(9001, qid=0x9001).hex()], to=ADDRESS, wait=1.0) == []
        query(app, [padded_ptr_query(9001).hex()], to=ADDRESS, source_port=5353, wait=1.0)
        assert http_ptr_answers(capture.messages(), before) == []
        wait_until("the drop's log line", lambda: dropped_lines(app))
        assert dropped_lines(app)[0] == \
            "Bonjour: dropped a datagram of 9001 bytes from 192.168.77.1, longer than 9000", dropped_lines(app)
        # A flood of long datagrams adds no lines within the minute, and the
        # responder goes on answering.
        for size in (9002, 9500, 12000, 20000, 30000, 9100):  # one argument list each: their hex is long
            query(app, [padded_ptr_query(size).hex()], to=ADDRESS, wait=0)
        q = dns.message.make_query(HOST + ".local", "A")
        assert len(query(app, [q.to_wire().hex()], to=ADDRESS, wait=2)) == 1
        assert len(dropped_lines(app)) == 1, dropped_lines(app)
        assert "Success" not in app.output()
    finally:
        capture.close()


def test_legacy_query_with_60_questions_gets_one_reply_with_them(appliance_env):
    app = appliance_env
    running_and_announced(app)
    q = dns.message.make_query("_http._tcp.local", "PTR")
    q.id = 0x6060
    for i in range(59):
        q.question.insert(0, dns.rrset.RRset(dns.name.from_text(f"printer-{i:02d}-third-floor.local."),
                                             dns.rdataclass.IN, dns.rdatatype.A))
    wire = q.to_wire()
    assert len(q.question) == 60 and len(wire) > 1400, len(wire)
    replies = query(app, [wire.hex()], to=ADDRESS, wait=2.0)
    assert len(replies) == 1, replies
    sender, port, raw = replies[0][1:]
    r = decoded(raw)
    assert (sender, port, r.id) == (ADDRESS, 5353, 0x6060)
    assert not r.flags & dns.flags.TC
    # The questions as they came, the answers with them in one datagram.
    assert raw[4:6] == wire[4:6] and raw[12:len(wire)] == wire[12:]
    ptr = r.find_rrset(r.answer, dns.name.from_text("_http._tcp.local."), dns.rdataclass.IN,
                       dns.rdatatype.PTR)
    assert [x.target for x in ptr] == [instance_name("_http")]
    extra = {(x.rdtype, x.name) for x in r.additional}
    assert (dns.rdatatype.A, dns.name.from_text(HOST + ".local.")) in extra
