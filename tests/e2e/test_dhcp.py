"""The DHCP client ("Bootp") against dnsmasq in the peer's namespace, its
frames as a capture of peer0 decodes them, its timers fast-forwarded on the
simulated board's tick counter (moved on only once the IPv4 page shows the
lease held with its renewal due), and a scripted server for the replies
dnsmasq never sends. The address take-over ("ArpPing") of a link-local
appliance by a ping from the peer."""

import json
import os
import re
import subprocess
import tempfile
import time

import pytest

from dhcp_peers import (LEASED, SERVER, Dnsmasq, JsonLinesPeer, client_messages, message_type,
                        option)
from netconf import default_routes, eth0_mac, ipv4_addresses, set_params, stored, wait_until
from snmp import ENTERPRISE, snmp
from web import curl

PRODUCT = "p319"
DEFAULT_NAME = "zeqhub-10417"
# No time server leaves the namespaces, whatever a lease says.
QUIET = {"ntp": "off"}


@pytest.fixture
def fresh(make_appliance):
    """A fresh appliance (not started) with a scratch directory for peers
    and the production pages."""
    app = make_appliance(PRODUCT)
    app.install_romfs()
    app.scratch = tempfile.mkdtemp(prefix="zeq-dhcp-", dir=app.root)
    return app


def capture(app, peers):
    c = JsonLinesPeer(app, "bootp_capture.py", app.peer_ifname)
    peers.append(c)
    return c


def dnsmasq(app, peers, **kwargs):
    d = Dnsmasq(app, app.scratch, **kwargs).start()
    peers.append(d)
    return d


def wait_leased(app, address=LEASED, timeout=20.0):
    wait_until(f"{address}/24 on eth0", lambda: f"{address}/24" in ipv4_addresses(app), timeout)


def lease_rows(app, address=LEASED):
    """The lease rows of the IPv4 page ({id: text}), fetched by curl from
    the peer over HTTPS (plain HTTP is off by default); none while the page
    cannot be had."""
    out = curl(app, ["-s", "-k", "--max-time", "10", f"https://{address}/network/ipv4.html"])
    return dict(re.findall(r'<td id="(Dhcp\w+)">([^<]*)</td>', out.stdout.decode("utf-8", "replace")))


def wait_renewal_due(app, address=LEASED):
    """Waits until the IPv4 page shows the lease held with its renewal due:
    the client has taken the last ACK in and fixed T1, T2 and the lease's
    end from it, so that a jump of the tick counter from now on passes them
    (an ACK on the wire may not have reached the client yet)."""
    wait_until("the lease held with its renewal due on the IPv4 page",
               lambda: "DhcpRenewal" in lease_rows(app, address), 30)


def start_leased(app, peers, **server_options):
    """Starts the capture, dnsmasq and the daemon; returns (capture, dnsmasq)
    once the lease is on eth0 and the renewal its own configuration change
    asks for at once is answered and taken in."""
    set_params(app, **QUIET)
    cap = capture(app, peers)
    server = dnsmasq(app, peers, **server_options)
    app.start()
    app.wait_for_banner()
    wait_leased(app)
    cap.wait_for(lambda r: [m for m in sent_by_client(r, 3) if m["flags"] == 0])
    wait_renewal_due(app)
    return cap, server


def sent_by_client(records, type_):
    return [r for r in client_messages(records) if message_type(r) == type_]


def name_option(name):
    return name.encode().hex() + "00"


