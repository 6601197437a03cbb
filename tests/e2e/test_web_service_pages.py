"""The settings pages that show other services, with curl from the peer's
namespace as the administrator: the monitor categories stored as
`moniflags`, the alarm relay's page (500 without the relay; its events and
"clear" on the relay product), the mail and notification counters after a
restart mail to aiosmtpd, the Wi-Fi pages without a radio and with the
stand-in supplicant (an SSID with markup escaped), the name the mDNS
responder uses, the backup page without an SD card, each client's cipher
on the TLS details page, and an HTTPS handshake under way while the tick
counter jumps. Pages are read with Python's html.parser."""

import datetime
import os
import re
import ssl
import time
from html.parser import HTMLParser

import pytest

from mail_peers import SmtpSink
from peer import Peer
from webdav_peers import PASSWORD, USER, Apache, SyslogNg
from test_web_pages import ADDRESS, login, request, session_of, start
from appliance import stored_params
from waiting import wait_for
from web import curl, read_all, split_answers

PRODUCT = "p319"
FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_wpa_supplicant.py")
# Appliances of other products run without session keys: every request is
# the administrator's.
OPEN = dict(sessKeys="off", ip_dhcp="off", ntp="off")
RELAY_LINE = 1 << 29  # active low on the relay product


class Elements(HTMLParser):
    """The text of each element with an id, and the inputs by id."""

    def __init__(self, body):
        super().__init__()
        self.texts = {}
        self.inputs = {}
        self._open = []
        self.feed(body.decode("utf-8"))

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "input" and "id" in attrs:
            self.inputs[attrs["id"]] = attrs
        if "id" in attrs and tag not in ("input", "br", "img", "meta", "link"):
            self._open.append((tag, attrs["id"], len(self.rawdata)))
            self.texts.setdefault(attrs["id"], "")

    def handle_endtag(self, tag):
        for i in range(len(self._open) - 1, -1, -1):
            if self._open[i][0] == tag:
                del self._open[i:]
                break

    def handle_data(self, data):
        for _, ident, _ in self._open:
            self.texts[ident] += data


def page(app, path, cookie=None, data=None):
    answer = request(app, path, cookie=cookie, data=data)
    assert answer.status_line == "HTTP/1.1 200 OK", (path, answer.status_line)
    return Elements(answer.body)


def stored(app, name):
    """The value /etc/params.dat holds for |name|, or None."""
    return stored_params(app).get(name)


def start_open(app, **params):
    """Starts |app| (not the module's) with the production pages and no
    session keys; waits for its web server."""
    app.install_romfs()
    app.default_env = {}
    start(app, **dict(OPEN, **params))


@pytest.fixture(scope="module")
def web(appliance_env):
    app = appliance_env
    app.install_romfs()
    start(app, bonjour="on", bonjour_name="", ipv6="off", ntp="off", ip_dhcp="off")
    wait_for(lambda: request(app, "/style.css").status_line == "HTTP/1.1 200 OK", 60, "the web server")
    yield app


@pytest.fixture(scope="module")
def admin(web):
    return "SessKey=" + session_of(login(web, "Admin"))


def test_the_monitor_boxes_make_moniflags(web, admin):
    cases = [
        (["MoniFlag_0=on", "MoniFlag_4=on"], "17", {0, 4}),
        (["MoniFlag_1=on", "MoniFlag_2=on", "MoniFlag_3=on"], "14", {1, 2, 3}),
        ([], "0", set()),  # no box ticked
    ]
    for boxes, word, ticked in cases:
        shown = page(web, "/device/monitor.html", admin,
                     ["action=set", "monitoring=off", "monitoring=on"] + boxes)
        assert stored(web, "moniflags") == word, boxes
        for bit in range(5):
            assert ("checked" in shown.inputs[f"MoniFlag_{bit}"]) == (bit in ticked), (boxes, bit)
        assert shown.texts["MonitorMsgs"].strip().isdigit()
    # A posted word is no field of the page; the boxes alone decide.
    page(web, "/device/monitor.html", admin, ["action=set", "moniflags=31", "MoniFlag_0=on"])
    assert stored(web, "moniflags") == "1"
    # Another action stores nothing.
    page(web, "/device/monitor.html", admin, ["action=list", "MoniFlag_2=on"])
    assert stored(web, "moniflags") == "1"


def test_the_relay_page_fails_without_the_relay(web, admin):
    answer = request(web, "/device/relay.html", cookie=admin)
    assert answer.status_line.startswith("HTTP/1.1 500"), answer.status_line


