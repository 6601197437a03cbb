"""The USB server's device events in the running daemon: plugging, opening,
closing and unplugging an emulated device on port 1 of a product with the
alarm relay reach the relay through the sinks start-up installs, the monitor
log reports each of the four, and each reaches a trap receiver in the peer's
namespace as its event trap. The monitor lines are written by the USB server
itself; the traps come only through the event ring, so they show that the
ring's sink is installed."""

import pytest

from appliance import PEER_ADDRESS, monitor_text
from netconf import wait_until
from snmp import TrapReceiver, trap_objects
from test_usb_server import Peer, build_fixture, start_server, usbsim, wait_for_device

PRODUCT = "p287"  # 8 ports, the relay
RELAY_LINE = 1 << 29  # active low: clear while the relay is on
EVENT = ".1.3.6.1.4.1.32473.2.51"
# The event codes of the traps: attached, connected, disconnected, detached.
ATTACHED, CONNECTED, DISCONNECTED, DETACHED = 3, 5, 6, 4

DEVICE = {
    "idVendor": "0x1234", "idProduct": "0x5679",
    "manufacturer": "Acme", "product": "Relay Widget", "serial": "RW-1",
    "configs": [{"value": 1, "interfaces": [{"number": 0, "endpoints": [
        {"address": "0x81", "type": "bulk"}]}]}],
}


def relay_on(app):
    return not app.gpio_lines() & RELAY_LINE


@pytest.fixture(scope="module")
def server(appliance_env, tmp_path_factory):
    app = appliance_env
    # Status mode, chosen so that the link coming up switches the relay off
    # and each of the four events then flips it: plugged on, opened off,
    # closed on, unplugged off.
    app.trapd = TrapReceiver(app)
    start_server(app, monitoring="on", moniflags="31", relay_ctrl="stat", relay_stat_net="netoff",
                 relay_stat_ucon="1", relay_stat_udea="1", trapto_1=PEER_ADDRESS, trapversion_1="v1",
                 trapcommu_1="public", trapusb="on")
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "relaywidget", DEVICE)
    app.peer = Peer(app)
    yield app
    app.trapd.close()


def event_traps(app):
    """The event traps received so far, each as its private objects."""
    return [o for o in map(trap_objects, app.trapd.traps()) if EVENT + ".1" in o]


def test_plug_open_close_unplug_signal_the_relay_and_are_logged(server):
    app = server
    wait_until("the relay off once the link is up", lambda: not relay_on(app))
    # The restart trap: the notification task takes events from here on.
    wait_until("the restart trap", lambda: app.trapd.traps(), timeout=60)
    usbsim(app, "plug", "relaywidget", app.fixture_dir, "port=1")
    entry = wait_for_device(app, 1)
    wait_until("the relay on once the device is plugged", lambda: relay_on(app))
    with app.peer.client() as c:
        c.hello()
        assert c.open(entry.index, 1, "relay").status == 0
        wait_until("the relay off once the device is opened", lambda: not relay_on(app))
        assert c.close(entry.index, 1).status == 0
        wait_until("the relay on once the device is closed", lambda: relay_on(app))
    usbsim(app, "unplug", "relaywidget")
    wait_for_device(app, 1, present=False)
    wait_until("the relay off once the device is unplugged", lambda: not relay_on(app))
    log = monitor_text(app)
    for line in ("(Acme / Relay Widget / RW-1) has been connected to USB port 1.",
                 "at USB port 1 has been connected to user relay (",
                 "at USB port 1 has been disconnected for user relay (",
                 "(Acme / Relay Widget / RW-1) has been disconnected from USB port 1"):
        assert line in log, line
    traps = wait_until("four event traps", lambda: len(event_traps(app)) >= 4 and event_traps(app))
    assert [t[EVENT + ".1"] for t in traps] == [f"INTEGER: {code}" for code in
                                                 (ATTACHED, CONNECTED, DISCONNECTED, DETACHED)], traps
    for trap in traps:
        assert trap[EVENT + ".2"] == "INTEGER: 1", trap  # the port
        assert trap[EVENT + ".4"] == 'STRING: "Acme"', trap
        assert trap[EVENT + ".8"] == 'STRING: "RW-1"', trap
    assert app.stop() == 0
    assert len(event_traps(app)) == 4, app.trapd.text()
