"""The settings pages over the network, as the administrator (sessions on,
passwords set) with curl from the peer's namespace: one table of forms that
each carry a refused and an acceptable field of the same page (the answer
shows the refusal beside its field with the value as sent, the file holds
the new value of the one and the old of the other), secrets sent back
masked, fields a page does not own, forms from another site; the clock set
from the time page in the daemon's time zone, the IPv4 page's restart to a
new address and its DHCP lease (dnsmasq in the peer's namespace), the IPv6
listing, the TLS pages (openssl s_client for the USB server's cipher) and a
save that fails."""

import html.parser
import os
import re
import ssl
import time

import pytest

from appliance import set_params
from dhcp_peers import LEASED, Dnsmasq
from web import curl, split_answers
from waiting import wait_for
from appliance import stored_params as stored

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
ADMIN_PW = "admin-pw1"
ZONE = "CET-1CEST,M3.5.0,M10.5.0/3"
ZEQD_ENV = {"TZ": ZONE}
BASE = dict(ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", ip_dhcp="off", ip_auto="off",
            http_allowed="on", sessKeys="on", admin_pwd=ADMIN_PW, usbMg_pwd="usbmg-pw1",
            any_pwd="user-pw01", sessKeyTimer="on", sessKeyTimeout="10", ntp="off", security="4",
            language="en")
COOKIE = re.compile(r"SessKey=([0-9A-Za-z]{16});")


def answers_http(app, host=ADDRESS):
    out = curl(app, ["-s", "-o", "/dev/null", "-w", "%{http_code}", f"http://{host}/style.css"])
    return out.stdout == b"200"


def start(app, **params):
    if app.running():
        assert app.stop() == 0
    set_params(app, **dict(BASE, **params))
    app.start(env=app.default_env, kickoff=0)
    app.wait_for_banner()
    wait_for(lambda: answers_http(app), 60, "the web server")


def request(app, path, cookie=None, headers=(), data=None, scheme="http", host=ADDRESS):
    args = ["-si", "--max-time", "20"]
    if scheme == "https":
        args += ["-k"]
    if cookie is not None:
        args += ["-H", f"Cookie: SessKey={cookie}"]
    for header in headers:
        args += ["-H", header]
    for field in data or ():
        args += ["--data-urlencode", field]
    out = curl(app, args + [f"{scheme}://{host}{path}"])
    answers = split_answers(out.stdout)
    assert answers, (path, out.stdout, out.stderr)
    return answers[0]


def login(app, host=ADDRESS):
    answer = request(app, "/index.html", data=["action=set", "name=Admin", f"pwd={ADMIN_PW}"], host=host)
    match = COOKIE.search(answer.header("Set-Cookie") or "")
    assert match, answer.headers
    return match.group(1)


class Page(html.parser.HTMLParser):
    """The texts of the elements with an id, and the meta refresh."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.texts = {}
        self.quotes = {}
        self.refresh = None
        self._open = []  # ids of the open elements (None for one without)
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "meta" and (attrs.get("http-equiv") or "").lower() == "refresh":
            self.refresh = attrs.get("content")
        if tag in ("meta", "input", "br", "img", "link"):
            return
        self._open.append((tag, attrs.get("id")))
        if attrs.get("id"):
            self.texts.setdefault(attrs["id"], "")

    def handle_endtag(self, tag):
        while self._open:
            open_tag, _ = self._open.pop()
            if open_tag == tag:
                break

    def handle_data(self, data):
        inside = [i for _, i in self._open if i]
        for i in inside:
            self.texts[i] += data
        if self._open and self._open[-1][0] == "q" and inside:
            self.quotes[inside[-1]] = self.quotes.get(inside[-1], "") + data


@pytest.fixture(scope="module")
def web(appliance_env):
    app = appliance_env
    app.install_templates()
    app.install_romfs()
    start(app)
    wait_for(lambda: os.path.exists(app.path("/etc/certs/cert_srv.pem")), 120, "the certificate")
    yield app


@pytest.fixture
def admin(web):
    if not web.running():
        start(web)
    return login(web)


def shutting_down(app):
    """The restart's task runs (threads are named "<id>:<task>")."""
    return any(name.endswith(":ShutDown") for name in app.thread_names())


LONG_DOMAIN = "d" * 65
# page, refused field, acceptable field, the parameter the refused one names.
FORMS = [
    ("/security/http.html", ("sessKeyTimeout", "31"), ("any_name", "Guest1")),
    ("/network/dns.html", ("dns_domain", LONG_DOMAIN), ("dns_secondary", "192.168.77.54")),
    ("/network/ipv4.html", ("ip_addr", "10.1.2"), ("ip_pfxlen", "16")),
    ("/security/ssl.html", ("sslmethod", "tls99"), ("tql_sec", "on")),
    ("/security/http.html", ("http_allowed", "maybe"), ("sessKeyTimeout", "20")),
    ("/security/http.html", ("admin_pwd", "short12"), ("usbMg_name", "Manager2")),
]


