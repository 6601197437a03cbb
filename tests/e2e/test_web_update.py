"""The firmware update through its pages: a good file is written to the
initramfs partition in the power-safe order and the daemon ends with status
2 for the loader (sim/zq-boot) to start it; refused files, a second upload
sent together with the first and a failing flash write leave the board
bootable as it was; and a power loss (SIGKILL while the simulated flash
pauses) at any point of the write leaves the old image or the whole new one,
with the next start coming up and taking the same upload again."""

import os
import re
import signal
import subprocess
import time

import pytest

from appliance import SOURCE_DIR, display_codes, set_params
from update_files import build_update, entry
from web import curl, login_session, post_upload
from waiting import wait_for

ADDRESS = "192.168.77.2"
ADMIN_PWD = "admin-pw1"
BASE = dict(ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on",
            sessKeys="on", admin_pwd=ADMIN_PWD)
ZQ_BOOT = os.path.join(SOURCE_DIR, "sim", "zq-boot")
BS_UPDATE = bytes.fromhex("a0fffff0")
WRITTEN = "VZPS_TYPE_INITRAMFS write BootStatus /dev/mtdblock1 = BS_UPDATE"
VERIFIED = "Update file is verified. Please wait..."
UNRECOGNIZABLE = "Unrecognizable update file: the file is wrong or corrupted."
IDLE = "Idle (ready for update)|1|0|"
# 200000 payload bytes and the header go to the flash in 13 pieces of
# 16384 bytes: write 1 is the erase word, 2..14 the image, 15 BS_UPDATE.
PAYLOAD_SIZE = 200000
IMAGE_WRITES = 13


