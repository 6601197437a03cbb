"""The daemon configures its "eth0" from the parameters: a static address with
prefix and gateway, or the link-local (zeroconf) fallback when no address is
set; it announces the address with a gratuitous ARP, and the peer namespace
reaches it (ping, ARP, its neighbour table). A changed configuration in
"/etc/params.dat" is applied at the next start, replacing the old one.
Static IPv6 follows `ipv6`, `ipv6_auto`, `ipv6_addr`, `ipv6_pfxlen` and
`ipv6_router`."""

import re
import subprocess
import sys

from netconf import (default_routes, eth0_mac, ipv4_addresses, peer_neighbour, peer_pings,
                     set_params, start_and_wait_for, stored, wait_until)

PRODUCT = "p319"

# A MAC whose first link-local choice is known: 169.254.225.49.
ZEROCONF_MAC = "02:00:00:00:00:01"
ZEROCONF_ADDRESS = "169.254.225.49"

# Run in the peer's namespace: prints the first ARP frame that announces
# argv[1] (a reply whose sender and target address are both argv[1]) as hex
# and exits 0; exits 1 when none came within argv[2] seconds.
ARP_WATCH = r"""
import socket, sys, time
want = socket.inet_aton(sys.argv[1])
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
s.bind((sys.argv[3], 0))
print("ready", flush=True)
end = time.monotonic() + float(sys.argv[2])
while time.monotonic() < end:
    s.settimeout(max(0.01, end - time.monotonic()))
    try:
        frame = s.recv(128)
    except socket.timeout:
        break
    if len(frame) >= 42 and frame[20:22] == b"\x00\x02" and frame[28:32] == want \
            and frame[38:42] == want:
        print(frame[:42].hex(), flush=True)
        sys.exit(0)
sys.exit(1)
"""


def test_link_local_fallback_without_an_address(appliance_env):
    app = appliance_env
    set_params(app, ip_addr="0.0.0.0", ip_router="0.0.0.0", ip_setby="dhcp")
    app.run_in_appliance(["ip", "link", "set", "eth0", "address", ZEROCONF_MAC], check=True)
    app.run_in_peer(["ip", "addr", "add", "169.254.77.1/16", "dev", app.peer_ifname], check=True)
    try:
        start_and_wait_for(app, ZEROCONF_ADDRESS + "/24")
        assert ipv4_addresses(app) == [ZEROCONF_ADDRESS + "/24"]  # 24 on purpose, not 16
        assert default_routes(app) == ["default dev eth0 scope link"]
        assert "### ZeroConf IP:169.254.225.49 setup linklocal configuration ###" in app.output()
        # The choice is remembered as zeroconf and saved.
        wait_until("the saved choice", lambda: stored(app).get("ip_addr") == ZEROCONF_ADDRESS)
        assert stored(app)["ip_setby"] == "zconf"
        assert stored(app)["ip_router"] == "0.0.0.0"
        assert peer_pings(app, ZEROCONF_ADDRESS)
        assert peer_neighbour(app, ZEROCONF_ADDRESS) == ZEROCONF_MAC
        # A restart keeps the address it chose rather than picking anew.
        assert app.stop() == 0
        start_and_wait_for(app, ZEROCONF_ADDRESS + "/24")
        assert stored(app)["ip_addr"] == ZEROCONF_ADDRESS
    finally:
        app.run_in_peer(["ip", "addr", "del", "169.254.77.1/16", "dev", app.peer_ifname])