def test_refused_and_accepted_fields_of_one_form(web, admin):
    for path, (bad, bad_value), (good, good_value) in FORMS:
        before = stored(web)
        assert before.get(good) != good_value, (path, good)
        answer = request(web, path, cookie=admin,
                         data=["action=set", f"{bad}={bad_value}", f"{good}={good_value}"])
        where = (path, bad, good)
        assert answer.status_line == "HTTP/1.1 200 OK", where
        body = answer.body.decode("utf-8", "replace")
        page = Page(body)
        error = page.texts.get(f"Err_{bad}")
        assert error, (where, body)
        secret = bad == "admin_pwd"
        # The value as sent beside the refusal; a secret never comes back.
        assert page.quotes.get(f"Err_{bad}") == ("****" if secret else bad_value), (where, error)
        if secret:
            assert bad_value not in body, where
        assert f"Err_{good}" not in page.texts, where
        # The reason says what the parameter takes.
        assert re.search(r"\d|one of|on or off|address|characters", error), (where, error)
        after = stored(web)
        assert after.get(bad) == before.get(bad), where
        assert after.get(good) == good_value, where
        # A change that needs a restart (the prefix length) waits while a
        # field is refused: the form stays on screen with the refusal.
        info = page.texts.get("HeadInfo")
        if good == "ip_pfxlen":
            assert info == "Parameters have been changed. They take effect when the device restarts.", info
        else:
            assert info == "Parameters have been changed.", (where, info)
        # ... and a second line says that the marked fields were not stored.
        assert page.texts.get("HeadRefused") == "The fields marked below were not stored.", where
        # A restart starts its task before the answer leaves.
        assert not shutting_down(web), where


def test_masked_secret_keeps_the_password(web, admin):
    before = stored(web)
    answer = request(web, "/security/http.html", cookie=admin,
                     data=["action=set", "admin_pwd=****", "any_name=Guest2"])
    assert answer.status_line == "HTTP/1.1 200 OK"
    page = Page(answer.body.decode())
    assert "Err_admin_pwd" not in page.texts
    assert page.texts.get("HeadInfo") == "Parameters have been changed."
    assert "HeadRefused" not in page.texts
    after = stored(web)
    assert after["any_name"] == "Guest2"
    assert after["admin_pwd"] == before["admin_pwd"]
    login(web)  # the old password still logs in


def test_foreign_forms_and_fields_the_page_does_not_own(web, admin):
    before = stored(web)
    answer = request(web, "/network/dns.html", cookie=admin, headers=["Origin: http://other.test"],
                     data=["action=set", "dns_domain=foreign.test"])
    assert answer.status_line == "HTTP/1.1 403 Forbidden"
    assert stored(web) == before
    answer = request(web, "/network/dns.html", cookie=admin,
                     data=["action=set", "admin_pwd=taken-over1", "sessKeys=off", "dns_domain=lab.test"])
    assert answer.status_line == "HTTP/1.1 200 OK"
    after = stored(web)
    assert after["dns_domain"] == "lab.test"
    assert after["admin_pwd"] == before["admin_pwd"]
    assert after["sessKeys"] == before["sessKeys"]
    assert Page(answer.body.decode()).texts.get("HeadInfo") == "Parameters have been changed."


@pytest.mark.timeout(120)
def test_a_query_only_shows_the_page(web, admin):
    # What an image on another page makes a browser fetch, without Origin
    # and without Referer: the page is shown, nothing is stored.
    before = stored(web)
    clock_before = clock_lines(web)
    for path in ("/device/description.html?action=set&sys_contact=by-image",
                 "/network/dns.html?action=set&dns_domain=by-image.test",
                 "/device/time.html?action=set&now=2031-02-03+04%3A05%3A06"):
        answer = request(web, path, cookie=admin)
        assert answer.status_line == "HTTP/1.1 200 OK", path
        assert "by-image" not in answer.body.decode() and "2031-02-03" not in answer.body.decode(), path
        assert Page(answer.body.decode()).texts.get("HeadInfo", "") == "", path
    assert stored(web) == before
    assert clock_lines(web) == clock_before


def test_an_empty_device_name_shows_the_default_name_in_the_header(web, admin):
    # The name may be empty; the header then names the device by its
    # product's default name (the p319 fixture's "zeqhub-10417").
    for name, header in (("", "zeqhub-10417"), ("Lab-7", "Lab-7")):
        answer = request(web, "/device/description.html", cookie=admin,
                         data=["action=set", f"sys_name={name}"])
        assert answer.status_line == "HTTP/1.1 200 OK"
        assert stored(web).get("sys_name", "") == name
        page = Page(request(web, "/start.html", cookie=admin).body.decode())
        assert page.texts.get("SysName") == header, page.texts.get("SysName")