def test_the_relay_page_lists_its_events_and_clear_opens_it(make_appliance):
    app = make_appliance("p287")
    start_open(app, relay_ctrl="eve", relay_eve_net="neton", relay_eve_start="warm")
    wait_for(lambda: not app.gpio_lines() & RELAY_LINE, 60, "the relay closed by an event")
    # The link event may come after the start's: clear only once it is in,
    # so that no event of this start can close the relay again.
    wait_for(lambda: "Network connection established" in page(app, "/device/relay.html").texts["events"], 60,
             "the link event")
    shown = page(app, "/device/relay.html")
    assert shown.texts["RelayState"] == "Closed"
    rows = shown.texts["events"]
    assert "Network connection established" in rows or "Restart" in rows, rows
    assert re.search(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", rows), rows
    cleared = page(app, "/device/relay.html", data=["clear=1"])
    assert cleared.texts["RelayState"] == "open"
    assert cleared.texts["events"].strip() == "EventTime"  # the heading row alone
    assert stored(app, "relay_eves") in (None, "0")  # the default is not written out
    wait_for(lambda: app.gpio_lines() & RELAY_LINE, 30, "the relay open")
    # The page stays as it is.
    assert page(app, "/device/relay.html").texts["RelayState"] == "open"
    assert "Event</h2>" in request(app, "/device/relay.html").body.decode()
    # The relay's other modes, through its form.
    fixed = page(app, "/device/relay.html", data=["action=set", "relay_ctrl=fix", "relay_on=off", "relay_on=on"])
    assert fixed.texts["RelayState"] == "Closed (fixed)"
    assert stored(app, "relay_ctrl") == "fix"
    status = request(app, "/device/relay.html", data=["action=set", "relay_ctrl=stat"]).body.decode()
    assert "Status</h2>" in status and '<td id="RelayState">open</td>' in status
    assert app.stop() == 0


def test_the_mail_pages_count_the_restart_mail(web, admin, peers, tmp_path):
    idle = page(web, "/network/email.html", admin)
    for name in ("emails_in", "emails_spam", "emails_out"):
        assert idle.texts[name] == "0", name
    # A mailbox check an earlier test scheduled may still be ahead.
    assert re.fullmatch(r"\d+", idle.texts["emails_next"]), idle.texts["emails_next"]
    sink = SmtpSink(web, str(tmp_path)).start()
    peers.append(sink)
    start(web, bonjour="on", bonjour_name="", ipv6="off", ntp="off", ip_dhcp="off",
          mailto_1="admin@example.test", smtp_srv="192.168.77.1", smtp_secure="---", notisys_1="on")
    sink.wait_for_mails(1)
    cookie = "SessKey=" + session_of(login(web, "Admin"))
    wait_for(lambda: page(web, "/network/email.html", cookie).texts["emails_out"] == "1", 30, "the mail counted")
    mail = page(web, "/network/email.html", cookie)
    assert mail.texts["emails_in"] == "0" and mail.texts["emails_spam"] == "0"
    notify = page(web, "/device/notify.html", cookie)
    assert notify.texts["NotieSOk_1"] == "1"
    # "checknow" answers the wait page and comes back to the mail page.
    answer = request(web, "/network/email.html", cookie=cookie, data=["checknow=1"])
    assert answer.status_line == "HTTP/1.1 200 OK"
    assert b"/network/email" in answer.body and b"Check email now..." in answer.body
    # The module's later tests log in again.
    start(web, bonjour="on", bonjour_name="", ipv6="off", ntp="off", ip_dhcp="off",
          mailto_1="", smtp_srv="")


def test_without_a_radio_the_wifi_pages_show_no_link(web):
    cookie = "SessKey=" + session_of(login(web, "Admin"))
    answer = request(web, "/network/wifis.html", cookie=cookie)
    assert answer.status_line == "HTTP/1.1 200 OK"
    assert answer.body == b"|"  # no state, no rows
    shown = page(web, "/network/wifi.html", cookie)
    assert shown.texts["WifiState"] == ""
    assert shown.texts["WifiName"] == ""


def test_the_bonjour_page_shows_the_name_in_use(web):
    cookie = "SessKey=" + session_of(login(web, "Admin"))
    wait_for(lambda: page(web, "/network/bonjour.html", cookie).texts["CurrName"] != "", 60, "the responder's name")
    assert page(web, "/network/bonjour.html", cookie).texts["CurrName"] == "ZEQ Hub 4@zeqhub-10417"
    shown = page(web, "/network/bonjour.html", cookie, ["action=set", "bonjour=on", "bonjour_name=Lab"])
    assert stored(web, "bonjour_name") == "Lab"
    wait_for(lambda: page(web, "/network/bonjour.html", cookie).texts["CurrName"] == "Lab@zeqhub-10417", 60,
             "the new name in use")
    assert shown.texts["CurrName"] != ""


def test_the_backup_page_without_a_card(web):
    cookie = "SessKey=" + session_of(login(web, "Admin"))
    shown = page(web, "/maintenance/backup.html", cookie)
    assert shown.texts["SDstat"] == "SD card not found, please insert SD card."
    assert shown.texts["SDMou"] == "no"
    # Without WebDAV the export cannot start, and the page says so.
    answer = request(web, "/maintenance/backup.html", cookie=cookie, data=["action=exportnow"])
    assert answer.status_line == "HTTP/1.1 200 OK"
    assert b"The export to WebDAV could not start" in answer.body
    # In German (the path's language becomes the device's, until English
    # is asked for again).
    german = page(web, "/maintenance/backup_de.html", cookie)
    assert german.texts["SDstat"] == "Keine SD-Karte gefunden, bitte SD-Karte einstecken."
    assert german.texts["SDMou"] == "nein"
    assert page(web, "/maintenance/backup_en.html", cookie).texts["SDMou"] == "no"


def test_the_notify_page_shows_the_engine_id(web):
    start(web, bonjour="on", bonjour_name="", ipv6="off", ntp="off", ip_dhcp="off", snmpv3="on")
    cookie = "SessKey=" + session_of(login(web, "Admin"))
    wait_for(lambda: page(web, "/device/notify.html", cookie).texts.get("EngineID", "") != "", 60, "the agent")
    # The library's form of a text engine ID: its enterprise with the high
    # bit, format 4 (text), then the text the configuration gives.
    text = [line.split()[1] for line in web.read_file("/var/snmpd.conf").splitlines()
            if line.startswith("engineID ")][0]
    shown = page(web, "/device/notify.html", cookie)
    assert shown.texts["EngineID"] == "80001f8804" + text.encode().hex()
    assert shown.texts["NotieSOk_1"] == "0" and shown.texts["NotieSOk_2"] == "0"


def test_the_wifi_pages_with_the_supplicant(make_appliance):
    app = make_appliance("p297")
    with open(app.path("/sim/board.conf"), "a") as f:
        f.write("wifi_radio=1\n")
    os.makedirs(app.path("/usr/sbin"), exist_ok=True)
    os.symlink(FAKE, app.path("/usr/sbin/wpa_supplicant"))
    station = app.add_wlan_link("192.168.9.1/24")
    start_open(app, wifi="on", wifi_mode="infra", wifi_name="TestAP", auth_typ="---",
               ip_addr="192.168.9.2", ip_pfxlen="24")

    # The pages from the station on the radio's link.
    def get(path):
        out = curl(app, ["-si", "--max-time", "20", f"http://192.168.9.2{path}"], ns=station)
        answers = split_answers(out.stdout)
        assert answers and answers[0].status_line == "HTTP/1.1 200 OK", (path, out.stdout, out.stderr)
        return answers[0].body

    # Once the network is configured (and the "WiFi" task follows the
    # supplicant's events), a scan asked for answers "SCANNING|" until the
    # stations came.
    def configured():
        try:
            return any(c.startswith("AP_SCAN") for c in app.read_file("/var/fake_wpa.log").splitlines())
        except FileNotFoundError:
            return False
    wait_for(configured, 30, "the network configured")
    deadline = time.monotonic() + 60
    body = get("/network/wifis.html?scan=1").decode()
    while 'id="WN2"' not in body:
        assert body in ("SCANNING|", "COMPLETED|") and time.monotonic() < deadline, body
        time.sleep(0.5)
        body = get("/network/wifis.html").decode()
    state, _, rows = body.partition("|")
    assert state == "COMPLETED"
    assert '<td id="WN1">TestAP</td><td id="WE1">[WPA2-PSK-CCMP][ESS]</td>' in rows
    assert '<td id="WB1"> 2.4GHz </td><td id="WF1">[  6 / 2437]</td><td id="WI1">Infrastructure</td>' in rows
    assert '<span class="wfl l1 tab">' in rows
    # The SSID with markup comes escaped and adds no element.
    assert '<td id="WN2">&lt;b&gt;markup&lt;/b&gt;</td>' in rows
    assert "<b>" not in rows
    assert '<td id="WB2"> 5GHz </td><td id="WF2">[ 36 / 5180]</td>' in rows
    assert '<span class="wfl l6 tab">' in rows  # -70 dBm
    body = get("/network/wifi.html")
    shown = Elements(body)
    assert shown.texts["WifiState"] == "COMPLETED"
    assert shown.texts["WifiName"] == "TestAP"
    assert body.count(b'class="btn sec act"') == 1
    assert b"2.4GHz / 6 / 2437" in body
    assert b'<span class="wfl l1"></span> -41 / -95' in body
    assert app.stop() == 0


def test_export_now_backs_up_to_webdav(make_appliance, peers):
    app = make_appliance()
    server = Apache(app).start()
    peers.append(server)
    start_open(app, wdav_on="on", wdav_url="192.168.77.1:8080/dav", wdav_usr=USER, wdav_pwd=PASSWORD,
               wdav_bupdir="backup", wdav_bupmdir="on", wdav_bupauto="off")
    answer = request(app, "/maintenance/backup.html", data=["action=exportnow"])
    assert answer.status_line == "HTTP/1.1 200 OK"
    assert b"Export to WebDAV..." in answer.body
    folder = f"dav/backup/day_{datetime.datetime.now().day:02d}"
    # No start delay: the files come without the tick counter moved on.
    wait_for(lambda: server.exists(f"{folder}/params.hid"), 40, "the export on the server")
    assert server.file(f"{folder}/params.hid") == open(app.path("/etc/params.hid"), "rb").read()
    wait_for(lambda: page(app, "/network/servers.html").texts["WebDavState"] == "Files written", 40,
             "the export done")
    body = request(app, "/maintenance/backup.html").body.decode()
    stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
    assert re.search(rf"<td>Files written {stamp}</td>", body), body
    assert re.search(rf"<td>{stamp} </td>", body), body  # the last success, no retry
    assert app.stop() == 0


def test_the_servers_page_follows_the_syslog_client(make_appliance, peers):
    app = make_appliance()
    server = SyslogNg(app).start()
    peers.append(server)
    start_open(app, syslogng="on", syslogng_srv="192.168.77.1", syslogng_port="5514", syslogng_ietf="on",
               monitoring="on", moniflags="31")
    wait_for(lambda: len(server.lines()) >= 2, 60, "the client's banners")
    # A stored parameter is a monitor line, which the client sends on.
    page(app, "/network/bonjour.html", data=["action=set", "bonjour_name=Syslogged"])
    wait_for(lambda: any("Syslogged" in line for line in server.lines()), 30, "the line on the server")

    def sent():
        body = request(app, "/network/servers.html").body.decode()
        count = re.search(r"Syslog messages sent</th><td>(\d+)</td>", body)
        return Elements(body.encode()).texts["SysLogNgState"], int(count.group(1))
    wait_for(lambda: sent()[0] == "working" and sent()[1] >= 1, 30, "the client working")
    state, count = sent()
    # Each line the client counts reached the server (with its banners).
    assert count <= len(server.lines())
    assert re.search(r"<td><span id=\"SysLogNgState\">working</span> \d{4}-\d\d-\d\d \d\d:\d\d:\d\d</td>",
                     request(app, "/network/servers.html").body.decode())
    assert app.stop() == 0


def test_monitor_send_now_mails_the_log(make_appliance, peers, tmp_path):
    app = make_appliance()
    sink = SmtpSink(app, str(tmp_path)).start()
    peers.append(sink)
    start_open(app, monitoring="on", moniflags="31", monimail="on", monimailto="log@example.test",
               smtp_srv="192.168.77.1", smtp_secure="---")
    shown = request(app, "/device/monitor.html").body
    assert b'name="action" value="bupnow"' in shown  # the mail can go: the button is there
    assert sink.mails() == []  # nothing goes before it is asked for
    answer = request(app, "/device/monitor.html", data=["action=bupnow"])
    assert answer.status_line == "HTTP/1.1 200 OK"
    assert b"Send email now..." in answer.body and b"/device/monitor" in answer.body
    session = sink.wait_for_mails(1)[0]
    assert session["rcpt"] == ["log@example.test"]
    counted = r"Monitor mails sent / failed</th><td>1 / 0</td>"
    wait_for(lambda: re.search(counted, request(app, "/device/monitor.html").body.decode()), 30,
             "the mail counted")
    assert app.stop() == 0


def test_the_tls_details_show_each_clients_cipher_once_it_used_tls(make_appliance, peers, tmp_path):
    """SMTP over implicit TLS (the restart mail), POP3S (a mailbox poll) and
    WebDAV over HTTPS (an export): each client's cipher of its handshake on
    the TLS details page, empty before it."""
    from mail_peers import Dovecot, make_certificate
    app = make_appliance()
    sink = SmtpSink(app, str(tmp_path), port=465, tls=make_certificate(str(tmp_path), "smtp")).start()
    peers.append(sink)
    mailbox = Dovecot(app).start()
    peers.append(mailbox)
    server = Apache(app, tls=True).start()
    peers.append(server)
    start_open(app, mailto_1="admin@example.test", smtp_srv="192.168.77.1", smtp_secure="ssl", smtp_port="465",
               pop3="on", pop3_srv="192.168.77.1", pop3_usr="box", pop3_pwd="box-pw", pop3_sec="2",
               pop3_port="995", pop3_poll="1", wdav_on="on", wdav_ssl="on", wdav_url="192.168.77.1:8080/dav",
               wdav_usr=USER, wdav_pwd=PASSWORD, wdav_bupdir="backup", wdav_bupmdir="off", wdav_bupauto="off")

    def clients():
        # The first of these follows the counter's jump closely: its
        # handshake may straddle the moment the daemon takes the jump in.
        answer = request(app, "/security/details.html", scheme="https")
        assert answer.status_line == "HTTP/1.1 200 OK", answer.status_line
        body = answer.body.decode()
        cells = {}
        for name in ("POP3", "SMTP", "WebDAV"):
            match = re.search(rf"<tr><th>{name}</th><td>([^<]*)</td></tr>", body)
            assert match, body
            cells[name] = match.group(1)
        return cells

    # Before the export no WebDAV handshake happened.
    sink.wait_for_mails(1)
    assert clients()["WebDAV"] == ""
    answer = request(app, "/maintenance/backup.html", data=["action=exportnow"])
    assert answer.status_line == "HTTP/1.1 200 OK"
    wait_for(lambda: server.exists("dav/backup/params.hid"), 40, "the export over HTTPS")
    # The mailbox is polled once the tick counter reaches the poll.
    app.advance_ticks(6100)

    wait_for(lambda: "TLS" in mailbox.log() and clients()["POP3"] != "", 60, "the POP3S poll on the page")
    cells = clients()
    for name, text in cells.items():
        # An OpenSSL cipher description: name, protocol, key exchange, ...
        assert re.fullmatch(r"\S+ +TLSv1(\.[0-3])? +Kx=\S+ +Au=\S+ +Enc=\S+ +Mac=\S+ *", text), (name, text)
    assert app.stop() == 0


def running_days(app, peer):
    """The whole days the information page says the daemon has run, asked
    over a connection of the test's own (no process to start, so the answer
    comes at once)."""
    sock = peer.connect(ADDRESS, 80)
    try:
        sock.sendall(b"GET /info/index.html HTTP/1.0\r\n\r\n")
        answers = split_answers(read_all(sock, 10))
    finally:
        sock.close()
    assert answers and answers[0].status_line == "HTTP/1.1 200 OK", answers
    return int(Elements(answers[0].body).texts["Alivetime"].split("/")[0])


@pytest.mark.timeout(180)
def test_an_https_handshake_under_way_lasts_across_a_jump_of_the_tick_counter(make_appliance):
    """The tick counter jumps a day ahead while a client's TLS handshake is
    under way: the handshake's time limit is the clock's, not the counter's,
    so the client gets its page (the jump used to end the handshake, and the
    client saw its connection reset right after its connect)."""
    app = make_appliance()
    start_open(app)
    wait_for(lambda: os.path.exists(app.path("/etc/certs/cert_srv.pem")), 120, "the certificate")
    wait_for(lambda: ":443 " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ", 30, "port 443")
    peer = Peer(app)
    try:
        assert running_days(app, peer) == 0
        # Connected: the daemon's request task waits for the handshake.
        raw = peer.connect(ADDRESS, 443)
        app.advance_ticks(8640000)
        # Once one request sees the day, every reading of the counter does.
        wait_for(lambda: running_days(app, peer) >= 1, 4, "the day's jump taken in by the daemon",
                 interval=0.05)
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        sock = context.wrap_socket(raw, server_hostname=ADDRESS)
        try:
            sock.sendall(b"GET /style.css HTTP/1.0\r\n\r\n")
            answers = split_answers(read_all(sock, 10))
        finally:
            sock.close()
        assert answers and answers[0].status_line == "HTTP/1.1 200 OK", answers
    finally:
        peer.close()
    assert app.stop() == 0
