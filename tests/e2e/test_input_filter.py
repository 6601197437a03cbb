"""The IP/MAC input filter in the appliance's own network namespace: the
rules its legacy tables hold after start-up for a table of parameter sets,
who gets through from the peer's namespace, the appliance's own DHCP, DNS
and outgoing TCP behind a closed filter, the test mode over three starts,
and a start after SIGKILL."""

import os
import signal
import subprocess
import tempfile

import pytest

from appliance import monitor_text
from dhcp_peers import LEASED, SERVER, Dnsmasq, stop_process
from netconf import ipv4_addresses, set_params, stored, wait_until
from peer import ADDRESS, Peer

PRODUCT = "p319"
STATIC = {"ip_addr": ADDRESS, "ip_pfxlen": "24", "ip_router": "0.0.0.0", "ip_dhcp": "off",
          "ntp": "off"}
UNLISTED = "192.168.77.9"
LISTED = "192.168.77.7"

TAIL4 = ["-A INPUT -i lo -j ACCEPT",
         "-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT"]
TAIL6 = TAIL4 + [f"-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type {t} -j ACCEPT"
                 for t in (133, 134, 135, 136)]


def filter_params(**values):
    base = {"protection": "on", "protection_white": "on", "protection_level": "protec_tql",
            "protection_test": "off", "ipv6": "off"}
    base.update(values)
    return base


def input_rules(app, tool):
    out = app.run_in_appliance([tool, "-S", "INPUT"], check=True).stdout
    return [line for line in out.splitlines() if line != "-P INPUT ACCEPT"]


def wait_configured(app):
    """Returns once start-up is past its address configuration, which
    applies the filter after the banner: the web server, started next,
    listens."""
    app.wait_for_banner()
    wait_until("the web server listening",
               lambda: ":80 " in app.run_in_appliance(["ss", "-Hltn"]).stdout)


def start(app, **values):
    set_params(app, **STATIC, **values)
    app.start()
    wait_configured(app)


RULE_CASES = [
    ("white list of a network and a MAC, USB-server ports closed",
     filter_params(ip_filter_on_1="on", ip_filter_1="192.168.77.0/28", hw_filter_on_2="on",
                   hw_filter_2="02:00:00:00:00:2a", tql_port="9300"),
     ["-A INPUT -s 192.168.77.0/28 -j ACCEPT",
      "-A INPUT -m mac --mac-source 02:00:00:00:00:2a -j ACCEPT"] + TAIL4
     + ["-A INPUT -p tcp -m multiport --dports 9300,9443 -j DROP"],
     []),
    ("black list: no closing rule",
     filter_params(protection_white="off", ip_filter_on_3="on", ip_filter_3="10.0.0.5"),
     ["-A INPUT -s 10.0.0.5/32 -j DROP"],
     []),
    ("IPv6 on, all TCP closed in both tables",
     filter_params(ipv6="on", protection_level="protec_tcp", ip_filter_on_1="on",
                   ip_filter_1="fd00:77::/64", ip_filter_on_2="on", ip_filter_2="192.168.77.1"),
     ["-A INPUT -s 192.168.77.1/32 -j ACCEPT"] + TAIL4 + ["-A INPUT -p tcp -j DROP"],
     ["-A INPUT -s fd00:77::/64 -j ACCEPT"] + TAIL6 + ["-A INPUT -p tcp -j DROP"]),
    ("no enabled entry: nobody locked out",
     filter_params(ip_filter_on_1="off", ip_filter_1="192.168.77.1", protection_level="protec_all"),
     [], []),
]


@pytest.mark.parametrize("what,params,ipv4,ipv6", RULE_CASES, ids=[c[0] for c in RULE_CASES])
def test_rules_of_each_parameter_set(make_appliance, what, params, ipv4, ipv6):
    app = make_appliance(PRODUCT)
    start(app, **params)
    assert input_rules(app, "iptables-legacy") == ipv4, what
    assert input_rules(app, "ip6tables-legacy") == ipv6, what
    assert app.stop() == 0
    # The orderly stop takes the filter out of the kernel.
    assert input_rules(app, "iptables-legacy") == []
    assert input_rules(app, "ip6tables-legacy") == []


def connects(peer, port, source, timeout=3):
    try:
        sock = peer.connect(ADDRESS, port, timeout=timeout, source=source)
    except OSError:
        return False
    sock.close()
    return True


def test_a_listed_source_reaches_the_protected_ports_an_unlisted_one_only_the_others(make_appliance):
    app = make_appliance(PRODUCT)
    app.add_peer_address(LISTED)
    app.add_peer_address(UNLISTED)
    start(app, **filter_params(ip_filter_on_1="on", ip_filter_1=f"{LISTED}/32"))
    wait_until("the USB server listening",
               lambda: ":9200 " in app.run_in_appliance(["ss", "-Hltn"]).stdout)
    peer = Peer(app)
    try:
        assert connects(peer, 9200, LISTED)
        assert not connects(peer, 9200, UNLISTED)
        # Only the USB server's ports are closed at this level.
        assert connects(peer, 80, UNLISTED)
    finally:
        peer.close()


