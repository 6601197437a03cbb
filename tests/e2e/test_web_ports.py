"""The start page and the USB port pages over the network: the port table
with emulated devices plugged through the simulated usbfs (one naming
itself with markup) and held by the protocol test client, ports switched
off, the disconnect button by account, the port pages' range, masked keys
and allow-lists, and a port's power switched by the administrator."""

import html.parser
import json
import os
import re

import pytest

from browser import run_steps, screenshot_paths, screenshots
from test_usb_access_watchdog import access_notice
from test_usb_server import WIDGET, Peer, build_fixture, start_server, usbsim, wait_for_device
from web import curl, split_answers
from waiting import wait_for

PRODUCT = "p319"  # 4 ports
ARTEFACTS = os.path.join(os.getcwd(), "artefacts")
ADDRESS = "192.168.77.2"
PASSWORDS = {"Admin": "admin-pw1", "USB Manager": "usbmg-pw1", "User": "user-pw01"}
EVIL = "\"><img src=x onerror=alert(1)>"
KEY3, KEY7 = "first-port-key-3", "second-port-key-7"
GONE_NOTICE = 17


def device_spec(product, serial):
    spec = dict(WIDGET)
    spec.update(product=product, serial=serial)
    return spec


DEVICES = {  # name: (port, product, path behind the root hub); port 2's behind a hub
    "alpha": (2, "Alpha", "1.2.1"),
    "evil": (2, EVIL, "1.2.2"),
    "gamma": (2, "Gamma", "1.2.3"),
    "lamp": (3, "Lamp", "1.3"),
}