def test_sessions_and_parameter_list(web, admin):
    # A second administrator and a user log in beside the fixture's session.
    second = login(web)
    user = stored(web).get("any_name", "User")  # renamed by the form table
    answer = request(web, "/index.html", data=["action=set", f"name={user}", "pwd=user-pw01"])
    assert COOKIE.search(answer.header("Set-Cookie") or "")
    body = request(web, "/security/http.html", cookie=second).body.decode()
    page = Page(body)
    admins, users = int(page.texts["AdmOpenSess"]), int(page.texts["AnyOpenSess"])
    assert admins >= 2 and users >= 1, page.texts
    assert f"<td>{admins + users} / 16</td>" in body
    body = request(web, "/maintenance/showparams.html", cookie=admin).body.decode()
    page = Page(body)
    rows = re.findall(r"<tr[^>]*><td>([A-Za-z0-9_]+)</td><td>", page_part(body, 'id="paramlist"'))
    assert int(page.texts["params"]) == len(rows) > 100
    assert "ip_addr" in rows and "ntp_done" not in rows  # maintained by the system


def test_a_failed_save_says_so(web, admin):
    temp = web.path("/etc/params.dat.new")
    os.mkdir(temp)  # the save's temporary file cannot be made
    try:
        answer = request(web, "/network/dns.html", cookie=admin,
                         data=["action=set", "dns_domain=unsaved.test"])
    finally:
        os.rmdir(temp)
    assert answer.status_line == "HTTP/1.1 200 OK"
    info = Page(answer.body.decode()).texts.get("HeadInfo", "")
    assert info.startswith("The parameters could not be saved"), info
    assert stored(web)["dns_domain"] != "unsaved.test"


def clock_lines(app):
    try:
        return app.read_file("/sim/clock_set").splitlines()
    except FileNotFoundError:
        return []


def test_time_page_sets_the_clock_in_the_zone(web):
    # A clock the time server set, until a time typed in replaces it.
    start(web, ntp_done="on")
    admin = login(web)
    answer = request(web, "/device/time.html", cookie=admin)
    assert Page(answer.body.decode()).texts.get("TimeSetBy") == "via time server"
    conf = web.read_file("/sim/board.conf")
    for typed, recorded in (("2024-07-01 12:00:00", ["1719828000"]), ("2024-07-01 25:00:00", []),
                            ("yesterday", [])):
        before = clock_lines(web)
        answer = request(web, "/device/time.html", cookie=admin, data=["action=set", f"now={typed}"])
        assert answer.status_line == "HTTP/1.1 200 OK", typed
        assert clock_lines(web)[len(before):] == recorded, typed
        assert stored(web).get("ntp_done", "off") == "off"
        assert Page(answer.body.decode()).texts.get("TimeSetBy") == "via device clock"
    # Without the clock device nobody set the clock.
    web.write_file("/sim/board.conf", conf + "rtc=0\n")
    try:
        answer = request(web, "/device/time.html", cookie=admin)
        assert Page(answer.body.decode()).texts.get("TimeSetBy") == "---"
    finally:
        web.write_file("/sim/board.conf", conf)
    # In German (the path's language becomes the device's: the restart
    # after it brings English back).
    answer = request(web, "/device/time_de.html", cookie=admin)
    assert Page(answer.body.decode()).texts.get("TimeSetBy") == "über die Geräteuhr"
    start(web)


def ipv6_rows(body):
    """(address, prefix, scope, VLAN) of each row of the IPv6 listing."""
    table = body[body.index('id="ipv6list"'):]
    table = table[:table.index("</table>")]
    return re.findall(r"<tr[^>]*><td[^>]*>([^<]*)</td><td[^>]*>([^<]*)</td><td[^>]*>([^<]*)</td><td[^>]*>([^<]*)</td></tr>",
                      table)


def test_ipv6_listing_shows_an_added_address(web, admin):
    web.run_in_appliance(["ip", "-6", "addr", "add", "2001:db8::5/64", "dev", "eth0", "nodad"], check=True)
    try:
        answer = request(web, "/network/ipv6.html", cookie=admin)
        rows = ipv6_rows(answer.body.decode())
        assert ("2001:db8::5", "64", "Global", "") in rows, rows
        # The interface's link-local address is listed beside it.
        assert any(r[0].startswith("fe80:") and r[1:] == ("64", "Link", "") for r in rows), rows
    finally:
        web.run_in_appliance(["ip", "-6", "addr", "del", "2001:db8::5/64", "dev", "eth0"])


