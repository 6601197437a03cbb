"""IP-VLANs on a product that has them: each enabled IP-VLAN's device carries
its address, answers on its own link only, and disabling one IP-VLAN (also
the one whose slot owns a VLAN device another IP-VLAN shares) leaves every
still-enabled one working; enabled again, it comes back."""

import re
import time

from netconf import set_params, start_and_wait_for, stored, wait_until

PRODUCT = "p319"  # 4 ports: IP-VLANs 1 to 5

MAIN = {"ip_addr": "192.168.77.20", "ip_pfxlen": "24", "ip_router": "0.0.0.0", "ipv6": "off"}


def vlan(index, on, vlan_id, address, prefix="24", router="0.0.0.0"):
    return {f"ipvlan_on_{index}": "on" if on else "off", f"ipvlan_id_{index}": str(vlan_id),
            f"ipvlan_addr_{index}": address, f"ipvlan_pfxlen_{index}": prefix,
            f"ipvlan_router_{index}": router}


def addresses(app, dev):
    out = app.run_in_appliance(["ip", "-4", "-o", "addr", "show", "dev", dev]).stdout
    return {m.group(1): m.group(2) for m in re.finditer(r"inet (\S+) .*? (\S+)\\", out)}


def pings(app, ns, address, tries=4):
    for _ in range(tries):
        if app.run_in(ns, ["ping", "-c", "1", "-W", "2", address]).returncode == 0:
            return True
    return False


def unanswered(app, ns, address):
    """No answer from |address| when |ns| sends for it onto its own link."""
    app.run_in(ns, ["ip", "route", "replace", address, "dev", "peer0"])
    try:
        return app.run_in(ns, ["ping", "-c", "2", "-W", "1", address]).returncode != 0
    finally:
        app.run_in(ns, ["ip", "route", "del", address, "dev", "peer0"])


def configure(app, slots):
    values = dict(MAIN)
    for s in slots:
        values.update(s)
    set_params(app, **values)
    start_and_wait_for(app, "192.168.77.20/24")


def test_each_vlan_answers_on_its_own_link_only(appliance_env):
    app = appliance_env
    v101 = app.add_vlan_link(101, "10.101.0.1/24")
    app.run_in(v101, ["ip", "addr", "add", "10.111.0.1/24", "dev", "peer0"], check=True)
    v102 = app.add_vlan_link(102, "10.102.0.1/24")
    both = [vlan(1, True, 101, "10.101.0.2", router="10.101.0.1"),
            vlan(2, True, 102, "10.102.0.2"),
            vlan(3, True, 101, "10.111.0.2")]
    configure(app, both)
    wait_until("the IP-VLAN addresses",
               lambda: len(addresses(app, "eth0.101")) == 2 and addresses(app, "eth0.102"))
    # The second IP-VLAN of VLAN 101 is an alias on its device.
    assert addresses(app, "eth0.101") == {"10.101.0.2/24": "eth0.101", "10.111.0.2/24": "eth0.101:0"}
    assert addresses(app, "eth0.102") == {"10.102.0.2/24": "eth0.102"}
    routes = app.run_in_appliance(["ip", "-4", "route", "show", "default"]).stdout
    assert re.search(r"default via 10\.101\.0\.1 dev eth0\.101 metric 4", routes), routes
    # The main interface's mask stays its own.
    assert stored(app)["ip_pfxlen"] == "24"

    assert pings(app, v101, "10.101.0.2")
    assert pings(app, v101, "10.111.0.2")
    assert pings(app, v102, "10.102.0.2")
    assert pings(app, app.peer_ns, "192.168.77.20")
    # Each address is answered on its own link only.
    assert unanswered(app, v101, "10.102.0.2")
    assert unanswered(app, v102, "10.101.0.2")
    assert unanswered(app, app.peer_ns, "10.101.0.2")
    assert unanswered(app, v101, "192.168.77.20")

    # The IP-VLAN whose slot owns the device of VLAN 101 is disabled: the
    # other IP-VLAN of that VLAN and VLAN 102 keep working.
    configure(app, [vlan(1, False, 101, "10.101.0.2", router="10.101.0.1")] + both[1:])
    wait_until("VLAN 101 without its first IP-VLAN",
               lambda: addresses(app, "eth0.101") == {"10.111.0.2/24": "eth0.101"})
    assert pings(app, v101, "10.111.0.2")
    assert pings(app, v102, "10.102.0.2")
    assert unanswered(app, v101, "10.101.0.2")
    routes = app.run_in_appliance(["ip", "-4", "route", "show", "default"]).stdout
    assert "10.101.0.1" not in routes

    # Enabled again, it joins as the alias; every other one still answers.
    configure(app, both)
    wait_until("VLAN 101 with both IP-VLANs", lambda: len(addresses(app, "eth0.101")) == 2)
    assert pings(app, v101, "10.101.0.2")
    assert pings(app, v101, "10.111.0.2")
    assert pings(app, v102, "10.102.0.2")

    # The orderly stop removes what it configured on the VLAN devices.
    assert app.stop() == 0
    assert addresses(app, "eth0.101") == {} and addresses(app, "eth0.102") == {}


def test_vlans_off_leave_the_vlan_devices_alone(appliance_env):
    app = appliance_env
    configure(app, [vlan(i, False, 100 + i, f"10.{100 + i}.0.2") for i in range(1, 6)])
    time.sleep(1)
    out = app.run_in_appliance(["ip", "-o", "link", "show"]).stdout
    assert not re.search(r"eth0\.10[3-5]", out)  # nothing created for disabled IP-VLANs
    for dev in ("eth0.101", "eth0.102"):
        assert addresses(app, dev) == {}
