"""The USB server's access rules end to end: port keys proven over the
connection's nonce, the ID filter, hidden key-protected devices, the idle
limit of `tql_heartbeat`, and `tql_sec` closing the plain listener."""

import os
import sys
import time

import pytest

import appliance as appliance_mod
from test_usb_server import (WIDGET, Peer, build_fixture, monitor_text, plug, set_params, start_server,
                             usbsim)

sys.path.insert(0, os.path.join(appliance_mod.SOURCE_DIR, "tests"))
from zqclient import TIMEOUT, keyblock_des, keyblock_sha, des_proof, pick_nonce, sha1_proof  # noqa: E402

PRODUCT = "p319"
KEY = "s3cret-Key"
# Port 1's second key (1 + 4 ports): dated, and its date is long past.
EXPIRED_KEY = "old-Key"
PARAMS = {
    "monitoring": "on", "moniflags": "31",
    "tql_accctrl_1": "key", "tql_pkkey_1": KEY, "tql_pkvalid_1": "ever",
    "tql_pkkey_5": EXPIRED_KEY, "tql_pkvalid_5": "date", "tql_pkalive_5": "sMtWTFS:00:23:20:01:01:23",
    "tql_accctrl_2": "ids", "tql_vendprodIDs_2": "1234:5678", "tql_prereset_2": "on",
    "tql_accctrl_3": "ids", "tql_vendprodIDs_3": "0529:0001",
    "tql_tag_4": "lab", "tql_dscr_4": "bench dongle",
}


@pytest.fixture(scope="module")
def access(appliance_env, tmp_path_factory):
    app = appliance_env
    start_server(app, **PARAMS)
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "widget", WIDGET)
    app.peer = Peer(app)
    app.devices = {port: plug(app, f"acc{port}", port) for port in (1, 2, 3)}
    yield app


def test_key_protected_device_is_listed_with_its_key_status(access):
    dev = access.devices[1].index
    with access.peer.client() as c:
        nonce = pick_nonce()
        c.hello(rid=nonce)
        by_port = {e.port: e for e in c.device_list().entries}
        assert by_port[1].key_status == 1 and by_port[2].key_status == 0
        good = c.device_list(keyblock_sha([(1, sha1_proof(nonce, KEY))]))
        assert {e.port: e.key_status for e in good.entries}[1] == 2
        wrong = c.device_list(keyblock_sha([(1, sha1_proof(nonce, "other"))]))
        assert {e.port: e.key_status for e in wrong.entries}[1] == 1
        des = c.device_list(keyblock_des([(1, des_proof(nonce, KEY))]))
        assert {e.port: e.key_status for e in des.entries}[1] == 2
        # Without the key an open is refused; with the proof it succeeds.
        assert (c.open(dev, 1, "kim").status, c.open(dev, 1, "kim").error) == (3, 19)
        assert c.open(dev, 1, "kim", digest=sha1_proof(nonce ^ 1, KEY)).error == 19
        assert c.open(dev, 1, "kim", digest=sha1_proof(nonce, KEY)).status == 0
        assert c.close(dev, 1).status == 0


def test_a_key_outside_its_validity_is_refused(access):
    dev = access.devices[1].index
    with access.peer.client() as c:
        nonce = pick_nonce()
        c.hello(rid=nonce)
        expired = c.device_list(keyblock_sha([(1, sha1_proof(nonce, EXPIRED_KEY))]))
        assert {e.port: e.key_status for e in expired.entries}[1] == 1
        r = c.open(dev, 1, "late", digest=sha1_proof(nonce, EXPIRED_KEY))
        assert (r.status, r.error) == (3, 19)
        # The port's other key, valid for ever, still opens it.
        assert c.open(dev, 1, "kim", digest=sha1_proof(nonce, KEY)).status == 0
        assert c.close(dev, 1).status == 0


