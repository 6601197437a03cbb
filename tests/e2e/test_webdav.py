"""The WebDAV backup and monitor upload against Apache with mod_dav in the
peer's namespace: what lands on the server byte for byte, the requests
seen in its access log, Basic and Digest (over HTTP and HTTPS), and the
faults a real server brings (refusals, a server gone), each attempt
reached on the tick counter."""

import datetime
import glob
import os
import re
import signal
import subprocess
import tempfile
import time

import pytest

from netconf import set_params, wait_until
from waiting import tick_through
from appliance import monitor_text
from webdav_peers import PASSWORD, USER, Apache

PRODUCT = "p319"
NAME = "zeqhub-10417"
STATIC = {"ip_dhcp": "off", "ip_addr": "192.168.77.2", "ip_pfxlen": "24", "snmpv3": "on",
          "ip_router": "0.0.0.0", "ntp": "off", "monitoring": "on", "moniflags": "31"}


def _make_certs():
    """Real PEM fixtures (the TLS client loads the imported pair): the
    imported key and certificate, the mail recipient's certificate, a CA
    named by its subject hash in "/etc/certs" and one in "/etc/certs/802.1x"."""
    out = {}
    with tempfile.TemporaryDirectory() as d:
        def pair(name, cn):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", f"/CN={cn}", "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.crt"],
                           check=True, capture_output=True)
            return open(f"{d}/{name}.key").read(), open(f"{d}/{name}.crt").read()

        def hashed(name):
            return subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", f"{d}/{name}.crt"],
                                  check=True, capture_output=True, text=True).stdout.strip()

        key, cert = pair("imported", "zeqhub-imported")
        out["/etc/certs/cert_fpkey.pem"] = key
        out["/etc/certs/cert_fsrv.pem"] = cert
        out["/etc/certs/cert_mime.pem"] = pair("mime", "mail recipient")[1]
        out[f"/etc/certs/{hashed('imported')}.0"] = cert
        out[f"/etc/certs/802.1x/{hashed('mime')}.0"] = out["/etc/certs/cert_mime.pem"]
    return out


CERTS = _make_certs()


@pytest.fixture
def fresh(make_appliance):
    return make_appliance(PRODUCT)


def backup_params(**extra):
    values = dict(STATIC, wdav_url="192.168.77.1:8080/dav", wdav_usr=USER, wdav_pwd=PASSWORD,
                  wdav_bupauto="on", wdav_bupdir="backup", wdav_bupmdir="on")
    values.update(extra)
    return values


def day_folder():
    return f"day_{datetime.datetime.now().day:02d}"


def write_certs(app):
    for fixed, text in CERTS.items():
        app.write_file(fixed, text)


def task_runs(app, name):
    return any(n.endswith(":" + name) for n in app.thread_names())


def start(app):
    app.start()
    app.wait_for_banner()
    # The start-up backup waits 10 s on the tick counter.
    wait_until("the backup task", lambda: task_runs(app, "WebDavBUpBUp"), 20)
    app.advance_ticks(1100)


def landed(app, server, folder):
    """The backup files on the server equal the local ones."""
    names = [os.path.basename(f) for f in CERTS if "802.1x" not in f]
    names += ["params.hid", f"{NAME}_BUp.log"]
    for name in names:
        if not server.exists(f"{folder}/{name}"):
            return False
    return True


def check_landed(app, server, folder):
    assert server.file(f"{folder}/params.hid") == open(app.path("/etc/params.hid"), "rb").read()
    for fixed in CERTS:
        name = os.path.basename(fixed)
        if "802.1x" in fixed:
            assert not server.exists(f"{folder}/{name}")
        else:
            assert server.file(f"{folder}/{name}") == CERTS[fixed].encode()
    assert server.file(f"{folder}/{NAME}_BUp.log") == open(app.path(f"/var/{NAME}_BUp.log"), "rb").read()
    for never in ("cert_pkey.pem", "cert_srv.pem", "params.dat"):
        assert not server.exists(f"{folder}/{never}"), never


