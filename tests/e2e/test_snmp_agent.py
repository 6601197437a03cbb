"""The SNMP agent from a manager's side: net-snmp's tools in the peer's
namespace against "NET-SNMPD" of a p319 (4 ports, no Wi-Fi)."""

import os
import re
import time

import pytest

from appliance import set_params
from snmp import ENTERPRISE, snmp
from test_snmp_mib import registered_rows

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
    # the peer's own link-local address must have passed its duplicate check
    deadline = time.monotonic() + 10
    while "tentative" in app.run_in_peer(["ip", "-6", "addr", "show", "dev", app.peer_ifname]).stdout:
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
    # MIB-II's interface table names the appliance's interface.
    r = snmp(app, "walk", [".1.3.6.1.2.1.2.2.1.2"], ADDRESS)
    assert r.returncode == 0 and "eth0" in [vb.value for vb in r.values], r.stdout + r.stderr
    assert agent_lines(app) == [], app.output()
    assert any(name.endswith(":NET-SNMPD") for name in app.thread_names())


def private_rows(app, command, **kwargs):
    r = snmp(app, command, [ENTERPRISE], ADDRESS, **kwargs)
    assert r.returncode == 0, (r.stdout, r.stderr)
    return [(vb.oid, vb.type, vb.value) for vb in r.values if vb.oid.startswith(ENTERPRISE + ".")]


def oid_key(oid):
    return tuple(int(x) for x in oid.strip(".").split("."))


def settled_rows(app):
    """The private subtree once two walks in a row agree: the jacks' link
    states (jack_states) may still move in the first seconds after start, and
    the comparisons below are about the agent, not the link."""
    walked = private_rows(app, "walk")
    for _ in range(20):
        again = private_rows(app, "walk")
        if again == walked:
            return walked
        walked = again
        time.sleep(0.5)
    raise AssertionError("the private subtree never held still for two walks")


def test_private_subtree_walks_in_order(agent):
    app = agent
    walked = settled_rows(app)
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
    scalars = {"." + oid + ".0" for oid, _, _, _ in registered_rows().values()}
    assert len([o for o, _, _ in walked if o in scalars]) == EXPECTED_ROWS, sorted(values)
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


def private(oid):
    return ENTERPRISE + oid


def stored(app):
    return app.read_file("/etc/params.dat")


# One row per class and rule: (OID under the enterprise, type letter, value,
# the v2c reason or "" for noError, the v1 reason where it differs).
SETS = [
    (".2.4.21.0", "i", "5", "wrongValue", "(badValue)"),              # http_allowed 0..1
    (".2.4.21.0", "u", "1", "", ""),
    (".2.5.1.0", "s", "a<b", "wrongValue", "(badValue)"),             # sys_name
    (".2.21.5.0", "s", "Nowhere", "wrongValue", "(badValue)"),        # ntp_tzone keyword
    (".2.21.5.0", "s", "optgroup", "wrongValue", "(badValue)"),
    (".5.1.11.0", "s", "E3", "wrongValue", "(badValue)"),             # disp_def (hidden on p319)
    (".2.4.15.0", "s", "nonsense", "wrongType", "(badValue)"),        # dns_primary
    (".2.41.12.0", "s", "short", "wrongLength", "(badValue)"),        # admin_pwd 8..64
    (".2.41.12.0", "s", "abc'defgh", "wrongValue", "(badValue)"),
    (".2.7.20.0", "s", "pub lic", "wrongValue", "(badValue)"),        # snmpv1_community
    (".2.1.50.0", "i", "1", "notWritable", "(noSuchName)"),           # sw_features
    (".2.4.1.0", "s", "x", "wrongType", "(badValue)"),                # ip_addr as text
    (".2.44.2.1.3.2", "s", "nonsense", "wrongValue", "(badValue)"),   # ip_filter_2 address text
    (".2.44.2.1.3.2", "s", "10.1.0.0/16", "", ""),
]


def set_admin(app, *args, **kwargs):
    return snmp(app, "set", list(args), ADDRESS, version="3", **kwargs)