def test_a_refused_key_leaves_the_holders_device_alone(access):
    dev = access.devices[1].index
    with access.peer.client() as holder, access.peer.client() as other:
        nonce = pick_nonce()
        holder.hello(rid=nonce)
        assert holder.open(dev, 1, "holder", digest=sha1_proof(nonce, KEY)).status == 0
        other.hello()
        r = other.open(dev, 1, "intruder", digest=bytes(20))
        assert (r.status, r.error) == (3, 19)
        assert holder.notice(timeout=1) is TIMEOUT
        assert holder.device_status(dev, 1)[1][:1] == (1,)
        assert holder.close(dev, 1).status == 0


def test_id_filter_admits_listed_devices_and_refuses_others(access):
    with access.peer.client() as c:
        c.hello()
        listed, refused = access.devices[2].index, access.devices[3].index
        assert c.device_status(refused, 3)[1][0] == 5
        r = c.open(refused, 3, "ida")
        assert (r.status, r.error) == (5, 14)
        assert c.devices_in_use()[1] == 0
        assert c.open(listed, 2, "ida").status == 0
        assert c.close(listed, 2).status == 0


def test_pre_reset_on_first_open_only(access):
    dev = access.devices[2].index

    def ops():
        return [line.split(" ", 2)[2].split(" -> ")[0]
                for line in usbsim(access, "log", "acc2").splitlines()[1:]]

    with access.peer.client() as c:
        mark = len(ops())
        started = time.monotonic()
        assert c.open(dev, 2, "pre").status == 0
        assert time.monotonic() - started >= 0.9  # the device gets a second after its reset
        assert ops()[mark:] == ["OPEN rw", "RESET", "CLOSE", "OPEN rw"]
        mark = len(ops())
        assert c.open(dev, 2, "pre").status == 0
        assert ops()[mark:] == ["CLOSE", "OPEN rw"]
        assert c.close(dev, 2).status == 0


def test_port_tags_list_tags_and_descriptions(access):
    with access.peer.client() as c:
        r, tags = c.port_tags()
        assert r.status == 0 and r.payload.endswith(b"\0\0")
        assert tags == [(4, "lab"), (0xC4, "bench dongle")]


def restart(app, **params):
    """Restarts the daemon with |params| and plugs the device of port 2 again
    (the simulated devices live in the daemon's process)."""
    assert app.stop() == 0
    start_server(app, **params)
    app.devices = {2: plug(app, "acc2", 2)}


def test_idle_connections_end_after_the_heartbeat(access):
    restart(access, tql_heartbeat="5")
    with access.peer.client() as idle, access.peer.client() as busy:
        start = time.monotonic()
        assert idle.hello().status == 3
        ended = None
        while time.monotonic() - start < 20:
            assert busy.keep_alive(int(time.monotonic())).status == 0
            if ended is None and idle.closed:
                ended = time.monotonic() - start
            if ended is not None and time.monotonic() - start > ended + 2:
                break
            time.sleep(1)
        # Noticed at the first 5-second poll after the limit.
        assert ended is not None and 4.5 <= ended <= 12, ended
        assert not busy.closed


def test_open_device_released_when_its_idle_connection_ends(access):
    dev = access.devices[2].index
    with access.peer.client() as idle:
        assert idle.open(dev, 2, "sleepy").status == 0
        assert idle.wait_closed(15)
    with access.peer.client() as c:
        assert c.devices_in_use()[1] == 0
    # Released with the plain usbfs reset, and reported.
    last = [line.split(" ", 2)[2] for line in usbsim(access, "log", "acc2").splitlines()[-2:]]
    assert last == ["RESET -> 0", "CLOSE -> 0"]
    assert "has been disconnected for user sleepy (" in monitor_text(access)


def test_no_idle_limit_with_heartbeat_0(access):
    restart(access, tql_heartbeat="0")
    with access.peer.client() as quiet:
        assert quiet.hello().status == 3
        assert not quiet.wait_closed(12)
        assert quiet.info().status == 0


def test_tql_sec_leaves_only_the_tls_listener(access):
    assert access.stop() == 0
    start_server(access, tql_sec="on", tql_heartbeat="180")
    time.sleep(1)
    listening = access.run_in_appliance(["ss", "-Hltn"]).stdout
    assert ":9443 " in listening and ":9200 " not in listening
    assert access.stop() == 0
    set_params(access, tql_sec="off")
