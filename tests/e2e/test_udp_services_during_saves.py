"""The UDP services while settings are saved: every save (a web form or an
SNMP set) tells every task that the configuration changed, and a service
keeps the sockets its own settings did not touch. SNMP GETs (net-snmp's
snmpget), SLP requests (tests/slpclient) and legacy mDNS queries, sent from
the peer's namespace without pause through a burst of saves, are all
answered, each within its client's own retries, and the services' sockets
after the burst are those of before."""

import json
import os
import random
import re
import select
import subprocess
import time

import dns.message
import pytest

from mdns_peer import PYTHON, add_group_route, query
from peer import ADDRESS
from snmp import command_line, tool_env
from test_saves_in_flight import snmp_save, stored_domain, web_save
from test_usb_server import start_server
from waiting import wait_for

PRODUCT = "p319"
HOST = "zeqhub-10417"
SYS_NAME = ".1.3.6.1.2.1.1.5.0"
SLP_GROUP = "224.0.1.22"
MDNS_GROUP = "224.0.0.251"
# Each request is sent up to this often, a second apart, before it counts as
# unanswered: a datagram lost on a busy machine is forgiven, a service that
# is deaf for a while is not.
TRIES = 3
SAVES = 40
SAVE_INTERVAL = 0.3
# The client's own end, should the test die before it says stop.
CLIENT_LIMIT = 240

# Runs in the peer's namespace: argv = address, interface, mDNS query (hex),
# limit in seconds. A thread per kind of request asks, one request after the
# other, until a line comes on standard input (or the limit passes); then it
# prints one JSON line per request: [kind, target, tries used, answered].
CLIENT = r"""
import json, os, random, select, socket, struct, subprocess, sys, threading, time
sys.path.insert(0, os.environ["ZEQ_TESTS_DIR"])
from slpclient.client import SlpReply, v1_request
address, iface, mdns_query, limit = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3]), float(sys.argv[4])
tries = int(os.environ["ZEQ_TRIES"])
snmpget = json.loads(os.environ["ZEQ_SNMPGET"])
stop = threading.Event()
results, lock = [], threading.Lock()

def answered_once(to, port, data, good):
    # One try: the datagram, then the first good answer within a second.
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, iface.encode())
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 8)
        s.sendto(data, (to, port))
        end = time.monotonic() + 1.0
        while (left := end - time.monotonic()) > 0:
            if not select.select([s], [], [], left)[0]:
                return False
            reply, sender = s.recvfrom(9000)
            if sender[0] == address and good(reply):
                return True
        return False
    finally:
        s.close()

def snmp_once(_):
    out = subprocess.run(snmpget, capture_output=True, text=True, timeout=30)
    return out.returncode == 0 and "STRING" in out.stdout

def slp_once(to):
    xid = random.randrange(1, 0x10000)
    def good(data):
        r = SlpReply(None, data)
        return r.function == 2 and r.error == 0 and r.xid == xid and bool(r.urls)
    return answered_once(to, 427, v1_request("service:x-zeqps://", xid=xid), good)

def mdns_once(to):
    xid = struct.pack(">H", random.getrandbits(16))
    return answered_once(to, 5353, xid + mdns_query[2:], lambda data: data[:2] == xid)

def asker(kind, once, targets):
    n = 0
    while not stop.is_set():
        to = targets[n % len(targets)]
        n += 1
        for used in range(1, tries + 1):
            if once(to):
                break
        else:
            used = 0
        with lock:
            results.append([kind, to, used or tries, used > 0])
        # Paced, so that the asking does not load the machine by itself.
        time.sleep(0.02)

threads = [threading.Thread(target=asker, args=a, daemon=True) for a in (
    ("snmp", snmp_once, [address]),
    ("slp", slp_once, [address, "224.0.1.22"]),
    ("slp", slp_once, ["224.0.0.1", "224.0.2.3"]),
    ("mdns", mdns_once, ["224.0.0.251"]))]
for t in threads:
    t.start()
print("started", flush=True)
select.select([sys.stdin], [], [], limit)
stop.set()
for t in threads:
    t.join(timeout=60)
for r in results:
    print(json.dumps(r), flush=True)
print("done", flush=True)
"""