@pytest.fixture(scope="module")
def board(appliance_env, tmp_path_factory):
    app = appliance_env
    # Port 1 switched off, port 4 off by the power limit; port 3 has keys.
    start_server(app, http_allowed="on", sessKeys="on", admin_pwd=PASSWORDS["Admin"],
                 usbMg_pwd=PASSWORDS["USB Manager"], any_pwd=PASSWORDS["User"], tql_ppwr_1="off",
                 tql_ppwr_4="fail", tql_pkkey_3=KEY3, tql_pkkey_7=KEY7, tql_accctrl_3="---")
    wait_for(lambda: ":80 " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ", what="port 80")
    fixtures = tmp_path_factory.mktemp("fixtures")
    app.peer = Peer(app)
    for name, (port, product, devpath) in DEVICES.items():
        path = build_fixture(fixtures, name, device_spec(product, f"S-{name}"))
        usbsim(app, "plug", name, path, f"port={port}", f"devpath={devpath}")
    for port, count in ((2, 3), (3, 1)):
        with app.peer.client() as c:
            wait_for(lambda: len([e for e in c.device_list().entries if e.port == port]) == count,
                     what=f"{count} devices on port {port}")
    app.sessions = {name: login(app, name) for name in PASSWORDS}
    yield app


def request(app, path, cookie=None, data=None):
    args = ["-si", "--max-time", "20"]
    if cookie is not None:
        args += ["-H", f"Cookie: SessKey={cookie}"]
    for field in data or ():
        args += ["--data-urlencode", field]
    out = curl(app, args + [f"http://{ADDRESS}{path}"])
    answers = split_answers(out.stdout)
    assert answers, (path, out.stdout, out.stderr)
    return answers[-1]


def login(app, name):
    answer = request(app, "/index.html", data=["action=set", f"name={name}", f"pwd={PASSWORDS[name]}"])
    cookie = answer.header("Set-Cookie") or ""
    assert cookie.startswith("SessKey="), answer.headers
    return cookie[len("SessKey="):].split(";")[0]


def status(answer):
    return int(answer.status_line.split()[1])


class Page(html.parser.HTMLParser):
    """Every element of a page with its attributes, the text of each element
    with an id, and the fields of its forms."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.elements = []  # (tag, attrs)
        self.texts = {}
        self.open = []  # (tag, id) of the elements around the parser
        self.fields = {}
        self.textarea = None
        self.select = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.elements.append((tag, attrs))
        if tag in ("input", "textarea", "select") and "name" in attrs:
            if tag == "input" and attrs.get("type") == "checkbox" and "checked" not in attrs:
                pass
            elif tag == "input":
                self.fields[attrs["name"]] = attrs.get("value", "")
            elif tag == "textarea":
                self.textarea = attrs["name"]
                self.fields[self.textarea] = ""
            else:
                self.select = attrs["name"]
        if tag == "option" and self.select and "selected" in attrs:
            self.fields[self.select] = attrs.get("value", "")
        if tag not in ("input", "meta", "link", "br", "img"):
            self.open.append((tag, attrs.get("id")))
            if attrs.get("id"):
                self.texts.setdefault(attrs["id"], "")

    def handle_endtag(self, tag):
        if tag == "textarea":
            self.textarea = None
        if tag == "select":
            self.select = None
        while self.open:
            if self.open.pop()[0] == tag:
                break

    def handle_data(self, data):
        if self.textarea:
            self.fields[self.textarea] += data
        for _, ident in self.open:
            if ident:
                self.texts[ident] += data

    def items(self, list_id):
        """The list items of the element |list_id|, as attribute dicts."""
        inside, out = False, []
        for tag, attrs in self.elements:
            if attrs.get("id") == list_id:
                inside = True
                continue
            if inside and tag == "td":
                break
            if inside and tag == "li":
                out.append(attrs)
        return out


def page(app, path, who="Admin", data=None):
    answer = request(app, path, app.sessions[who], data)
    assert status(answer) == 200, (path, answer.status_line)
    return Page(answer.body.decode("utf-8"))


def port_entries(app, port):
    with app.peer.client() as c:
        return sorted((e for e in c.device_list().entries if e.port == port), key=lambda e: e.index)


def test_start_page_lists_the_devices_of_port_2_escaped(board):
    start = page(board, "/start.html")
    items = start.items("dlist2")
    assert [i.get("title", "").split(" (")[0] for i in items] == ["Acme"] * 3
    products = {i["title"].split(") ", 1)[1].rsplit(" (", 1)[0] for i in items}
    assert products == {"Alpha", EVIL, "Gamma"}
    # The first shows, the others wait behind the button.
    assert "style" not in items[0] and "name" not in items[0]
    for item in items[1:]:
        assert item["name"] == "succ2" and item["style"] == "display:none;"
    assert EVIL in start.texts["dlist2"]
    # The device's markup stayed text: no element and no handler came of it.
    assert not [e for e in start.elements if e[0] == "img" and e[1].get("src") == "x"]
    assert not [e for e in start.elements if any(k.startswith("on") for k in e[1])]
    assert any(tag == "button" and attrs.get("data-succ") == "succ2" for tag, attrs in start.elements)
    assert start.texts["USB_PLUGGED"] == "4"
    assert re.fullmatch(r"319\d{11}", start.texts["SerialNo"]), start.texts["SerialNo"]
    assert re.fullmatch(r"([0-9a-f]{2}:){5}[0-9a-f]{2}", start.texts["MacAddr"]), start.texts["MacAddr"]
    assert [i.get("title", "").split(") ", 1)[1].split(" (")[0] for i in start.items("dlist3")] == ["Lamp"]


VISIBLE_ITEMS = ("return Array.from(document.querySelectorAll('#dlist2 li'))"
                 ".filter(function (e) { return e.getClientRects().length > 0; }).length")


def test_start_page_in_a_browser_opens_the_hidden_devices(board):
    os.makedirs(ARTEFACTS, exist_ok=True)
    shot = os.path.join(ARTEFACTS, "web-start-ports.png")
    results = run_steps(board, [
        {"open": f"http://{ADDRESS}/index.html"},
        {"type": ["#name", "Admin"]},
        {"type": ["#pwd", PASSWORDS["Admin"]]},
        {"click": "#submit"},
        {"wait_url": "start_"},
        {"script": "return document.querySelectorAll('#dlist2 li').length"},
        {"script": VISIBLE_ITEMS},
        {"script": "return document.querySelectorAll('img[src=\"x\"], [onerror]').length"},
        {"wait_script": "return !document.querySelector('#dlist2 button.more').hidden"},
        {"click": "#dlist2 button.more"},
        {"script": VISIBLE_ITEMS},
        {"text": "#dlist2"},
    ] + screenshots(shot))
    total, shown, injected, opened, text = results
    assert (total, shown, injected, opened) == (3, 1, 0, 3), results
    assert EVIL in text
    assert all(os.path.getsize(p) > 1000 for p in screenshot_paths(shot))


def test_ports_switched_off_say_why(board):
    start = page(board, "/start.html")
    assert start.texts["dlist1"].strip() == "Port deactivated"
    assert start.texts["dlist4"].strip() == "Port deactivated by power limit violation"
    assert start.items("dlist1") == [] and start.items("dlist4") == []


def test_held_device_and_the_disconnect_button_by_account(board):
    first = port_entries(board, 2)[0]
    with board.peer.client() as holder:
        assert holder.open(first.index, 2, "anna").status == 0
        start = wait_for(lambda: (lambda p: "Occupied by anna" in p.texts["devs2"] and p)(
            page(board, "/start.html")), what="the holder on the start page")
        assert any(attrs.get("name") == "disconnect" and attrs.get("value") == "2"
                   for _, attrs in start.elements)
        # A user sees the holder, but has no button, and a posted disconnect
        # is ignored.
        user = page(board, "/start.html", "User")
        assert "Occupied by anna" in user.texts["devs2"]
        assert not [a for _, a in user.elements if a.get("name") == "disconnect"]
        page(board, "/start.html", "User", ["disconnect=2"])
        assert access_notice(holder, 2) is None
        # Ending a use is a form's POST, never a link's GET.
        page(board, "/start.html?disconnect=2")
        assert access_notice(holder, 1) is None
        assert holder.devices_in_use()[1] == 1 << first.index
        # The administrator's ends the use: the holder is told so.
        page(board, "/start.html", "Admin", ["disconnect=2"])
        notice = access_notice(holder, 10)
        assert notice is not None and notice[:3] == (first.index, 2, 1), notice
        wait_for(lambda: holder.devices_in_use()[1] == 0, what="the device freed")
    assert "Occupied by" not in page(board, "/start.html").texts["devs2"]


def test_port_pages_outside_the_ports_answer_500(board):
    for path in ("/security/usbport0.html", "/security/usbport5.html", "/security/usbpsec5.html"):
        assert status(request(board, path, board.sessions["Admin"])) == 500, path
    assert status(request(board, "/security/usbpsec2.html", board.sessions["Admin"])) == 200


def test_port_page_shows_the_keys_masked(board):
    answer = request(board, "/security/usbport3.html", board.sessions["USB Manager"])
    assert status(answer) == 200
    text = answer.body.decode("utf-8")
    assert KEY3 not in text and KEY7 not in text
    port = Page(text)
    assert port.fields["tql_pkkey_3"] == "****" and port.fields["tql_pkkey_7"] == "****"
    assert "Lamp" in port.texts["prod"]


def test_port_page_posted_back_unchanged_keeps_the_file(board):
    form = page(board, "/security/usbport3.html", "USB Manager").fields
    assert form["action"] == "set" and "tql_pkkey_7" in form
    before = open(board.path("/etc/params.dat"), "rb").read()
    page(board, "/security/usbport3.html", "USB Manager", [f"{k}={v}" for k, v in form.items()])
    assert open(board.path("/etc/params.dat"), "rb").read() == before
    # Fields of other pages or ports are not the port page's to store.
    for field in ("admin_pwd=taken-over1", "tql_tag_4=foreign"):
        page(board, "/security/usbport3.html", "USB Manager", ["action=set", field])
        assert open(board.path("/etc/params.dat"), "rb").read() == before, field
    assert status(request(board, "/start.html", login(board, "Admin"))) == 200


def stored(app, name):
    for line in app.read_file("/etc/params.dat").splitlines():
        key, _, value = line.partition(" = ")
        if key.strip() == name:
            return line
    return None


def lamp_state(app):
    state = usbsim(app, "state")
    devices = json.loads(state.strip()[3:])["devices"]
    return next(d for d in devices if d["name"] == "lamp")


def test_port_power_switched_by_the_administrator(board):
    lamp = port_entries(board, 3)[0]
    first_devnum = lamp_state(board)["devnum"]
    assert board.gpio_lines() & 0x4
    with board.peer.client() as holder:
        assert holder.open(lamp.index, 3, "lena").status == 0
        # The holder's one-second reset turn is due when the deactivation
        # wakes it, so it lets the device go before the line goes off: it
        # is told all the same that the device left.
        board.advance_ticks(200)
        page(board, "/device/port.html", "Admin", ["action=set", "tql_ppwr_3=off"])
        line = stored(board, "tql_ppwr_3")
        assert " tql_ppwr_3 = off" in line and line.strip() == "tql_ppwr_3 = off", line
        notice = access_notice(holder, 10)
        assert notice is not None and notice[:3] == (lamp.index, 3, 1), notice
        gone = holder.notice(timeout=10)
        assert (getattr(gone, "type", None), getattr(gone, "payload", None)) == (
            GONE_NOTICE, bytes([lamp.index, 3])), gone
    wait_for(lambda: board.gpio_lines() & 0x4 == 0, what="port 3's line off")
    assert not lamp_state(board)["present"]
    assert wait_for_device(board, 3, present=False, peer=board.peer) is None
    assert page(board, "/start.html").texts["dlist3"].strip() == "Port deactivated"

    page(board, "/device/port.html", "Admin", ["action=set", "tql_ppwr_3=on"])
    wait_for(lambda: board.gpio_lines() & 0x4, what="port 3's line on")
    wait_for(lambda: lamp_state(board)["present"], what="the lamp back")
    assert lamp_state(board)["devnum"] != first_devnum
    assert wait_for_device(board, 3, peer=board.peer) is not None


def test_port_table_page_stores_a_tag_that_hides_the_devices(board):
    table = page(board, "/security/usb.html", "USB Manager")
    assert len(table.items("dlist2")) == 3
    assert table.fields["tql_tag_2"] == ""
    # The port table stores port settings only.
    stored_page = page(board, "/security/usb.html", "USB Manager",
                       ["action=set", "tql_tag_2=Lab 2", "admin_pwd=taken-over1"])
    assert stored_page.fields["tql_tag_2"] == "Lab 2"
    assert stored(board, "tql_tag_2").strip() == "tql_tag_2 = Lab 2"
    assert stored(board, "admin_pwd") is None or "taken-over1" not in stored(board, "admin_pwd")
    assert status(request(board, "/start.html", login(board, "Admin"))) == 200
    # Behind the tag every device waits for the list to be opened.
    items = page(board, "/start.html").items("dlist2")
    assert items[0] == {} and len(items) == 4
    assert all(i["name"] == "succ2" and i["style"] == "display:none;" for i in items[1:])
    assert "Lab 2" in page(board, "/start.html").texts["dlist2"]


def test_german_start_page(board):
    # Last: a language in the path becomes the device's.
    german = page(board, "/start_de.html")
    assert german.texts["dlist1"].strip() == "Port deaktiviert"
    assert german.texts["dlist4"].strip() == "Port wegen Überschreitung der Stromgrenze deaktiviert"
