"""The SNMP agent from a manager's side: net-snmp's tools in the peer's
namespace against "NET-SNMPD" of a p319 (4 ports, no Wi-Fi)."""

import os
import re
import time

import pytest

from appliance import set_params
from snmp import ENTERPRISE, snmp

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
SYS_DESCR = "ZEQ ZEQ Hub 4; SN 31920240310417, HW 2.1, FW 1, SW 20.1.30"
DEFAULT_CONF = (
    "agentaddress udp:161,udp6:161\n"
    "engineID ZEQ131904\n"
    "createUser Admin \n"
    'rwuser "Admin" noauth\n'
    "createUser User \n"
    'rouser "User" noauth\n'
    "rocommunity  quorva\n"
    "rocommunity6 quorva\n"
    "sysObjectID .1.3.6.1.4.1.32473.1.1\n"
    "sysName     zeqhub-10417\n"
    f"sysDescr    {SYS_DESCR}\n")
SYSTEM = [".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.2.0"]
# The 153 rows less the 30 Wi-Fi ones (2.11: 19, 3.11: 11) and the 22 of
# the display, beeper and relay that a p319 hides.
EXPECTED_ROWS = 101
LIBRARY_COMPLAINT = re.compile(r"^.*(Warning|Error|Cannot find).*$", re.M)


def start(app, **params):
    if app.running():
        assert app.stop() == 0
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", **params)
    app.start(env=app.default_env)
    app.wait_for_banner()


def wait_listening(app, present=True, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        udp = app.run_in_appliance(["ss", "-Hlun"]).stdout
        if (":161 " in udp) == present:
            return udp
        assert time.monotonic() < deadline, udp
        time.sleep(0.2)


def agent_lines(app):
    """zeqd's output lines that come from the agent library."""
    return [line for line in LIBRARY_COMPLAINT.findall(app.output())]


@pytest.fixture(scope="module")
def agent(appliance_env):
    app = appliance_env
    start(app)
    wait_listening(app)
    yield app


def link_local(app):
    out = app.run_in_appliance(["ip", "-6", "-o", "addr", "show", "dev", "eth0", "scope", "link"]).stdout
    m = re.search(r"inet6 (fe80::[0-9a-f:]+)/", out)
    return m.group(1) if m else None


def test_default_file_listeners_and_system_group(agent):
    app = agent
    assert app.read_file("/var/snmpd.conf") == DEFAULT_CONF
    assert os.stat(app.path("/var/snmpd.conf")).st_mode & 0o777 == 0o600
    udp = wait_listening(app)
    assert re.search(r"0\.0\.0\.0%eth0:161 ", udp), udp
    assert re.search(r"\[::\]%eth0:161 ", udp), udp
    deadline = time.monotonic() + 10
    while link_local(app) is None:
        assert time.monotonic() < deadline
        time.sleep(0.2)
    hosts = [ADDRESS, f"udp6:[{link_local(app)}%{app.peer_ifname}]"]
    for host in hosts:
        for kwargs in ({"version": "1"}, {"version": "2c"}, {"version": "3"}):
            r = snmp(app, "get", SYSTEM, host, **kwargs)
            assert r.returncode == 0, (host, kwargs, r.stdout, r.stderr)
            got = {vb.oid: (vb.type, vb.value) for vb in r.values}
            assert got[SYSTEM[0]] == ("STRING", SYS_DESCR)
            assert got[SYSTEM[1]] == ("STRING", "zeqhub-10417")
            assert got[SYSTEM[2]] == ("OID", ".1.3.6.1.4.1.32473.1.1")
    assert agent_lines(app) == [], app.output()
    assert any(name.endswith(":NET-SNMPD") for name in app.thread_names())


def private_rows(app, command, **kwargs):
    r = snmp(app, command, [ENTERPRISE], ADDRESS, **kwargs)
    assert r.returncode == 0, (r.stdout, r.stderr)
    return [(vb.oid, vb.type, vb.value) for vb in r.values if vb.oid.startswith(ENTERPRISE + ".")]


def oid_key(oid):
    return tuple(int(x) for x in oid.strip(".").split("."))


def test_private_subtree_walks_in_order(agent):
    app = agent
    walked = private_rows(app, "walk")
    oids = [o for o, _, _ in walked]
    assert oids == sorted(oids, key=oid_key)
    assert len(set(oids)) == len(oids)
    values = {o[len(ENTERPRISE):]: (t, v) for o, t, v in walked}
    assert values[".2.1.22.0"] == ("INTEGER", "0")          # language
    assert values[".5.10.1.0"] == ("INTEGER", "4")          # usbPortNumber
    assert values[".2.43.1.0"] == ("INTEGER", "5")          # vlanNumber
    assert values[".2.1.50.0"] == ("INTEGER", "729088")     # sw_features
    assert values[".2.4.1.0"] == ("IpAddress", ADDRESS)
    assert values[".3.4.1.0"] == ("IpAddress", ADDRESS)
    # Of the radio subtrees only the port authentication (802.1X) rows stay.
    port_auth = {18, 19, 20, 23, 24, 25, 26}
    radio = [o for o in values if o.startswith((".2.11.", ".3.11.")) and int(o.split(".")[3]) not in port_auth]
    assert radio == [], "Wi-Fi rows on a product without Wi-Fi"
    assert len(walked) == EXPECTED_ROWS, sorted(values)
    assert private_rows(app, "bulkwalk") == walked
    assert private_rows(app, "walk", version="3", extra=["-Cc"]) == walked
    # get-next from each row gives the following one
    r = snmp(app, "getnext", oids[:20], ADDRESS)
    assert [vb.oid for vb in r.values] == oids[1:21]
    # a hidden row answers as missing
    r = snmp(app, "get", [ENTERPRISE + ".2.11.1.0"], ADDRESS)
    assert "No Such Object" in r.stdout, r.stdout


def test_sigterm_ends_the_agent_and_the_daemon(agent):
    app = agent
    assert app.stop() == 0
    assert "Received TERM or STOP signal...  shutting down..." in app.output()


def test_no_agent_without_snmp(agent):
    app = agent
    os.unlink(app.path("/var/snmpd.conf"))
    start(app, snmpv1="off", snmpv3="off")
    time.sleep(1)
    assert not os.path.exists(app.path("/var/snmpd.conf"))
    assert not any(name.endswith(":NET-SNMPD") for name in app.thread_names())
    r = snmp(app, "get", SYSTEM[:1], ADDRESS, timeout=1)
    assert r.timed_out, r.stdout + r.stderr
    assert app.stop() == 0
