"""Settings saved while clients are connected: a save (a web form or an SNMP
set) tells every task that the configuration changed, and nothing a client
has in flight may suffer from it. A USB transfer whose payload is still
arriving completes, its connection stays, and the listeners of the web and
USB servers stay open unless their own settings changed."""

import os
import random
import struct
import sys
import threading
import time

import pytest

import appliance as appliance_mod
from snmp import ENTERPRISE, snmp
from test_usb_server import Peer, build_fixture, start_server, usbsim, wait_for_device
from test_usb_urbs import BULK, FINAL, LOOPER, PARTIAL, bulk_in
from web import curl

sys.path.insert(0, os.path.join(appliance_mod.SOURCE_DIR, "tests"))
import zqclient  # noqa: E402
from zqclient import CLOSED, TIMEOUT  # noqa: E402

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
DNS_DOMAIN_OID = ENTERPRISE + ".2.4.14.0"
# How long a save may take on a loaded machine (curl's and snmpset's limit).
SAVE_SECONDS = 30


@pytest.fixture(scope="module")
def server(appliance_env, tmp_path_factory):
    app = appliance_env
    # Settings pages over plain HTTP need http_allowed; SNMP sets by the
    # community need v1/v2c on and not read-only.
    start_server(app, http_allowed="on", snmpv1="on", snmpv1_ronly="off")
    deadline = time.monotonic() + 30
    while ":161 " not in app.run_in_appliance(["ss", "-Hlun"]).stdout:
        assert time.monotonic() < deadline, "the SNMP agent never listened on 161"
        time.sleep(0.2)
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "looper", LOOPER)
    app.peer = Peer(app)
    yield app


def web_save(app, domain):
    """Saves `dns_domain` through its settings page; returns once answered."""
    out = curl(app, ["-si", "--max-time", str(SAVE_SECONDS),
                     "--data-urlencode", "action=set", "--data-urlencode", f"dns_domain={domain}",
                     f"http://{ADDRESS}/network/dns.html"], timeout=SAVE_SECONDS + 10)
    assert out.stdout.startswith(b"HTTP/1.1 200 "), (out.stdout[:300], out.stderr)
    assert b"Parameters have been changed." in out.stdout, out.stdout


def snmp_save(app, domain):
    """Sets `dns_domain` by SNMP; returns once answered."""
    r = snmp(app, "set", [DNS_DOMAIN_OID, "s", domain], ADDRESS, timeout=SAVE_SECONDS)
    assert r.returncode == 0 and r.reason == "", (r.stdout, r.stderr)


def stored_domain(app):
    return appliance_mod.stored_params(app).get("dns_domain")


@pytest.mark.timeout(240)
@pytest.mark.parametrize("how", ["web", "snmp"])
def test_a_save_while_a_bulk_out_payload_arrives_cuts_nothing(server, how):
    save = web_save if how == "web" else snmp_save
    name = f"l{random.getrandbits(24):06x}"
    usbsim(server, "plug", name, server.fixture_dir, "port=1")
    entry = wait_for_device(server, 1)
    try:
        with server.peer.client(timeout=20.0) as c:
            dev = entry.index
            assert c.open(dev, 1, "saves").status == 0
            assert c.set_config(dev, 1, 1, [(0, 0)]).status == 0
            for round_ in range(3):
                domain = f"{how}{round_}-{random.getrandbits(20):05x}.test"
                data = random.randbytes(48 * 1024)
                head = bytes([dev, 1, 0x02, BULK]) + struct.pack(">II", 0, len(data))
                half = len(data) // 2
                # The request's header and half of its payload: the client's
                # task now waits for the rest...
                rid = c.send(zqclient.SUBMIT_URB, head + data[:half], length=len(head) + len(data))
                # ...while the save is committed and announced to every task.
                save(server, domain)
                assert stored_domain(server) == domain
                c.raw(data[half:])
                r = c.reply(rid, FINAL)
                assert r is not CLOSED, f"the connection was closed; output:\n{server.output()[-3000:]}"
                assert r is not TIMEOUT, "no completion of the straddling transfer within 20 s"
                assert (r.status, r.error) == (0, 0), r
                assert c.reply(rid, PARTIAL, timeout=0) is TIMEOUT
                # The payload went whole through the loop, and the connection
                # still serves the next request.
                pieces, last = bulk_in(c, dev, len(data))
                assert b"".join(pieces) + last == data
            assert not c.closed
    finally:
        usbsim(server, "unplug", name)
        wait_for_device(server, 1, present=False)
