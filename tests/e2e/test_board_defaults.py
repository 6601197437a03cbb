"""A fresh appliance on each simulated board looks healthy and says what its
board files say: p319's start page shows the 1000 Mbit link of the board's
PHY, both power inputs present, its one network port active and its IPv4
address; p295's bonded pair has its link while the veth has one, so its
display shows "E5" only while the link is gone; and a device plugged with
`sim/zq-usbsim port=N` is on port N of the start page and of the client's
device list, on every port the board wires (sim/usb_ports)."""

import json
import os
import re
import subprocess

import pytest

from appliance import SOURCE_DIR, monitor_text, products, set_params
from peer import Peer
from waiting import wait_for
from web import curl

USBSIM = os.path.join(SOURCE_DIR, "sim", "zq-usbsim")
LINK_LOCAL_PEER = "169.254.77.1"
ADDRESS = "192.168.77.2"
WIDGET = {
    "idVendor": "0x1234", "idProduct": "0x5678", "bcdDevice": "0x0105", "bcdUSB": "0x0200",
    "manufacturer": "Acme", "product": "Widget", "serial": "SN0001", "speed": "480",
    "configs": [{"value": 1, "interfaces": [{"number": 0, "class": 255, "endpoints": [
        {"address": "0x81", "type": "bulk", "model": {"model": "source", "bytes": 64}}]}]}],
}
DISPLAY = re.compile(r'^display "([^"]*)" (0x[0-9a-f]+) ')


def cell(page, element_id):
    match = re.search(rf'id="{element_id}">([^<]*)<', page)
    return match.group(1).strip() if match else None


def https_page(app, address, path):
    out = curl(app, ["-sk", "--max-time", "20", "-w", "\n%{http_code}", f"https://{address}{path}"], timeout=40)
    body, _, code = out.stdout.decode("utf-8", "replace").rpartition("\n")
    return code, body


@pytest.fixture
def fresh(make_appliance):
    made = []

    def make(product):
        app = make_appliance(product)
        made.append(app)
        return app

    yield make
    for app in made:
        if app.running():
            assert app.stop() == 0, app.output()


@pytest.mark.timeout(300)
def test_a_fresh_p319_start_page_says_what_its_board_says(fresh):
    app = fresh("p319")
    # The peer on the link-local net too, as scripts/run's peer is.
    app.run_in_peer(["ip", "addr", "add", f"{LINK_LOCAL_PEER}/16", "dev", app.peer_ifname], check=True)
    app.start()
    app.wait_for_banner()
    address = app.wait_for_output(r"### ZeroConf IP:(169\.254\.\d+\.\d+) setup linklocal", 60).group(1)
    # The first start makes its certificate; plain HTTP only redirects.
    code, page = wait_for(lambda: (lambda r: r if r[0] == "200" else None)(https_page(app, address, "/start_en.html")),
                          timeout=180, interval=0.5, what="the start page over HTTPS")
    assert cell(page, "LinkString") == "1000Mbit full duplex", page
    assert cell(page, "net1") == "active" and 'id="net2"' not in page, page
    assert cell(page, "pow1") == "active" and cell(page, "pow2") == "active", page
    assert cell(page, "ipv4").startswith(address + "/"), page
    # The power inputs are the board's: a supply that goes is shown off.
    app.set_inputs(0x2)
    code, page = https_page(app, address, "/start_en.html")
    assert cell(page, "pow1") == "active" and cell(page, "pow2") == "off", page


def display_codes(app):
    codes = []
    for _, change in app.gpio_log():
        m = DISPLAY.match(change)
        if m:
            codes.append((m.group(1).replace(".", ""), m.group(2) != "0x00000000"))
    return codes


@pytest.mark.timeout(300)
def test_p295s_bonded_pair_has_the_link_of_the_veth(fresh):
    app = fresh("p295")
    set_params(app, monitoring="on", moniflags="7")
    app.start()
    app.wait_for_banner()
    wait_for(lambda: "System status: network link is up." in monitor_text(app), timeout=60,
             what="the link-up line of the monitor log")
    assert ("E5", True) not in display_codes(app), display_codes(app)
    app.run_in_peer(["ip", "link", "set", app.peer_ifname, "down"], check=True)
    wait_for(lambda: ("E5", True) in display_codes(app), timeout=60, what="E5 blinking on the display")
    app.run_in_peer(["ip", "link", "set", app.peer_ifname, "up"], check=True)
    wait_for(lambda: monitor_text(app).count("System status: network link is up.") == 2, timeout=60,
             what="the link up again")


def wired_ports(app):
    ports = []
    with open(app.path("/sim/usb_ports")) as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if len(fields) == 3:
                ports.append(int(fields[0]))
    return ports


def usbsim(app, *words, check=True):
    out = subprocess.run([USBSIM, "--root", app.root] + list(words), capture_output=True, text=True,
                         timeout=60)
    if check:
        assert out.returncode == 0, out.stdout + out.stderr
    return out


@pytest.mark.timeout(600)
@pytest.mark.parametrize("product", products())
def test_a_device_plugged_on_port_n_is_listed_on_port_n(make_appliance, tmp_path, product):
    app = make_appliance(product)
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on")
    app.start()
    app.wait_for_banner()
    wait_for(lambda: all(f":{port} " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " " for port in (80, 9200)),
             timeout=60, what="the web and USB servers' ports")
    fixture = os.path.join(str(tmp_path), "widget")
    with open(fixture + ".json", "w") as f:
        json.dump(WIDGET, f)
    subprocess.run([USBSIM, "build", fixture, fixture + ".json"], check=True, timeout=60)
    ports = wired_ports(app)
    assert ports and ports[0] == 1, ports
    # A port the board does not wire is refused rather than put elsewhere.
    unwired = next((n for n in range(1, 21) if n not in ports), None)
    if unwired is not None:
        refused = usbsim(app, "plug", "nowhere", fixture, f"port={unwired}", check=False)
        assert refused.returncode != 0 and "no place" in refused.stdout, refused.stdout
    for port in ports:
        usbsim(app, "plug", f"w{port}", fixture, f"port={port}")
    peer = Peer(app)
    try:
        with peer.client() as c:
            listed = wait_for(lambda: (lambda e: e if len(e) == len(ports) else None)(c.device_list().entries),
                              timeout=60, what=f"{len(ports)} devices in the device list")
        assert sorted(e.port for e in listed) == ports
    finally:
        peer.close()
    out = curl(app, ["-s", "--max-time", "20", f"http://{ADDRESS}/start_en.html"], timeout=40)
    page = out.stdout.decode("utf-8", "replace")
    for port in range(1, 21):
        row = re.search(rf'<td class="dlist" id="dlist{port}">(.*?)</td>', page, re.S)
        if port in ports:
            assert row and "Widget" in row.group(1), (port, page)
        elif row:
            assert "Widget" not in row.group(1), (port, row.group(1))
    assert app.stop() == 0
