"""Wired IEEE 802.1X for real: the daemon starts Debian's wpa_supplicant on
eth0 with the wired driver and configures it from the 802.1X parameters;
hostapd in the peer's namespace authenticates it with each EAP method.
A wrong password ends in an EAP failure the monitor log reports."""

import os
import shutil
import signal

import pytest

from appliance import monitor_text
from netconf import set_params, wait_until
from peer import ADDRESS
from wpa_peers import Hostapd, SupplicantClient, ca_hash_name, make_certificates, status

PRODUCT = "p319"
BASE = {"ip_addr": ADDRESS, "ip_pfxlen": "24", "ip_router": "0.0.0.0", "ip_dhcp": "off", "ntp": "off",
        "monitoring": "on", "moniflags": "31", "auth_ano_name": "", "auth_opt": "---",
        "auth_inner": "---", "auth_pwd": "", "auth_name": ""}


@pytest.fixture(scope="module")
def authenticator(appliance_env):
    app = appliance_env
    directory = os.path.join(app.root, "peer-8021x")
    os.makedirs(directory)
    certificates = make_certificates(directory)
    # The root's supplicant is Debian's program.
    os.makedirs(app.path("/usr/sbin"), exist_ok=True)
    os.symlink("/usr/sbin/wpa_supplicant", app.path("/usr/sbin/wpa_supplicant"))
    # The CA as the supplicant's CA directory holds it; the client
    # certificate as the appliance's own.
    os.makedirs(app.path("/etc/certs/802.1x"), exist_ok=True)
    shutil.copy(certificates["ca.pem"], app.path("/etc/certs/802.1x/" + ca_hash_name(certificates["ca.pem"])))
    shutil.copy(certificates["client.pem"], app.path("/etc/certs/cert_fsrv.pem"))
    shutil.copy(certificates["client.key"], app.path("/etc/certs/cert_fpkey.pem"))
    hostapd = Hostapd(app, directory, certificates).start()
    yield hostapd
    hostapd.stop()


def start_with(app, **params):
    set_params(app, **{**BASE, **params})
    app.start()
    app.wait_for_banner()
    wait_until("the supplicant's control socket", lambda: os.path.exists(app.path("/var/wifi/eth0")))


def wait_authorized(app):
    client = SupplicantClient(app)
    try:
        def authorized():
            values = status(client)
            return (values.get("suppPortStatus") == "Authorized" and values.get("EAP state") == "SUCCESS"
                    and values)
        values = wait_until("the port authorized", authorized, 40)
    finally:
        client.close()
    # The daemon saw the supplicant's connection event.
    wait_until("the connection in the monitor log", lambda: "WiFi: connected." in monitor_text(app))
    return values


METHODS = [
    ("EAP-MD5", {"auth_typ": "MD5", "auth_name": "md5-user", "auth_pwd": "md5-secret"}, "EAP-MD5"),
    ("PEAP MSCHAPv2", {"auth_typ": "PEAP", "auth_name": "inner-user", "auth_pwd": "inner-secret",
                       "auth_ano_name": "anonymous", "auth_opt": "PLABEL0", "auth_inner": "MSCHAP2"}, "PEAP"),
    ("TTLS PAP", {"auth_typ": "TTLS", "auth_name": "inner-user", "auth_pwd": "inner-secret",
                  "auth_ano_name": "anonymous", "auth_inner": "PAP"}, "TTLS"),
    ("TTLS CHAP", {"auth_typ": "TTLS", "auth_name": "inner-user", "auth_pwd": "inner-secret",
                   "auth_ano_name": "anonymous", "auth_inner": "CHAP"}, "TTLS"),
    ("TTLS MSCHAPv2", {"auth_typ": "TTLS", "auth_name": "inner-user", "auth_pwd": "inner-secret",
                       "auth_ano_name": "anonymous", "auth_inner": "MSCHAP2"}, "TTLS"),
    ("EAP-TLS", {"auth_typ": "TLS", "auth_name": "tls-client"}, "TLS"),
    ("EAP-FAST", {"auth_typ": "FAST", "auth_name": "inner-user", "auth_pwd": "inner-secret",
                  "auth_ano_name": "anonymous", "auth_opt": "FPROV1", "auth_inner": "MSCHAP2"}, "FAST"),
]


@pytest.mark.parametrize("what,params,method", METHODS, ids=[m[0] for m in METHODS])
def test_each_eap_method_authorizes_the_port(appliance_env, authenticator, what, params, method):
    app = appliance_env
    start_with(app, **params)
    values = wait_authorized(app)
    assert method in values.get("selectedMethod", ""), (what, values)
    assert values.get("wpa_state") == "COMPLETED", values
    assert app.stop() == 0
    # The supplicant went with the daemon.
    wait_until("the supplicant ended", lambda: not os.path.exists(app.path("/var/wifi/eth0")), 15)


def test_a_wrong_password_ends_in_an_eap_failure_that_is_logged(appliance_env, authenticator):
    app = appliance_env
    start_with(app, auth_typ="MD5", auth_name="md5-user", auth_pwd="not-the-secret")
    wait_until("the failure in the monitor log",
               lambda: "IEEE 802.1X authentication failed" in monitor_text(app), 40)
    client = SupplicantClient(app)
    try:
        assert status(client).get("suppPortStatus") != "Authorized"
    finally:
        client.close()
    assert app.stop() == 0


def test_no_supplicant_without_port_authentication(appliance_env):
    app = appliance_env
    set_params(app, **{**BASE, "auth_typ": "---"})
    app.start()
    app.wait_for_banner()
    assert "WPA Supplicant" not in app.thread_names()
    assert not os.path.exists(app.path("/var/wifi/eth0"))
    assert app.stop() == 0


def test_a_killed_daemon_takes_its_supplicant_along(appliance_env, authenticator):
    app = appliance_env
    start_with(app, auth_typ="MD5", auth_name="md5-user", auth_pwd="md5-secret")
    wait_authorized(app)
    assert app.run_in_appliance(["pgrep", "-f", app.path("/var/wifi")]).returncode == 0
    app.stop(signal.SIGKILL, check_sanitizers=False)
    wait_until("no supplicant left",
               lambda: app.run_in_appliance(["pgrep", "-f", app.path("/var/wifi")]).returncode != 0, 15)

