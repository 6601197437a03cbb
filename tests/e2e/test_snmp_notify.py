"""The private MIB's tables, the system MIB with its action scalar and the
event traps, from a manager and a trap receiver (Debian's net-snmp tools)
in the peer's namespace: walks give exactly the rows the 4-port product
has, cells read and write their parameters, refused sets change nothing,
and a plugged device reaches a v1 trap receiver as one enterprise-specific
trap with its objects, after the one coldStart of the run."""

import os
import re
import subprocess
import tempfile
import threading
import time

import pytest

import appliance as appliance_mod
import test_snmp_agent as agent_test
import test_usb_hotplug as hotplug
from snmp import TrapReceiver, snmp, trap_objects as objects
from test_usb_access_watchdog import access_notice
from test_usb_server import Peer, wait_for_device

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
BASE = ".1.3.6.1.4.1.32473"
LIFE = 7
ACCESS_PORT_DEACTIVATED = 1

# Table -> (OID under the base, columns, rows of the 4-port product).
TABLES = {
    "ipFilterTab": ("2.44.2", [2, 3], 8),
    "macFilterTab": ("2.45.2", [2, 3], 8),
    "usbPortTab": ("5.10.2", [2, 3, 4, 5, 7, 9, 10, 12, 13], 4),
    "tqlPortKeyTab": ("5.11.2", [2, 3, 4], 8),
    "tqlVLanTab": ("2.43.2", [2, 3, 5, 6, 7], 5),
}


class Manager:
    def __init__(self, app):
        self.app = app
        self.dir = tempfile.mkdtemp(prefix="zeq-snmp-")

    def run(self, tool, version, *args):
        env = dict(os.environ, SNMP_PERSISTENT_DIR=self.dir, SNMPCONFPATH=self.dir, MIBS="", MIBDIRS=self.dir)
        out = self.app.run_in_peer([tool, "-On", "-v", version, "-c", "quorva", "-t", "5", "-r", "1", ADDRESS]
                                   + list(args), env=env, capture_output=True, text=True)
        return out.returncode, out.stdout + out.stderr

    def walk(self, oid):
        code, text = self.run("snmpwalk", "2c", BASE + "." + oid)
        assert code == 0, text
        return [line.split(" = ", 1) for line in text.splitlines() if " = " in line]

    def get(self, oid, version="2c"):
        return self.run("snmpget", version, BASE + "." + oid)

    def set(self, *triples, version="2c"):
        args = []
        for oid, kind, value in triples:
            args += [BASE + "." + oid, kind, value]
        return self.run("snmpset", version, *args)


@pytest.fixture(scope="module")
def setup(appliance_env, tmp_path_factory):
    app = appliance_env
    fixture_dir = hotplug.build_usb_fixtures(tmp_path_factory)
    subprocess.run([hotplug.ZQ_USBSIM, "install-ids", app.root], check=True)
    appliance_mod.set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", ipv6="off",
                             snmpv1_ronly="off", trapto_1=appliance_mod.PEER_ADDRESS, trapversion_1="v1",
                             trapcommu_1="public", life=str(LIFE))
    trapd = TrapReceiver(app)
    time.sleep(0.5)
    app.start()
    app.wait_for_banner()
    hotplug.wait_for(lambda: os.path.exists(app.path("/usbsim/ctl")), what="the usbfs control socket")
    manager = Manager(app)
    hotplug.wait_for(lambda: manager.get("2.1.4.0")[0] == 0, what="the agent")
    yield app, manager, trapd, hotplug.UsbSim(app, fixture_dir)
    trapd.close()


