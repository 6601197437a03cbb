"""The pages layer over the network: logins of the three accounts with their
session cookies, the access levels of the page table, the session time-out
on the board's tick counter, the session file across a warm start, the
refusal of forms sent by another site's page, the login lock-out, and the
template engine's output, with curl from the peer's namespace. The
production pages (romfs/templates) lie over the fixture probes, which print
their variables as name=value lines."""

import os
import re
import time

import pytest

from appliance import monitor_text, set_params
from web import curl, curl_with_jar, split_answers
from waiting import wait_for

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
SECOND_PEER = "192.168.77.3"
PASSWORDS = {"Admin": "admin-pw1", "USB Manager": "usbmg-pw1", "User": "user-pw01"}
RIGHTS = {"Admin": 4, "USB Manager": 3, "User": 2}
BASE = dict(ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on",
            sessKeys="on", admin_pwd=PASSWORDS["Admin"], usbMg_pwd=PASSWORDS["USB Manager"],
            any_pwd=PASSWORDS["User"], monitoring="on", moniflags="31", sessKeyTimer="on",
            sessKeyTimeout="10")
# Fixture pages that print their variables, the engine's probe and a raw
# file, kept over the production pages of the same paths.
PROBES = ("/contact.html", "/sitemap.html", "/help/helpen.html", "/opensrc.html",
          "/licences/GPLv2.txt", "/security/usb.html", "/security/usbportN.html")
COOKIE_LINE = re.compile(r"^SessKey=([0-9A-Za-z]{16}); PATH=/; HttpOnly; SameSite=Strict$")


def fixture_bytes(relative):
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "fixtures", "romfs", "templates", relative.lstrip("/")),
              "rb") as f:
        return f.read()


