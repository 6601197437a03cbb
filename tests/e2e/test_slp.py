"""The "SLP" task answers SLPv1 service requests of the test client
(tests/slpclient, written from RFC 2165 and RFC 2608) sent from the peer's
namespace: by unicast and to its three IPv4 groups and its IPv6 group, with
the appliance's URL; a request naming the appliance sets its address while
it is link-local (or its IPv6 address while none is configured) and the
daemon then restarts in order; malformed requests get no reply and do not
harm it."""

import json
import os
import re
import subprocess
import time

from netconf import ipv4_addresses, set_params, stored, wait_until

PRODUCT = "p319"
ADDRESS = "192.168.77.50"
NAME = "zeqhub-10417"
URL = ("service:x-zeqps://192.168.77.50;x-zeq-name=zeqhub-10417;x-zeq-mode=prot;x-zeq-ver=20.1.30;"
       "x-zeq-nettype=ETHER;x-zeq-swid=6;x-zeq-product=ZEQ Hub 4;x-zeq-up=9200,9443;"
       "x-zeq-ids=0000VZDF00000000l0;x-zeq-project=013f:2.1")
STATIC = {"ip_addr": ADDRESS, "ip_pfxlen": "24", "ip_router": "0.0.0.0", "ipv6": "off",
          "tql_sec": "off"}
TESTS_DIR = os.path.join(os.environ.get("ZEQ_SOURCE_DIR", os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__))))), "tests")

# Run in a peer namespace: argv[1] is a JSON list of [to, iface, kind, arg, wait]
# requests; prints one JSON list of replies per request.
CLIENT = r"""
import json, sys
from slpclient.client import SlpClient, attribute_predicate
for to, iface, kind, arg, wait in json.loads(sys.argv[1]):
    c = SlpClient(to, iface=iface, wait=wait)
    if kind == "raw":
        replies = c.raw(bytes.fromhex(arg))
    elif kind == "v2":
        replies = c.request(arg, version=2)
    else:
        replies = c.request(arg)
    print(json.dumps([{"sender": list(r.sender), "version": r.version, "function": r.function,
                       "length": r.length, "header": r.header.hex(), "error": r.error,
                       "urls": r.urls, "size": len(r.data)} for r in replies]), flush=True)
"""


def requests(app, batch, ns=None):
    """Sends each (to, kind, arg[, wait]) of |batch| from the peer (or |ns|)
    and returns the replies of each."""
    rows = [[to, app.peer_ifname, kind, arg, (rest[0] if rest else 2.0)]
            for to, kind, arg, *rest in batch]
    env = dict(os.environ, PYTHONPATH=TESTS_DIR)
    out = app.run_in(ns or app.peer_ns, ["/usr/bin/python3", "-c", CLIENT, json.dumps(rows)],
                     env=env, timeout=120)
    assert out.returncode == 0, out.stderr
    return [json.loads(line) for line in out.stdout.splitlines()]


def one(app, to, predicate, ns=None, wait=2.0):
    return requests(app, [(to, "v1", predicate, wait)], ns=ns)[0]


def pred(name=None, ip=None, mask=None, gate=None, ipv6=None):
    parts = []
    for key, value in (("X-ZEQ-NAME", name), ("X-ZEQ-IP", ip), ("X-ZEQ-IPMASK", mask),
                       ("X-ZEQ-IPGATE", gate), ("X-ZEQ-IPv6", ipv6)):
        if value is not None:
            parts.append(f"{key} == {value}")
    return "service:x-zeqps://" + ",".join(parts) + ("/" if parts else "")


def start(app, **params):
    set_params(app, **dict(STATIC, **params))
    app.start(env=app.default_env)
    app.wait_for_banner()
    want = params.get("ip_addr", ADDRESS)
    wait_until(f"{want} on eth0", lambda: any(a.startswith(want + "/") for a in ipv4_addresses(app)))
    # The responder is up once a plain request is answered.
    to = want
    wait_until("the SLP responder", lambda: one(app, to, "service:x-zeqps://", wait=0.5))