class TcpServer:
    """A TCP server in the peer's namespace that answers one line."""

    def __init__(self, app, port):
        code = ("import socket\n"
                "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                f"s.bind(('{SERVER}', {port})); s.listen(4); print('ready', flush=True)\n"
                "while True:\n"
                "    c, _ = s.accept(); c.sendall(b'hello\\n'); c.close()\n")
        self.proc = app.popen_in_peer(["python3", "-c", code], stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def stop(self):
        stop_process(self.proc)


def test_own_dhcp_dns_and_outgoing_tcp_pass_a_closed_white_list(make_appliance, peers):
    app = make_appliance(PRODUCT)
    scratch = tempfile.mkdtemp(prefix="zeq-filter-", dir=app.root)
    server = Dnsmasq(app, scratch, host_records=["printer.test.lan,192.168.77.60"]).start()
    peers.append(server)
    tcp = TcpServer(app, 8765)
    peers.append(tcp)
    # Everything closed except for a host that is not the DHCP or DNS server.
    # The address of an earlier lease: a link-local one would switch a
    # filter that closes everything off.
    set_params(app, ip_dhcp="on", ntp="off", ip_addr=ADDRESS, ip_pfxlen="24",
               **filter_params(protection_level="protec_all", ip_filter_on_1="on",
                               ip_filter_1=f"{UNLISTED}/32"))
    app.start()
    wait_configured(app)
    wait_until(f"the lease {LEASED}", lambda: f"{LEASED}/24" in ipv4_addresses(app), 30)
    assert input_rules(app, "iptables-legacy")[-2:] == [
        "-A INPUT -p udp -m udp --sport 67 --dport 68 -j ACCEPT", "-A INPUT -j DROP"]
    # DNS through the server the lease named; outgoing TCP to the peer.
    dig = app.run_in_appliance(["dig", "+short", "+time=2", "+tries=2", f"@{SERVER}",
                                "printer.test.lan"])
    assert dig.stdout.strip() == "192.168.77.60", dig.stdout + dig.stderr
    fetched = app.run_in_appliance(["python3", "-c",
                                    f"import socket; s = socket.create_connection(('{SERVER}', 8765), 5);"
                                    " print(s.recv(16).decode().strip())"])
    assert fetched.stdout.strip() == "hello", fetched.stderr
    # The server itself is not listed: its ping goes unanswered.
    assert app.run_in_peer(["ping", "-c", "1", "-W", "2", LEASED]).returncode != 0


def test_test_mode_withdraws_the_filter_at_the_next_start(make_appliance):
    app = make_appliance(PRODUCT)
    start(app, **filter_params(protection_test="on", ip_filter_on_1="on", ip_filter_1="10.0.0.1"))
    assert input_rules(app, "iptables-legacy")[0] == "-A INPUT -s 10.0.0.1/32 -j ACCEPT"
    assert stored(app)["protection_test"] == "test"
    # A start that does not come through the orderly stop still withdraws.
    app.stop(signal.SIGKILL, check_sanitizers=False)
    app.start()
    wait_configured(app)
    assert input_rules(app, "iptables-legacy") == []
    values = stored(app)
    assert values["protection"] == "off" and values["protection_test"] == "on", values
    assert app.stop() == 0
    app.start()
    wait_configured(app)
    assert input_rules(app, "iptables-legacy") == []


def test_a_start_after_sigkill_does_not_double_the_rules(make_appliance):
    app = make_appliance(PRODUCT)
    start(app, **filter_params(ip_filter_on_1="on", ip_filter_1="10.0.0.1"))
    first = input_rules(app, "iptables-legacy")
    assert len(first) == 4, first
    app.stop(signal.SIGKILL, check_sanitizers=False)
    assert input_rules(app, "iptables-legacy") == first
    app.start()
    wait_configured(app)
    assert input_rules(app, "iptables-legacy") == first


def test_no_rules_outside_a_namespace_made_for_the_appliance(make_appliance):
    """The daemon in a namespace nobody named (here a private one, standing
    for the machine's own) leaves its tables alone and says why."""
    app = make_appliance(PRODUCT)
    set_params(app, monitoring="on", moniflags="31", **STATIC,
               **filter_params(ip_filter_on_1="on", ip_filter_1="10.0.0.1"))
    env = dict(os.environ, ZEQ_ROOT=app.root, KickOff="0")
    log = open(app.output_path, "ab")
    proc = subprocess.Popen(
        ["unshare", "-n", "sh", "-c",
         "ip link set lo up && ip link add eth0 type veth peer name p0 && ip link set eth0 up && "
         "ip link set p0 up && exec \"$0\"", app.zeqd],
        env=env, cwd=app.root, stdout=log, stderr=subprocess.STDOUT)
    log.close()
    try:
        wait_until("the refusal in the monitor log",
                   lambda: "not applied outside the appliance's own network namespace" in monitor_text(app), 60)
        rules = subprocess.run(["nsenter", "-t", str(proc.pid), "-n", "iptables-legacy", "-S", "INPUT"],
                               capture_output=True, text=True, check=True).stdout.split("\n")
        assert [r for r in rules if r and r != "-P INPUT ACCEPT"] == []
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
