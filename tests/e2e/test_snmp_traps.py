"""Traps to two targets of different forms at once: target 1 "v1" with a
community, target 2 "v3" with the administrator account (SHA and AES),
each at its own snmptrapd in the peer's namespace. Each receiver gets each
event exactly once, in its own form: the restart notice (coldStart with
KickOff=0, warmStart with KickOff=3, once per run) and the plug of a
device (the v3 form led by TimeTicks sysUpTime, snmpTrapOID .2.51.1 and
snmpTrapAddress, then the event objects)."""

import os
import re
import subprocess
import time

import pytest

import appliance as appliance_mod
import test_usb_hotplug as hotplug
from test_snmp_notify import ADDRESS, BASE, TrapReceiver, objects

PRODUCT = "p319"
SECOND_PEER = "192.168.77.3"
ENGINE_TEXT = "ZEQ131904"  # the agent's engineID text: "ZEQ" and the MAC's last three bytes
PASSWORD, PHRASE = "adminpass1", "privpass12"


def v3_lines():
    engine = "0x80001F8804" + ENGINE_TEXT.encode().hex()
    return [f"createUser -e {engine} Admin SHA {PASSWORD} AES {PHRASE}"]


@pytest.fixture(scope="module")
def receivers(appliance_env, tmp_path_factory):
    app = appliance_env
    fixture_dir = hotplug.build_usb_fixtures(tmp_path_factory)
    app.run_in_peer(["ip", "addr", "add", SECOND_PEER + "/24", "dev", app.peer_ifname], check=True)
    appliance_mod.set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", ipv6="off",
                             trapto_1=appliance_mod.PEER_ADDRESS, trapversion_1="v1", trapcommu_1="public",
                             trapto_2=SECOND_PEER, trapversion_2="v3", trapcommu_2="public",
                             admin_pwd=PASSWORD, admin_hash="sha", admin_cipher="aes", admin_passphrase=PHRASE)
    v1 = TrapReceiver(app)
    v3 = TrapReceiver(app, SECOND_PEER, v3_lines())
    time.sleep(0.5)
    yield app, v1, v3, hotplug.UsbSim(app, fixture_dir)
    v1.close()
    v3.close()


def wait_traps(receiver, count, what):
    hotplug.wait_for(lambda: len(receiver.traps()) >= count, timeout=40, what=f"{what}; {receiver.text()}")


def test_each_target_gets_each_event_once_in_its_own_form(receivers):
    app, v1, v3, usb = receivers
    app.start(kickoff=0)
    app.wait_for_banner()
    hotplug.wait_for(lambda: os.path.exists(app.path("/usbsim/ctl")), what="the usbfs control socket")
    wait_traps(v1, 1, "the v1 restart trap")
    wait_traps(v3, 1, "the v3 restart notification")
    usb.plug("widget", port=2)
    wait_traps(v1, 2, "the v1 plug trap")
    wait_traps(v3, 2, "the v3 plug notification")
    time.sleep(3)
    t1, t3 = v1.traps(), v3.traps()
    assert len(t1) == 2 and len(t3) == 2, (v1.text(), v3.text())

    assert "SNMP v1, community public" in t1[0] and "Cold Start Trap" in t1[0], t1[0]
    assert "Enterprise Specific Trap (51)" in t1[1], t1[1]
    assert objects(t1[1])[BASE + ".2.51.1"] == "INTEGER: 3"

    # snmptrapd prints a v3 notification's varbinds after the header.
    assert ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.1" in t3[0], t3[0]
    plug = t3[1]
    assert re.search(r"\.1\.3\.6\.1\.2\.1\.1\.3\.0 = Timeticks: ", plug), plug
    assert f".1.3.6.1.6.3.1.1.4.1.0 = OID: {BASE}.2.51.1" in plug, plug
    assert f".1.3.6.1.6.3.18.1.3.0 = IpAddress: {ADDRESS}" in plug, plug
    assert objects(plug) == {
        BASE + ".2.51.1": "INTEGER: 3",
        BASE + ".2.51.2": "INTEGER: 2",
        BASE + ".2.51.3": 'STRING: "device attached"',
        BASE + ".2.51.4": 'STRING: "Acme"',
        BASE + ".2.51.6": 'STRING: "Widget"',
        BASE + ".2.51.8": 'STRING: "SN0001"',
    }, plug
    usb.unplug("widget")
    assert app.stop() == 0


def test_warm_start(receivers):
    app, v1, v3, _ = receivers
    before1, before3 = len(v1.traps()), len(v3.traps())
    app.start(kickoff=3)
    app.wait_for_banner()
    wait_traps(v1, before1 + 1, "the v1 restart trap")
    wait_traps(v3, before3 + 1, "the v3 restart notification")
    time.sleep(3)
    t1, t3 = v1.traps()[before1:], v3.traps()[before3:]
    assert len(t1) == 1 and "Warm Start Trap" in t1[0], v1.text()
    assert len(t3) == 1 and ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.2" in t3[0], v3.text()
