"""The SD card of product 287, end to end: card images made with dosfstools
(and filled with mtools), inserted and removed with sim/zq-sdcard while the
daemon runs, mounted by the daemon (through fusefat, in its own mount
namespace), labelled on the image's own bytes (checked with fatlabel and
fsck.fat), and the parameter file kept on the card with secrets masked."""

import hashlib
import os
import signal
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


def card_helpers(app):
    """The pids of the FUSE helpers that work on a card of this appliance
    (fusefat with a path below its root on the command line)."""
    own = app.root.encode() + b"/"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
            with open(f"/proc/{entry}/stat") as f:
                state = f.read().rpartition(")")[2].split()[0]
        except OSError:
            continue
        if (os.path.basename(args[0]) == b"fusefat" and state != "Z"
                and any(a.startswith(own) for a in args)):
            found.append(int(entry))
    return found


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


def start_serving_pages_with_a_card(app, tmp_path, address):
    """Starts |app| serving its pages on |address| by plain HTTP, inserts a
    fresh card image and waits until the card holds the settings."""
    app.install_romfs()
    set_params(app, ip_addr=address, ip_pfxlen="24", ip_router="0.0.0.0", ip_dhcp="off", ntp="off",
               sessKeys="off", http_allowed="on")
    image = make_image(tmp_path / "card.img", 16, 65536)
    app.start()
    app.wait_for_banner()
    sdcard(app, "insert", image)
    wait_until(lambda: card_mounted(app), "card not mounted", app)
    wait_until(lambda: card_file(app, "params.dat") is not None, "no settings on the card", app)


