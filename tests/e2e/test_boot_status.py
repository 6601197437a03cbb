"""The boot-status words the running system shares with the boot loader:
the first accepted connection, web or USB, confirms that the image came
up, and sim/zq-boot plays the loader that reads them."""

import os
import subprocess
import time

import pytest

from appliance import SOURCE_DIR, set_params
from peer import Peer
from update_files import build_update

ZQ_BOOT = os.path.join(SOURCE_DIR, "sim", "zq-boot")
ADDRESS = "192.168.77.2"
BS_UPDATE = bytes.fromhex("a0fffff0")
BS_FAIL = bytes.fromhex("a0ffff00")
BS_OK = bytes.fromhex("a0fff000")
BS_BACKUP = bytes.fromhex("a0ff0000")


def flash(app, n):
    with open(app.path(f"/dev/mtdblock{n}"), "rb") as f:
        return f.read()


def set_flash(app, n, data):
    with open(app.path(f"/dev/mtdblock{n}"), "wb") as f:
        f.write(data)


def zq_boot(app, *args):
    return subprocess.run([ZQ_BOOT, "--root", app.root, *args], check=True, capture_output=True,
                          text=True).stdout.strip()


def start_reachable(app):
    """Starts zeqd at ADDRESS and waits until the web and USB servers listen."""
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on")
    app.start()
    app.wait_for_banner()
    deadline = time.monotonic() + 30
    while True:
        out = app.run_in_appliance(["ss", "-Hltn"]).stdout + " "
        if ":80 " in out and ":9200 " in out:
            return
        assert time.monotonic() < deadline, out
        time.sleep(0.1)


def connect_once(app, port):
    peer = Peer(app)
    try:
        peer.connect(ADDRESS, port).close()
    finally:
        peer.close()


def test_a_fresh_root_boots_its_primary_image(make_appliance):
    app = make_appliance()
    assert flash(app, 0)[:4] == BS_OK
    assert flash(app, 1)[:4] == BS_BACKUP
    assert zq_boot(app) == "primary"


@pytest.mark.parametrize("port", [80, 9200])
def test_the_first_connection_after_an_update_confirms_it(make_appliance, port):
    app = make_appliance()
    image = build_update(os.urandom(3000))
    set_flash(app, 1, BS_UPDATE + image)
    assert zq_boot(app) == "update"
    assert zq_boot(app, "--install") == "update"
    assert (flash(app, 0)[:4], flash(app, 1)[:4]) == (BS_FAIL, BS_OK)
    start_reachable(app)
    assert "SYSTEM_BOOT_OK" not in app.output()  # not before a connection
    connect_once(app, port)
    app.wait_for_output(r"^/dev/mtdblock1 BS_OK->BS_BACKUP$")
    out = app.output()
    assert "SYSTEM_BOOT_OK" in out
    assert "/dev/mtdblock0 BS_FAIL->BS_OK" in out
    assert flash(app, 0)[:4] == BS_OK
    assert flash(app, 1) == BS_BACKUP + image
    # A second connection, on either server, changes nothing.
    connect_once(app, 80)
    connect_once(app, 9200)
    assert app.stop() == 0
    out = app.output()
    assert out.count("SYSTEM_BOOT_OK") == 1
    assert out.count("BS_FAIL->BS_OK") == 1
    assert zq_boot(app) == "primary"


def test_a_primary_still_marked_for_update_is_reported(make_appliance):
    app = make_appliance()
    set_flash(app, 0, BS_UPDATE)
    start_reachable(app)
    connect_once(app, 80)
    app.wait_for_output(r"^ERROR: BOOT STATUS OF /dev/mtdblock0 = a0fffff0 not as EXPECTED$")
    assert flash(app, 0) == BS_UPDATE
    assert flash(app, 1)[:4] == BS_BACKUP  # the backup stays as it was
    assert app.stop() == 0


@pytest.mark.parametrize("primary, initramfs, image", [
    (BS_OK, BS_UPDATE + build_update(b"abc"), "update"),
    # An image cut short or changed on its way is never started.
    (BS_OK, BS_UPDATE + build_update(b"abcdef")[:-1], "primary"),
    (BS_OK, BS_UPDATE + build_update(b"abc", checksum=0xca6598d1), "primary"),
    (BS_BACKUP, BS_UPDATE + build_update(b"abc", magic=b"VZDX"), "primary"),
    # The erase word in front of a whole image: the write stopped before its end.
    (BS_FAIL, b"\xff\xff\xff\xff" + build_update(b"abc"), "primary"),
    (b"\xff\xff\xff\xff", b"\xff\xff\xff\xff", "none"),
    (BS_UPDATE, BS_BACKUP, "none"),
])
def test_the_loader_starts_a_whole_update_or_the_primary(make_appliance, primary, initramfs, image):
    app = make_appliance()
    set_flash(app, 0, primary)
    set_flash(app, 1, initramfs)
    assert zq_boot(app) == image
