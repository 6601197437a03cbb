"""The board's start script (sim/zq-start, what scripts/run runs) in the
harness's namespaces, driven through the web pages as an administrator
would: "Restart now" brings the appliance back on the same address with
KickOff one higher, a cold restart with KickOff 0, a firmware update boots
the new image, a purge comes back in the product's factory state, and the
page the browser waited on answers again each time. A power-off ends the
script with status 0, and so do SIGTERM and SIGINT to the script itself."""

import os
import re
import signal

import pytest

from appliance import monitor_text, set_params, stored_params
from start_script import StartScript
from update_files import build_update
from waiting import wait_for
from web import curl, post_form, post_upload

ADDRESS = "192.168.77.2"
LINK_LOCAL_PEER = "169.254.77.1"
BASE = dict(ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on",
            sys_name="start-lab")
NO_SESSION = "SessKey=none"  # logins are off: every visitor is the administrator
RESTARTING = "The device is restarting."
BS_FAIL, BS_OK, BS_BACKUP = (bytes.fromhex(h) for h in ("a0ffff00", "a0fff000", "a0ff0000"))


@pytest.fixture
def script(make_appliance):
    app = make_appliance("p319")
    run = StartScript(app)
    yield run
    run.close()


def started(run, params=BASE):
    if params:
        set_params(run.app, **params)
    run.start()
    banner = run.wait_for_banner(1)
    assert banner["warm"] == "0", banner
    return banner


def status_of(run, url, timeout=20):
    out = curl(run.app, ["-sk", "--max-time", str(timeout), "-o", "/dev/null", "-w", "%{http_code}", url],
               timeout=timeout + 10)
    return out.stdout.decode() or "000"


def back_at(run, answer):
    """Follows the wait page |answer| as the browser does: the address its
    refresh names answers 200 again (bounded wait)."""
    body = answer.body.decode("utf-8", "replace")
    assert answer.status_line == "HTTP/1.1 200 OK" and RESTARTING in body, body[:400]
    url = re.search(r'<meta http-equiv="refresh" content="\d+; url=([^"]+)"', body, re.I).group(1)
    assert url.startswith(f"http://{ADDRESS}/"), url
    wait_for(lambda: status_of(run, url) == "200", timeout=180, interval=0.5,
             what=f"the wait page's address {url} to answer again")
    return url


def post(run, path, fields=()):
    return post_form(run.app, ADDRESS, path, NO_SESSION, fields)


def banner_line(banner):
    return f"pid:{banner['pid']} ####"


def stored_name(app):
    try:
        return stored_params(app).get("sys_name")
    except FileNotFoundError:
        return None


def eth0_has(run, address):
    return f"inet {address}/" in run.app.run_in_appliance(["ip", "-4", "addr", "show", "dev", "eth0"]).stdout


@pytest.mark.timeout(600)
def test_restart_and_cold_restart_come_back_on_the_same_address(script):
    first = started(script)
    life = int(first["life"])
    # "Restart now": a warm start, KickOff one higher each time.
    for warm in (1, 2):
        answer = post(script, "/maintenance/restart.cgi")
        banner = script.wait_for_banner(warm + 1)
        assert banner["warm"] == str(warm) and banner["ip"] == ADDRESS, banner
        assert int(banner["life"]) == life + warm and banner["crashed"] == "0", banner
        back_at(script, answer)
        assert eth0_has(script, ADDRESS)
    assert script.output().count("zq-start: zeqd ended with status 0: restart") == 2
    # A cold restart: a new boot of the primary image, KickOff 0.
    answer = post(script, "/maintenance/restart.cgi", ["cold=on"])
    banner = script.wait_for_banner(4)
    assert banner["warm"] == "0" and banner["ip"] == ADDRESS, banner
    back_at(script, answer)
    out = script.output()
    assert "zeqd ended with status 2: cold restart" in out
    assert out.count("boot: the loader starts the primary image") == 2  # power-on and this one
    assert [line for line in out.splitlines() if line.startswith("done ")] == ["done 0.", "done 0.", "done 2."]
    assert script.stop() == 0
    assert script.output().rstrip().endswith("after the script was asked to stop")
    script.check_sanitizers()


