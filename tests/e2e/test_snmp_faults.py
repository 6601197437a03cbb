"""The SNMP agent against what an administrator and an attacker would try
from the peer's namespace: the sockets the appliance opens, sysContact and
sysLocation after their parameters were cleared, a set that would drop the
administrator's password, a request whose response cannot fit a datagram,
text that is no UTF-8, the trap counters of a "---" target beside a v1 one,
sets of cells that do not exist, and a set whose save fails."""

import re
import subprocess
import time

import appliance as appliance_mod
import snmp_fuzz
from netconf import wait_until
from snmp import ENTERPRISE, TrapReceiver, snmp
from test_snmp_agent import agent, start, wait_listening  # noqa: F401 (agent: the fixture)

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
SYS_CONTACT = ".1.3.6.1.2.1.1.4.0"
SYS_LOCATION = ".1.3.6.1.2.1.1.6.0"
SYS_DESCR = ".1.3.6.1.2.1.1.1.0"
SYS_NAME = ".1.3.6.1.2.1.1.5.0"
P_SYS_CONTACT = ENTERPRISE + ".2.1.21.0"   # sys_contact
P_SYS_DESCR = ENTERPRISE + ".2.1.1.0"      # sys_descr (sysLocation)
P_SYS_NAME = ENTERPRISE + ".2.5.1.0"       # sys_name
P_ADMIN_PWD = ENTERPRISE + ".2.41.12.0"
P_ADMIN_PHRASE = ENTERPRISE + ".2.41.16.0"
USB_PORT_TAB = ENTERPRISE + ".5.10.2.1"
ADMIN = {"version": "3"}  # the default administrator: read-write, no password


def get_value(app, oid, **kwargs):
    r = snmp(app, "get", [oid], ADDRESS, **kwargs)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.values[0]


def stored(app):
    return app.read_file("/etc/params.dat")


def stored_value(app, name):
    m = re.search(rf"^ *{name} = (.*)$", stored(app), re.M)
    return m.group(1) if m else None


def listeners(app):
    """(protocol, address, port) of every listening socket in the appliance's namespace."""
    out = app.run_in_appliance(["ss", "-H", "-l", "-n", "-t", "-u"], check=True).stdout
    found = set()
    for line in out.splitlines():
        fields = line.split()
        address, _, port = fields[4].rpartition(":")
        found.add((fields[0], address, int(port)))
    return found


def test_only_the_named_listeners_are_open(agent):
    app = agent
    # The web server (HTTP and HTTPS) and the USB server (plain and TLS),
    # once every service of a p319 with its defaults has opened.
    named_tcp = {80, 443, 9200, 9443}

    def tcp_ports():
        return {port for proto, _, port in listeners(app) if proto == "tcp"}
    try:
        wait_until("the services' listeners", lambda: tcp_ports() >= named_tcp)
    finally:
        found = listeners(app)
    # A client's unconnected UDP socket (a name lookup, say) is no listener:
    # it has a port of the local range.
    low, high = map(int, app.run_in_appliance(
        ["cat", "/proc/sys/net/ipv4/ip_local_port_range"], check=True).stdout.split())
    tcp = {port for proto, _, port in found if proto == "tcp"}
    udp = {port for proto, _, port in found if proto == "udp" and not low <= port <= high}
    assert tcp == named_tcp, found
    # SNMP (IPv4 and IPv6), SLP, mDNS; the DHCP client's port only while the
    # client runs.
    assert {161} <= udp <= {161, 427, 5353, 68}, found
    # Nothing but the interface's sockets: the SNMP sockets are bound to it.
    assert all(addr.endswith("%eth0") for proto, addr, port in found if port == 161), found
    assert 199 not in tcp | udp
    # Connections to 199 are refused at once rather than left half open.
    r = app.run_in_peer(["python3", "-c", (
        "import socket,sys\n"
        "s=socket.socket(); s.settimeout(5)\n"
        f"sys.exit(s.connect_ex(('{ADDRESS}',199)))")])
    assert r.returncode != 0, "port 199 accepted a connection"


def test_contact_and_location_always_equal_their_parameters(agent):
    app = agent
    # Empty from the start: not the library's own defaults.
    assert get_value(app, SYS_CONTACT).value == ""
    assert get_value(app, SYS_LOCATION).value == ""
    for private, public in ((P_SYS_CONTACT, SYS_CONTACT), (P_SYS_DESCR, SYS_LOCATION)):
        r = snmp(app, "set", [private, "s", "desk 4"], ADDRESS, **ADMIN)
        assert r.returncode == 0, r.stdout + r.stderr
        wait_until("the new value", lambda: get_value(app, public).value == "desk 4")
        # Cleared: empty again, not the value before.
        r = snmp(app, "set", [private, "s", ""], ADDRESS, **ADMIN)
        assert r.returncode == 0, r.stdout + r.stderr
        assert get_value(app, public).value == ""
        # The standard object is not a second way to write the parameter.
        r = snmp(app, "set", [public, "s", "elsewhere"], ADDRESS, **ADMIN)
        assert r.reason == "notWritable", r.stdout + r.stderr
        assert get_value(app, public).value == ""
    # The same after a restart with both set in the file.
    start(app, sys_contact="night desk", sys_descr="rack 9")
    wait_listening(app)
    assert get_value(app, SYS_CONTACT).value == "night desk"
    assert get_value(app, SYS_LOCATION).value == "rack 9"


