"""The time task ("NTP") against chronyd in the peer's namespace: the clock
and the hardware clock set through the simulated board, the next request
`ntp_update` seconds later on the tick counter, a server name resolved by
dnsmasq's DNS (the server from the lease), nothing sent while `ntp` is off,
and the monitor log's stamps in the chosen time zone."""

import calendar
import os
import re
import tempfile
import time

import pytest

from dhcp_peers import SERVER, Chronyd, Dnsmasq, JsonLinesPeer
from netconf import ipv4_addresses, set_params, stored, wait_until
from appliance import monitor_text

PRODUCT = "p319"
STATIC = {"ip_dhcp": "off", "ip_addr": "192.168.77.20", "ip_pfxlen": "24",
          "ip_router": "0.0.0.0", "monitoring": "on", "moniflags": "31"}


@pytest.fixture
def fresh(make_appliance):
    app = make_appliance(PRODUCT)
    app.scratch = tempfile.mkdtemp(prefix="zeq-ntp-", dir=app.root)
    return app


def requests_to(records, port=123):
    return [r for r in records if not r["out"] and r["dport"] == port]


def clock_set(app):
    try:
        return [int(v) for v in app.read_file("/sim/clock_set").split()]
    except FileNotFoundError:
        return []


def rtc_set(app):
    try:
        return app.read_file("/sim/rtc_set").splitlines()
    except FileNotFoundError:
        return []


def test_chronyd_sets_the_clocks_and_the_next_request_waits_for_ntp_update(fresh, peers):
    app = fresh
    set_params(app, ntp="on", ntp_server=SERVER, ntp_update="60", **STATIC)
    peers.append(Chronyd(app, app.scratch).start())
    cap = JsonLinesPeer(app, "bootp_capture.py", app.peer_ifname, "123")
    peers.append(cap)
    app.start()
    app.wait_for_banner()
    wait_until("the clock set", lambda: clock_set(app), 10)
    assert abs(clock_set(app)[0] - time.time()) < 2
    wait_until("ntp_done saved", lambda: stored(app).get("ntp_done") == "on", 10)
    wait_until("the hardware clock set", lambda: rtc_set(app), 10)
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", rtc_set(app)[0]), rtc_set(app)
    request = requests_to(cap.snapshot())[0]
    assert request["dst"] == SERVER and request["sport"] >= 1024
    # The counter runs on in real time too: a few seconds have passed.
    count = len(requests_to(cap.snapshot()))
    app.advance_ticks(5000)
    time.sleep(2)
    assert len(requests_to(cap.snapshot())) == count, "not before ntp_update"
    app.advance_ticks(2000)
    cap.wait_for(lambda r: len(requests_to(r)) > count, 30)
    assert app.stop() == 0


def test_unsynchronised_chronyd_sets_nothing_and_is_asked_again_in_15_s(fresh, peers):
    app = fresh
    set_params(app, ntp="on", ntp_server=SERVER, **STATIC)
    peers.append(Chronyd(app, app.scratch, stratum=None).start())
    cap = JsonLinesPeer(app, "bootp_capture.py", app.peer_ifname, "123")
    peers.append(cap)
    app.start()
    app.wait_for_banner()
    cap.wait_for(lambda r: len(requests_to(r)) >= 1 and any(m["out"] for m in r), 15)
    count = len(requests_to(cap.snapshot()))
    app.advance_ticks(1600)
    cap.wait_for(lambda r: len(requests_to(r)) > count, 10)
    assert clock_set(app) == []
    assert app.stop() == 0


def test_a_server_name_resolved_by_the_leased_dns_server(fresh, peers):
    app = fresh
    set_params(app, ntp="on", ntp_server="ntp.test.lan", ip_dhcp="on")
    peers.append(Dnsmasq(app, app.scratch, host_records=[f"ntp.test.lan,{SERVER}"],
                         ntp_option=False).start())
    peers.append(Chronyd(app, app.scratch).start())
    app.start()
    app.wait_for_banner()
    wait_until("the lease", lambda: "192.168.77.50/24" in ipv4_addresses(app), 20)
    wait_until("the clock set", lambda: clock_set(app), 20)
    assert stored(app).get("ntp_server") == "ntp.test.lan"
    assert app.stop() == 0


def stamps(text):
    """The monitor lines' stamps as UTC-read seconds."""
    out = []
    for m in re.finditer(r"(?m)^ (\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d):(\d\d) \|", text):
        day, month, year, hour, minute, second = map(int, m.groups())
        out.append(calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0)))
    return out


@pytest.mark.parametrize("ntp, zone, ahead", [("off", "JST", 0), ("on", "JST", 9 * 3600)])
def test_time_zone_of_the_monitor_stamps_and_silence_while_off(fresh, peers, ntp, zone, ahead):
    app = fresh
    # A server nobody answers: the zone is built all the same while ntp is on.
    set_params(app, ntp=ntp, ntp_server="192.168.77.9", ntp_tzone=zone, **STATIC)
    cap = JsonLinesPeer(app, "bootp_capture.py", app.peer_ifname, "123")
    peers.append(cap)
    app.start()
    app.wait_for_banner()
    time.sleep(1)
    # The status line every 30 s comes with a fast-forwarded counter.
    for _ in range(2):
        app.advance_ticks(3100)
        time.sleep(1.5)
    now = time.time()
    wait_until("a status line", lambda: "threads are alive" in monitor_text(app), 10)
    line = [l for l in monitor_text(app).splitlines() if "threads are alive" in l][-1]
    stamp = stamps(line + "\n")[0]
    assert abs(stamp - ahead - now) < 60, (line, now)
    if ntp == "off":
        assert requests_to(cap.snapshot()) == []
    assert app.stop() == 0
