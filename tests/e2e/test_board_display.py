"""The 20-port board's buttons and status display, watched from outside: the
codes the daemon sends to the display (the simulated board's "sim/gpio.log"),
presses written into the button FIFOs, and a board without buttons whose
ports still come on."""

import os
import re
import subprocess
import time

import pytest

from appliance import SOURCE_DIR, Appliance, set_params
from appliance import display_codes as appliance_display_codes

PRODUCT = "p295"


def display_codes(app):
    """The display's codes with their decimal points: here the points (the
    supplies present) are what is tested."""
    return appliance_display_codes(app, points=True)


def wait_until(condition, what, app, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}; display: {display_codes(app)}; zeqd output:\n{app.output()}")
        time.sleep(0.1)


def is_subsequence(wanted, seen):
    it = iter(seen)
    return all(any(code == w for code in it) for w in wanted)


@pytest.fixture
def board():
    with Appliance(PRODUCT) as app:
        # The link is up on the board's bonded pair (active slave 1 with
        # carrier): display products wait for it at start.
        app.write_file("/sys/devices/virtual/net/eth0/bonding/active_slave", "s_eth1\n")
        app.write_file("/sys/class/net/s_eth0/carrier", "1\n")
        yield app


def test_display_rotation_lock_and_the_buttons(board):
    app = board
    set_params(app, sys_name="kept-until-reset")
    app.set_inputs(0x4)  # both supplies present, fan turning
    app.start()
    app.wait_for_banner()
    # The idle code with both supplies' points.
    wait_until(lambda: ("D.S.", False) in display_codes(app), "no idle code", app)
    wait_until(lambda: os.path.exists(app.path("/dev/button0")), "button 0 not open", app)

    # Supply 2 goes: "E1" is queued blinking, with the point of supply 1, and
    # the main loop rotates between it and the idle code.
    app.set_inputs(0x6)
    rotation = [("E.1", True), ("D.S", False), ("E.1", True), ("D.S", False)]
    wait_until(lambda: is_subsequence(rotation, display_codes(app)), "no rotation", app)
    # The supply comes back: the code leaves the queue, the idle code stays.
    app.set_inputs(0x4)
    wait_until(lambda: display_codes(app)[-1] == ("D.S.", False), "E1 not withdrawn", app)
    shown = len(display_codes(app))
    time.sleep(2.5)  # more than one rotation step
    assert all(code == ("D.S.", False) for code in display_codes(app)[shown:])

    # A short press only counts: the daemon runs on.
    app.press_button(0)
    time.sleep(1.0)
    assert app.running()
    assert not any(code[0] == "RS" for code in display_codes(app))

    # A long press: the factory reset, every port LED blinking, the locked
    # blinking "RS", and the cold restart's exit status 2.
    app.press_button(1, long=True)
    app.proc.wait(60)
    assert app.proc.returncode == 2, app.output()
    app.check_sanitizers()
    assert not os.path.exists(app.path("/etc/params.dat"))
    codes = display_codes(app)
    assert ("R.S.", True) in codes
    # Once locked, nothing else reached the display.
    assert all(code == ("R.S.", True) for code in codes[codes.index(("R.S.", True)):])


def test_ports_come_on_without_buttons(board):
    app = board
    conf = app.read_file("/sim/board.conf")
    app.write_file("/sim/board.conf", re.sub(r"(?m)^button_mask=.*$", "button_mask=0x0", conf))
    app.set_inputs(0x4)
    app.start()
    app.wait_for_banner()
    wait_until(lambda: app.gpio_lines() & 0xfffff == 0xfffff, "ports not on", app)
    assert app.gpio_state().get("buttons", "") in ("", "0x00000000 0x00000000 0x00001388 0x000013ba 0x00000000")
    assert not os.path.exists(app.path("/dev/button0"))
    assert app.stop() == 0


def test_card_removal_shows_e4(board, tmp_path):
    app = board
    app.set_inputs(0x4)
    image = str(tmp_path / "card.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "16", image, "65536"], check=True, stdout=subprocess.DEVNULL)
    sdcard = [os.path.join(SOURCE_DIR, "sim", "zq-sdcard"), "--root", app.root]
    app.start()
    app.wait_for_banner()

    def mounted():
        return subprocess.run(["nsenter", "-t", str(app.pid), "-m", "mountpoint", "-q",
                               app.path("/var/slot1")]).returncode == 0

    subprocess.run(sdcard + ["insert", image], check=True)
    wait_until(mounted, "card not mounted", app)
    assert not any(code[0].startswith("E.4") for code in display_codes(app))
    subprocess.run(sdcard + ["remove"], check=True)
    wait_until(lambda: ("E.4.", True) in display_codes(app), "no E4 after the card went", app)
    assert not mounted()
    assert app.stop() == 0
