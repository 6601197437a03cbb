"""The USB server's access watchdog end to end: a port with an access
time-out announces the remaining time to the user of its device and ends the
use when it runs out. The board's tick counter is moved ahead instead of
waiting the minute."""

import struct
import time

import pytest

from test_usb_server import WIDGET, Peer, build_fixture, monitor_text, plug, start_server

PRODUCT = "p319"

ACCESS_NOTICE = 19
TIMEOUT_STARTED, TIMEOUT_ENDED = 133, 5


@pytest.fixture(scope="module")
def watched(appliance_env, tmp_path_factory):
    app = appliance_env
    start_server(app, monitoring="on", moniflags="31",
                 tql_accctrl_2="tout", tql_tout_2="1")
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "widget", WIDGET)
    app.peer = Peer(app)
    app.device = plug(app, "tout2", 2)
    yield app


def access_notice(client, timeout):
    """The next access notice as (index, port, code, value), None when none
    comes within |timeout| seconds; other notices are skipped."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        n = client.notice(timeout=max(0.1, deadline - time.monotonic()))
        if getattr(n, "type", None) == ACCESS_NOTICE:
            assert len(n.payload) == 8, n
            index, port, code, kind, value = struct.unpack(">BBBBI", n.payload)
            assert kind == ACCESS_NOTICE
            return index, port, code, value
        if not hasattr(n, "type"):
            return None  # closed or timed out
    return None


def test_access_timeout_is_announced_then_ends_the_use(watched):
    dev = watched.device.index
    with watched.peer.client() as user:
        assert user.open(dev, 2, "timed").status == 0
        # The watchdog passes every 5 s: the first one after the open
        # announces the minute.
        started = access_notice(user, 15)
        assert started is not None, watched.output()
        index, port, code, left = started
        assert (index, port, code) == (dev, 2, TIMEOUT_STARTED)
        assert 45 <= left <= 60, left
        # No end while time is left.
        assert access_notice(user, 6) is None

        watched.advance_ticks(6100)
        ended = access_notice(user, 15)
        assert ended == (dev, 2, TIMEOUT_ENDED, 0), ended
        # The device is reset and free again; the client keeps its connection.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and user.devices_in_use()[1] != 0:
            time.sleep(0.2)
        assert user.devices_in_use()[1] == 0
        assert not user.closed
    assert "has been disconnected for user timed (" in monitor_text(watched)