def test_one_cold_start_then_a_trap_per_plugged_device(setup):
    app, manager, trapd, usb = setup
    hotplug.wait_for(lambda: trapd.traps(), timeout=40, what=f"the restart trap; {trapd.text()}")
    usb.plug("widget", port=2)
    hotplug.wait_for(lambda: len(trapd.traps()) >= 2, timeout=30, what=f"the plug trap; {trapd.text()}")
    time.sleep(2)
    traps = trapd.traps()
    assert len(traps) == 2, trapd.text()
    restart, plugged = traps
    assert "SNMP v1, community public" in restart
    # The start counted itself in `life` of the parameter file.
    life = int(re.search(r"^ *life = (\d+)", app.read_file("/etc/params.dat"), re.M).group(1))
    assert life > LIFE
    assert re.search(r"\.1\.3\.6\.1\.4\.1\.32473\.1\.1 Cold Start Trap \(%d\)" % life, restart), restart
    assert "SNMP v1, community public" in plugged
    assert re.search(r"\.1\.3\.6\.1\.4\.1\.32473\.2\.51 Enterprise Specific Trap \(51\)", plugged), plugged
    assert ADDRESS in plugged
    assert objects(plugged) == {
        BASE + ".2.51.1": "INTEGER: 3",
        BASE + ".2.51.2": "INTEGER: 2",
        BASE + ".2.51.3": 'STRING: "device attached"',
        BASE + ".2.51.4": 'STRING: "Acme"',
        BASE + ".2.51.6": 'STRING: "Widget"',
        BASE + ".2.51.8": 'STRING: "SN0001"',
    }, plugged
    usb.unplug("widget")
    hotplug.wait_for(lambda: len(trapd.traps()) >= 3, timeout=30, what=f"the unplug trap; {trapd.text()}")


def test_plug_loop_with_walks_running_loses_and_doubles_no_trap(setup):
    app, manager, trapd, usb = setup
    before = len(trapd.traps())
    stop = threading.Event()
    walks = []

    def walk():
        while not stop.is_set():
            code, text = manager.run("snmpbulkwalk", "2c", "-Cr25", BASE + ".5.10.2")
            walks.append(code)

    walker = threading.Thread(target=walk)
    walker.start()
    rounds = 6
    try:
        for _ in range(rounds):
            usb.plug("gadget", port=1)
            time.sleep(0.7)
            usb.unplug("gadget")
            time.sleep(0.7)
    finally:
        stop.set()
        walker.join(timeout=60)
    hotplug.wait_for(lambda: len(trapd.traps()) >= before + 2 * rounds, timeout=40,
                     what=f"{2 * rounds} traps; {trapd.text()}")
    time.sleep(2)
    codes = [objects(t).get(BASE + ".2.51.1") for t in trapd.traps()[before:]]
    assert codes == ["INTEGER: 3", "INTEGER: 4"] * rounds, trapd.text()
    assert walks and all(code == 0 for code in walks), walks
    assert app.running()


def test_walks_give_the_rows_of_the_product(setup):
    _, manager, _, _ = setup
    for name, (oid, columns, rows) in TABLES.items():
        got = [o for o, _ in manager.walk(oid)]
        expected = [f"{BASE}.{oid}.1.{c}.{r}" for c in columns for r in range(1, rows + 1)]
        assert got == expected, name


def test_cells_read_and_write_their_parameters(setup):
    app, manager, _, _ = setup
    code, text = manager.get("5.10.2.1.2.5")
    assert "No Such Object" in text
    code, text = manager.get("5.10.2.1.2.1")
    assert code == 0 and text.strip().endswith("INTEGER: 0"), text
    before = app.gpio_lines()
    code, text = manager.set(("5.10.2.1.2.1", "i", "1"))
    assert code == 0, text
    hotplug.wait_for(lambda: app.gpio_lines() & 1 == 0, what=f"port 1 off; before {before:#x}, {app.gpio_state()}")
    code, text = manager.set(("5.10.2.1.2.1", "i", "0"))
    assert code == 0, text

    code, text = manager.set(("2.44.2.1.3.2", "s", "10.1.0.0/16"))
    assert code == 0, text
    hotplug.wait_for(lambda: "ip_filter_2 = 10.1.0.0/16" in app.read_file("/etc/params.dat").replace("  ", " "),
                     what="ip_filter_2 saved")

    refusals = [
        (("2.45.2.1.3.1", "x", "01020304050607"), "wrongLength"),
        (("2.45.2.1.3.1", "i", "1"), "wrongType"),
        (("5.20.2.1.2.1", "s", "x"), "notWritable"),
    ]
    for triple, reason in refusals:
        code, text = manager.set(triple)
        assert code != 0 and reason in text, (triple, text)


def test_a_request_failing_on_one_varbind_changes_nothing(setup):
    app, manager, _, _ = setup
    code, text = manager.set(("2.44.2.1.3.3", "s", "10.3.0.0/16"), ("2.8.1.0", "i", "10"),
                             ("2.45.2.1.3.1", "i", "1"))
    assert code != 0 and "wrongType" in text, text
    code, text = manager.get("2.44.2.1.3.3")
    assert "10.3.0.0" not in text, text
    time.sleep(2)
    assert app.running()


