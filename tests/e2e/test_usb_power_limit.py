"""The power-limit check end to end on the twenty-port product: with a
sensor group over its limit, the device plugged shortly before the check is
switched off, its port marked failed in the stored parameters and kept off.
The board's tick counter is moved ahead instead of waiting the minutes."""

import re
import time

import pytest

from test_usb_access_watchdog import access_notice

from test_usb_server import (WIDGET, Peer, build_fixture, monitor_text, plug, start_server,
                             wait_for_device)

PRODUCT = "p295"
PORT = 7             # sensor group 1: ports 6..10, limit 970 mA
LINE_BIT = 1 << (PORT - 1)


def line_changes(app):
    """(ticks, 'on'/'off', mask) of every power-line change on the board."""
    out = []
    for ticks, change in app.gpio_log():
        m = re.match(r"lines (on|off) (0x[0-9a-f]+)", change)
        if m:
            out.append((ticks, m.group(1), int(m.group(2), 16)))
    return out


def stored(app, name):
    for line in app.read_file("/etc/params.dat").splitlines():
        key, _, value = line.partition(" = ")
        if key.strip() == name:
            return value.strip()
    return None


@pytest.fixture(scope="module")
def board(appliance_env, tmp_path_factory):
    app = appliance_env
    # 1.0 A on group 1 from the start: over its limit at every check.
    app.write_file("/sys/class/hwmon/hwmon4/current_c2", "1000000\n")
    app.write_file("/sys/class/hwmon/hwmon4/current_c1", "100000\n")
    start_server(app, monitoring="on", moniflags="31")
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "widget", WIDGET)
    app.peer = Peer(app)
    yield app


def test_recently_plugged_device_of_an_overloaded_group_is_switched_off(board):
    # Let the first check (at the server's start) pass before plugging.
    time.sleep(2)
    entry = plug(board, "hungry", PORT)
    other = plug(board, "modest", 2)  # group 0, below its limit
    assert entry is not None and other is not None
    assert stored(board, f"tql_ppwr_{PORT}") in (None, "on")

    # 30 s after the plug: too recent to blame, the device stays.
    board.advance_ticks(3000)
    time.sleep(3)
    assert wait_for_device(board, PORT, timeout=2) is not None
    assert stored(board, f"tql_ppwr_{PORT}") in (None, "on")

    # 90 s after the plug: the next check switches the port off, and the
    # device's user is told why.
    with board.peer.client() as user:
        assert user.open(entry.index, PORT, "hungry-user").status == 0
        before = len(line_changes(board))
        # Returns once the daemon's counter has taken the jump: the server's
        # next poll (once a second) runs the check. Its notice, the stored
        # "fail" and the device's end follow; each is waited for as long as
        # the test's own limit allows, not for a guess at a busy machine.
        board.advance_ticks(6000)
        notice = access_notice(user, 120)
    assert notice == (entry.index, PORT, 2, 0), notice
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and stored(board, f"tql_ppwr_{PORT}") != "fail":
        time.sleep(0.3)
    assert stored(board, f"tql_ppwr_{PORT}") == "fail", board.output()
    assert wait_for_device(board, PORT, present=False, timeout=60) is None
    offs = [c for c in line_changes(board)[before:] if c[1] == "off" and c[2] & LINE_BIT]
    assert offs, line_changes(board)
    text = monitor_text(board)
    assert re.search(rf"USB port: USB device \([^)]*\) at USB port {PORT} consumes too much power\. "
                     r"USB port has been switched off for protection\.", text), text[-2000:]

    # Minutes later the port is still off and the device gone; the other
    # group's device was never touched.
    board.advance_ticks(60000)
    time.sleep(4)
    ons = [c for c in line_changes(board)[before:] if c[1] == "on" and c[2] & LINE_BIT]
    assert ons == []
    assert wait_for_device(board, PORT, present=False, timeout=2) is None
    assert wait_for_device(board, 2, timeout=2) is not None
    assert stored(board, "tql_ppwr_2") in (None, "on")
