"""mDNS peers of the end-to-end tests, all in the appliance's peer namespace:

  MdnsCapture(app)   every datagram to 224.0.0.251:5353 seen on the peer's
                     link (a Python socket that joined the group), with
                     its arrival time and sender
  AvahiPeer(app)     avahi-daemon with a configuration of its own (only the
                     peer's link, its own host name, nothing published of its
                     own), on a D-Bus bus of its own, its runtime directory on
                     a private tmpfs; run(...) starts avahi-browse,
                     avahi-resolve or avahi-publish against it
  query(app, ...)    sends a DNS message (bytes) to the group or a host from a
                     given port and returns the unicast replies

The peer gets a multicast route (224.0.0.0/4 dev peer0) so that tools
without an interface option reach the group."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

PYTHON = "/usr/bin/python3"
GROUP = "224.0.0.251"

CAPTURE = r"""
import json, socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, sys.argv[1].encode())
s.bind(("224.0.0.251", 5353))
index = socket.if_nametoindex(sys.argv[1])
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack("4s4si", socket.inet_aton("224.0.0.251"), b"\0" * 4, index))
# The kernel's time of arrival: the times between datagrams must not depend
# on when this process got to read them on a busy machine.
TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux's number; Python may not name it
s.setsockopt(socket.SOL_SOCKET, TIMESTAMPNS, 1)
print("ready", flush=True)
while True:
    data, ancillary, _, sender = s.recvmsg(9000, socket.CMSG_SPACE(16))
    # On the monotonic clock, as the tests' own times: now less the time the
    # datagram waited to be read.
    arrived = time.monotonic()
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == TIMESTAMPNS:
            seconds, nanoseconds = struct.unpack("qq", value[:16])
            arrived -= max(0.0, time.time() - (seconds + nanoseconds / 1e9))
    print(json.dumps([arrived, sender[0], sender[1], data.hex()]), flush=True)
"""

QUERY = r"""
import json, socket, struct, sys, time, select
to, port, source_port, hexdata, wait, iface = sys.argv[1:7]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, iface.encode())
s.bind(("", int(source_port)))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
sent = time.monotonic()
for h in hexdata.split(","):
    s.sendto(bytes.fromhex(h), (to, int(port)))
end = sent + float(wait)
while True:
    left = end - time.monotonic()
    if left <= 0:
        break
    r, _, _ = select.select([s], [], [], left)
    if not r:
        break
    data, sender = s.recvfrom(9000)
    print(json.dumps([time.monotonic() - sent, sender[0], sender[1], data.hex()]), flush=True)
"""


def add_group_route(app):
    app.run_in_peer(["ip", "route", "replace", "224.0.0.0/4", "dev", app.peer_ifname])


class MdnsCapture:
    def __init__(self, app):
        self.app = app
        add_group_route(app)
        self.proc = app.popen_in_peer([PYTHON, "-c", CAPTURE, app.peer_ifname],
                                      stdout=subprocess.PIPE, text=True, bufsize=1)
        assert self.proc.stdout.readline().strip() == "ready"
        self.seen = []
        os.set_blocking(self.proc.stdout.fileno(), False)

    def messages(self):
        """Everything seen so far: [(time, sender, port, bytes)]."""
        while True:
            try:
                line = self.proc.stdout.readline()
            except (BlockingIOError, TypeError):
                break
            if not line:
                break
            t, sender, port, hexdata = json.loads(line)
            self.seen.append((t, sender, port, bytes.fromhex(hexdata)))
        return list(self.seen)

    def wait_for(self, what, check, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            found = check(self.messages())
            if found:
                return found
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(0.1)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def query(app, message_hexes, to=GROUP, port=5353, source_port=0, wait=2.0, ns=None):
    """Sends the messages (hex texts) from |source_port| (0: any) and returns
    the replies that came to that socket: [(delay, sender, port, bytes)]."""
    add_group_route(app)
    out = app.run_in(ns or app.peer_ns, [PYTHON, "-c", QUERY, to, str(port), str(source_port),
                                         ",".join(message_hexes), str(wait), app.peer_ifname],
                     timeout=60)
    assert out.returncode == 0, out.stderr
    replies = []
    for line in out.stdout.splitlines():
        t, sender, sport, hexdata = json.loads(line)
        replies.append((t, sender, sport, bytes.fromhex(hexdata)))
    return replies


AVAHI_CONF = """[server]
host-name=peerhost
use-ipv4=yes
use-ipv6=no
allow-interfaces={iface}
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=no
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-aaaa-on-ipv4=no
[reflector]
[rlimits]
"""

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={bus}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

# avahi-daemon's pid file and socket live in /run/avahi-daemon: a tmpfs of
# this mount namespace only, so that parallel modules never share them.
AVAHI_RUN = """set -e
mount -t tmpfs tmpfs /run
mkdir -p /run/avahi-daemon
dbus-daemon --config-file={dir}/bus.conf --nofork &
for i in $(seq 50); do [ -S {bus} ] && break; sleep 0.1; done
export DBUS_SYSTEM_BUS_ADDRESS=unix:path={bus}
exec avahi-daemon -f {dir}/avahi.conf --no-drop-root --no-chroot --no-rlimits
"""


class AvahiPeer:
    def __init__(self, app):
        self.app = app
        add_group_route(app)
        self.dir = tempfile.mkdtemp(prefix="zeq-avahi-")
        self.bus = os.path.join(self.dir, "bus")
        with open(os.path.join(self.dir, "bus.conf"), "w") as f:
            f.write(BUS_CONF.format(bus=self.bus))
        with open(os.path.join(self.dir, "avahi.conf"), "w") as f:
            f.write(AVAHI_CONF.format(iface=app.peer_ifname))
        script = AVAHI_RUN.format(dir=self.dir, bus=self.bus)
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", app.peer_ns, "unshare", "--mount", "--propagation", "private",
             "sh", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            start_new_session=True)
        deadline = time.monotonic() + 20
        while self.run(["avahi-browse", "-a", "-t", "-p"], timeout=10).returncode != 0:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.close()
                raise AssertionError("avahi-daemon did not come up")
            time.sleep(0.3)

    def env(self):
        return dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + self.bus)

    def run(self, args, timeout=30):
        return self.app.run_in_peer(list(args), env=self.env(), timeout=timeout)

    def popen(self, args):
        return self.app.popen_in_peer(list(args), env=self.env(), stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, start_new_session=True)

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