def start(app, params=True):
    if params:
        set_params(app, **BASE)
    app.start()
    app.wait_for_banner()
    wait_for(lambda: ":80 " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ", timeout=60, what="port 80")


def flash(app, n):
    with open(app.path(f"/dev/mtdblock{n}"), "rb") as f:
        return f.read()


def zq_boot(app, *args):
    return subprocess.run([ZQ_BOOT, "--root", app.root, *args], check=True, capture_output=True,
                          text=True).stdout.strip()


_cookies = {}


def admin(app):
    """The administrator's session of the daemon's current run."""
    if _cookies.get(app.root, (None,))[0] != app.pid:
        _cookies[app.root] = (app.pid, login_session(app, ADDRESS, "Admin", ADMIN_PWD))
    return _cookies[app.root][1]


def state_line(app):
    out = curl(app, ["-s", "--max-time", "10", "-H", f"Cookie: {admin(app)}",
                     f"http://{ADDRESS}/maintenance/updatestate.html"])
    return out.stdout.decode("utf-8", "replace").strip()


def upload(app, tmp_path, image, name):
    path = tmp_path / name
    path.write_bytes(image)
    return post_upload(app, ADDRESS, "/maintenance/updatecheck.html", admin(app), str(path)).body.decode()


def image_for(app, payload=None, **fields):
    return build_update(os.urandom(PAYLOAD_SIZE) if payload is None else payload, **fields)


def expect_written(app, image, primary):
    """The daemon ends with 2 a few seconds after the BS_UPDATE line, and the
    loader finds the whole image."""
    app.wait_for_output(re.escape(WRITTEN), timeout=120)
    written = time.monotonic()
    app.proc.wait(60)
    assert time.monotonic() - written >= 2.0  # the page had time to say so
    assert app.stop() == 2
    assert flash(app, 1)[:4 + len(image)] == BS_UPDATE + image
    assert flash(app, 0) == primary
    assert zq_boot(app) == "update"


@pytest.fixture
def app(make_appliance):
    return make_appliance()


def test_a_good_file_is_written_and_the_daemon_restarts_into_it(app, tmp_path):
    start(app)
    primary = flash(app, 0)
    assert state_line(app) == IDLE
    image = image_for(app)
    answer = upload(app, tmp_path, image, "good.bin")
    assert VERIFIED in answer
    assert '<progress id="updbar"' in answer
    expect_written(app, image, primary)
    assert "VZPS_TYPE_INITRAMFS written to :/dev/mtdblock1 size:%d" % len(image) in app.output()


def test_refused_files_leave_both_partitions_as_they_were(app, tmp_path):
    start(app)
    before = (flash(app, 0), flash(app, 1))
    payload = os.urandom(3000)
    good = build_update(payload)
    flipped = bytearray(good)
    flipped[200] ^= 0x01
    cases = [
        # Checked by the task: the status line names the file and the code.
        ("bad.bin", bytes(flipped), None, "Update bad.bin:Error:7 Done:0|1|0|"),
        ("other.bin", build_update(payload, entries=(entry(295, 2, 1),)), None,
         "Update other.bin:Error:255 Done:0|1|0|"),
        ("rev.bin", build_update(payload, entries=(entry(319, 2, 0),)), None,
         "Update rev.bin:Error:255 Done:0|1|0|"),
        ("fw.bin", build_update(payload, image_type=b"fw"), None, "Update fw.bin:Error:255 Done:0|1|0|"),
        # Refused by the page before any task.
        ("long.bin", build_update(payload, payload_size=len(payload) + 1), UNRECOGNIZABLE, IDLE),
        ("magic.bin", build_update(payload, magic=b"VZDX"), UNRECOGNIZABLE, IDLE),
        ("wrap.bin", build_update(payload, payload_size=0xffffffc0), UNRECOGNIZABLE, IDLE),
        ("short.bin", good[:100], UNRECOGNIZABLE, IDLE),
    ]
    for name, image, page, line in cases:
        answer = upload(app, tmp_path, image, name)
        assert (page or VERIFIED) in answer, name
        wait_for(lambda: state_line(app) == line, 30, f"{name}: {line} (last {state_line(app)})")
        assert (flash(app, 0), flash(app, 1)) == before, name
        if ":Error:255 " in line:
            # The version line: the running version, the arrow, the reason.
            page = curl(app, ["-s", "-H", f"Cookie: {admin(app)}",
                              f"http://{ADDRESS}/maintenance/update.html"]).stdout.decode()
            assert re.search(r'<td id="updversion">Version: 20\.1\.30 +&#10143; incompatible', page), page
        if page == UNRECOGNIZABLE:
            # Back on the update page after the wait page: the refusal of
            # this file stays there (until the next upload, the next case).
            shown = curl(app, ["-s", "-H", f"Cookie: {admin(app)}",
                               f"http://{ADDRESS}/maintenance/update.html"]).stdout.decode()
            assert f'<td id="updstate">Update {name}: {UNRECOGNIZABLE}</td>' in shown, shown
    assert zq_boot(app) == "primary"
    assert app.running()
    assert app.stop() == 0


def test_two_uploads_sent_together_write_one_file(app, tmp_path):
    start(app)
    primary = flash(app, 0)
    cookie = admin(app)
    images = [image_for(app), image_for(app)]
    runs = []
    for i, image in enumerate(images):
        path = tmp_path / f"u{i}.bin"
        path.write_bytes(image)
        runs.append(subprocess.Popen(
            ["ip", "netns", "exec", app.peer_ns, "curl", "-s", "--max-time", "60", "-H", f"Cookie: {cookie}",
             "-H", "Expect:", "-F", f"file=@{path}", f"http://{ADDRESS}/maintenance/updatecheck.html"],
            stdout=subprocess.PIPE))
    answers = [run.communicate(timeout=90)[0].decode() for run in runs]
    taken = [i for i, answer in enumerate(answers) if VERIFIED in answer]
    refused = [i for i, answer in enumerate(answers) if UNRECOGNIZABLE in answer]
    assert len(taken) == 1 and len(refused) == 1, answers
    expect_written(app, images[taken[0]], primary)


@pytest.mark.parametrize("product", ["p319", "p295"])
def test_a_failing_flash_write_is_an_error_and_the_next_upload_works(make_appliance, tmp_path, product):
    app = make_appliance(product)
    if product == "p295":
        # The board's bonded pair has its link: display products wait for it.
        app.write_file("/sys/devices/virtual/net/eth0/bonding/active_slave", "s_eth1\n")
        app.write_file("/sys/class/net/s_eth0/carrier", "1\n")
    start(app)
    primary = flash(app, 0)
    entries = (entry(319, 2, 1), entry(295, 2, 0))
    app.write_file("/sim/flash.conf", "fail_write.mtdblock1 = 10\n")
    image = image_for(app, entries=entries)
    assert VERIFIED in upload(app, tmp_path, image, "fw.bin")
    line = wait_for(lambda: (lambda l: l if ":Error:102 " in l else None)(state_line(app)), 60, "Error:102")
    done = int(re.match(r"^Update fw\.bin:Error:102 Done:(\d+)\|1\|(\d+)\|$", line).group(1))
    assert 0 < done < 100, line
    assert zq_boot(app) == "primary"
    assert flash(app, 0) == primary
    if product == "p295":
        # The characters only: the points show the supplies at that instant.
        assert "DL" in [text for text, _ in display_codes(app)], display_codes(app)
        wait_for(lambda: display_codes(app)[-1][0] != "DL", 30,
                 f"DL withdrawn: {display_codes(app)[-12:]}")
    time.sleep(6)  # longer than the restart's delay: nothing restarts
    assert app.running()
    os.remove(app.path("/sim/flash.conf"))
    image = image_for(app, entries=entries)
    assert VERIFIED in upload(app, tmp_path, image, "again.bin")
    expect_written(app, image, primary)


# Power loss at each step of the write: the flash pauses at write |pause|
# (sim/flash.conf) and the daemon is killed there, or (None) killed right
# after the BS_UPDATE line. Before the word the loader starts the untouched
# primary; after it, the whole new image.
@pytest.mark.parametrize("pause, progress, loader", [
    (1, 0, "primary"),                   # before the erase word
    (2, 0, "primary"),                   # before the first image piece
    (2 + IMAGE_WRITES // 2, None, "primary"),  # mid-image
    (2 + IMAGE_WRITES, 98, "primary"),   # before the BS_UPDATE word: 100 shows as 98
    (None, None, "update"),              # after the BS_UPDATE line
])
def test_power_loss_during_the_write_leaves_the_board_bootable(app, tmp_path, pause, progress, loader):
    start(app)
    primary = flash(app, 0)
    image = image_for(app)
    if pause is not None:
        app.write_file("/sim/flash.conf", f"pause_write.mtdblock1 = {pause}\n")
    assert VERIFIED in upload(app, tmp_path, image, "fw.bin")
    if pause is not None:
        wait_for(lambda: os.path.exists(app.path("/sim/flash.paused")), 60, "the paused write")
        line = state_line(app)
        match = re.match(r"^Update in progress: (\d+)&#37; done\. Please wait\.\.\.\|1\|(\d+)\|$", line)
        assert match and match.group(1) == match.group(2), line
        if progress is None:
            assert 0 < int(match.group(1)) < 98, line
        else:
            assert int(match.group(1)) == progress, line
        # The update page follows the write while it runs.
        page = curl(app, ["-s", "-H", f"Cookie: {admin(app)}",
                          f"http://{ADDRESS}/maintenance/update.html"]).stdout.decode()
        if progress != 0:
            assert f'<progress id="updbar" max="100" value="{match.group(1)}">' in page, page
    else:
        app.wait_for_output(re.escape(WRITTEN), timeout=120)
    assert app.stop(signal.SIGKILL) == -signal.SIGKILL
    assert zq_boot(app) == loader
    assert flash(app, 0) == primary
    for name in ("/sim/flash.conf", "/sim/flash.paused"):
        if os.path.exists(app.path(name)):
            os.remove(app.path(name))
    if loader == "update":
        assert zq_boot(app, "--install") == "update"
    # The next start comes up as after a crash, the update idle.
    start(app, params=False)
    assert state_line(app) == IDLE
    app.wait_for_output(r"^SYSTEM_BOOT_OK$")
    assert "ERROR: BOOT STATUS" not in app.output()
    if loader == "primary":
        image = image_for(app)
        assert VERIFIED in upload(app, tmp_path, image, "again.bin")
        expect_written(app, image, primary)
    else:
        assert app.stop() == 0


def test_the_browser_follows_a_paused_write_through_the_page_script(app, tmp_path):
    """The administrator's browser sends the file through the update page's
    own form; the progress page's script then shows the percentage of the
    paused write (as text, the sign decoded) and its bar."""
    from browser import run_steps, screenshots

    artefacts = os.path.join(os.getcwd(), "artefacts")
    start(app)
    app.write_file("/sim/flash.conf", f"pause_write.mtdblock1 = {2 + IMAGE_WRITES // 2}\n")
    path = tmp_path / "browser.bin"
    path.write_bytes(image_for(app))
    base = f"http://{ADDRESS}"
    message, bar, noscript, name = run_steps(app, [
        {"open": f"{base}/index.html"},
        {"type": ["#name", "Admin"]},
        {"type": ["#pwd", ADMIN_PWD]},
        {"click": "#submit"},
        {"wait_url": "start_"},
        {"open": f"{base}/maintenance/update_en.html"},
        *screenshots(os.path.join(artefacts, "web-update.png")),
        {"type": ["#updfile", str(path)]},
        {"click": "#update"},
        # The first poll may still see 0 %: wait until the paused write shows.
        {"wait_script": "var m = document.getElementById('message');"
                        " var r = m && /(\\d+)% done/.exec(m.textContent);"
                        " return r !== null && parseInt(r[1], 10) > 0;"},
        {"text": "#message"},
        {"script": "return document.getElementById('updbar').value;"},
        {"script": "return document.querySelector('meta[http-equiv=refresh]') === null;"},
        {"text": "#FlasherInfo"},
        *screenshots(os.path.join(artefacts, "web-update-paused.png")),
    ])
    assert name == "browser.bin"
    assert os.path.exists(app.path("/sim/flash.paused"))
    match = re.match(r"^Update in progress: (\d+)% done\. Please wait\.\.\.$", message)
    assert match and 0 < int(match.group(1)) < 98, message
    assert bar == int(match.group(1))
    assert noscript  # with script the page asks, it does not reload
    assert app.stop(signal.SIGKILL) == -signal.SIGKILL
    assert zq_boot(app) == "primary"
