"""The SD card of product 287, end to end: card images made with dosfstools
(and filled with mtools), inserted and removed with sim/zq-sdcard while the
daemon runs, mounted by the daemon (through fusefat, in its own mount
namespace), labelled on the image's own bytes (checked with fatlabel and
fsck.fat), and the parameter file kept on the card with secrets masked."""

import hashlib
import os
import subprocess
import time

import pytest

from appliance import Appliance, SOURCE_DIR, set_params

PRODUCT = "p287"
LABEL = "zeqhub8-301"  # "zeqhub8-30112_SD" cut to 11 characters
ZQ_SDCARD = os.path.join(SOURCE_DIR, "sim", "zq-sdcard")


def make_image(path, bits, kib):
    subprocess.run(["mkfs.fat", "-C", "-F", str(bits), str(path), str(kib)], check=True,
                   stdout=subprocess.DEVNULL)
    return str(path)


def sdcard(app, *args):
    subprocess.run([ZQ_SDCARD, "--root", app.root, *args], check=True)


def card_file(app, name):
    """A file on the card as the daemon sees it (in its mount namespace); None
    while it is not there."""
    r = subprocess.run(["nsenter", "-t", str(app.pid), "-m", "cat", app.path(f"/var/slot1/{name}")],
                       capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else None


def card_mounted(app):
    r = subprocess.run(["nsenter", "-t", str(app.pid), "-m", "mountpoint", "-q", app.path("/var/slot1")])
    return r.returncode == 0


def wait_until(condition, what, app, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}; zeqd output:\n{app.output()}")
        time.sleep(0.2)


def fatlabel(image):
    return subprocess.run(["fatlabel", image], capture_output=True, text=True).stdout.strip()


def fsck_clean(image):
    return subprocess.run(["fsck.fat", "-n", image], capture_output=True).returncode == 0


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


@pytest.fixture
def card_board():
    with Appliance(PRODUCT) as app:
        yield app


@pytest.mark.parametrize("bits,kib", [(12, 1440), (16, 65536), (32, 300000)])
def test_inserted_card_is_mounted_labelled_and_holds_the_masked_settings(card_board, tmp_path, bits, kib):
    app = card_board
    set_params(app, sys_name="lab-one", admin_pwd="adminpass1")
    image = make_image(tmp_path / "card.img", bits, kib)
    app.start()
    app.wait_for_banner()
    sdcard(app, "insert", image)
    wait_until(lambda: card_mounted(app), "card not mounted", app)
    wait_until(lambda: (card_file(app, "params.dat") or "").find("lab-one") >= 0, "no settings on the card", app)
    copy = card_file(app, "params.dat")
    assert " sys_name = lab-one\n" in copy
    assert "adminpass1" not in copy  # the card is removable: secrets masked
    assert subprocess.run(["nsenter", "-t", str(app.pid), "-m", "test", "-d",
                           app.path("/var/slot1/802.1x")]).returncode == 0
    # The card goes: the daemon lets go of it.
    sdcard(app, "remove")
    wait_until(lambda: not card_mounted(app), "card still mounted after removal", app)
    assert app.stop() == 0
    assert fatlabel(image) == LABEL
    assert fsck_clean(image)


def test_cold_start_takes_the_cards_settings_and_keeps_them(card_board, tmp_path):
    app = card_board
    set_params(app, sys_name="on-the-box")
    image = make_image(tmp_path / "card.img", 16, 65536)
    settings = tmp_path / "params.dat"
    # A value the class refuses (too long for the port) leaves the old one.
    settings.write_text(" sys_name = from-card\n tql_port = 99999999\n")
    subprocess.run(["mcopy", "-i", image, str(settings), "::params.dat"], check=True)
    sdcard(app, "insert", image)
    app.start(kickoff=0)
    app.wait_for_banner()
    wait_until(lambda: " sys_name = from-card\n" in app.read_file("/etc/params.dat"),
               "card settings not taken over", app)
    assert "tql_port = 9200\n" in app.read_file("/etc/params.dat")
    assert app.stop() == 0
    # The next (warm) start keeps them, card or not.
    sdcard(app, "remove")
    app.start(kickoff=1)
    app.wait_for_banner()
    assert " sys_name = from-card\n" in app.read_file("/etc/params.dat")
    assert app.stop() == 0


def test_write_protected_card_is_mounted_read_only_and_never_written(card_board, tmp_path):
    app = card_board
    image = make_image(tmp_path / "card.img", 16, 65536)
    before = digest(image)
    sdcard(app, "insert", image, "--ro")
    app.start(kickoff=0)
    app.wait_for_banner()
    wait_until(lambda: card_mounted(app), "card not mounted", app)
    r = subprocess.run(["nsenter", "-t", str(app.pid), "-m", "touch", app.path("/var/slot1/x")],
                       capture_output=True)
    assert r.returncode != 0
    assert app.stop() == 0
    assert digest(image) == before
    assert fatlabel(image) == ""