@pytest.mark.timeout(600)
def test_a_firmware_update_boots_the_new_image(script, tmp_path):
    started(script)
    image = build_update(os.urandom(100000))
    upload = tmp_path / "new.bin"
    upload.write_bytes(image)
    answer = post_upload(script.app, ADDRESS, "/maintenance/updatecheck.html", NO_SESSION, str(upload))
    assert "Update file is verified. Please wait..." in answer.body.decode()
    banner = script.wait_for_banner(2, timeout=240)
    assert banner["warm"] == "0" and banner["ip"] == ADDRESS, banner
    out = script.output()
    assert "boot: the loader starts the update image" in out, out
    with open(script.app.path("/dev/mtdblock1"), "rb") as f:
        assert f.read(4 + len(image))[4:] == image
    # The page answers again, and its first connection confirms the image
    # the loader started.
    wait_for(lambda: status_of(script, f"http://{ADDRESS}/start_en.html") == "200", timeout=180,
             interval=0.5, what="the start page after the update")
    script.wait_for(lambda out: "/dev/mtdblock1 BS_OK->BS_BACKUP" in out, 60, "the boot confirmation")
    with open(script.app.path("/dev/mtdblock0"), "rb") as f:
        assert f.read(4) == BS_OK
    assert script.stop() == 0
    script.check_sanitizers()


@pytest.mark.timeout(600)
def test_a_purge_comes_back_in_the_factory_state(script):
    app = script.app
    # The peer on the link-local net too, as scripts/run's peer is.
    app.run_in_peer(["ip", "addr", "add", f"{LINK_LOCAL_PEER}/16", "dev", app.peer_ifname], check=True)
    started(script)
    wait_for(lambda: os.path.exists(app.path("/etc/certs/cert_srv.pem")), timeout=120,
             what="the first start's own certificate")
    assert stored_name(app) == "start-lab"
    made = {}
    for fixed in ("/etc/certs/cert_srv.pem", "/var/crashes"):
        if os.path.exists(app.path(fixed)):
            made[fixed] = os.stat(app.path(fixed)).st_ino
    app.write_file("/var/left-by-the-user", "x\n")
    app.write_file("/tmp/left-by-the-user", "x\n")
    answer = post(script, "/maintenance/purge.cgi")
    assert RESTARTING in answer.body.decode()
    banner = script.wait_for_banner(2, timeout=240)
    out = script.output()
    assert "zeqd ended with status 9: purge" in out, out
    # The factory state: no settings of ours (the appliance picks its
    # link-local address again), a new certificate, no files left behind;
    # the product record, the board and the flash stay.
    assert banner["warm"] == "0", banner
    address = script.wait_for(
        lambda out: re.search(r"### ZeroConf IP:(169\.254\.\d+\.\d+) setup linklocal", out.split(banner_line(banner))[-1]),
        120, "the link-local address of the factory state").group(1)
    assert not os.path.exists(app.path("/var/left-by-the-user"))
    assert not os.path.exists(app.path("/tmp/left-by-the-user"))
    for path in ("/proc/product_params", "/sim/board.conf", "/dev/mtdblock0", "/dev/mtdblock1"):
        assert os.path.exists(app.path(path)), path
    wait_for(lambda: status_of(script, f"https://{address}/start_en.html") == "200", timeout=180,
             interval=0.5, what=f"the start page at the factory address {address}")
    assert stored_name(app) != "start-lab"
    for fixed, inode in made.items():
        assert not os.path.exists(app.path(fixed)) or os.stat(app.path(fixed)).st_ino != inode, fixed
    assert script.stop() == 0
    script.check_sanitizers()


@pytest.mark.timeout(300)
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_the_script_ends_with_status_0_when_asked_to_stop(script, sig):
    first = started(script)
    assert script.stop(sig) == 0
    out = script.output()
    assert re.search(r"^done 0\.$", out, re.M), out
    assert len(script.banners()) == 1
    # zeqd is gone with it (the script waited for it).
    with pytest.raises(ProcessLookupError):
        os.kill(int(first["pid"]), 0)
    script.check_sanitizers()


@pytest.mark.timeout(300)
def test_a_power_off_ends_the_script_with_status_0(make_appliance):
    # Product 294 powers itself off after 78000 ticks without its wired link.
    app = make_appliance("p294")
    run = StartScript(app)
    try:
        started(run, params=dict(monitoring="on", moniflags="7"))
        app.run_in_peer(["ip", "link", "set", app.peer_ifname, "down"], check=True)
        # The supervision loop must have seen the loss before the clock jumps.
        wait_for(lambda: "System status: network link is down." in monitor_text(app), timeout=60,
                 what="the link-down line of the monitor log")
        app.advance_ticks(78100)
        assert run.wait_ended(120, "the power-off after the link loss") == 0
        out = run.output()
        assert "zq-start: zeqd ended with status 3: power off" in out, out
        assert len(run.banners()) == 1
        run.check_sanitizers()
    finally:
        run.close()
