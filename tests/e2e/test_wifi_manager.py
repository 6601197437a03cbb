"""The Wi-Fi manager on the radio of a Wi-Fi product (p297), which the
simulated board says is present: "wlan0" is a veth whose other end is a
station's namespace, and the supplicant is a stand-in
(fake_wpa_supplicant.py) that records the commands it gets and reports
scans and groups. The station configuration as sent, the soft access point
with its DHCP server answering busybox udhcpc, and a survey started by the
SNMP action scalar."""

import os
import re
import socket

import pytest

from netconf import set_params, wait_until
from snmp import ENTERPRISE, snmp
from web import curl, split_answers

PRODUCT = "p297"
FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_wpa_supplicant.py")
STATION = {"wifi": "on", "wifi_mode": "infra", "ip_addr": "192.168.9.2", "ip_pfxlen": "24",
           "ip_router": "0.0.0.0", "ip_dhcp": "off", "ntp": "off", "auth_typ": "---"}


@pytest.fixture
def radio(make_appliance):
    """A p297 appliance (not started) whose board has its radio, with the
    stand-in supplicant and the station's namespace."""
    app = make_appliance(PRODUCT)
    with open(app.path("/sim/board.conf"), "a") as f:
        f.write("wifi_radio=1\n")
    os.makedirs(app.path("/usr/sbin"), exist_ok=True)
    os.symlink(FAKE, app.path("/usr/sbin/wpa_supplicant"))
    app.station_ns = app.add_wlan_link()
    return app


def wifi_led(app):
    """The Wi-Fi LED's last record in the board's log, as its words."""
    records = [change.split()[1:] for _, change in app.gpio_log() if change.startswith("leds ")]
    records = [r for r in records if int(r[0], 16) == 0x8]
    return records[-1] if records else None