def test_lease_from_dnsmasq_with_its_frames(fresh, peers):
    app = fresh
    set_params(app, **QUIET)
    cap = capture(app, peers)
    dnsmasq(app, peers)
    monitor = subprocess.Popen(["ip", "-n", app.ns, "monitor", "route", "address"],
                               stdout=subprocess.PIPE, text=True)
    app.start()
    app.wait_for_banner()
    wait_leased(app)
    wait_until("the default route via the server",
               lambda: f"default via {SERVER} dev eth0" in " ".join(default_routes(app)))
    values = wait_until("the lease saved", lambda: stored(app).get("ip_setby") == "dhcp" and stored(app))
    expected = {
        "ip_addr": LEASED, "ip_dhcp_addr": LEASED, "ip_pfxlen": "24", "ip_router": SERVER,
        "dns_primary": SERVER, "dns_secondary": "192.168.77.2", "dns_domain": "test.lan",
        "ntp_server": SERVER, "smtp_srv": "192.168.77.4", "pop3_srv": "192.168.77.5",
        "sys_name": "lab-name",
    }
    for name, value in expected.items():
        assert values.get(name) == value, (name, values.get(name))
    # The timer task rewrites the resolver's file after the lease is saved.
    resolver = wait_until("the resolver's file written from the lease",
                          lambda: (text := app.read_file("/etc/resolv.conf"))
                          and re.search(r"(?m)^search +test\.lan$", text) and text)
    assert re.search(r"(?m)^search +test\.lan$", resolver), resolver
    assert re.search(rf"(?m)^nameserver {re.escape(SERVER)}$", resolver), resolver
    assert re.search(r"(?m)^nameserver 192\.168\.77\.2$", resolver), resolver

    records = cap.wait_for(lambda r: len(sent_by_client(r, 3)) >= 2)
    mac = eth0_mac(app)
    discover = sent_by_client(records, 1)[0]
    request = sent_by_client(records, 3)[0]
    for frame in (discover, request):
        assert frame["total_length"] == 576 and frame["ttl"] == 64, frame
        assert frame["ip_checksum_ok"] and frame["udp_checksum_ok"], frame
        assert (frame["src"], frame["dst"]) == ("0.0.0.0", "255.255.255.255"), frame
        assert (frame["sport"], frame["dport"], frame["flags"]) == (68, 67, 0x8000), frame
        assert frame["bootp_length"] == 548 and frame["chaddr"] == mac, frame
        assert frame["eth_dst"] == "ff:ff:ff:ff:ff:ff", frame
    assert [c for c, _ in discover["options"]] == [53, 55, 12, 61, 255]
    assert option(discover, 55) == "01030c"
    assert option(discover, 12) == name_option(DEFAULT_NAME)
    assert option(discover, 61) == "01" + mac.replace(":", "")
    assert [c for c, _ in request["options"]] == [53, 55, 54, 50, 12, 61, 255]
    assert option(request, 55) == "0103060f0733363a3b0c45462a02"
    assert option(request, 54) == "c0a84d01" and option(request, 50) == "c0a84d32"
    assert request["ciaddr"] == "0.0.0.0"

    # dnsmasq sends what the message asked for: the OFFER the DISCOVER's
    # short list, the ACK everything the REQUEST's list names.
    served = [r for r in records if r["out"] and r.get("op") == 2]
    offer = next(r for r in served if message_type(r) == 2)
    ack = next(r for r in served if message_type(r) == 5)
    offer_codes = {c for c, _ in offer["options"]}
    assert {1, 3} <= offer_codes and not offer_codes & {6, 15, 42, 69, 70}, offer["options"]
    assert {1, 3, 6, 12, 15, 42, 69, 70} <= {c for c, _ in ack["options"]}, ack["options"]

    # The lease's own configuration change renews once at once, by unicast;
    # then nothing until T1.
    unicast = cap.wait_for(lambda r: [m for m in sent_by_client(r, 3) if m["flags"] == 0])
    renewal = [m for m in sent_by_client(unicast, 3) if m["flags"] == 0][0]
    assert (renewal["src"], renewal["dst"], renewal["ciaddr"]) == (LEASED, SERVER, LEASED)
    before = len(sent_by_client(cap.snapshot(), 3))
    time.sleep(4)
    assert len(sent_by_client(cap.snapshot(), 3)) == before

    # The lease's commit and the renewal applied the same address, prefix
    # and gateway again: nothing was removed and added.
    monitor.terminate()
    events = monitor.communicate()[0]
    after = events[events.index(f"inet {LEASED}/24"):]
    assert f"default via {SERVER}" in after, events
    assert "Deleted" not in after, events
    assert app.stop() == 0


