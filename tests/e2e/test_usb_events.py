"""The USB server's device events in the running daemon: plugging, opening,
closing and unplugging an emulated device on port 1 of a product with the
alarm relay reach the relay through the sinks start-up installs, and the
monitor log reports each of the four."""

import pytest

from appliance import monitor_text
from netconf import wait_until
from test_usb_server import Peer, build_fixture, start_server, usbsim, wait_for_device

PRODUCT = "p287"  # 8 ports, the relay
RELAY_LINE = 1 << 29  # active low: clear while the relay is on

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
    start_server(app, monitoring="on", moniflags="31", relay_ctrl="stat", relay_stat_net="netoff",
                 relay_stat_ucon="1", relay_stat_udea="1")
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "relaywidget", DEVICE)
    app.peer = Peer(app)
    yield app


def test_plug_open_close_unplug_signal_the_relay_and_are_logged(server):
    app = server
    wait_until("the relay off once the link is up", lambda: not relay_on(app))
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
    assert app.stop() == 0