def test_unicast_and_group_requests_get_one_reply_each(appliance_env):
    app = appliance_env
    start(app)
    replies = one(app, ADDRESS, "service:x-zeqps://")
    assert len(replies) == 1
    r = replies[0]
    assert (r["version"], r["function"], r["error"]) == (1, 2, 0)
    assert r["urls"] == [[10800, URL]]
    assert r["length"] == r["size"] == 20 + len(URL)
    # Header bytes 5..11 (dialect, language, encoding, xid) come back; flags are 0.
    assert r["header"][8:10] == "00"
    assert r["sender"] == [ADDRESS, 427]
    for group in ("224.0.1.22", "224.0.0.1", "224.0.2.3"):
        replies = one(app, group, "service:x-zeqps://")
        assert [(x["sender"], x["urls"]) for x in replies] == [([ADDRESS, 427], [[10800, URL]])], group


def test_predicate_table(appliance_env):
    app = appliance_env
    if not app.running():
        start(app)
    cases = [
        # (predicate, reply expected, URL suffix)
        (pred(name=NAME.upper()), True, ""),
        ("service:x-zeqps://X-ZEQ-NAME==" + NAME + "/", True, ""),  # no blank: no name
        (pred(name="zeqhub-1"), False, None),
        ("service:x-zeqps://X-ZEQ-NAME == zeqhub-1", True, ""),  # no closing '/': no attributes
        (pred(name=NAME, ip="10.0.0.5", mask="255.255.0.0"), True, ";x-limited-access"),
        (pred(name=NAME, ip=ADDRESS), True, ""),
        ("SERVICE:X-ZEQPS://", False, None),
        ("service:x-zeqps://" + "a" * (1025 - 19) + "/", False, None),  # 1025 bytes
        ("service:x-zeqps://" + "a" * (1024 - 19) + "/", True, ""),  # 1024 bytes
    ]
    batch = [(ADDRESS, "v1", p, 2.0) for p, _, _ in cases]
    batch.append((ADDRESS, "v2", "", 2.0))
    from_v1 = requests(app, batch)
    for (p, answered, suffix), replies in zip(cases, from_v1):
        assert len(replies) == (1 if answered else 0), p[:60]
        if answered:
            assert replies[0]["urls"] == [[10800, URL + suffix]], p[:60]
    assert from_v1[-1] == [], "an SLPv2 request"
    # Function 3 instead of 1.
    raw = "010300220000656e006a010200000012736572766963653a782d7a657170733a2f2f"
    assert requests(app, [(ADDRESS, "raw", raw)])[0] == []
    assert stored(app)["ip_addr"] == ADDRESS
    assert app.running()


def test_malformed_requests_leave_it_answering(appliance_env):
    app = appliance_env
    if not app.running():
        start(app)
    good = "010100220000656e006a010200000012736572766963653a782d7a657170733a2f2f"
    bad = [
        "", "01", "0101", "0101002200", good[:28], good[:-2],
        good[:4] + "ffff" + good[8:],  # header length past the end
        good[:24] + "7fff" + good[28:],  # previous-responder list past the end
        good[:28] + "ffff" + good[32:],  # predicate past the end
        good[:28] + "0401" + good[32:] + "61" * 1009,  # 1025-byte predicate
        "ff" * 3999,
    ]
    replies = requests(app, [(ADDRESS, "raw", b, 0.3) for b in bad] + [(ADDRESS, "raw", good, 2.0)])
    assert all(r == [] for r in replies[:-1]), replies
    assert len(replies[-1]) == 1
    assert app.running()
    app.check_sanitizers()


def test_tls_only_server_announces_no_plain_port(appliance_env):
    app = appliance_env
    start(app, tql_sec="on")
    replies = one(app, ADDRESS, "service:x-zeqps://")
    assert replies[0]["urls"] == [[10800, URL.replace("x-zeq-up=9200,9443", "x-zeq-up=0,9443")]]
    set_params(app, tql_sec="off")


def test_ipv6_group_request_is_answered_over_ipv6(appliance_env):
    app = appliance_env
    start(app, ipv6="on", ipv6_auto="off", ipv6_addr="fd77::50", ipv6_pfxlen="64")
    app.run_in_peer(["ip", "addr", "add", "fd77::1/64", "dev", app.peer_ifname, "nodad"])
    try:
        # Until its duplicate detection is over the address is tentative and
        # the kernel sends from the link-local one instead.
        def usable():
            shown = app.run_in_appliance(["ip", "-6", "addr", "show", "dev", "eth0"]).stdout
            lines = [line for line in shown.splitlines() if "fd77::50/64" in line]
            return bool(lines) and "tentative" not in lines[0]
        wait_until("fd77::50 on eth0, past its duplicate detection", usable)
        replies = []
        deadline = time.monotonic() + 30
        while not replies and time.monotonic() < deadline:
            replies = one(app, "ff05::116", "service:x-zeqps://", wait=1.0)
        assert len(replies) == 1
        assert replies[0]["sender"][0] == "fd77::50"
        assert replies[0]["urls"][0][1].startswith("service:x-zeqps://[fd77::50];")
    finally:
        app.run_in_peer(["ip", "addr", "del", "fd77::1/64", "dev", app.peer_ifname])
        set_params(app, ipv6="off", ipv6_auto="on", ipv6_addr="::")