def test_renewal_rebinding_loss_and_return_on_the_tick_counter(fresh, peers):
    # A 10-minute lease: T1 at 300 s, T2 at 525 s, the end at 600 s, each
    # counted from the ACK the client took last. Every jump of the counter
    # below waits until the page shows that ACK taken in, and leaves wide
    # room on both sides of the deadline it means to pass.
    app = fresh
    cap, server = start_leased(app, peers, lease="10m")
    requests = len(sent_by_client(cap.snapshot(), 3))
    # Past T1: a unicast REQUEST, ACKed.
    app.advance_ticks(31000)
    records = cap.wait_for(lambda r: len(sent_by_client(r, 3)) > requests, 10)
    renewal = sent_by_client(records, 3)[requests]
    assert (renewal["flags"], renewal["ciaddr"], renewal["dst"], renewal["dport"]) == (0, LEASED, SERVER, 67)
    cap.wait_for(lambda r: any(m["out"] and message_type(m) == 5 for m in r[records.index(renewal):]))
    assert f"{LEASED}/24" in ipv4_addresses(app)
    wait_renewal_due(app)

    # The server gone past T2 and back: the broadcast REQUEST is ACKed.
    server.stop()
    requests = len(sent_by_client(cap.snapshot(), 3))
    app.advance_ticks(31000)
    cap.wait_for(lambda r: len(sent_by_client(r, 3)) > requests, 10)  # the renewal, unanswered
    server.start()
    app.advance_ticks(23000)
    cap.wait_for(lambda r: any(m["flags"] == 0x8000 and m["ciaddr"] == LEASED
                               for m in sent_by_client(r, 3)[requests:]), 10)
    cap.wait_for(lambda r: sum(1 for m in r if m["out"] and message_type(m) == 5) >= 4, 10)
    assert f"{LEASED}/24" in ipv4_addresses(app)
    wait_renewal_due(app)

    # The server gone past the lease's end: link-local, DISCOVERs every 5 s.
    server.stop()
    for ticks in (31000, 23000):
        requests = len(sent_by_client(cap.snapshot(), 3))
        app.advance_ticks(ticks)
        cap.wait_for(lambda r: len(sent_by_client(r, 3)) > requests, 10)
    app.advance_ticks(8000)
    app.wait_for_output(r"### DHCP RESET ZeroConf IP:169\.254\.\S+ and linklocal configuration ###", 15)
    wait_until("a link-local address", lambda: any(a.startswith("169.254.") and a.endswith("/24")
                                                   for a in ipv4_addresses(app)))
    assert "default dev eth0" in " ".join(default_routes(app))
    values = wait_until("the fallback saved", lambda: stored(app).get("ip_setby") == "zconf" and stored(app))
    assert values["ip_dhcp_addr"] == "0.0.0.0" and values["ip_router"] == "0.0.0.0", values
    discovers = len(sent_by_client(cap.snapshot(), 1))
    cap.wait_for(lambda r: len(sent_by_client(r, 1)) >= discovers + 2, 15)
    server.start()
    wait_leased(app, timeout=20)
    assert app.stop() == 0


def test_restart_remembers_the_lease_and_falls_back_without_a_server(fresh, peers):
    app = fresh
    set_params(app, **QUIET)
    server = dnsmasq(app, peers)
    app.start()
    app.wait_for_banner()
    wait_leased(app)
    wait_until("the lease saved", lambda: stored(app).get("ip_dhcp_addr") == LEASED)
    assert app.stop() == 0
    cap = capture(app, peers)
    app.start()
    app.wait_for_banner()
    wait_leased(app)
    records = cap.wait_for(lambda r: any(m["out"] and message_type(m) == 5 for m in r))
    first = client_messages(records)[0]
    assert message_type(first) == 3 and first["flags"] == 0x8000, first
    assert option(first, 50) == "c0a84d32"
    assert not sent_by_client(records, 1), "ACKed without a DISCOVER"
    assert app.stop() == 0

    # No server: the remembered address is asked for, then link-local.
    server.stop()
    app.start()
    app.wait_for_banner()
    app.wait_for_output(r"### DHCP RESET ZeroConf IP:169\.254\.", 15)
    wait_until("a link-local address", lambda: any(a.startswith("169.254.") for a in ipv4_addresses(app)))
    assert app.stop() == 0


def test_another_range_naks_the_renewal_and_an_infinite_lease_never_renews(fresh, peers):
    app = fresh
    cap, server = start_leased(app, peers)
    server.stop()
    os.remove(os.path.join(app.scratch, "dnsmasq.leases"))
    server = dnsmasq(app, peers, address="192.168.77.60", lease="infinite")
    app.advance_ticks(6500)
    app.wait_for_output(r"### DHCP RESET ZeroConf IP:169\.254\.", 15)
    wait_leased(app, "192.168.77.60", timeout=20)
    cap.wait_for(lambda r: any(m["flags"] == 0 for m in sent_by_client(r, 3)
                               if m["ciaddr"] == "192.168.77.60"), 10)
    time.sleep(1)
    requests = len(sent_by_client(cap.snapshot(), 3))
    for _ in range(30):
        app.advance_ticks(86400 * 100)
    time.sleep(3)
    assert len(sent_by_client(cap.snapshot(), 3)) == requests
    assert "192.168.77.60/24" in ipv4_addresses(app)
    assert app.stop() == 0


def test_scripted_replies_are_ignored_or_survived(fresh, peers):
    app = fresh
    set_params(app, **QUIET)
    good = {"yiaddr": LEASED, "options": [[1, "ffffff00"], [3, "c0a84d01"], [54, "c0a84d01"],
                                          [51, "00000078"]]}
    script = {
        "seed": 7,
        "1": [[
            {"type": None, **good},
            {"type": 2, "xid": "other", **good},
            {"type": 2, "chaddr": "other", **good},
            {"type": 2, "length": 239, **good},
            {"type": 2, "mutate": 4, "repeat": 40, **good},
        ], [{"type": 2, **good}]],
        "3": [[{"type": 5, **good}]],
    }
    server = JsonLinesPeer(app, "scripted_dhcp.py", app.peer_ifname, SERVER, json.dumps(script))
    peers.append(server)
    app.start()
    app.wait_for_banner()
    wait_leased(app, timeout=40)
    values = wait_until("the lease saved", lambda: stored(app).get("ip_setby") == "dhcp" and stored(app))
    assert values["ip_router"] == SERVER
    assert app.stop() == 0