def start(app, kickoff=0, **params):
    if app.running():
        assert app.stop() == 0
    values = dict(BASE)
    values.update(params)
    set_params(app, **values)
    app.start(env=app.default_env, kickoff=kickoff)
    app.wait_for_banner()
    wait_for(lambda: ":80 " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ", what="port 80")


@pytest.fixture(scope="module")
def web(appliance_env):
    app = appliance_env
    app.install_templates()
    app.install_romfs()  # the production pages over the fixtures,
    app.install_templates(only=PROBES)  # but for the probes the tests read
    app.run_in_peer(["ip", "addr", "add", f"{SECOND_PEER}/24", "dev", app.peer_ifname], check=True)
    start(app)
    wait_for(lambda: app.running() and _answers(app), 60, "the web server")
    wait_for(lambda: os.path.exists(app.path("/etc/certs/cert_srv.pem")), 120, "the certificate")
    yield app


def _answers(app):
    out = curl(app, ["-s", "-o", "/dev/null", "-w", "%{http_code}", f"http://{ADDRESS}/style.css"])
    return out.stdout == b"200"


def request(app, path, cookie=None, headers=(), data=None, scheme="http", source=None):
    """One request: the Answer."""
    args = ["-si", "--max-time", "20"]
    if scheme == "https":
        args += ["-k"]
    if source:
        args += ["--interface", source]
    if cookie is not None:
        args += ["-H", f"Cookie: {cookie}"]
    for header in headers:
        args += ["-H", header]
    for field in data or ():
        args += ["--data-urlencode", field]
    out = curl(app, args + [f"{scheme}://{ADDRESS}{path}"])
    answers = split_answers(out.stdout)
    assert answers, (path, out.stdout, out.stderr)
    return answers[0]


def login(app, name, password=None, **kwargs):
    password = PASSWORDS.get(name, "") if password is None else password
    return request(app, "/index.html", data=["action=set", f"name={name}", f"pwd={password}"],
                   **kwargs)


def session_of(answer):
    match = COOKIE_LINE.match(answer.header("Set-Cookie") or "")
    assert match, answer.headers
    return match.group(1)


def probe(answer):
    """The name=value lines of a probe page."""
    values = {}
    for line in answer.body.decode("utf-8", "replace").splitlines():
        name, sep, value = line.partition("=")
        if sep:
            values[name] = value
    return values


@pytest.fixture(scope="module")
def sessions(web):
    keys = {}
    for name in PASSWORDS:
        answer = login(web, name)
        assert answer.status_line == "HTTP/1.1 302 Moved Temporarily"
        assert answer.header("Location") == "/start_en.html"
        keys[name] = session_of(answer)
    return keys


def test_each_account_logs_in_with_the_exact_cookie_line(web, sessions, tmp_path):
    assert len(set(sessions.values())) == 3
    # A browser-like client keeps the cookie in its jar and is let in.
    for name, password in PASSWORDS.items():
        jar = str(tmp_path / f"{name.replace(' ', '_')}.jar")
        out = curl_with_jar(web, jar, ["-si", "--data-urlencode", "action=set",
                                       "--data-urlencode", f"name={name}",
                                       "--data-urlencode", f"pwd={password}",
                                       f"http://{ADDRESS}/index.html"])
        assert split_answers(out.stdout)[0].header("Location") == "/start_en.html"
        assert "#HttpOnly_" + ADDRESS in open(jar).read()
        page = curl_with_jar(web, jar, ["-s", f"http://{ADDRESS}/start.html"])
        assert f'<b id="user">{name}</b>'.encode() in page.stdout, name
    # Over HTTPS the cookie is also Secure.
    answer = login(web, "Admin", scheme="https")
    assert answer.header("Location") == "/start_en.html"
    line = answer.header("Set-Cookie")
    assert re.match(r"^SessKey=[0-9A-Za-z]{16}; PATH=/; HttpOnly; SameSite=Strict; Secure$", line)
    # The form without "action=set" only shows the login page.
    page = request(web, "/index.html")
    assert page.status_line == "HTTP/1.1 200 OK"
    assert b'data-che="1"' in page.body and b'name="pwd"' in page.body


PAGES = {
    "level 0": ("/help/helpen.html", 0, "probe"),
    "level 1": ("/contact.html", 1, "probe"),
    "level 2": ("/start.html", 2, "start"),
    "level 3": ("/security/usb.html", 3, "probe"),
    "level 3 numbered": ("/security/usbport2.html", 3, "probe"),
    "level 4": ("/sitemap.html", 4, "probe"),
    "raw level 1": ("/licences/GPLv2.txt", 1, "raw"),
    # A raw row with a stream handler: the parameter list, not the file.
    "raw level 4": ("/txt/parameters.txt", 4, "list"),
}


def test_access_table(web, sessions):
    for who in ("anonymous", "User", "USB Manager", "Admin"):
        rights = RIGHTS.get(who, -1)
        cookie = f"SessKey={sessions[who]}" if who in sessions else None
        for cls, (path, level, kind) in PAGES.items():
            answer = request(web, path, cookie=cookie)
            where = f"{who} on {cls}"
            if level <= 1 or rights >= level:
                assert answer.status_line == "HTTP/1.1 200 OK", where
                if kind == "probe":
                    values = probe(answer)
                    with_session = level >= 1 and rights > 0
                    assert values["SessUsr"] == (who if with_session else ""), where
                    assert values["SessAdm"] == (("1" if rights == 4 else "0") if with_session else ""), where
                    assert values["SessKey"] == (sessions[who] if with_session else ""), where
                elif kind == "start":
                    assert f'<b id="user">{who}</b>'.encode() in answer.body, where
                elif kind == "list":
                    lines = answer.body.split(b"\n")
                    assert lines[-1] == b"" and len(lines) > 100, where
                    assert all(re.match(rb"^ [A-Za-z0-9_]+ *= .*\r$", line) for line in lines[:-1]), where
                    assert re.search(rb"^ admin_pwd +\= \*\*\*\*\r$", answer.body, re.M), where
                elif level == 1:
                    assert answer.body == fixture_bytes(path), where
                else:
                    assert answer.body == fixture_bytes(path), where  # not expanded
            else:
                target = "/start_en.html" if rights > 2 else "/index_en.html"
                assert answer.status_line == "HTTP/1.1 302 Moved Temporarily", where
                assert answer.header("Location") == target, where
    text = monitor_text(web)
    for path in ("/sitemap.html", "/security/usb.html", "/start.html", "/txt/parameters.txt"):
        assert f"Access denied: User is not authorized to view page {path}." in text, path


def test_wrong_name_and_wrong_password(web):
    answer = login(web, "Nobody", "x", source=SECOND_PEER)
    assert answer.status_line == "HTTP/1.1 200 OK"
    assert b"The user name is incorrect. Type your user name and password again." in answer.body
    assert answer.header("Set-Cookie") is None
    for name, che in (("Admin", "1"), ("USB Manager", "2"), ("User", "3")):
        answer = login(web, name, "wrong-password", source=SECOND_PEER)
        assert b"The password is incorrect. Check your user name, then type your password again." \
            in answer.body, name
        assert f'data-che="{che}"'.encode() in answer.body, name
    text = monitor_text(web)
    assert "Failed login: user Nobody does not exist." in text
    assert "Failed login: incorrect password for administrator Admin." in text
    assert "Failed login: incorrect password for USB Manager USB Manager." in text
    assert "Failed login: incorrect password for user User." in text
    # The right password still works from that address (four failures).
    assert login(web, "User", source=SECOND_PEER).status_line == "HTTP/1.1 302 Moved Temporarily"


def test_cookie_table(web, sessions):
    key = sessions["Admin"]
    rows = [
        (f"lang=de; other=1; SessKey={key}", True),
        (f"SessKey={key}; trailing=x", True),
        (f"OldSessKey={key}", False),
        (f"OldSessKey={key}; SessKey={key}", True),
        (f"SessKey={key[:15]}", False),
        ("SessKey=ZZZZZZZZZZZZZZZZ", False),
        (f"SessKey={key}x", False),
    ]
    for cookie, allowed in rows:
        answer = request(web, "/sitemap.html", cookie=cookie)
        assert (answer.status_line == "HTTP/1.1 200 OK") == allowed, cookie
        if allowed:
            assert probe(answer)["SessUsr"] == "Admin"


def test_logout_ends_the_session(web):
    key = session_of(login(web, "USB Manager"))
    assert request(web, "/security/usb.html", cookie=f"a=b; SessKey={key}").status_line.endswith("200 OK")
    answer = request(web, "/exit.html", cookie=f"a=b; SessKey={key}")
    assert answer.status_line == "HTTP/1.1 200 OK"
    assert b'name="pwd"' in answer.body  # the login page
    refused = request(web, "/security/usb.html", cookie=f"SessKey={key}")
    assert refused.header("Location") == "/index_en.html"


def test_foreign_requests(web):
    own = f"http://{ADDRESS}"
    for origin in ("http://other.test", "null", f"http://{ADDRESS}:8080", f"https://{ADDRESS}"):
        answer = login(web, "Admin", headers=[f"Origin: {origin}"])
        assert answer.status_line == "HTTP/1.1 403 Forbidden", origin
        assert answer.header("Set-Cookie") is None
    for headers in ([f"Origin: {own}"], [f"Referer: {own}/index.html"], []):
        answer = login(web, "Admin", headers=headers)
        assert answer.status_line == "HTTP/1.1 302 Moved Temporarily", headers
        session_of(answer)
    query = "/index.html?action=set&name=Admin&pwd=" + PASSWORDS["Admin"]
    answer = request(web, query, headers=["Referer: http://other.test/page.html"])
    assert answer.status_line == "HTTP/1.1 403 Forbidden"
    # A plain page with another site's Referer is served, and the language
    # code in its path is not taken.
    before = web.read_file("/etc/params.dat")
    answer = request(web, "/contact_de.html", headers=["Referer: http://other.test/"])
    assert answer.status_line == "HTTP/1.1 200 OK"
    time.sleep(1)
    assert "language = de" not in web.read_file("/etc/params.dat").replace("  ", " ")
    assert before.count("language") == web.read_file("/etc/params.dat").count("language")
    # An upload from another site leaves nothing in /tmp.
    listing = web.run_in_appliance(["ls", web.path("/tmp")]).stdout
    out = curl(web, ["-si", "-H", "Origin: http://other.test", "-F", "file=@/etc/hostname",
                     f"http://{ADDRESS}/maintenance/setparams.cgi"])
    assert split_answers(out.stdout)[0].status_line == "HTTP/1.1 403 Forbidden"
    assert web.run_in_appliance(["ls", web.path("/tmp")]).stdout == listing


def test_template_probe_and_translation(web):
    answer = request(web, "/opensrc.html")
    assert answer.status_line == "HTTP/1.1 200 OK"
    expected = (
        "loop=1,2,3,\n"
        "yes=on on\n"
        "yesx=<input checked=\"checked\">\n"
        "unknown=[][][]\n"
        "brace={ kept } {\n}\n"
        "script=<script type=\"text/javascript\">var a = { b: 1 }; var t = \"Contact\"; "
        "var u = \"Contact\";</script>\n"
        "macro=\"Contact\" Contact\n"
        "compare=small ten ten\n"
        "odd=eoeo\n"
        "count=2 " + str(len(LANGUAGES)) + "\n"
        "escaped={sessKeys}\n"
        "value=10 en\n"
        "link=<a class=\"noref\" href=\"\">map</a> <a href=\"/contact_en.html\">contact</a>\n"
        "end\n")
    assert answer.body.decode() == expected
    german = request(web, "/contact_de.html")
    assert probe(german)["Text"] == "Kontakt"
    # A path's language is stored once a minute at most: the language back
    # once the daemon's clock has taken the minute in.
    web.advance_ticks(6100)
    deadline = time.monotonic() + 10
    while True:
        request(web, "/contact_en.html")
        if probe(request(web, "/contact.html"))["Text"] == "Contact":
            break
        assert time.monotonic() < deadline, "the stored language stays German"
        time.sleep(0.2)


LANGUAGES = ["en", "de", "fr", "it", "es", "pt", "jp", "cn", "zh", "kr"]


def test_login_lockout(web):
    # The second peer address had failures above; a fresh one is used here.
    for i in range(5):
        answer = login(web, "Admin", "wrong-password")
        assert b"The password is incorrect" in answer.body, i
    answer = login(web, "Admin")
    assert answer.status_line == "HTTP/1.1 200 OK"
    assert b"Too many failed logins. Please try again later." in answer.body
    text = monitor_text(web)
    assert text.count("Login refused for 192.168.77.1 for 60 s after 5 failed attempts.") == 1
    # Another address is not locked.
    assert login(web, "Admin", source=SECOND_PEER).status_line == "HTTP/1.1 302 Moved Temporarily"
    web.advance_ticks(6100)
    time.sleep(0.3)
    assert login(web, "Admin").status_line == "HTTP/1.1 302 Moved Temporarily"
    # A name with CR LF is one log line.
    login(web, "evil\r\n 01.01.2026 00:00:00 |ACC | Access granted", "x", source=SECOND_PEER)
    lines = [line for line in monitor_text(web).splitlines() if "evil" in line]
    assert len(lines) == 1, lines
    assert "Access granted" in lines[0]


def test_session_time_out_on_the_tick_counter(web):
    start(web, sessKeyTimeout="1")
    key = session_of(login(web, "User"))
    # Nearly the whole minute, with room for a slow machine's own seconds.
    web.advance_ticks(5600)
    time.sleep(0.3)
    assert request(web, "/start.html", cookie=f"SessKey={key}").status_line == "HTTP/1.1 200 OK"
    key = session_of(login(web, "User"))
    web.advance_ticks(6100)
    time.sleep(0.3)
    level1 = request(web, "/contact.html", cookie=f"SessKey={key}")
    assert level1.status_line == "HTTP/1.1 200 OK"
    assert probe(level1)["SessUsr"] == "" and probe(level1)["ErrMsg"] == ""
    refused = request(web, "/start.html", cookie=f"SessKey={key}")
    assert refused.header("Location") == "/index_en.html"
    # Without the idle timer a session never ends.
    start(web, sessKeyTimeout="1", sessKeyTimer="off")
    key = session_of(login(web, "User"))
    web.advance_ticks(360000)
    time.sleep(0.3)
    assert request(web, "/start.html", cookie=f"SessKey={key}").status_line == "HTTP/1.1 200 OK"


def test_sessions_across_a_warm_start(web):
    start(web)
    keys = {name: session_of(login(web, name)) for name in PASSWORDS}
    assert web.stop() == 0
    with open(web.path("/var/sessions.raw"), "rb") as f:
        image = f.read()
    assert len(image) == 824
    assert image[:8].hex() == "3000010000000000"
    # A warm start keeps the cookies, with each account's name.
    start(web, kickoff=1)
    for name, key in keys.items():
        answer = request(web, "/start.html", cookie=f"SessKey={key}")
        assert f'<b id="user">{name}</b>'.encode() in answer.body, name
    # Damaged images load without harm: the bad slots are gone, the others
    # stay.
    assert web.stop() == 0
    with open(web.path("/var/sessions.raw"), "rb") as f:
        image = bytearray(f.read())
    slots = {}
    for slot in range(16):
        at = 8 + 48 * slot
        key = bytes(image[at:at + 16]).decode("latin-1")
        if key in keys.values():
            slots[key] = at
    admin, manager, user = (slots[keys[name]] for name in ("Admin", "USB Manager", "User"))
    image[manager + 44] = 7           # an account that does not exist
    image[user + 20] = 4              # rights above the account's
    image[8 + 48 * 16: 8 + 48 * 17] = image[admin: admin + 48]  # the service slot
    with open(web.path("/var/sessions.raw"), "wb") as f:
        f.write(bytes(image))
    start(web, kickoff=1)
    assert b'<b id="user">Admin</b>' in request(web, "/start.html",
                                                   cookie=f"SessKey={keys['Admin']}").body
    for name in ("USB Manager", "User"):
        answer = request(web, "/start.html", cookie=f"SessKey={keys[name]}")
        assert answer.header("Location") == "/index_en.html", name
    # A short image is not taken.
    assert web.stop() == 0
    with open(web.path("/var/sessions.raw"), "wb") as f:
        f.write(b"\x30\x00\x01\x00" + b"\xff" * 100)
    start(web, kickoff=1)
    assert request(web, "/start.html", cookie=f"SessKey={keys['Admin']}").header(
        "Location") == "/index_en.html"
    # A cold start deletes the file and forgets them.
    assert web.stop() == 0
    start(web, kickoff=0)
    assert not os.path.exists(web.path("/var/sessions.raw"))
    answer = request(web, "/start.html", cookie=f"SessKey={keys['Admin']}")
    assert answer.header("Location") == "/index_en.html"


def test_sessions_off_and_no_passwords(web):
    start(web, sessKeys="off")
    answer = request(web, "/sitemap.html")
    assert answer.status_line == "HTTP/1.1 200 OK"
    assert probe(answer)["SessUsr"] == "Admin" and probe(answer)["SessAdm"] == "1"
    answer = login(web, "Admin")
    assert answer.header("Location") == "/start_en.html" and answer.header("Set-Cookie") is None
    start(web, admin_pwd="", usbMg_pwd="", any_pwd="")
    answer = request(web, "/sitemap.html")
    assert answer.status_line == "HTTP/1.1 200 OK"
    assert probe(answer)["SessUsr"] == ""


def test_plain_http_refused_leads_to_https(web):
    start(web, http_allowed="off")
    answer = request(web, "/sitemap.html")
    assert answer.status_line == "HTTP/1.1 200 OK"
    assert (b'<meta http-equiv="refresh" content="3; url=https://192.168.77.2/start_en.html"/>'
            in answer.body)
    # Over HTTPS the page is checked as ever.
    assert request(web, "/sitemap.html", scheme="https").header("Location") == "/index_en.html"


def test_long_host_arrives_whole_in_the_https_redirect(web):
    start(web, http_allowed="off")
    longest = ".".join(["h" * 63, "i" * 63, "j" * 63, "k" * 61])  # 253 characters
    for host in ("appliance-12345.lab.building-7.example-corporation.internal", longest):
        answer = request(web, "/sitemap.html", headers=[f"Host: {host}:80"])
        assert answer.status_line == "HTTP/1.1 200 OK"
        assert (f'<meta http-equiv="refresh" content="3; url=https://{host}/start_en.html"/>'
                .encode() in answer.body), answer.body[:400]


def test_language_paths_store_at_most_once_a_minute(web):
    start(web)
    params = web.path("/etc/params.dat")

    def version():
        st = os.stat(params)
        return (st.st_ino, st.st_mtime_ns, st.st_size)

    versions = [version()]
    for _ in range(3):
        for code in ("de", "fr"):
            # The language is switched for the request, found page or not.
            page = request(web, f"/index_{code}.html")
            assert f'<html lang="{code}">'.encode() in page.body
            missing = request(web, f"/nosuch_{code}.html")
            assert missing.status_line == "HTTP/1.1 404 Not Found"
            versions.append(version())
    # Anonymous requests: the first change of a page that exists is stored,
    # the rest of the minute none.
    # The save may land just after the answer: wait for it, then count.
    stored_language = lambda code: f"language = {code}" in web.read_file("/etc/params.dat").replace("  ", " ")
    wait_for(lambda: stored_language("de"), 20, "language = de in the stored file")
    versions[-1] = version()
    assert len(set(versions)) == 2, versions
    # A path of no page stores nothing, a minute later too; a page that
    # exists does.
    # The daemon takes the counter's jump a moment later (later still on a
    # busy machine): until it has, a page's store is refused as before, so
    # the pair is asked again until the page's store lands.
    web.advance_ticks(6100)

    def stored_after_the_jump():
        if stored_language("fr"):  # the last turn's store, landed late
            return True
        request(web, "/nosuch_fr.html")
        assert version() == versions[-1]
        request(web, "/index_fr.html")
        return stored_language("fr")

    wait_for(stored_after_the_jump, 20, "language = fr in the stored file")