def test_backup_over_basic_lands_byte_identical_and_a_second_finds_its_folder(fresh, peers):
    app = fresh
    set_params(app, **backup_params())
    write_certs(app)
    server = Apache(app).start()
    peers.append(server)
    start(app)
    folder = f"dav/backup/{day_folder()}"
    wait_until("the backup on the server", lambda: landed(app, server, folder), 40)
    wait_until("the information file", lambda: server.exists(f"{folder}/{NAME}_BUp.log"), 20)
    check_landed(app, server, folder)
    log = server.log()
    assert log[0] == f"OPTIONS / HTTP/1.1 200 WebDAVLib/1.3 -", log
    # Collections made one by one: dav exists, backup and the day are made.
    assert f"MKCOL /dav/backup HTTP/1.1 201 WebDAVLib/1.3 {USER}" in log
    assert f"MKCOL /dav/backup/{day_folder()} HTTP/1.1 201 WebDAVLib/1.3 {USER}" in log
    assert not any(" 401 " in line or " 5" in line.split("HTTP/1.1")[1][:3] for line in log[1:]), log
    # Apache refuses to overwrite nothing here: "Overwrite: F" is its to ignore.
    assert any(line.startswith(f"PUT /dav/backup/{day_folder()}/params.hid ") for line in log)

    # A restart saves the parameters and backs up again: the folder is found
    # with one PROPFIND, nothing is made.
    assert app.stop() == 0
    before = len(server.log())
    start(app)
    wait_until("the second backup", lambda: sum(
        1 for line in server.log()[before:] if f"_BUp.log " in line) >= 1, 40)
    second = server.log()[before:]
    propfinds = [l for l in second if l.startswith("PROPFIND")]
    assert len(propfinds) == 1, second
    assert re.fullmatch(rf"PROPFIND /dav/backup/{day_folder()} HTTP/1.1 (207|301) WebDAVLib/1.3 {USER}",
                        propfinds[0]), second
    assert not [l for l in second if l.startswith("MKCOL")], second
    check_landed(app, server, folder)
    assert app.stop() == 0


# This Apache refuses "AuthDigestQop auth auth-int" (only "auth" is left);
# the choice of "auth" from a list is the unit tests' (scripted server).
@pytest.mark.parametrize("tls", [False, True])
def test_backup_over_digest(fresh, peers, tls):
    app = fresh
    set_params(app, **backup_params(wdav_ssl="on" if tls else "off", wdav_bupmdir="off"))
    write_certs(app)
    server = Apache(app, auth="Digest", tls=tls).start()
    peers.append(server)
    start(app)
    folder = "dav/backup"
    wait_until("the backup on the server", lambda: landed(app, server, folder), 40)
    wait_until("the information file", lambda: server.exists(f"{folder}/{NAME}_BUp.log"), 20)
    check_landed(app, server, folder)
    log = server.log()
    first_401 = next(i for i, line in enumerate(log) if " 401 " in line)
    assert all(" 401 " not in line for line in log[first_401 + 1:]), log
    assert app.stop() == 0


def err_lines(app, task="WebDavBUpBUp"):
    return [l for l in monitor_text(app).splitlines() if f"| ERR     | WebDav {task} attempt" in l]


def local_files(app):
    paths = ["/etc/params.hid", "/etc/params.dat"] + list(CERTS)
    return {p: open(app.path(p), "rb").read() for p in paths}


FAULTS = [
    # name, parameters, server set-up, fault before the start, the ERR line, the cure
    ("wrong password", {"wdav_pwd": "wrong"}, {}, None, r"Error find path, HTTP 401",
     lambda server: server.set_password("wrong")),
    ("read-only location", {"wdav_url": "192.168.77.1:8080/ro"}, {}, None, r"Error find path, HTTP 403",
     lambda server: server.writable()),
    ("full file system", {}, {"tmpfs_kb": 12}, None, r"Error write files, HTTP 507",
     lambda server: server.grow(8192)),
    ("server stopped", {}, {}, lambda server: server.signal(signal.SIGSTOP), r"HTTP -1, response cut short|HTTP -1, no answer",
     lambda server: server.signal(signal.SIGCONT)),
    ("server not running", {}, {}, "not started", r"HTTP -1, connect: Connection refused",
     lambda server: server.start()),
    ("reset inside a PUT", {}, {}, lambda server: reset_inside_put(server, True),
     r"Error write files, HTTP -1", lambda server: reset_inside_put(server, False)),
]