def test_a_web_save_writes_the_device_information_file_on_the_card(card_board, tmp_path):
    """Every save puts the device information file "<default name>.log"
    beside the card's copy of the settings (no more often than once a
    minute, and not in the first minute after the start: the board's tick
    counter is moved past it)."""
    from test_web_pages import ADDRESS, request
    app = card_board
    start_serving_pages_with_a_card(app, tmp_path, ADDRESS)
    app.advance_ticks(6100)
    wait_until(lambda: ":80 " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ", "no web server", app)
    answer = request(app, "/device/description.html", data=["action=set", "sys_name=saved-on-the-web"])
    assert answer.status_line == "HTTP/1.1 200 OK", answer.status_line
    # The file describes the appliance as the save left it.
    wait_until(lambda: "saved-on-the-web" in (card_file(app, "zeqhub8-30112.log") or ""),
               "no device information file with the saved name on the card", app, 30)
    info = card_file(app, "zeqhub8-30112.log")
    assert "  Name  : zeqhub8-30112 " in info, info
    assert f"  IPv4  : {ADDRESS} " in info, info
    assert " sys_name = saved-on-the-web\n" in card_file(app, "params.dat")
    sdcard(app, "remove")
    wait_until(lambda: not card_mounted(app), "card still mounted after removal", app)
    assert app.stop() == 0


def test_card_insert_and_removal_each_bring_their_v1_trap(card_board, tmp_path):
    """With a v1 trap target and `trap_sdcard` on (its default), the card's
    insert and its removal each reach snmptrapd as an enterprise-specific
    trap 51 whose event code is the one of the card's event (12 for
    0x400000 plugged in, 13 for 0x800000 plugged out), after the restart
    trap."""
    from snmp import TrapReceiver, trap_objects
    from appliance import PEER_ADDRESS
    app = card_board
    set_params(app, ip_addr="192.168.77.2", ip_pfxlen="24", ip_router="0.0.0.0", ip_dhcp="off", ntp="off",
               ipv6="off", trapto_1=PEER_ADDRESS, trapversion_1="v1", trapcommu_1="public")
    receiver = TrapReceiver(app)
    try:
        image = make_image(tmp_path / "card.img", 16, 65536)
        app.start()
        app.wait_for_banner()
        wait_until(lambda: len(receiver.traps()) >= 1, "no restart trap: " + receiver.text(), app, 40)

        def card_traps():
            """The event traps of the card (codes 12 to 16); a link event
            may come too."""
            return [t for t in receiver.traps() if "Enterprise Specific Trap (51)" in t
                    and trap_objects(t).get(".1.3.6.1.4.1.32473.2.51.1") in
                    [f"INTEGER: {code}" for code in range(12, 17)]]
        sdcard(app, "insert", image)
        wait_until(lambda: card_mounted(app), "card not mounted", app)
        wait_until(lambda: len(card_traps()) >= 1, "no trap for the inserted card: " + receiver.text(), app, 30)
        sdcard(app, "remove")
        wait_until(lambda: not card_mounted(app), "card still mounted after removal", app)
        wait_until(lambda: len(card_traps()) >= 2, "no trap for the removed card: " + receiver.text(), app, 30)
        inserted, removed = card_traps()[:2]
        for trap, code, text in ((inserted, 12, "SDCard is plugged in"),
                                 (removed, 13, "SDCard is plugged out")):
            assert "SNMP v1, community public" in trap, trap
            found = trap_objects(trap)
            assert found[".1.3.6.1.4.1.32473.2.51.1"] == f"INTEGER: {code}", trap
            assert text in found[".1.3.6.1.4.1.32473.2.51.3"], trap
        assert app.stop() == 0
        assert len(card_traps()) == 2, receiver.text()  # one trap each, nothing more
    finally:
        receiver.close()


@pytest.mark.timeout(240)
def test_a_card_whose_helper_died_is_mounted_again_by_the_next_save(card_board, tmp_path):
    """The card's mount dies under the daemon (its FUSE helper killed while
    the card is in use): the save that follows finds the card's copy
    failing (ENOTCONN), and the rescan that every save asks for mounts the
    card again, which then holds the saved settings. Before, the dead mount
    stayed and every later save to the card failed."""
    from test_web_pages import ADDRESS, request
    app = card_board
    start_serving_pages_with_a_card(app, tmp_path, ADDRESS)
    wait_until(lambda: len(card_helpers(app)) == 1, f"not one card helper: {card_helpers(app)}", app, 20)
    killed = card_helpers(app)[0]
    os.kill(killed, signal.SIGKILL)
    wait_until(lambda: card_file(app, "params.dat") is None, "the card still answers without its helper",
               app, 20)
    wait_until(lambda: ":80 " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ", "no web server", app)
    answer = request(app, "/device/description.html", data=["action=set", "sys_name=after-the-helper"])
    assert answer.status_line == "HTTP/1.1 200 OK", answer.status_line
    wait_until(lambda: " sys_name = after-the-helper\n" in (card_file(app, "params.dat") or ""),
               "the card was not mounted again with the saved settings after its helper died", app, 60)
    helpers = card_helpers(app)
    assert len(helpers) == 1 and killed not in helpers, helpers
    assert card_mounted(app)
    sdcard(app, "remove")
    wait_until(lambda: not card_mounted(app), "card still mounted after removal", app)
    assert app.stop() == 0


@pytest.mark.timeout(420)
def test_removal_while_the_card_is_written_leaves_no_helper_behind(card_board, tmp_path):
    """The card goes while files on it are being written (here by a
    writer in the daemon's mount namespace, bounded in time and counted
    among the appliance's processes): the mount goes, its FUSE helper ends,
    and the card mounts again with its own files, three times over. (An
    unmount that aborts the helper's writes half done can leave it hung or
    spinning on a damaged image, as a long soak once showed.)"""
    app = card_board
    image = make_image(tmp_path / "card.img", 16, 65536)
    app.start()
    app.wait_for_banner()
    slot = app.path("/var/slot1")
    # One writer, as the daemon's saves are (one at a time), for at most
    # two minutes.
    script = ('end=$(($(date +%s) + 120)); while [ "$(date +%s)" -lt "$end" ]; do '
              'head -c 49152 /dev/urandom | base64 > "$1/w.tmp" && mv "$1/w.tmp" "$1/w.dat"; done')
    for round in range(3):
        sdcard(app, "insert", image)
        wait_until(lambda: card_file(app, "params.dat") is not None,
                   f"round {round}: the card's own settings file is not seen", app)
        writer = subprocess.Popen(["nsenter", "-t", str(app.pid), "-m", "-n", "sh", "-c", script, "writer", slot],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: card_file(app, "w.dat") is not None, f"round {round}: the writer wrote nothing",
                       app)
            sdcard(app, "remove")
            wait_until(lambda: not card_mounted(app), f"round {round}: card still mounted after removal", app)
            wait_until(lambda: card_helpers(app) == [],
                       f"round {round}: the card's FUSE helper {card_helpers(app)} outlived its mount", app, 30)
        finally:
            writer.kill()
            writer.wait()
    assert app.stop() == 0


@pytest.mark.timeout(120)
def test_a_killed_daemon_leaves_no_card_helper(card_board, tmp_path):
    """The helper ends with the daemon however the daemon ends, so that a
    killed run leaves neither it nor its mount (whose namespace it alone
    would keep alive)."""
    app = card_board
    image = make_image(tmp_path / "card.img", 16, 65536)
    app.start()
    app.wait_for_banner()
    sdcard(app, "insert", image)
    # The settings copy comes after the last of the insert's mounts.
    wait_until(lambda: card_file(app, "params.dat") is not None, "no settings on the card", app)
    assert len(card_helpers(app)) == 1, card_helpers(app)
    app.proc.kill()
    app.proc.wait()
    wait_until(lambda: card_helpers(app) == [],
               f"the card's FUSE helper {card_helpers(app)} outlived the killed daemon", app, 30)
