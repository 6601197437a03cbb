"""WPS push-button against hostapd's registrar on the wired veth (a Wi-Fi
product, whose parameters take a Wi-Fi network): a received credential is
stored through the parameters' road and the daemon restarts; a run that
fails is reported and leaves the parameters alone."""

import os
import pytest

from appliance import monitor_text
from netconf import set_params, stored, wait_until
from peer import ADDRESS
from wpa_peers import Hostapd, SupplicantClient, make_certificates

PRODUCT = "p297"
BASE = {"ip_addr": ADDRESS, "ip_pfxlen": "24", "ip_router": "0.0.0.0", "ip_dhcp": "off", "ntp": "off",
        "monitoring": "on", "moniflags": "31", "auth_typ": "MD5", "auth_name": "md5-user",
        "auth_pwd": "md5-secret", "wifi": "off", "wifi_name": "", "wifi_encrypt": "---", "wifi_psk": ""}

WPS_EXTRA = """\
ieee8021x=1
wps_state=2
ssid=TestNet
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=supersecret99
"""


@pytest.fixture(scope="module")
def certificates(appliance_env):
    app = appliance_env
    directory = os.path.join(app.root, "peer-wps")
    os.makedirs(directory)
    os.makedirs(app.path("/usr/sbin"), exist_ok=True)
    os.symlink("/usr/sbin/wpa_supplicant", app.path("/usr/sbin/wpa_supplicant"))
    return directory, make_certificates(directory)


@pytest.fixture
def registrar(appliance_env, certificates):
    """A fresh registrar per test: a finished run leaves state behind."""
    directory, files = certificates
    hostapd = Hostapd(appliance_env, directory, files, WPS_EXTRA, name="wps").start()
    yield hostapd
    hostapd.stop()


def start_with(app, **params):
    set_params(app, **{**BASE, **params})
    app.start()
    app.wait_for_banner()
    wait_until("the supplicant's control socket", lambda: os.path.exists(app.path("/var/wifi/eth0")))
    client = SupplicantClient(app)
    try:
        wait_until("the daemon's network", lambda: "0\t" in client.request("LIST_NETWORKS"))
    finally:
        client.close()


def test_a_wps_credential_is_stored_and_the_daemon_restarts(appliance_env, registrar):
    app = appliance_env
    start_with(app)
    client = SupplicantClient(app)
    try:
        # The enrollee network the test adds itself, as a push-button run
        # does on a radio.
        nid = client.request("ADD_NETWORK").strip()
        for value in ("key_mgmt IEEE8021X", "eap WSC", 'identity "WFA-SimpleConfig-Enrollee-1-0"',
                      'phase1 "pbc=1"', "eapol_flags 0"):
            assert client.request(f"SET_NETWORK {nid} {value}") == "OK\n", value
        assert client.request("AP_SCAN 0") == "OK\n"
        assert client.request(f"SELECT_NETWORK {nid}") == "OK\n"
        assert registrar.cli("wps_pbc").strip().endswith("OK")
        app.proc.wait(60)
    finally:
        client.close()
    assert app.proc.returncode == 0, app.output()
    values = stored(app)
    assert values["wifi_name"] == "TestNet"
    assert values["wifi_mode"] == "infra"
    assert values["wifi_encrypt"] == "AESTKIP2"
    assert 'WPS credential for "TestNet" stored' in monitor_text(app)


def test_a_failed_wps_run_is_reported_and_changes_nothing(appliance_env, registrar):
    app = appliance_env
    # No push-button run on the registrar's side: the enrollee's fails.
    start_with(app, wifi_name="Before")
    client = SupplicantClient(app)
    try:
        assert client.request("ATTACH") == "OK\n"
        assert client.request("AP_SCAN 1") == "OK\n"
        assert client.request("WPS_PBC") == "OK\n"
        events = client.events(20)
    finally:
        client.close()
    assert any(e.startswith("<3>WPS-FAIL") for e in events), events
    wait_until("the failed run in the monitor log",
               lambda: "WPS push-button run ended without a credential" in monitor_text(app), 30)
    assert app.stop() == 0
    assert stored(app)["wifi_name"] == "Before"