def udp_sockets(app):
    """The listening UDP sockets of the SNMP agent, SLP and mDNS:
    {local address and port: inode}."""
    out = app.run_in_appliance(["ss", "-Hulne"]).stdout
    found = {}
    for line in out.splitlines():
        fields = line.split()
        m = re.search(r"ino:(\d+)", line)
        if m and fields[3].rsplit(":", 1)[1] in ("161", "427", "5353"):
            found[fields[3]] = m.group(1)
    return found


def mdns_query():
    return dns.message.make_query(HOST + ".local", "A").to_wire()


def answers_mdns(app):
    return bool(query(app, [mdns_query().hex()], wait=1.0))


@pytest.fixture(scope="module")
def server(appliance_env):
    app = appliance_env
    start_server(app, http_allowed="on", snmpv1="on", snmpv1_ronly="off", ipv6="off", bonjour="on",
                 bonjour_name="")
    add_group_route(app)
    wait_for(lambda: ":161 " in app.run_in_appliance(["ss", "-Hlun"]).stdout, 30,
             "the SNMP agent to listen on 161")
    # The responder answers once it has probed for its names and announced them.
    wait_for(lambda: answers_mdns(app), 60, "an answer of the mDNS responder to a legacy query")
    yield app


class Askers:
    """The client script in the peer's namespace, asking all the while."""

    def __init__(self, app):
        env = tool_env()
        env["ZEQ_TESTS_DIR"] = os.path.join(os.environ.get("ZEQ_SOURCE_DIR", os.path.dirname(
            os.path.dirname(os.path.dirname(os.path.abspath(__file__))))), "tests")
        env["ZEQ_TRIES"] = str(TRIES)
        # One try of snmpget: the client retries as it does for the others.
        env["ZEQ_SNMPGET"] = json.dumps(command_line("get", [SYS_NAME], ADDRESS, timeout=1, retries=0))
        self.proc = app.popen_in_peer([PYTHON, "-c", CLIENT, ADDRESS, app.peer_ifname, mdns_query().hex(),
                                       str(CLIENT_LIMIT)],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env,
                                      bufsize=1)
        ready, _, _ = select.select([self.proc.stdout], [], [], 60)
        assert ready and self.proc.stdout.readline().strip() == "started", "the asking client did not start"

    def finish(self, timeout=120):
        """Stops the asking; returns [(kind, target, tries used, answered)]."""
        self.proc.stdin.write("stop\n")
        self.proc.stdin.flush()
        out, _ = self.proc.communicate(timeout=timeout)
        lines = out.splitlines()
        assert lines and lines[-1] == "done", out[-2000:]
        return [tuple(json.loads(line)) for line in lines[:-1]]

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.mark.timeout(300)
def test_every_request_is_answered_through_a_burst_of_saves(server):
    app = server
    before = udp_sockets(app)
    assert {"161", "427", "5353"} <= {local.rsplit(":", 1)[1] for local in before}, before
    askers = Askers(app)
    try:
        # Some asking before the first save, then a save every SAVE_INTERVAL,
        # web forms and SNMP sets in turn.
        time.sleep(2)
        next_save = time.monotonic()
        for i in range(SAVES):
            time.sleep(max(0.0, next_save - time.monotonic()))
            next_save = time.monotonic() + SAVE_INTERVAL
            domain = f"u{i}-{random.getrandbits(16):04x}.test"
            (web_save if i % 2 == 0 else snmp_save)(app, domain)
        assert stored_domain(app) == domain
        time.sleep(2)
        results = askers.finish()
    finally:
        askers.kill()
    counts = {kind: sum(1 for r in results if r[0] == kind) for kind in ("snmp", "slp", "mdns")}
    retried = {kind: sum(1 for r in results if r[0] == kind and r[2] > 1) for kind in counts}
    print(f"requests {counts}, of them sent more than once {retried}")
    unanswered = [r for r in results if not r[3]]
    assert unanswered == [], (f"{len(unanswered)} of {len(results)} requests unanswered after {TRIES} tries: "
                              f"{unanswered[:20]}")
    # The services were asked throughout the burst, not only before it.
    assert all(n >= 10 for n in counts.values()), counts
    # Not one of their sockets was made anew.
    assert udp_sockets(app) == before