SYSTEM = {
    "1.1.0": 'STRING: "ZEQ ZEQ Hub 4; version 20.1.30"',
    "2.1.2.0": 'STRING: "zeqhub-10417"',
    "2.1.3.0": "Hex-STRING: 02 5A 51 13 19 04",
    "2.1.4.0": "INTEGER: 319",
    "2.1.6.0": "INTEGER: 1",
    "2.1.9.0": "INTEGER: 10417",
    "2.1.10.0": "INTEGER: 2024",
    "2.1.11.0": "INTEGER: 3",
    "2.1.12.0": "INTEGER: 20",
    "2.1.13.0": "INTEGER: 1",
    "2.1.14.0": "INTEGER: 30",
    "2.1.16.0": "INTEGER: 2",
    "2.1.17.0": "INTEGER: 1",
    "2.8.1.0": "INTEGER: 0",
}


def test_system_mib_values(setup):
    _, manager, _, _ = setup
    for oid, value in SYSTEM.items():
        code, text = manager.get(oid)
        assert code == 0 and text.strip() == f"{BASE}.{oid} = {value}", text


@pytest.mark.parametrize("version,wrong_value,no_access", [("2c", "wrongValue", "noAccess"),
                                                          ("1", "badValue", "noSuchName")])
def test_action_scalar_refusals(setup, version, wrong_value, no_access):
    app, manager, _, _ = setup
    for value in ("101", "100", "121"):
        code, text = manager.set(("2.8.1.0", "i", value), version=version)
        assert code != 0 and wrong_value in text, (value, text)
    code, text = manager.set(("2.8.1.0", "s", "10"), version=version)
    assert code != 0 and ("wrongType" in text or "badValue" in text), text
    code, text = manager.set(("2.8.1.0", "i", "20"), version=version)
    assert code != 0 and no_access in text, text
    code, text = manager.set(("2.8.1.5", "i", "10"), version=version)
    assert code != 0, text
    time.sleep(2)
    assert app.running()


@pytest.mark.parametrize("version", ["2c", "1"])
def test_release_action_ends_the_use_of_the_ports_devices(setup, version):
    app, manager, _, usb = setup
    peer = Peer(app)
    usb.plug("widget", port=3)
    entry = wait_for_device(app, 3, peer=peer)
    try:
        with peer.client() as c:
            assert c.open(entry.index, 3, "manager").status == 0
            code, text = manager.set(("2.8.1.0", "i", "103"), version=version)
            assert code == 0, text
            notice = access_notice(c, 15)
            assert notice is not None and notice[:3] == (entry.index, 3, ACCESS_PORT_DEACTIVATED), notice
            hotplug.wait_for(lambda: c.devices_in_use()[1] == 0, what="the device released")
            assert not c.closed
    finally:
        usb.unplug("widget")
        wait_for_device(app, 3, present=False, peer=peer)


def test_restart_action_ends_the_daemon_with_status_0(setup):
    app, manager, _, _ = setup
    code, text = manager.set(("2.8.1.0", "i", "10"))
    assert code == 0, text
    assert app.proc.wait(timeout=30) == 0


def test_reset_action_restores_the_defaults_and_ends_with_status_0(setup):
    app, manager, _, _ = setup
    appliance_mod.set_params(app, sys_name="Lab-9")
    app.start()
    app.wait_for_banner()
    hotplug.wait_for(lambda: manager.get("2.1.4.0")[0] == 0, what="the agent")
    code, text = manager.run("snmpget", "2c", ".1.3.6.1.2.1.1.5.0")
    assert code == 0 and '"Lab-9"' in text, text
    code, text = manager.set(("2.8.1.0", "i", "9"))
    assert code == 0, text
    assert app.proc.wait(timeout=30) == 0
    assert not os.path.exists(app.path("/etc/params.dat"))
    # The defaults: no static address; the agent answers at the link-local
    # IPv6 address with the product's default name.
    app.start()
    app.wait_for_banner()
    hotplug.wait_for(lambda: agent_test.link_local(app), what="the link-local address")
    host = f"udp6:[{agent_test.link_local(app)}%{app.peer_ifname}]"
    hotplug.wait_for(lambda: snmp(app, "get", [".1.3.6.1.2.1.1.5.0"], host, timeout=3).values, timeout=40,
                     what="the agent at the link-local address")
    r = snmp(app, "get", [".1.3.6.1.2.1.1.5.0"], host)
    assert r.values[0].value == "zeqhub-10417", r.stdout