def test_ipvlan_page_lists_the_vlan_devices_addresses(web):
    vlan = {"ipvlan_on_1": "on", "ipvlan_id_1": "101", "ipvlan_addr_1": "2001:db8:101::2",
            "ipvlan_pfxlen_1": "64", "ipvlan_router_1": "::", "ipv6": "on"}
    start(web, **vlan)
    try:
        wait_for(lambda: "2001:db8:101::2/64" in web.run_in_appliance(
            ["ip", "-6", "addr", "show", "dev", "eth0.101"]).stdout, 60, "the VLAN device's address")
        answer = request(web, "/network/ipvlan.html", cookie=login(web))
        rows = ipv6_rows(answer.body.decode())
        assert ("2001:db8:101::2", "64", "Global", "101") in rows, rows
        # The interface's own addresses stand without a VLAN id.
        assert any(r[0].startswith("fe80:") and r[1:] == ("64", "Link", "") for r in rows), rows
    finally:
        start(web, **dict(vlan, ipvlan_on_1="off"))


def test_tls_details(web, admin):
    answer = request(web, "/security/details.html", cookie=admin, scheme="https")
    assert answer.status_line == "HTTP/1.1 200 OK"
    body = answer.body.decode()
    assert re.search(r'id="EncLevel">Any &nbsp; \(\+ Legacy \)<', body), body
    page = Page(body)
    words = ssl.OPENSSL_VERSION.split(" ")
    assert page.texts["SSLEAY_VERSION"] == f"{words[1]}, {' '.join(words[2:])}"
    cells = re.findall(r"<td>([A-Z0-9_-]+)\+(TLSv1(?:\.[0-3])?)</td>", page_part(body, 'id="ciphers"'))
    assert len(cells) >= 2
    assert page.texts.get("CipherInfo")


def usb_server_cipher(body):
    match = re.search(r"USB server</th><td>([^<]*)</td>", body)
    assert match, body
    return match.group(1)


def page_part(body, marker):
    return body[body.index(marker):]


def test_usb_server_cipher_after_its_handshake(web, admin):
    # A suite the page's own connection does not use, so that the text can
    # only come from the USB server's handshake.
    suite = "TLS_CHACHA20_POLY1305_SHA256"
    wait_for(lambda: ":9443 " in web.run_in_appliance(["ss", "-Hltn"]).stdout, 60, "the USB server's TLS port")
    handshake = web.run_in_peer(["openssl", "s_client", "-connect", f"{ADDRESS}:9443", "-brief",
                                 "-ciphersuites", suite], input="", timeout=30)
    assert suite in handshake.stdout + handshake.stderr, handshake.stderr

    def shown():
        answer = request(web, "/security/ssl.html", cookie=admin, scheme="https")
        return usb_server_cipher(answer.body.decode())

    wait_for(lambda: shown().startswith(suite + " "), 10, "the USB server's cipher")
    text = shown()
    assert "TLSv1.3" in text and "\n" not in text, text


def test_a_new_address_restarts_towards_it(web, admin):
    new = "192.168.77.9"
    answer = request(web, "/network/ipv4.html", cookie=admin, data=["action=set", f"ip_addr={new}"])
    assert answer.status_line == "HTTP/1.1 200 OK"
    page = Page(answer.body.decode())
    assert page.refresh and f"://{new}/network/ipv4" in page.refresh, page.refresh
    answered = time.monotonic()
    assert shutting_down(web) or not web.running()
    values = stored(web)
    assert values["ip_addr"] == new
    assert values["ip_setby"] == "http"
    web.proc.wait(30)
    assert web.proc.returncode == 0, web.output()
    assert 2 < time.monotonic() - answered < 15
    start(web)


def test_dhcp_lease_on_the_ipv4_page(web, tmp_path):
    # Without a lease the page shows none.
    answer = request(web, "/network/ipv4.html", cookie=login(web))
    assert "DhcpLease" not in Page(answer.body.decode()).texts
    assert web.stop() == 0
    server = Dnsmasq(web, str(tmp_path), lease="2m").start()
    try:
        set_params(web, ip_dhcp="on")
        web.start(env=web.default_env, kickoff=0)
        web.wait_for_banner()
        wait_for(lambda: f"{LEASED}/24" in web.run_in_appliance(["ip", "-4", "addr", "show", "eth0"]).stdout,
                 60, "the lease on eth0")
        wait_for(lambda: answers_http(web, LEASED), 30, "the web server on the leased address")
        answer = request(web, "/network/ipv4.html", cookie=login(web, LEASED), host=LEASED)
        page = Page(answer.body.decode())
        assert page.texts.get("DhcpLease") == "  0/00/02.00", page.texts
        held = page.texts.get("DhcpGotLease", "")
        assert re.fullmatch(r"  0/00/0[0-2]\.\d\d", held), held
    finally:
        assert web.stop() == 0
        server.stop()
        start(web)