def test_an_empty_secret_is_refused_and_changes_nothing(agent):
    app = agent
    r = snmp(app, "set", [P_ADMIN_PWD, "s", "adminpass1"], ADDRESS, **ADMIN)
    assert r.returncode == 0, r.stdout + r.stderr
    secured = {"version": "3", "auth": "adminpass1", "auth_proto": "MD5"}
    wait_until("the password in force", lambda: snmp(app, "get", [SYS_NAME], ADDRESS, **secured).returncode == 0)
    conf, params = app.read_file("/var/snmpd.conf"), stored(app)
    r = snmp(app, "set", [P_ADMIN_PWD, "s", ""], ADDRESS, **secured)
    assert r.reason == "wrongLength", r.stdout + r.stderr
    assert app.read_file("/var/snmpd.conf") == conf
    assert stored(app) == params
    assert 'rwuser "Admin" auth' in conf
    # Without a password the administrator has no access left.
    r = snmp(app, "get", [SYS_NAME], ADDRESS, **ADMIN)
    assert r.returncode != 0 or not r.values or "zeqhub" not in r.stdout, r.stdout
    # The mask still keeps the secret, and a pass phrase may be empty (its
    # range starts at 0).
    for oid, value in ((P_ADMIN_PWD, "****"), (P_ADMIN_PHRASE, "")):
        r = snmp(app, "set", [oid, "s", value], ADDRESS, **secured)
        assert r.returncode == 0, (oid, r.stdout + r.stderr)
    assert stored_value(app, "admin_pwd") == "adminpass1"
    # Other writers keep their rule: the file clears it.
    start(app, admin_pwd="")
    wait_listening(app)
    assert 'rwuser "Admin" noauth' in app.read_file("/var/snmpd.conf")


def big_get(app, version, count):
    """A GET of |count| sysDescr.0 from the peer; the response's (error
    status, variable count), or None without one."""
    message = snmp_fuzz.message(0xa0, [(snmp_fuzz.SYS_DESCR, b"\x05\x00")] * count, version=version)
    script = (
        "import socket,sys\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.settimeout(10)\n"
        f"s.sendto(bytes.fromhex('{message.hex()}'),('{ADDRESS}',161))\n"
        "try:\n"
        "    d,_=s.recvfrom(70000); sys.stdout.write(d.hex())\n"
        "except socket.timeout:\n"
        "    pass\n")
    out = app.run_in_peer(["python3", "-c", script], check=True).stdout
    if not out:
        return None
    return parse_response(bytes.fromhex(out))


def parse_response(data):
    def tlv(buf, at):
        tag = buf[at]
        n = buf[at + 1]
        at += 2
        if n & 0x80:
            size = n & 0x7f
            n = int.from_bytes(buf[at:at + size], "big")
            at += size
        return tag, at, at + n

    _, body, _ = tlv(data, 0)
    _, _, after_version = tlv(data, body)
    _, _, after_community = tlv(data, after_version)
    tag, pdu, _ = tlv(data, after_community)
    assert tag == 0xa2, hex(tag)
    _, _, after_id = tlv(data, pdu)
    _, status_at, after_status = tlv(data, after_id)
    status = int.from_bytes(data[status_at:after_status], "big")
    _, _, after_index = tlv(data, after_status)
    _, list_at, list_end = tlv(data, after_index)
    count, at = 0, list_at
    while at < list_end:
        _, _, at = tlv(data, at)
        count += 1
    return status, count


def test_a_response_too_big_for_a_datagram_is_answered_too_big(agent):
    app = agent
    before = app.output().count("\n")
    for version in (1, 0):  # v2c, v1
        # A small one is answered in full.
        assert big_get(app, version, 20) == (0, 20)
        # 4000 descriptions do not fit 64 KB: tooBig (1), no variables.
        assert big_get(app, version, 4000) == (1, 0), version
    # Still serving.
    assert get_value(app, SYS_NAME).value == "zeqhub-10417"
    output = app.output()
    added = output.count("\n") - before
    assert added < 10, output[-3000:]
    assert "Connection from" not in output
    assert "send response" not in output
    assert not re.search(r"^\s+-- ", output, re.M)