def push_event(app, text):
    """Has the stand-in supplicant report |text| to its attached clients."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        s.sendto(text.encode(), app.path("/var/fake_wpa.events"))
    finally:
        s.close()


def commands(app):
    try:
        return app.read_file("/var/fake_wpa.log").splitlines()
    except FileNotFoundError:
        return []


def configured(app):
    """The commands of the configuration, once it ended with AP_SCAN."""
    sent = commands(app)
    if not any(c.startswith("AP_SCAN") for c in sent):
        return None
    return sent[sent.index("ADD_NETWORK"):]


STATION_CASES = [
    ("WPA2-PSK", {"wifi_name": "Lab", "wifi_encrypt": "AES2", "wifi_psk": "supersecret99"},
     ["SET_NETWORK 0 key_mgmt WPA-PSK", 'SET_NETWORK 0 ssid "Lab"', "SET_NETWORK 0 scan_ssid 1",
      "SET_NETWORK 0 mode 0", "SET_NETWORK 0 group CCMP", "SET_NETWORK 0 pairwise CCMP",
      "SET_NETWORK 0 proto RSN", 'SET_NETWORK 0 psk "supersecret99"']),
    ("open", {"wifi_name": "Cafe", "wifi_encrypt": "---", "wifi_psk": ""},
     ["SET_NETWORK 0 key_mgmt NONE", 'SET_NETWORK 0 ssid "Cafe"', "SET_NETWORK 0 scan_ssid 1",
      "SET_NETWORK 0 mode 0"]),
]


@pytest.mark.parametrize("what,params,values", STATION_CASES, ids=[c[0] for c in STATION_CASES])
def test_a_station_is_configured_on_the_radio(radio, what, params, values):
    app = radio
    set_params(app, **STATION, **params)
    app.start()
    banner = app.wait_for_banner()
    assert " alive on wlan0 " in banner, banner
    sent = wait_until("the configuration", lambda: configured(app), 30)
    assert sent == ["ADD_NETWORK", "SET_NETWORK 0 priority 10"] + values + ["ENABLE_NETWORK 0", "AP_SCAN 1"], what
    # Credentials come to the daemon as events, after it attached.
    before = commands(app)
    assert before.index("ATTACH") < before.index("SET wps_cred_processing 1") < before.index("ADD_NETWORK")
    assert app.stop() == 0


def test_the_soft_access_point_serves_dhcp_with_the_start_page(radio):
    app = radio
    set_params(app, **{**STATION, "wifi_mode": "softap", "wifi_name": "ap", "ip_addr": "0.0.0.0",
                       "dns_domain": "lab.example"})
    app.start()
    app.wait_for_banner()
    sent = wait_until("the group", lambda: configured(app), 30)
    assert sent.index("SET p2p_no_group_iface 1") < sent.index("P2P_GROUP_ADD")
    assert "SET_NETWORK 0 mode 0" not in sent
    wait_until("192.168.8.8 on wlan0", lambda: "192.168.8.8/24" in app.run_in_appliance(
        ["ip", "-4", "-o", "addr", "show", "dev", "wlan0"]).stdout)
    wait_until("the DHCP server", lambda: ":67 " in app.run_in_appliance(["ss", "-Hlun"]).stdout)
    ns = app.station_ns
    app.run_in(ns, ["ip", "link", "set", "peer0", "address", "02:00:00:00:00:2a"], check=True)
    script = app.path("/dump.sh")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\n[ \"$1\" = bound ] && env > {app.path('/udhcpc.env')}\nexit 0\n")
    os.chmod(script, 0o755)
    r = app.run_in(ns, ["busybox", "udhcpc", "-i", "peer0", "-f", "-q", "-n", "-t", "5",
                        "-O", "114", "-s", script], capture_output=True, text=True)
    env = app.read_file("/udhcpc.env")
    assert "ip=192.168.8.42\n" in env, r.stdout + r.stderr + env
    assert "router=192.168.8.8\n" in env
    assert "domain=lab.example" in env
    assert re.search(r"opt114=68747470733a2f2f3139322e3136382e382e382f73746172742e68746d6c", env), env
    assert "DhcpSrv" in " ".join(app.thread_names())
    # The group the supplicant started: the LED's soft-AP pattern.
    wait_until("the soft-AP LED", lambda: (wifi_led(app) or [None, None])[1] == "0x80808080")
    # A push-button run that fails leaves the access point up: the group
    # the run removed is added again.
    push_event(app, "<3>WPS-FAIL ")
    wait_until("the group added again", lambda: commands(app).count("P2P_GROUP_ADD") == 2)
    assert app.stop() == 0


def survey_by_snmp(app, **params):
    """Starts |app| as a station of "Lab" with |params|, asks for a survey
    by the SNMP action from the station's side, and waits until the scan
    is done and each station it reported fetched by its BSSID."""
    set_params(app, **STATION, wifi_name="Lab", snmpv1_ronly="off", **params)
    app.run_in(app.station_ns, ["ip", "addr", "add", "192.168.9.1/24", "dev", "peer0"], check=True)
    app.start()
    app.wait_for_banner()
    wait_until("the configuration", lambda: configured(app), 30)
    wait_until("the agent", lambda: ":161 " in app.run_in_appliance(["ss", "-Hlun"]).stdout)
    r = snmp(app, "set", [ENTERPRISE + ".2.8.1.0", "i", "20"], "192.168.9.2", ns=app.station_ns)
    assert r.returncode == 0, (r.stdout, r.stderr)
    wait_until("the stations fetched", lambda: {"BSS 02:00:00:00:01:01", "BSS 02:00:00:00:01:02"}
               <= set(commands(app)), 20)


def test_the_snmp_survey_action_scans_and_fills_the_station_list(radio):
    app = radio
    survey_by_snmp(app)
    assert "SCAN" in commands(app)
    assert app.stop() == 0


@pytest.mark.timeout(240)
def test_the_wifi_information_page_shows_the_scanned_stations(radio):
    """The "Wifi Info" stream as a browser on the station's side gets it: the
    supplicant's status and both stations, an SSID with markup escaped and
    its element's line wrapped on the escaped text, the RSN element
    decoded."""
    app = radio
    survey_by_snmp(app, http_allowed="on", sessKeys="on", admin_pwd="admin-pw1")
    wait_until("the web server", lambda: ":80 " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ", 30)
    login = curl(app, ["-si", "--max-time", "20", "--data-urlencode", "action=set", "--data-urlencode",
                       "name=Admin", "--data-urlencode", "pwd=admin-pw1", "http://192.168.9.2/index.html"],
                 ns=app.station_ns)
    cookie = split_answers(login.stdout)[0].header("Set-Cookie") or ""
    assert cookie.startswith("SessKey="), login.stdout[:500]

    def page():
        out = curl(app, ["-s", "--max-time", "20", "-H", f"Cookie: {cookie.split(';')[0]}",
                         "http://192.168.9.2/info/wifi"], ns=app.station_ns, timeout=30)
        return out.stdout.decode("latin-1")

    body = wait_until("both stations on the page", lambda: (lambda b: b if "cnt:2 " in b else None)(page()), 30)
    assert "<pre>bssid=02:00:00:00:01:01\nfreq=2437\nssid=TestAP\n" in body, body
    assert "BSSID/SSID:  02:00:00:00:01:02/&lt;b&gt;markup&lt;/b&gt;\n" in body, body
    assert "IE:[00| 13] &lt;b&gt;markup&lt;/b\n            &gt;   (Service Set Identity (SSID))" in body, body
    assert "((802.11i)Robust Security Network)\n            RSN Ver.1.0 GrpCiphers:4(CCMP)" in body, body
    assert "<b>" not in body
    assert app.stop() == 0


def button_count(app, ns, address):
    r = snmp(app, "get", [ENTERPRISE + ".2.1.40.0"], address, ns=ns)
    value = r.value_of(ENTERPRISE + ".2.1.40.0") if r.returncode == 0 else None
    return int(value.value) if value else None


def test_a_short_press_in_soft_ap_mode_runs_wps_push_button(radio):
    """The board's push button: with `btn_wps_pbc` off a short press is only
    counted; switched on, the next one starts a push-button run ("WpaWps"),
    which sends WPS_PBC on the radio's control socket and shows the WPS LED."""
    app = radio
    set_params(app, **{**STATION, "wifi_mode": "softap", "wifi_name": "ap", "ip_addr": "0.0.0.0",
                       "snmpv1_ronly": "off", "btn_wps_pbc": "off"})
    app.start()
    app.wait_for_banner()
    wait_until("the group", lambda: configured(app), 30)
    wait_until("192.168.8.8 on wlan0", lambda: "192.168.8.8/24" in app.run_in_appliance(
        ["ip", "-4", "-o", "addr", "show", "dev", "wlan0"]).stdout)
    ns = app.station_ns
    app.run_in(ns, ["ip", "addr", "add", "192.168.8.1/24", "dev", "peer0"], check=True)
    wait_until("the agent", lambda: ":161 " in app.run_in_appliance(["ss", "-Hlun"]).stdout, 30)
    wait_until("the button open in the daemon", lambda: os.path.exists(app.path("/dev/button0")), 30)
    assert button_count(app, ns, "192.168.8.8") == 0
    configured_count = len(commands(app))

    # Off: the press is counted (after which its handling is over) and no
    # run starts.
    app.press_button(0)
    wait_until("the first press counted", lambda: button_count(app, ns, "192.168.8.8") == 1, 30)
    r = snmp(app, "set", [ENTERPRISE + ".2.11.28.0", "i", "1"], "192.168.8.8", ns=ns)
    assert r.returncode == 0, (r.stdout, r.stderr)

    app.press_button(0)
    wait_until("WPS_PBC from the push-button run", lambda: "WPS_PBC" in commands(app)[configured_count:], 30)
    sent = commands(app)[configured_count:]
    assert sent.count("WPS_PBC") == 1, sent  # the first press started nothing
    # The run's commands in their order (the monitor's own may come between).
    run = [c for c in sent[:sent.index("WPS_PBC") + 1] if c in ("AP_SCAN 1", "P2P_GROUP_REMOVE wlan0", "WPS_PBC")]
    assert run == ["AP_SCAN 1", "P2P_GROUP_REMOVE wlan0", "WPS_PBC"], sent
    # The run saw its "OK": the WPS LED blinks.
    wait_until("the WPS LED", lambda: (wifi_led(app) or [None, None])[1] == "0x000000aa", 30)
    assert button_count(app, ns, "192.168.8.8") == 2
    assert app.stop() == 0