def reset_inside_put(server, on):
    """The peer resets the connection once the client has sent half of the
    parameter file's PUT (connbytes counts the connection's bytes from the
    client; the requests before it take about 3 KiB; the masked file is
    about as long as "/etc/params.dat", the one there before the start)."""
    app = server.app
    if not on:
        rule = server.reset_rule
    else:
        limit = 4000 + os.path.getsize(app.path("/etc/params.dat")) // 2
        rule = ["INPUT", "-p", "tcp", "--dport", str(server.port), "-m", "connbytes",
                "--connbytes", f"{limit}:", "--connbytes-dir", "original", "--connbytes-mode", "bytes",
                "-j", "REJECT", "--reject-with", "tcp-reset"]
        server.reset_rule = rule
    r = app.run_in_peer(["iptables", "-A" if on else "-D"] + rule, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr


@pytest.mark.parametrize("name,params,setup,fault,error,cure", FAULTS, ids=[f[0] for f in FAULTS])
def test_backup_faults_then_the_next_attempt_lands(fresh, peers, name, params, setup, fault, error, cure):
    app = fresh
    set_params(app, **backup_params(wdav_bupmdir="off", **params))
    write_certs(app)
    server = Apache(app, **setup)
    peers.append(server)
    if fault != "not started":
        server.start()
        if fault:
            fault(server)
    start(app)
    before = local_files(app)
    wait_until("the failed attempt", lambda: err_lines(app), 60)
    first = err_lines(app)[0]
    assert re.search(r"attempt 1 of 10 failed: ", first) and re.search(error, first), first
    assert local_files(app) == before
    cure(server)
    # The next attempt comes 60 s later on the tick counter, not before.
    app.advance_ticks(5000)
    time.sleep(2)
    assert len(err_lines(app)) == 1
    app.advance_ticks(1100)
    folder = "ro/backup" if "ro" in params.get("wdav_url", "") else "dav/backup"
    wait_until("the backup on the server", lambda: landed(app, server, folder), 60)
    wait_until("the information file", lambda: server.exists(f"{folder}/{NAME}_BUp.log"), 20)
    check_landed(app, server, folder)
    assert local_files(app) == before
    assert len(err_lines(app)) == 1, err_lines(app)
    assert app.stop() == 0


def monitor_folder():
    now = datetime.datetime.now()
    return f"dav/moni/month_{now.month:02d}/day_{now.day:02d}"


def test_monitor_upload_at_restart_numbers_on_from_the_server(fresh, peers):
    app = fresh
    set_params(app, **dict(STATIC, wdav_url="192.168.77.1:8080/dav", wdav_usr=USER, wdav_pwd=PASSWORD,
                           wdav_monion="on", wdav_monidir="moni", wdav_monimdir="on"))
    server = Apache(app).start()
    peers.append(server)
    # A first run writes its monitor file; the next start hands it over.
    app.start()
    app.wait_for_banner()
    assert app.stop() == 0
    first = sorted(glob.glob(app.path("/var/moni/monitor") + "/*.log"))
    assert len(first) == 1, first
    local = open(first[0], "rb").read()
    index = int(first[0][-6:-4])
    app.start()
    app.wait_for_banner()
    folder = monitor_folder()
    remote = f"{folder}/{NAME}_{index:03d}.txt"
    wait_until("the monitor file", lambda: server.exists(f"{folder}/{NAME}_moni.log"), 40)
    uploaded = server.file(remote)
    # The "Monitoring" banner, then exactly the local file.
    assert uploaded.endswith(local) and len(uploaded) > len(local)
    assert b"Monitoring" in uploaded[:len(uploaded) - len(local)]
    info = server.file(f"{folder}/{NAME}_moni.log").decode()
    assert info.rstrip("\r\n").splitlines()[-1] == f">> finally written:/{NAME}_{index:03d}.txt", info
    assert open(first[0], "rb").read() == local  # only read

    # The server's information file names 041: the next file is 042.
    with open(os.path.join(server.root, folder, f"{NAME}_moni.log"), "w") as f:
        f.write("x" * 200 + f"\r\n>> finally written:/{NAME}_041.txt\r\n")
    assert app.stop() == 0
    app.start()
    app.wait_for_banner()
    wait_until("the next monitor file", lambda: server.exists(f"{folder}/{NAME}_042.txt"), 40)
    wait_until("its information file", lambda: f"_042.txt" in server.file(f"{folder}/{NAME}_moni.log").decode(), 20)
    assert app.stop() == 0


def test_unreachable_server_ten_attempts_on_the_tick_counter(fresh, peers):
    app = fresh
    set_params(app, **backup_params(wdav_bupmdir="off"))
    app.start()
    app.wait_for_banner()
    wait_until("the backup task", lambda: task_runs(app, "WebDavBUpBUp"), 20)
    # 10 s, then 60, 60 and 300 s from the second retry on: not a tick
    # before (a few seconds of real time pass meanwhile, hence the margin).
    for attempt, delay in enumerate([10, 60, 60] + [300] * 7, start=1):
        app.advance_ticks((delay - 6) * 100)
        time.sleep(1.5)
        assert len(err_lines(app)) == attempt - 1, (attempt, err_lines(app))
        app.advance_ticks(700)
        # On a loaded machine an attempt can end seconds after its line: the
        # real time that passes meanwhile moves the counter on as well.
        wait_until(f"attempt {attempt}", lambda: len(err_lines(app)) == attempt, 60)
        assert f"attempt {attempt} of 10 failed" in err_lines(app)[-1]
    wait_until("the task's end", lambda: not task_runs(app, "WebDavBUpBUp"), 20)
    app.advance_ticks(60000)
    time.sleep(2)
    assert len(err_lines(app)) == 10
    # The next backup can start: the server is there now.
    server = Apache(app).start()
    peers.append(server)
    wait_until("the SNMP agent", lambda: ":161 " in app.run_in_appliance(["ss", "-Hlun"]).stdout, 30)
    from snmp import ENTERPRISE, snmp
    r = snmp(app, "set", [ENTERPRISE + ".2.5.1.0", "s", "Lab-next"], "192.168.77.2", version="3")
    assert r.returncode == 0, r.stderr
    wait_until("the backup task", lambda: task_runs(app, "WebDavBUpBUp"), 20)
    app.advance_ticks(1100)
    wait_until("the backup on the server", lambda: server.exists(f"dav/backup/{NAME}_BUp.log"), 40)
    assert app.stop() == 0


@pytest.mark.parametrize("daily", ["on", "off"])
def test_daily_backup_in_its_hour(fresh, peers, daily):
    from test_lifecycle import tz_with_local_hour
    app = fresh
    hour = datetime.datetime.now().hour  # any hour: TZ makes it the local one
    tz = tz_with_local_hour(hour)
    set_params(app, **backup_params(wdav_bupauto="off", wdav_bupmdir="off", wdav_on="on",
                                    wdav_bupday=daily, wdav_buph=str(hour)))
    server = Apache(app).start()
    peers.append(server)
    app.start(env={"TZ": tz})
    app.wait_for_banner()
    if daily == "on":
        wait_until("the daily backup task", lambda: task_runs(app, "WebDavBUpBUp"), 30)
        app.advance_ticks(1100)
        wait_until("the backup on the server", lambda: server.exists(f"dav/backup/{NAME}_BUp.log"), 40)
        # The timer's later passes start none that day.
        wait_until("the task's end", lambda: not task_runs(app, "WebDavBUpBUp"), 20)
        tick_through(app, 3)
        app.advance_ticks(1100)
        time.sleep(2)
        assert sum(1 for l in server.log() if l.startswith("OPTIONS")) == 1, server.log()
    else:
        # Several passes of the timer (every 5 s of the tick counter) start
        # nothing.
        tick_through(app, 3)
        app.advance_ticks(1100)
        time.sleep(2)
        assert not task_runs(app, "WebDavBUpBUp")
        assert server.log() == []
    assert app.stop() == 0


def test_one_upload_at_a_time(fresh, peers):
    from test_lifecycle import tz_with_local_hour
    app = fresh
    hour = datetime.datetime.now().hour
    tz = tz_with_local_hour(hour)
    params = dict(STATIC, wdav_url="192.168.77.1:8080/dav", wdav_usr=USER, wdav_pwd=PASSWORD,
                  wdav_monion="on", wdav_monidir="moni", wdav_bupdir="backup", wdav_bupmdir="off")
    set_params(app, **params)
    server = Apache(app).start()
    peers.append(server)
    app.start(env={"TZ": tz})
    app.wait_for_banner()
    assert app.stop() == 0
    # At the next start the previous run's monitor file is handed over and
    # the day's backup is due at every pass of the timer; whichever comes
    # first hangs on the stopped server, the other waits.
    set_params(app, wdav_on="on", wdav_bupday="on", wdav_buph=str(hour))
    server.signal(signal.SIGSTOP)
    app.start(env={"TZ": tz})
    app.wait_for_banner()
    uploads = ("WDavMoni", "WebDavBUpBUp")
    wait_until("an upload", lambda: any(task_runs(app, t) for t in uploads), 30)
    app.advance_ticks(1100)  # the backup's start delay
    # A pass of the timer at each look (every 5 s of the tick counter, moved
    # on 5 s each time), over 12 s of real time: the first upload's read
    # waits 10 s of real time for the stopped server before its next try.
    deadline = time.monotonic() + 12
    while time.monotonic() < deadline:
        running = [t for t in uploads if task_runs(app, t)]
        assert len(running) <= 1, running
        connections = app.run_in_appliance(["ss", "-Htn", "dst", "192.168.77.1:8080"]).stdout
        assert len([l for l in connections.splitlines() if "ESTAB" in l or "SYN" in l]) <= 1, connections
        app.advance_ticks(500)
        time.sleep(0.3)
    server.signal(signal.SIGCONT)
    # Once the server answers, the day's backup lands, after the monitor
    # upload if that came first.
    # (A backup attempt that failed on the stopped server is followed by the
    # next 60 s later on the tick counter: the counter is moved on meanwhile.)
    last = [time.monotonic()]

    def landed_backup():
        if time.monotonic() - last[0] > 3:
            app.advance_ticks(6100)
            last[0] = time.monotonic()
        return server.exists(f"dav/backup/{NAME}_BUp.log")

    try:
        wait_until("the backup on the server", landed_backup, 120)
    except AssertionError:
        raise AssertionError("\n".join([l for l in monitor_text(app).splitlines() if "WebDav" in l]
                                       + server.log() + app.thread_names() + [server.errors()[-1500:]]))
    assert app.stop() == 0


def test_management_vlan_connections_come_from_its_address(fresh, peers):
    app = fresh
    vlan_ns = app.add_vlan_link(23, "10.123.0.1/24")
    set_params(app, **backup_params(wdav_url="10.123.0.1:8080/dav", wdav_bupmdir="off",
                                    ipvlan_mgmt="on", ipvlan_mgmt_untag="on", ipvlan_mgmt_idx="1",
                                    ipvlan_on_1="on", ipvlan_id_1="23", ipvlan_addr_1="10.123.0.2",
                                    ipvlan_pfxlen_1="24", syslogng="on", syslogng_srv="10.123.0.1",
                                    syslogng_port="5514"))
    server = Apache(app, ns=vlan_ns, address="10.123.0.1").start()
    peers.append(server)
    from webdav_peers import SyslogNg
    syslog = SyslogNg(app, ns=vlan_ns, address="10.123.0.1").start()
    peers.append(syslog)
    start(app)
    wait_until("the backup on the server", lambda: server.exists(f"dav/backup/{NAME}_BUp.log"), 40)
    assert set(server.clients()) == {"10.123.0.2"}, server.clients()
    wait_until("the syslog banners", lambda: len(syslog.lines()) >= 2, 30)
    peer = syslog.proc and app.run_in(vlan_ns, ["ss", "-Htn", "sport", "= :5514"]).stdout
    assert "10.123.0.2:" in peer, peer
    assert app.stop() == 0


def test_lighttpd_digest_sha256(fresh, peers):
    from webdav_peers import Lighttpd
    app = fresh
    set_params(app, **backup_params(wdav_url="192.168.77.1:8081/dav", wdav_bupmdir="off"))
    write_certs(app)
    server = Lighttpd(app).start()
    peers.append(server)
    start(app)
    folder = "dav/backup"
    wait_until("the backup on the server", lambda: landed(app, server, folder), 40)
    wait_until("the information file", lambda: server.exists(f"{folder}/{NAME}_BUp.log"), 20)
    check_landed(app, server, folder)
    assert app.stop() == 0
    log = server.log()
    first_401 = next(i for i, line in enumerate(log) if " 401 " in line)
    assert all(" 401 " not in line for line in log[first_401 + 1:]), log
    assert any(line.startswith("PUT /dav/backup/params.hid HTTP/1.1 201") for line in log), log


def test_url_with_port_and_blank_and_secrets_file(fresh, peers):
    app = fresh
    set_params(app, **backup_params(wdav_url="192.168.77.1:8080/dav/my dir", wdav_bupmdir="off",
                                    bup_pwds="on"))
    server = Apache(app).start()
    peers.append(server)
    start(app)
    folder = "dav/my dir/backup"
    wait_until("the backup on the server", lambda: server.exists(f"{folder}/{NAME}_BUp.log"), 40)
    assert server.file(f"{folder}/params.dat") == open(app.path("/etc/params.dat"), "rb").read()
    assert not server.exists(f"{folder}/params.hid")
    assert any(l.startswith("PUT /dav/my%20dir/backup/params.dat ") for l in server.log()), server.log()
    assert app.stop() == 0


def test_slow_link_still_succeeds(fresh, peers):
    app = fresh
    set_params(app, **backup_params(wdav_bupmdir="off"))
    write_certs(app)
    server = Apache(app).start()
    peers.append(server)
    # The appliance's uploads leave through a 128 kbit/s bucket.
    r = app.run_in_appliance(["tc", "qdisc", "add", "dev", "eth0", "root", "tbf", "rate", "128kbit",
                              "burst", "4kb", "latency", "2s"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    start(app)
    wait_until("the backup on the server", lambda: landed(app, server, "dav/backup"), 90)
    wait_until("the information file", lambda: server.exists(f"dav/backup/{NAME}_BUp.log"), 60)
    check_landed(app, server, "dav/backup")
    assert not err_lines(app)
    assert app.stop() == 0