def test_ping_takes_over_a_link_local_address_and_keeps_it(fresh):
    app = fresh
    set_params(app, ip_dhcp="off", ip_auto="on", **QUIET)
    app.start()
    app.wait_for_banner()
    wait_until("link-local", lambda: any(a.startswith("169.254.") for a in ipv4_addresses(app)))
    mac = eth0_mac(app)
    app.run_in_peer(["ip", "addr", "add", "10.0.0.1/8", "dev", app.peer_ifname], check=True)

    def ping(address, size=1):
        app.run_in_peer(["ip", "neigh", "replace", address, "lladdr", mac, "dev", app.peer_ifname])
        return app.run_in_peer(["ping", "-c1", "-W1", "-s", str(size), address]).returncode == 0

    ping("10.1.2.3", 0)  # a bare echo request is not enough
    assert stored(app).get("ip_setby") != "ping"
    ping("10.1.2.3")
    wait_until("10.1.2.3/8 on eth0", lambda: "10.1.2.3/8" in ipv4_addresses(app))
    wait_until("no ArpPing thread", lambda: not any(n.endswith(":ArpPing") for n in app.thread_names()))
    assert ping("10.1.2.3"), "the kernel answers the taken address"
    values = stored(app)
    assert (values["ip_addr"], values["ip_setby"], values["ip_pfxlen"]) == ("10.1.2.3", "ping", "8")
    assert app.stop() == 0
    app.start()
    app.wait_for_banner()
    wait_until("10.1.2.3/8 again", lambda: "10.1.2.3/8" in ipv4_addresses(app))
    assert app.stop() == 0


def test_xid_is_the_tick_count_in_network_byte_order(fresh, peers):
    app = fresh
    set_params(app, **QUIET)
    cap = capture(app, peers)
    app.start()
    app.wait_for_banner()
    # No server: a DISCOVER every 5 s. Its xid is the low word of the tick
    # counter (1/100 s since the start), most significant byte first.
    first = cap.wait_for(lambda r: sent_by_client(r, 1))
    xid = int(sent_by_client(first, 1)[0]["xid"], 16)
    assert xid < 0x00100000, hex(xid)
    # Moved ahead by 2^24 ticks, the counter's third byte shows in front.
    seen = len(sent_by_client(first, 1))
    app.advance_ticks(0x01000000)
    later = cap.wait_for(lambda r: [m for m in sent_by_client(r, 1)[seen:] if m["xid"].startswith("01")])
    xids = [int(m["xid"], 16) for m in sent_by_client(later, 1)[seen:]]
    assert any(0x01000000 <= x < 0x01100000 for x in xids), [hex(x) for x in xids]
    assert app.stop() == 0


def udp_ports(app):
    """The local ports of the appliance's UDP sockets, as ss lists them."""
    out = app.run_in_appliance(["ss", "-Hlun"]).stdout
    return {line.split()[3].rsplit(":", 1)[1] for line in out.splitlines() if line.strip()}


def client_running(app):
    return any(n.endswith(":Bootp") for n in app.thread_names())


def test_port_68_is_open_only_while_the_client_runs(fresh, peers):
    app = fresh
    # A static address: no client, no port 68, from the start on.
    set_params(app, ip_dhcp="off", ip_addr="192.168.77.40", ip_pfxlen="24", snmpv1_ronly="off",
               **QUIET)
    app.start()
    app.wait_for_banner()
    wait_until("the services listening", lambda: {"427", "161"} <= udp_ports(app))
    assert "68" not in udp_ports(app)
    assert not client_running(app)
    assert app.stop() == 0

    # Leased, then switched off (as an administrator does by SNMP): the
    # client ends at its next step instead of renewing, and port 68 closes.
    set_params(app, ip_dhcp="on", ip_addr="0.0.0.0")
    cap, server = start_leased(app, peers)
    assert "68" in udp_ports(app) and client_running(app)
    wait_until("the agent", lambda: "161" in udp_ports(app))
    r = snmp(app, "set", [ENTERPRISE + ".2.4.7.0", "i", "0"], LEASED)
    assert r.returncode == 0, (r.stdout, r.stderr)
    assert stored(app).get("ip_dhcp") == "off"
    requests = len(sent_by_client(cap.snapshot(), 3))
    app.advance_ticks(6500)  # past T1 of the 2-minute lease
    wait_until("the client gone", lambda: not client_running(app), timeout=20)
    assert "68" not in udp_ports(app)
    time.sleep(2)
    assert len(sent_by_client(cap.snapshot(), 3)) == requests, "renewed while switched off"
    assert app.stop() == 0