def link_local_start(app, **params):
    app.run_in_peer(["ip", "addr", "add", "169.254.77.1/16", "dev", app.peer_ifname])
    set_params(app, **dict(STATIC, ip_addr="169.254.10.20", ip_setby="zconf", **params))
    app.start(env=app.default_env)
    app.wait_for_banner()
    wait_until("169.254.10.20 on eth0", lambda: "169.254.10.20/24" in ipv4_addresses(app))
    wait_until("the SLP responder", lambda: one(app, "224.0.1.22", "service:x-zeqps://", wait=0.5))


def ended(app, timeout=30):
    app.proc.wait(timeout=timeout)
    app.check_sanitizers()
    return app.proc.returncode


def test_link_local_appliance_takes_the_requested_address(appliance_env):
    app = appliance_env
    if app.running():
        assert app.stop() == 0
    try:
        link_local_start(app)
        # The daemon restarts a second after its reply: what it set on the
        # interface is watched as it happens.
        monitor = subprocess.Popen(["ip", "netns", "exec", app.ns, "ip", "-o", "monitor", "address", "route"],
                                   stdout=subprocess.PIPE, text=True)
        try:
            # The monitor needs a moment to listen, and the reply comes within
            # the second before the restart, also on a loaded machine.
            time.sleep(1.0)
            replies = one(app, "224.0.1.22", pred(name=NAME, ip="10.0.0.5", mask="255.255.0.0",
                                                  gate="10.0.0.1"), wait=0.8)
            assert ended(app) == 0
        finally:
            monitor.terminate()
            events = monitor.communicate(timeout=10)[0]
        assert len(replies) == 1
        assert replies[0]["urls"][0][1].startswith("service:x-zeqps://10.0.0.5;")
        assert not replies[0]["urls"][0][1].endswith(";x-limited-access")
        assert re.search(r"eth0\s+inet 10\.0\.0\.5/16", events), events
        assert re.search(r"^default via 10\.0\.0\.1 dev eth0", events, re.M), events
        values = stored(app)
        assert (values["ip_addr"], values["ip_setby"], values["ip_pfxlen"], values["ip_router"]) == \
            ("10.0.0.5", "slp", "16", "10.0.0.1")
        app.start(env=app.default_env)
        app.wait_for_banner()
        wait_until("10.0.0.5/16 after the restart", lambda: "10.0.0.5/16" in ipv4_addresses(app))
        # Configured now: the same request changes nothing.
        replies = one(app, "224.0.1.22", pred(name=NAME, ip="10.0.0.6", mask="255.255.0.0"))
        assert replies[0]["urls"][0][1].endswith(";x-limited-access")
        time.sleep(1.5)
        assert app.running()
        assert stored(app)["ip_addr"] == "10.0.0.5"
        assert app.stop() == 0
        # Without a mask the prefix is 0.
        link_local_start(app)
        monitor = subprocess.Popen(["ip", "netns", "exec", app.ns, "ip", "-o", "monitor", "address"],
                                   stdout=subprocess.PIPE, text=True)
        try:
            time.sleep(1.0)
            replies = one(app, "224.0.1.22", pred(name=NAME, ip="10.0.0.7"), wait=0.8)
            assert ended(app) == 0
        finally:
            monitor.terminate()
            events = monitor.communicate(timeout=10)[0]
        assert replies[0]["urls"][0][1].startswith("service:x-zeqps://10.0.0.7;")
        assert re.search(r"eth0\s+inet 10\.0\.0\.7/0", events), events
        assert stored(app)["ip_pfxlen"] == "0"
    finally:
        app.run_in_peer(["ip", "addr", "del", "169.254.77.1/16", "dev", app.peer_ifname])