def test_static_address_prefix_and_gateway_announced_to_the_peer(appliance_env):
    app = appliance_env
    set_params(app, ip_addr="192.168.77.20", ip_pfxlen="25", ip_router="192.168.77.1",
               ip_setby="snmp")
    watcher = app.popen_in_peer([sys.executable, "-c", ARP_WATCH, "192.168.77.20", "60",
                                 app.peer_ifname], stdout=subprocess.PIPE, text=True)
    try:
        assert watcher.stdout.readline().strip() == "ready"
        start_and_wait_for(app, "192.168.77.20/25")
        frame = watcher.communicate(timeout=90)[0].strip()
    finally:
        if watcher.poll() is None:
            watcher.kill()
            watcher.wait()
    assert watcher.returncode == 0, "no gratuitous ARP for 192.168.77.20 reached the peer"
    mac = eth0_mac(app).replace(":", "")
    ip = "c0a84d14"  # 192.168.77.20
    assert frame == ("ff" * 6 + mac + "0806" + "0001" + "0800" + "06" + "04" + "0002"
                     + mac + ip + "ff" * 6 + ip)
    assert ipv4_addresses(app) == ["192.168.77.20/25"]
    assert default_routes(app) == ["default via 192.168.77.1 dev eth0"]
    assert "### Non Zeronf IP:192.168.77.20 setup default Gate:192.168.77.1 ###" in app.output()
    assert peer_pings(app, "192.168.77.20")
    assert peer_neighbour(app, "192.168.77.20") == eth0_mac(app)
    # The appliance answers ARP only for what it owns on that link.
    arp_ignore = app.run_in_appliance(["cat", "/proc/sys/net/ipv4/conf/all/arp_ignore"]).stdout
    assert arp_ignore.strip() == "1"


def test_changed_configuration_replaces_the_old_one(appliance_env):
    app = appliance_env
    set_params(app, ip_addr="192.168.77.20", ip_pfxlen="24", ip_router="192.168.77.1")
    start_and_wait_for(app, "192.168.77.20/24")
    assert default_routes(app) == ["default via 192.168.77.1 dev eth0"]
    set_params(app, ip_addr="192.168.77.30", ip_pfxlen="24", ip_router="192.168.77.254")
    start_and_wait_for(app, "192.168.77.30/24")
    assert ipv4_addresses(app) == ["192.168.77.30/24"]
    assert default_routes(app) == ["default via 192.168.77.254 dev eth0"]
    assert peer_pings(app, "192.168.77.30")
    assert not peer_pings(app, "192.168.77.20", tries=1)
    # No gateway at all: no default route is left behind.
    set_params(app, ip_router="0.0.0.0")
    start_and_wait_for(app, "192.168.77.30/24")
    assert default_routes(app) == []
    assert peer_pings(app, "192.168.77.30")
    # The resolver falls back to no router now.
    assert "192.168.77.254" not in app.read_file("/etc/resolv.conf")


def test_orderly_stop_takes_the_address_down(appliance_env):
    app = appliance_env
    set_params(app, ip_addr="192.168.77.20", ip_pfxlen="24", ip_router="192.168.77.1")
    start_and_wait_for(app, "192.168.77.20/24")
    assert app.stop() == 0
    assert ipv4_addresses(app) == []
    out = app.run_in_appliance(["ip", "-o", "link", "show", "eth0"]).stdout
    assert not re.search(r"<[^>]*\bUP\b", out), out


def test_static_ipv6_address_and_route(appliance_env):
    app = appliance_env
    set_params(app, ip_addr="192.168.77.20", ip_pfxlen="24", ip_router="0.0.0.0", ipv6="on",
               ipv6_auto="off", ipv6_addr="2001:db8:77::20", ipv6_pfxlen="64",
               ipv6_router="2001:db8:77::1")
    app.run_in_peer(["ip", "-6", "addr", "add", "2001:db8:77::1/64", "dev", app.peer_ifname,
                     "nodad"], check=True)
    start_and_wait_for(app, "192.168.77.20/24")

    def has_address():
        out = app.run_in_appliance(["ip", "-6", "-o", "addr", "show", "dev", "eth0"]).stdout
        return "2001:db8:77::20/64" in out

    wait_until("the static IPv6 address", has_address)
    routes = app.run_in_appliance(["ip", "-6", "route", "show", "2001:db8:77::/64"]).stdout
    assert "dev eth0" in routes and "metric 10" in routes, routes
    ok = any(app.run_in_peer(["ping", "-6", "-c", "1", "-W", "2", "2001:db8:77::20"]).returncode == 0
             for _ in range(8))
    assert ok
    # Switched off, the address goes with the next start.
    set_params(app, ipv6="off")
    start_and_wait_for(app, "192.168.77.20/24")
    disabled = app.run_in_appliance(["cat", "/proc/sys/net/ipv6/conf/all/disable_ipv6"]).stdout
    assert disabled.strip() == "1"
    out = app.run_in_appliance(["ip", "-6", "-o", "addr", "show", "dev", "eth0"]).stdout
    assert "2001:db8:77::20" not in out
