"""The SNMP agent on the management IP-VLAN: with `ipvlan_mgmt` on, its
sockets are bound to the VLAN's device, so it answers on the VLAN's address
and not through eth0 (also while `ipvlan_mgmt_untag` lets other services
stay on eth0); turned off at run time, the sockets are bound to eth0 again."""

import re
import time

import pytest

from appliance import set_params
from snmp import ENTERPRISE, snmp

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
VLAN_ID = 101
VLAN_ADDRESS = "10.101.0.2"
SYS_NAME = ".1.3.6.1.2.1.1.5.0"
IPVLAN_MGMT = ENTERPRISE + ".2.43.10.0"


@pytest.fixture(scope="module")
def vlan_agent(appliance_env):
    app = appliance_env
    app.vlan_ns = app.add_vlan_link(VLAN_ID, "10.101.0.1/24")
    yield app


def agent_sockets(app):
    return app.run_in_appliance(["ss", "-Hlun", "sport", "=", ":161"]).stdout


def wait_for(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, what()
        time.sleep(0.2)


def start(app, untag):
    if app.running():
        assert app.stop() == 0
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", snmpv1_ronly="off",
               ipvlan_mgmt="on", ipvlan_mgmt_untag=untag, ipvlan_mgmt_idx="1",
               ipvlan_on_1="on", ipvlan_id_1=str(VLAN_ID), ipvlan_addr_1=VLAN_ADDRESS,
               ipvlan_pfxlen_1="24")
    app.start(env=app.default_env)
    app.wait_for_banner()
    wait_for(lambda: f"%eth0.{VLAN_ID}:161 " in agent_sockets(app) + " ", lambda: agent_sockets(app))
    wait_for(lambda: f"inet {VLAN_ADDRESS}/24" in app.run_in_appliance(["ip", "-4", "addr"]).stdout,
             lambda: app.run_in_appliance(["ip", "-4", "addr"]).stdout)


def answers(app, host, ns=None, timeout=3):
    r = snmp(app, "get", [SYS_NAME], host, ns=ns, timeout=timeout)
    if r.returncode == 0:
        assert r.values[0].value == "zeqhub-10417", r.stdout
        return True
    assert r.timed_out, r.stdout + r.stderr
    return False


@pytest.mark.parametrize("untag", ["off", "on"])
def test_agent_answers_on_the_management_vlan_only(vlan_agent, untag):
    app = vlan_agent
    start(app, untag)
    sockets = agent_sockets(app)
    # Every listener (IPv4 and IPv6) is bound to the VLAN's device.
    listeners = [line for line in sockets.splitlines() if line.strip()]
    assert len(listeners) == 2, sockets
    assert all(re.search(rf"%eth0\.{VLAN_ID}:161\s", line + " ") for line in listeners), sockets
    assert answers(app, VLAN_ADDRESS, ns=app.vlan_ns)
    for version in ("1", "3"):
        r = snmp(app, "get", [SYS_NAME], VLAN_ADDRESS, ns=app.vlan_ns, version=version)
        assert r.returncode == 0, (version, r.stdout, r.stderr)
    # eth0 carries the main address (the web server answers there with
    # untag on), but the agent does not.
    assert not answers(app, ADDRESS)
    # Not even when a packet for the VLAN's address comes in through eth0.
    app.run_in_peer(["ip", "route", "replace", VLAN_ADDRESS + "/32", "via", ADDRESS], check=True)
    try:
        # the path works (the kernel answers an echo request over it) ...
        ping = app.run_in_peer(["ping", "-c", "1", "-W", "5", VLAN_ADDRESS], capture_output=True, text=True)
        assert ping.returncode == 0, ping.stdout + ping.stderr
        # ... the agent does not
        assert not answers(app, VLAN_ADDRESS)
    finally:
        app.run_in_peer(["ip", "route", "del", VLAN_ADDRESS + "/32"], check=False)


def test_switched_off_at_run_time_the_agent_moves_to_eth0(vlan_agent):
    app = vlan_agent
    start(app, "off")
    r = snmp(app, "set", [IPVLAN_MGMT, "i", "0"], VLAN_ADDRESS, ns=app.vlan_ns)
    assert r.returncode == 0, r.stdout + r.stderr
    wait_for(lambda: "%eth0:161 " in agent_sockets(app) + " ", lambda: agent_sockets(app))
    wait_for(lambda: answers(app, ADDRESS, timeout=1), lambda: app.output()[-2000:])
    assert not answers(app, VLAN_ADDRESS, ns=app.vlan_ns, timeout=1)
    assert app.stop() == 0
