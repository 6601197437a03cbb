"""The web server on the management IP-VLAN: with `ipvlan_mgmt` on it
listens on the chosen IP-VLAN, and on the main address only while
`ipvlan_mgmt_untag` is on."""

import time

import pytest

from appliance import set_params
from web import curl

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
VLAN_ADDRESS = "10.77.0.2"


@pytest.fixture(scope="module")
def vlan_web(appliance_env):
    app = appliance_env
    app.install_templates()
    app.vlan_ns = app.add_vlan_link(7, "10.77.0.1/24")
    yield app


def start(app, untag):
    if app.running():
        assert app.stop() == 0
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on",
               ipvlan_mgmt="on", ipvlan_mgmt_untag=untag, ipvlan_mgmt_idx="1",
               ipvlan_on_1="on", ipvlan_id_1="7", ipvlan_addr_1=VLAN_ADDRESS,
               ipvlan_pfxlen_1="24")
    app.start(env=app.default_env)
    app.wait_for_banner()
    deadline = time.monotonic() + 30
    while "%eth0.7:80 " not in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ":
        assert time.monotonic() < deadline, app.run_in_appliance(["ss", "-Hltn"]).stdout
        time.sleep(0.2)
    deadline = time.monotonic() + 30
    while f"inet {ADDRESS}/24" not in app.run_in_appliance(["ip", "-4", "addr", "show", "eth0"]).stdout:
        assert time.monotonic() < deadline
        time.sleep(0.2)


def answered(app, address, ns=None):
    out = curl(app, ["-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5",
                     f"http://{address}/style.css"], ns=ns)
    return out.stdout == b"200"


@pytest.mark.parametrize("untag", ["off", "on"])
def test_management_vlan_listeners(vlan_web, untag):
    app = vlan_web
    start(app, untag)
    assert answered(app, VLAN_ADDRESS, ns=app.vlan_ns)
    assert answered(app, ADDRESS) == (untag == "on")
    listening = app.run_in_appliance(["ss", "-Hltn"]).stdout
    assert "%eth0.7:443 " in listening + " "
