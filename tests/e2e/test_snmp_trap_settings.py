"""What the trap settings select, on the 8-port product with the alarm
relay, with a trap receiver (snmptrapd) on each of two peer addresses.

First run: target 1 "v1" with a community, target 2 "---" with an address
and a community. Plugging a device switches the relay (event mode, "any")
and sends its trap; a client opening it gives code 5 with the owner text;
the link coming back up gives code 17 without the device texts; target 2
gets nothing. Second run: `trapusb` off and target 2 "v3" with the
administrator's password but no cipher (authNoPriv): USB events send
nothing, the link event reaches both targets."""

import re
import time

import pytest

import appliance as appliance_mod
from netconf import wait_until
from snmp import TrapReceiver, snmp, trap_objects as objects
from test_snmp_notify import BASE
from test_link_events import link_lines
from test_usb_server import ADDRESS, Peer, build_fixture, start_server, usbsim, wait_for_device

PRODUCT = "p287"  # 8 ports, the relay
RELAY_LINE = 1 << 29  # active low: clear while the relay is on
SECOND_PEER = "192.168.77.3"
PASSWORD = "adminpass1"

DEVICE = {
    "idVendor": "0x1234", "idProduct": "0x5679",
    "manufacturer": "Acme", "product": "Trap Widget", "serial": "TW-1",
    "configs": [{"value": 1, "interfaces": [{"number": 0, "endpoints": [
        {"address": "0x81", "type": "bulk"}]}]}],
}


def relay_on(app):
    return not app.gpio_lines() & RELAY_LINE


def code_of(trap):
    return objects(trap).get(BASE + ".2.51.1")


def wait_traps(receiver, count, what):
    wait_until(f"{what}; {receiver.text()}", lambda: len(receiver.traps()) >= count, timeout=40)


def link_up_traps(receiver):
    """The link traps with a connector's bit set: the link came up."""
    return [t for t in receiver.traps()
            if code_of(t) == "INTEGER: 17" and objects(t).get(BASE + ".2.51.2") != "INTEGER: 0"]


def flip_link(app):
    """The peer's end down until the daemon has seen the link go, then up."""
    down = link_lines(app, "down")
    app.run_in_peer(["ip", "link", "set", app.peer_ifname, "down"], check=True)
    try:
        wait_until("the link seen down", lambda: link_lines(app, "down") > down)
    finally:
        app.run_in_peer(["ip", "link", "set", app.peer_ifname, "up"], check=True)


@pytest.fixture(scope="module")
def run(appliance_env, tmp_path_factory):
    app = appliance_env
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "trapwidget", DEVICE)
    app.run_in_peer(["ip", "addr", "add", SECOND_PEER + "/24", "dev", app.peer_ifname], check=True)
    app.peer = Peer(app)
    return app


def test_plug_open_and_link_traps_and_a_disabled_target(run):
    app = run
    first = TrapReceiver(app)
    second = TrapReceiver(app, SECOND_PEER)
    try:
        time.sleep(0.5)
        start_server(app, relay_ctrl="eve", snmpv1_ronly="off", monitoring="on", moniflags="2",
                     trapto_1=appliance_mod.PEER_ADDRESS, trapversion_1="v1", trapcommu_1="public",
                     trapto_2=SECOND_PEER, trapversion_2="---", trapcommu_2="public")
        wait_traps(first, 1, "the restart trap")
        # Event mode chosen over SNMP: the commit switches the relay off.
        r = snmp(app, "set", [BASE + ".5.1.26.0", "i", "1"], ADDRESS)
        assert r.returncode == 0, r.stdout + r.stderr
        wait_until("the relay off once event mode is set", lambda: not relay_on(app))
        usbsim(app, "plug", "trapwidget", app.fixture_dir, "port=1")
        entry = wait_for_device(app, 1)
        wait_until("the relay on once the device is plugged", lambda: relay_on(app))
        wait_traps(first, 2, "the plug trap")
        with app.peer.client() as c:
            c.hello()
            assert c.open(entry.index, 1, "alice").status == 0
            wait_traps(first, 3, "the open trap")
            assert c.close(entry.index, 1).status == 0
            wait_traps(first, 4, "the release trap")
        flip_link(app)
        wait_until(f"the link trap; {first.text()}", lambda: link_up_traps(first), timeout=40)
        time.sleep(3)
        traps = first.traps()
        # The trap of the link going down may be lost with the link.
        codes = [code_of(t) for t in traps[1:]]
        assert codes[:3] == ["INTEGER: 3", "INTEGER: 5", "INTEGER: 6"], first.text()
        assert set(codes[3:]) == {"INTEGER: 17"} and len(link_up_traps(first)) == 1, first.text()
        device = {BASE + ".2.51.4": 'STRING: "Acme"', BASE + ".2.51.6": 'STRING: "Trap Widget"',
                  BASE + ".2.51.8": 'STRING: "TW-1"'}
        opened = objects(traps[2])
        owner = re.match(r'STRING: "device connected: (.*)"$', opened[BASE + ".2.51.3"])
        assert owner and owner.group(1).startswith("alice") and appliance_mod.PEER_ADDRESS in owner.group(1), \
            traps[2]
        assert {k: v for k, v in opened.items() if k in device} == device, traps[2]
        assert objects(traps[3])[BASE + ".2.51.3"].startswith('STRING: "device disconnected: alice'), traps[3]
        for trap in traps[4:]:
            link = objects(trap)
            assert link[BASE + ".2.51.3"] == 'STRING: "network link event"', trap
            assert not set(device) & set(link), trap
        assert second.traps() == [], second.text()
        usbsim(app, "unplug", "trapwidget")
        wait_for_device(app, 1, present=False)
        assert app.stop() == 0
    finally:
        first.close()
        second.close()


def test_trapusb_off_and_a_v3_target_without_cipher(run):
    app = run
    if app.running():
        assert app.stop() == 0
    # The engine ID of the first run's configuration (the MAC's last bytes).
    engine_text = re.search(r"^engineID (\S+)$", app.read_file("/var/snmpd.conf"), re.M).group(1)
    engine = "0x80001F8804" + engine_text.encode().hex()
    first = TrapReceiver(app)
    # No privacy key: an encrypted notification could not be read here.
    second = TrapReceiver(app, SECOND_PEER, [f"createUser -e {engine} Admin SHA {PASSWORD}"])
    try:
        time.sleep(0.5)
        start_server(app, trapusb="off", monitoring="on", moniflags="2",
                     trapto_2=SECOND_PEER, trapversion_2="v3",
                     admin_pwd=PASSWORD, admin_hash="sha", admin_cipher="---")
        assert re.search(r"^trapsess -v 3 -u Admin -l authNoPriv ", app.read_file("/var/snmpd.conf"), re.M), \
            app.read_file("/var/snmpd.conf")
        wait_traps(first, 1, "the v1 restart trap")
        wait_traps(second, 1, "the v3 restart notification")
        usbsim(app, "plug", "trapwidget", app.fixture_dir, "port=1")
        wait_for_device(app, 1)
        time.sleep(2)
        flip_link(app)
        for receiver in (first, second):
            wait_until(f"the link trap; {receiver.text()}", lambda: link_up_traps(receiver), timeout=40)
        time.sleep(3)
        for receiver in (first, second):
            codes = [code_of(t) for t in receiver.traps()[1:]]
            assert codes and set(codes) == {"INTEGER: 17"}, receiver.text()
        usbsim(app, "unplug", "trapwidget")
        assert app.stop() == 0
    finally:
        first.close()
        second.close()
