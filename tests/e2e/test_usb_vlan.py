"""The USB server on an IP-VLAN: a listener per configured IP-VLAN, and a
port bound to an IP-VLAN lists its devices only to clients that came in
through it, while a client elsewhere can still open them by index."""

import time

import pytest

from test_usb_server import WIDGET, Peer, build_fixture, plug, start_server

PRODUCT = "p319"


@pytest.fixture(scope="module")
def vlan_server(appliance_env, tmp_path_factory):
    app = appliance_env
    app.vlan_ns = app.add_vlan_link(101, "10.101.0.1/24")
    start_server(app, ipvlan_on_1="on", ipvlan_id_1="101", ipvlan_addr_1="10.101.0.2",
                 ipvlan_pfxlen_1="24", tql_2vlan_1="1")
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "widget", WIDGET)
    app.peer = Peer(app)
    app.vlan_peer = Peer(app, app.vlan_ns, "10.101.0.2")
    yield app


def vlan_listening(app):
    return "%eth0.101:9200 " in app.run_in_appliance(["ss", "-Hltn"]).stdout


def test_ip_vlan_gets_listeners_and_binds_its_port(vlan_server):
    app = vlan_server
    deadline = time.monotonic() + 30
    while not vlan_listening(app) and time.monotonic() < deadline:
        time.sleep(0.2)
    listening = app.run_in_appliance(["ss", "-Hltn"]).stdout
    assert "%eth0.101:9200 " in listening and "%eth0.101:9443 " in listening, listening
    bound = plug(app, "bound", 1, peer=app.vlan_peer)
    free = plug(app, "free", 2, peer=app.vlan_peer)
    with app.vlan_peer.client() as inside, app.peer.client() as outside:
        assert inside.hello().status == 3
        assert {e.port for e in inside.device_list().entries} == {1, 2}
        assert {e.port for e in outside.device_list().entries} == {2}
        # The binding filters the list only: an open by index still works.
        assert outside.open(bound.index, 1, "outsider").status == 0
        # The owner parameter is written right after the open's reply.
        deadline = time.monotonic() + 5
        while inside.device_status(bound.index, 1)[1][2] != "outsider " and time.monotonic() < deadline:
            time.sleep(0.1)
        assert inside.device_status(bound.index, 1)[1][::2] == (1, "outsider ")
        # Port tags follow the binding too (none are set: only the end byte).
        assert outside.port_tags()[0].payload == b"\0"
        assert outside.close(bound.index, 1).status == 0
        assert inside.open(free.index, 2, "insider").status == 0
        assert inside.close(free.index, 2).status == 0
