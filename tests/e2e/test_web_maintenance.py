"""The maintenance pages over the network: restart and purge end the daemon
with their exit statuses after the wait page went out, the factory reset
removes the parameter file for good (a save before the exit does not bring
it back) and the next start runs on the defaults, and an uploaded
parameter file is loaded through the writers' road with the secrets kept."""

import os
import re
import subprocess
import time

import pytest

from appliance import set_params
from web import curl, login_session, post_form, post_upload
from waiting import wait_for

ADDRESS = "192.168.77.2"
ADMIN_PWD = "admin-pw1"
SECRETS = dict(admin_pwd=ADMIN_PWD, usbMg_pwd="usbmg-pw1", any_pwd="user-pw01")
BASE = dict(ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on",
            sessKeys="on", sessKeyTimeout="10", sys_name="maint-lab", **SECRETS)
RESTARTING = "The device is restarting."


def start(app, params=True):
    if params:
        set_params(app, **BASE)
    app.start()
    app.wait_for_banner()
    wait_for(lambda: ":80 " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ", what="port 80")


def session(app):
    return login_session(app, ADDRESS, "Admin", ADMIN_PWD)


def wait_for_exit(app, timeout=60):
    """The exit status once the daemon ended by itself."""
    app.proc.wait(timeout)
    return app.stop()


def stored(app):
    return app.read_file("/etc/params.dat")


def stored_value(text, name):
    match = re.search(rf"^\s*{name} = (.*)$", text, re.M)
    return match.group(1) if match else None


@pytest.fixture
def app(make_appliance):
    return make_appliance()


@pytest.mark.parametrize("path, fields, status, wait", [
    ("/maintenance/restart.cgi", [], 0, 10),
    ("/maintenance/restart.cgi", ["cold=on"], 2, 20),
    ("/maintenance/purge.cgi", [], 9, 10),
    ("/maintenance/purge.cgi", ["cold=on"], 2, 20),
])
def test_restart_and_purge_end_with_their_status(app, path, fields, status, wait):
    start(app)
    answer = post_form(app, ADDRESS, path, session(app), fields)
    sent = time.monotonic()
    body = answer.body.decode()
    assert answer.status_line == "HTTP/1.1 200 OK"
    assert RESTARTING in body
    assert f'<span id="seconds">{wait}</span>' in body
    assert re.search(rf'<meta http-equiv="refresh" content="{wait};', body, re.I), body
    assert wait_for_exit(app) == status
    # The wait page goes out first: the stop comes after the task's delay.
    assert time.monotonic() - sent >= 4.0


def test_a_link_to_reset_purge_or_restart_acts_only_when_posted(app):
    start(app)
    cookie = session(app)
    for path, page in [("/maintenance/reset.cgi", "/maintenance/reset_en.html"),
                       ("/maintenance/purge.cgi", "/maintenance/purge_en.html"),
                       ("/maintenance/restart.cgi", "/maintenance/restart_en.html")]:
        out = curl(app, ["-si", "-H", f"Cookie: {cookie}", f"http://{ADDRESS}{path}"])
        assert b" 302 " in out.stdout.split(b"\r\n", 1)[0], out.stdout
        assert f"Location: {page}".encode() in out.stdout, out.stdout
    # Another site's form is refused before it acts.
    out = curl(app, ["-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", f"Cookie: {cookie}",
                     "-H", "Origin: http://elsewhere.example", "-X", "POST",
                     f"http://{ADDRESS}/maintenance/reset.cgi"])
    assert out.stdout == b"403"
    assert app.path("/etc/params.dat") and os.path.exists(app.path("/etc/params.dat"))
    time.sleep(6)  # longer than a restart's delay: nothing was asked to stop
    assert app.running()
    assert app.stop() == 0


def test_reset_removes_the_parameter_file_for_good(app, tmp_path):
    start(app)
    assert stored_value(stored(app), "sys_name") == "maint-lab"
    cookie = session(app)
    answer = post_form(app, ADDRESS, "/maintenance/reset.cgi", cookie)
    assert RESTARTING in answer.body.decode()
    assert not os.path.exists(app.path("/etc/params.dat"))
    assert os.path.exists(app.path("/etc/params.hid"))
    # A change stored before the exit does not bring the file back.
    upload = tmp_path / "one.txt"
    upload.write_text(" sys_name = after-reset\n")
    answer = post_upload(app, ADDRESS, "/maintenance/setparams.cgi", cookie, str(upload))
    assert "Parameters are changed. Please wait." in answer.body.decode()
    assert wait_for_exit(app) == 0
    assert not os.path.exists(app.path("/etc/params.dat"))
    # The next start runs on the defaults: no address of ours, no name.
    start(app, params=False)
    addresses = app.run_in_appliance(["ip", "-4", "addr", "show", "dev", "eth0"]).stdout
    assert ADDRESS not in addresses
    assert "maint-lab" not in app.output()
    assert app.stop() == 0


def test_an_uploaded_parameter_file_is_loaded_with_the_secrets_kept(app, tmp_path):
    start(app)
    cookie = session(app)
    before = stored(app)
    secrets = {name: stored_value(before, name) for name in SECRETS}
    assert all(secrets.values()), before
    # The download is not served yet: the stored file stands in for it, and
    # its masked twin shows that "****" keeps a secret.
    for source, value in [("/etc/params.dat", "5"), ("/etc/params.hid", "7")]:
        text = app.read_file(source)
        changed = re.sub(r"^(\s*sessKeyTimeout = ).*$", rf"\g<1>{value}", text, flags=re.M)
        assert changed != text
        upload = tmp_path / "parameters.txt"
        upload.write_text(changed)
        answer = post_upload(app, ADDRESS, "/maintenance/setparams.cgi", cookie, str(upload))
        assert "Parameters are changed. Please wait." in answer.body.decode(), source
        after = stored(app)
        assert stored_value(after, "sessKeyTimeout") == value, source
        for name, secret in secrets.items():
            assert stored_value(after, name) == secret, (source, name)
    # Without a file, or with one that changes nothing: the invalid-file
    # message, and nothing restarts.
    answer = post_form(app, ADDRESS, "/maintenance/setparams.cgi", cookie, ["action=set"])
    assert "Invalid parameter file. No parameters have been changed." in answer.body.decode()
    # (The daemon's own tasks may have changes of theirs pending meanwhile:
    # they do not count as the file's.)
    for idle in (" sessKeyTimeout = 7\n", "not a parameter file\n", " no_such_param = 1\n"):
        upload.write_text(idle)
        answer = post_upload(app, ADDRESS, "/maintenance/setparams.cgi", cookie, str(upload))
        assert "Invalid parameter file. No parameters have been changed." in answer.body.decode(), idle
        assert RESTARTING not in answer.body.decode()
    time.sleep(6)  # longer than a restart's delay
    assert app.running()
    assert stored_value(stored(app), "sessKeyTimeout") == "7"
    assert app.stop() == 0


@pytest.mark.timeout(180)
def test_a_loaded_file_whose_save_failed_says_so_instead_of_restarting(app, tmp_path):
    start(app)
    cookie = session(app)
    before = stored(app)
    temp = app.path("/etc/params.dat.new")
    os.mkdir(temp)  # the save's temporary file cannot be made
    try:
        upload = tmp_path / "parameters.txt"
        upload.write_text(" ip_pfxlen = 25\n")  # a change that takes a restart
        answer = post_upload(app, ADDRESS, "/maintenance/setparams.cgi", cookie, str(upload))
    finally:
        os.rmdir(temp)
    body = answer.body.decode()
    assert answer.status_line == "HTTP/1.1 200 OK", answer.status_line
    assert "The parameters could not be saved: they hold until the device restarts." in body, body
    assert RESTARTING not in body
    assert app.running()
    assert stored(app) == before
    assert app.stop() == 0


@pytest.mark.timeout(180)
def test_a_parameter_file_without_room_says_so(app, tmp_path):
    start(app)
    cookie = session(app)
    before = stored(app)
    # A small tmpfs over the root's /tmp, in the daemon's own mount
    # namespace only: it goes with the daemon, whatever ends the test.
    subprocess.run(["nsenter", "-t", str(app.pid), "-m", "mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs",
                    app.path("/tmp")], check=True, timeout=30)
    upload = tmp_path / "parameters.txt"
    upload.write_text(" sessKeyTimeout = 6\n" + "".join(f" # filler line {i:06d}\n" for i in range(4000)))
    answer = post_upload(app, ADDRESS, "/maintenance/setparams.cgi", cookie, str(upload))
    assert answer.status_line == "HTTP/1.1 200 OK", answer.status_line
    body = answer.body.decode()
    assert "The parameter file could not be saved on the device: there is no room for it." in body, body
    assert stored(app) == before
    # Nothing of the upload stays in the full file system.
    listing = subprocess.run(["nsenter", "-t", str(app.pid), "-m", "ls", "-A", app.path("/tmp")],
                             capture_output=True, check=True, timeout=30).stdout
    assert b"upload-" not in listing, listing
    assert app.stop() == 0


def test_the_maintenance_pages_in_english_and_german(app):
    start(app)
    cookie = session(app)
    pages = {
        "restart": ("Restart now", "Jetzt neu starten"),
        "reset": ("Restore the factory settings", "Werkseinstellungen wiederherstellen"),
        "purge": ("Purge now", "Jetzt bereinigen"),
        "update": ("Load the update", "Aktualisierung laden"),
        "updater": ("Back to the update page", "Zurück zur Aktualisierungsseite"),
    }
    for name, texts in pages.items():
        for lang, text in zip(("en", "de"), texts):
            out = curl(app, ["-s", "-H", f"Cookie: {cookie}",
                             f"http://{ADDRESS}/maintenance/{name}_{lang}.html"]).stdout.decode()
            where = f"{name}_{lang}"
            assert text in out, where
            assert out.rstrip().endswith("</html>"), where
            assert not re.search(r"\{[A-Za-z./#\[]|Ml\(", out), where
            # Every field has its label.
            for field in re.findall(r'<input type="(?:checkbox|file)" id="([^"]+)"', out):
                assert f'<label for="{field}">' in out, (where, field)
    # The idle update page shows the state it reads, translated.
    out = curl(app, ["-s", "-H", f"Cookie: {cookie}", f"http://{ADDRESS}/maintenance/update_de.html"]).stdout
    assert "Bereit (wartet auf eine Aktualisierung)" in out.decode()
    assert app.stop() == 0


@pytest.mark.parametrize("cold, status, wait", [(False, 0, "10"), (True, 2, "20")])
def test_the_restart_page_form_in_a_browser(app, cold, status, wait):
    """The restart page's own form, sent by the administrator's browser: the
    wait page, then the exit with the status the form asked for."""
    from browser import run_steps, screenshots

    start(app)
    base = f"http://{ADDRESS}"
    shot = os.path.join(os.getcwd(), "artefacts", f"web-restart-wait{'-cold' if cold else ''}.png")
    message, seconds = run_steps(app, [
        {"open": f"{base}/index.html"},
        {"type": ["#name", "Admin"]},
        {"type": ["#pwd", ADMIN_PWD]},
        {"click": "#submit"},
        {"wait_url": "start_"},
        {"open": f"{base}/maintenance/restart_en.html"},
    ] + ([{"click": "#cold"}] if cold else []) + [
        {"click": "#restart"},
        {"wait_url": "restart.cgi"},
        {"text": "#message"},
        {"text": "#seconds"},
    ] + screenshots(shot))
    assert message == RESTARTING
    assert seconds == wait
    assert wait_for_exit(app) == status