def test_text_that_is_no_utf8_is_refused(agent):
    app = agent
    before = stored_value(app, "sys_name")
    conf = app.read_file("/var/snmpd.conf")
    r = snmp(app, "set", [P_SYS_NAME, "x", "41 42 FF FE"], ADDRESS, **ADMIN)
    assert r.reason == "wrongValue", r.stdout + r.stderr
    assert stored_value(app, "sys_name") == before
    assert app.read_file("/var/snmpd.conf") == conf
    with open(app.path("/etc/params.dat"), "rb") as f:
        assert b"\xff\xfe" not in f.read()
    # Well-formed UTF-8 given as bytes is a text like any other.
    r = snmp(app, "set", [P_SYS_NAME, "x", "47 72 C3 BC 6E"], ADDRESS, **ADMIN)  # "Grün"
    assert r.returncode == 0, r.stdout + r.stderr
    assert stored_value(app, "sys_name") == "Grün"
    r = snmp(app, "set", [P_SYS_NAME, "s", "zeqhub-10417"], ADDRESS, **ADMIN)
    assert r.returncode == 0, r.stdout + r.stderr


def test_sets_of_cells_that_do_not_exist_answer_not_writable(agent):
    app = agent
    cells = [
        USB_PORT_TAB + ".99.1",   # a column beyond the table's
        USB_PORT_TAB + ".6.1",    # a column number the table skips
        USB_PORT_TAB + ".1.1",    # the index column
        USB_PORT_TAB + ".2.9",    # a row beyond the product's 4 ports
        ENTERPRISE + ".2.1.50.0",  # sw_features, read-only
        ENTERPRISE + ".2.1.21.5",  # a scalar's wrong instance
        ENTERPRISE + ".9.9.0",     # nothing registered there
    ]
    for cell in cells:
        r = snmp(app, "set", [cell, "i", "1"], ADDRESS, **ADMIN)
        assert r.reason == "notWritable", (cell, r.stdout + r.stderr)


def test_trap_counters_follow_their_targets(agent):
    app = agent
    receiver = TrapReceiver(app)
    try:
        time.sleep(0.5)
        # Target 1 is configured with "---" (no trap line), target 2 sends v1.
        start(app, trapto_1="192.168.77.9", trapcommu_1="public", trapversion_1="---",
              trapto_2=appliance_mod.PEER_ADDRESS, trapcommu_2="public", trapversion_2="v1")
        wait_until("the coldStart at target 2", lambda: receiver.traps(), timeout=40)
        assert app.stop() == 0
        m = re.search(r"^SNMP traps sent: target 1 (-?\d+), target 2 (-?\d+)$", app.output(), re.M)
        assert m, app.output()
        first, second = int(m.group(1)), int(m.group(2))
        # Target 1 got nothing; target 2 counted what its receiver got.
        assert first == 0 and second >= 1, m.group(0)
        wait_until("every counted trap at the receiver", lambda: len(receiver.traps()) == second)
    finally:
        receiver.close()
    start(app, trapcommu_1="", trapcommu_2="")
    wait_listening(app)


def set_name(app, name):
    return snmp(app, "set", [P_SYS_NAME, "s", name], ADDRESS, **ADMIN)


def in_mount_namespace(app, command):
    subprocess.run(["nsenter", "-t", str(app.pid), "-m", "sh", "-c", command], check=True)


def test_a_failed_save_answers_commit_failed(agent):
    app = agent
    etc = app.path("/etc")
    saved = stored(app)
    # Only the appliance's own view of its root's /etc changes: a read-only
    # bind in the daemon's mount namespace.
    in_mount_namespace(app, f'mount --bind "{etc}" "{etc}" && mount -o remount,bind,ro "{etc}"')
    try:
        for name in ("lab-one", "lab-two"):
            r = set_name(app, name)
            assert r.reason == "commitFailed", r.stdout + r.stderr
            # In force in memory, not in the file.
            assert get_value(app, P_SYS_NAME).value == name
            assert stored(app) == saved
        # Reported once for the cause, with it.
        line = "Parameter: saving /etc/params.dat failed (Read-only file system)."
        assert app.output().count(line) == 1, app.output()[-3000:]
    finally:
        in_mount_namespace(app, f'umount "{etc}"')
    r = set_name(app, "lab-three")
    assert r.returncode == 0, r.stdout + r.stderr
    assert stored_value(app, "sys_name") == "lab-three"
    assert "Parameter: /etc/params.dat saved again." in app.output()
    # A full file system is a cause of its own.
    in_mount_namespace(app, (
        f'cp -a "{etc}" /tmp/zeq-etc-$$ && mount -t tmpfs -o size=64k zeqfull "{etc}" && '
        f'cp -a /tmp/zeq-etc-$$/. "{etc}/" && rm -rf /tmp/zeq-etc-$$ && '
        f'(dd if=/dev/zero of="{etc}/filler" bs=4k 2>/dev/null || true)'))
    try:
        r = set_name(app, "lab-four")
        assert r.reason == "commitFailed", r.stdout + r.stderr
        assert "Parameter: saving /etc/params.dat failed (No space left on device)." in app.output()
    finally:
        in_mount_namespace(app, f'umount "{etc}"')
    r = set_name(app, "zeqhub-10417")
    assert r.returncode == 0, r.stdout + r.stderr
    assert stored_value(app, "sys_name") == "zeqhub-10417"