def test_unset_ipv6_address_is_set_by_request(appliance_env):
    app = appliance_env
    if app.running():
        assert app.stop() == 0
    start(app, ipv6="on", ipv6_auto="on", ipv6_addr="::")
    replies = one(app, ADDRESS, pred(name=NAME, ipv6="[fd77::5]/64"))
    assert len(replies) == 1
    assert ended(app) == 0
    values = stored(app)
    assert (values["ipv6_addr"], values["ipv6_pfxlen"], values["ipv6_auto"]) == ("fd77::5", "64", "off")
    app.start(env=app.default_env)
    app.wait_for_banner()
    wait_until("fd77::5/64 after the restart", lambda: "fd77::5/64" in app.run_in_appliance(
        ["ip", "-6", "addr", "show", "dev", "eth0"]).stdout)
    # Set now: another address is refused.
    replies = one(app, ADDRESS, pred(name=NAME, ipv6="[fd77::6]/64"))
    assert replies[0]["urls"][0][1].endswith(";x-limited-access")
    assert app.stop() == 0
    set_params(app, ipv6="off", ipv6_auto="on", ipv6_addr="::")


def test_ip_vlan_requests(appliance_env):
    app = appliance_env
    vlan_ns = getattr(app, "slp_vlan_ns", None) or app.add_vlan_link(101, "10.101.0.1/24")
    app.slp_vlan_ns = vlan_ns
    vlan = {"ipvlan_on_1": "on", "ipvlan_id_1": "101", "ipvlan_addr_1": "10.101.0.2",
            "ipvlan_pfxlen_1": "24"}
    start(app, ipvlan_mgmt="off", **vlan)
    wait_until("the VLAN's responder", lambda: one(app, "10.101.0.2", "service:x-zeqps://", ns=vlan_ns,
                                                   wait=0.5))
    replies = one(app, "224.0.1.22", "service:x-zeqps://", ns=vlan_ns)
    assert len(replies) == 1
    assert replies[0]["urls"][0][1].startswith("service:x-zeqps://10.101.0.2;")
    # Management on the VLAN only: the untagged network gets no reply.
    set_params(app, ipvlan_mgmt="on", ipvlan_mgmt_idx="1", ipvlan_mgmt_untag="off")
    app.start(env=app.default_env)
    app.wait_for_banner()
    wait_until("the VLAN's responder", lambda: one(app, "224.0.1.22", "service:x-zeqps://", ns=vlan_ns,
                                                   wait=0.5))
    assert one(app, "224.0.1.22", "service:x-zeqps://") == []
    assert one(app, ADDRESS, "service:x-zeqps://") == []
    set_params(app, ipvlan_mgmt="off", ipvlan_on_1="off")


def long_request(size):
    """A plain request for the service type whose previous-responder list
    brings it to |size| bytes (its header's length says so too)."""
    predicate = b"service:x-zeqps://"
    responders = size - 12 - 2 - 2 - len(predicate)
    header = bytes([1, 1]) + size.to_bytes(2, "big") + bytes.fromhex("0000656e006a0102")
    data = (header + responders.to_bytes(2, "big") + b"9" * responders +
            len(predicate).to_bytes(2, "big") + predicate)
    assert len(data) == size
    return data.hex()


def test_requests_up_to_9000_bytes_are_answered_longer_ones_dropped(appliance_env):
    app = appliance_env
    start(app)
    replies = requests(app, [(ADDRESS, "raw", long_request(size), 2.0) for size in (4000, 9000)] +
                       [(ADDRESS, "raw", long_request(size), 0.5) for size in (9001, 20000)])
    assert [[(r["sender"], r["urls"]) for r in rs] for rs in replies] == \
        [[([ADDRESS, 427], [[10800, URL]])]] * 2 + [[], []], replies
    # A flood of long datagrams: one log line within the minute, the first
    # drop's, and the responder goes on answering.
    for size in (9100, 15000, 30000, 9500, 12000, 9002):  # one argument list each: their hex is long
        assert requests(app, [(ADDRESS, "raw", "ff" * size, 0.05)]) == [[]]
    assert len(one(app, ADDRESS, "service:x-zeqps://")) == 1
    lines = re.findall(r"(?m)^SLP: dropped .*$", app.output())
    assert lines == ["SLP: dropped a datagram of 9001 bytes from 192.168.77.1, longer than 9000"], lines
    assert "SlpIN" not in app.output()