def test_sets_one_row_per_class_and_rule(agent):
    app = agent
    start(app, snmpv1="on", snmpv3="on")
    wait_listening(app)
    # the read-only community may not write
    before = stored(app)
    r = snmp(app, "set", [private(".2.4.21.0"), "i", "1"], ADDRESS)
    assert r.returncode != 0 and r.reason in ("noAccess", "authorizationError"), (r.stdout, r.stderr)
    assert stored(app) == before
    start(app, snmpv1_ronly="off")
    wait_listening(app)
    for oid, letter, value, reason, v1_reason in SETS:
        before = stored(app)
        get_before = snmp(app, "get", [private(oid)], ADDRESS).stdout
        r = snmp(app, "set", [private(oid), letter, value], ADDRESS)
        if reason == "":
            assert r.returncode == 0 and r.reason == "", (oid, value, r.stdout, r.stderr)
            continue
        if oid == ".5.1.11.0":
            # hidden on this product: refused whatever the value
            assert r.returncode != 0, (oid, r.stdout)
            continue
        assert r.reason == reason, (oid, value, r.stdout, r.stderr)
        assert stored(app) == before, (oid, value)
        assert snmp(app, "get", [private(oid)], ADDRESS).stdout == get_before
        r1 = snmp(app, "set", [private(oid), letter, value], ADDRESS, version="1")
        assert r1.reason == v1_reason, (oid, value, r1.stdout, r1.stderr)
    assert " http_allowed = on" in stored(app)
    assert " ip_filter_2 = 10.1.0.0/16" in stored(app)
    # sys_name: stored, and the system group follows at the next request
    r = snmp(app, "set", [private(".2.5.1.0"), "s", "Lab-9"], ADDRESS)
    assert r.returncode == 0, r.stderr
    assert snmp(app, "get", [".1.3.6.1.2.1.1.5.0"], ADDRESS).values[0].value == "Lab-9"
    # secrets read masked; the mask written keeps the secret
    assert snmp(app, "set", [private(".2.41.12.0"), "s", "first-secret"], ADDRESS).returncode == 0
    assert snmp(app, "get", [private(".2.41.12.0")], ADDRESS).values[0].value == "****"
    assert snmp(app, "set", [private(".2.41.12.0"), "s", "****"], ADDRESS).returncode == 0
    r = snmp(app, "get", SYSTEM[:1], ADDRESS, version="3", auth="first-secret", auth_proto="MD5")
    assert r.returncode == 0, r.stdout + r.stderr


def test_a_refused_request_changes_nothing(agent):
    app = agent
    before = stored(app)
    r = snmp(app, "set", [private(".2.1.1.0"), "s", "rack-1", private(".2.1.21.0"), "s", "ops",
                          private(".2.4.21.0"), "i", "5"], ADDRESS)
    assert r.reason == "wrongValue" and r.failed_index == 3, (r.stdout, r.stderr)
    assert stored(app) == before
    r = snmp(app, "set", [private(".2.4.1.0"), "a", "10.0.0.5", private(".3.4.1.0"), "a", "10.0.0.6",
                          private(".2.4.21.0"), "i", "5"], ADDRESS)
    assert r.reason == "wrongValue", (r.stdout, r.stderr)
    got = snmp(app, "get", [private(".2.4.1.0")], ADDRESS)
    assert got.values[0].value == ADDRESS
    assert stored(app) == before


def test_ip_addr_set_moves_the_agent(agent):
    app = agent
    r = snmp(app, "set", [private(".2.4.1.0"), "a", "192.168.77.5"], ADDRESS)
    assert r.returncode == 0, (r.stdout, r.stderr)
    assert " ip_setby = snmp" in stored(app)
    assert " ip_addr = 192.168.77.5" in stored(app)
    deadline = time.monotonic() + 20
    while True:
        r = snmp(app, "get", SYSTEM[:1], "192.168.77.5")
        if r.returncode == 0:
            break
        assert time.monotonic() < deadline, r.stdout + r.stderr
        time.sleep(0.5)
    assert app.stop() == 0


def test_switching_versions_at_run_time(agent):
    app = agent
    start(app, snmpv1="on", snmpv3="on", admin_pwd="first-secret", admin_hash="md5", admin_cipher="---")
    wait_listening(app)
    v3 = {"version": "3", "auth": "first-secret", "auth_proto": "MD5"}
    assert snmp(app, "get", SYSTEM[:1], ADDRESS).returncode == 0
    r = snmp(app, "set", [private(".2.7.21.0"), "i", "0"], ADDRESS, **v3)   # snmpv1 off
    assert r.returncode == 0, r.stdout + r.stderr
    assert snmp(app, "get", SYSTEM[:1], ADDRESS, timeout=1).timed_out
    assert snmp(app, "get", SYSTEM[:1], ADDRESS, **v3).returncode == 0
    # both off in one request: the answer comes, then nothing listens
    r = snmp(app, "set", [private(".2.7.21.0"), "i", "0", private(".2.7.31.0"), "i", "0"], ADDRESS, **v3)
    assert r.returncode == 0, r.stdout + r.stderr
    wait_listening(app, present=False)
    assert any(name.endswith(":NET-SNMPD") for name in app.thread_names())
    assert agent_lines(app) == [], app.output()
    assert app.stop() == 0


def test_wifi_mode_is_written_with_the_number_it_reads(make_appliance):
    app = make_appliance("p297")
    app.default_env = {}
    start(app, snmpv1_ronly="off")
    wait_listening(app)
    mode = private(".2.11.1.0")
    r = snmp(app, "get", [mode], ADDRESS)
    assert r.returncode == 0 and (r.values[0].type, r.values[0].value) == ("INTEGER", "2"), r.stdout + r.stderr
    r = snmp(app, "set", [mode, "i", "0"], ADDRESS)
    assert r.reason == "wrongValue", r.stdout + r.stderr
    r = snmp(app, "set", [mode, "i", "1"], ADDRESS)
    assert r.returncode == 0, r.stdout + r.stderr
    assert snmp(app, "get", [mode], ADDRESS).values[0].value == "1"
    assert " wifi_mode = infra" in stored(app)
    # writing back what was read changes nothing
    assert snmp(app, "set", [mode, "i", "1"], ADDRESS).returncode == 0
    assert " wifi_mode = infra" in stored(app)
    assert app.stop() == 0
