"""The syslog client ("SysLogNg") against syslog-ng in the peer's namespace:
the banner lines and the log lines in RFC 5424 (UTC time stamps, the
logging task as PROCID, MSGID counting up) and RFC 3164, over TCP and TLS,
and a server that goes away and comes back."""

import datetime
import re
import signal
import time

import pytest

from netconf import set_params, wait_until
from appliance import monitor_text
from snmp import ENTERPRISE, snmp
from webdav_peers import SyslogNg

PRODUCT = "p319"
NAME = "zeqhub-10417"
ADDRESS = "192.168.77.2"
STATIC = {"ip_dhcp": "off", "ip_addr": ADDRESS, "ip_pfxlen": "24", "ip_router": "0.0.0.0",
          "ntp": "off", "monitoring": "on", "moniflags": "31", "syslogng": "on",
          "syslogng_srv": "192.168.77.1", "snmpv3": "on"}


@pytest.fixture
def fresh(make_appliance):
    return make_appliance(PRODUCT)


def fields(line):
    """FACILITY LEVEL PRI HOST PROGRAM PID MSGID ISODATE RAWMSG."""
    parts = line.split(" ", 8)
    return dict(zip(["facility", "level", "pri", "host", "program", "pid", "msgid", "isodate", "raw"],
                    parts))


def log_a_line(app, value):
    """A parameter saved over SNMP: a "PAR" line in the monitor log."""
    wait_until("the SNMP agent", lambda: ":161 " in app.run_in_appliance(["ss", "-Hlun"]).stdout, 30)
    r = snmp(app, "set", [ENTERPRISE + ".2.5.1.0", "s", value], ADDRESS, version="3")
    assert r.returncode == 0, r.stderr


@pytest.mark.parametrize("tls", [False, True])
def test_rfc5424_banners_and_lines(fresh, peers, tls):
    app = fresh
    server = SyslogNg(app).start()
    peers.append(server)
    set_params(app, syslogng_ietf="on", syslogng_ssl="on" if tls else "off",
               syslogng_port="6514" if tls else "5514", **STATIC)
    app.start()
    app.wait_for_banner()
    # Over TLS the first try may come before the device certificate exists;
    # the next comes 20 s later.
    wait_until("the banners", lambda: len(server.lines()) >= 2, 60)
    first, second = [fields(l) for l in server.lines()[:2]]
    for f, msgid in ((first, "ID0"), (second, "ID1")):
        assert (f["facility"], f["level"], f["pri"]) == ("syslog", "notice", "45"), f
        assert (f["host"], f["program"], f["msgid"]) == (ADDRESS, NAME, msgid), f
        assert f["pid"].isdigit(), f
    assert f" ### SysLogNg {NAME} {ADDRESS} alive:" in first["raw"], first
    assert " ### ZEQ Hub 4 SN:31920240310417 dbg:" in second["raw"], second
    # The banner ends with the release's version text: the word's parts as
    # the same line shows them after "Sys:".
    release = re.search(r" Sys:(\d+\.\d+\.\d+) SW:(\S+)\s*$", second["raw"])
    assert release and release.group(2) == release.group(1), second

    log_a_line(app, "Lab-syslog")
    wait_until("the parameter line", lambda: any("Lab-syslog" in l for l in server.lines()), 30)
    lines = [fields(l) for l in server.lines()]
    numbers = [int(f["msgid"][2:]) for f in lines]
    assert numbers == list(range(len(lines))), numbers
    now = datetime.datetime.now(datetime.timezone.utc)
    for f in lines[2:]:
        # A parameter commit asks the client to connect again: its banners
        # may come again among the log lines.
        if "### " in f["raw"] and f["pri"] == "45":
            continue
        assert (f["facility"], f["level"], f["pri"]) == ("user", "notice", "13"), f
        assert (f["host"], f["program"]) == (ADDRESS, NAME), f
        # The RFC 5424 stamp is UTC: syslog-ng reads it as such.
        stamp = datetime.datetime.fromisoformat(f["isodate"])
        assert abs((now - stamp).total_seconds()) < 120, f
        assert re.match(r"<13>1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ", f["raw"]), f
    par = next(f for f in lines if "Lab-syslog" in f["raw"])
    # The line names the task that logged it (the SNMP agent), not the client.
    assert par["pid"].isdigit() and par["pid"] != first["pid"], (par, first)
    assert app.stop() == 0
    # The goodbye goes out before the end.
    wait_until("the goodbye", lambda: server.lines() and "time to go" in server.lines()[-1], 10)
    assert f"### ZEQ Hub 4 {ADDRESS} time to go" in server.lines()[-1]


def test_rfc3164_lines(fresh, peers):
    app = fresh
    server = SyslogNg(app).start()
    peers.append(server)
    set_params(app, syslogng_ietf="off", syslogng_port="1514", **STATIC)
    app.start()
    app.wait_for_banner()
    # Lines logged before the client is connected are not kept for it: the
    # line goes out once the connection's banner is there.
    wait_until("the connection's banner", lambda: any("### SysLogNg" in l for l in server.lines()), 30)
    log_a_line(app, "Lab-bsd")
    wait_until("the parameter line", lambda: any("Lab-bsd" in l for l in server.lines()), 30)
    raw = [fields(l)["raw"] for l in server.lines()]
    pattern = re.compile(rf"^<(13|45)>[A-Z][a-z]{{2}} [ 1-3][0-9] [0-9:]{{8}} {NAME} {NAME}:[ 0-9]{{3}}:"
                         r"[ 0-9]{7}\.[0-9]{2}\| ")
    for line in raw:
        assert pattern.match(line), line
    assert raw[0].startswith("<45>") and "### SysLogNg" in raw[0]
    assert any(line.startswith("<13>") and "Lab-bsd" in line for line in raw)
    assert app.stop() == 0


def test_server_gone_and_back(fresh, peers):
    app = fresh
    server = SyslogNg(app).start()
    peers.append(server)
    set_params(app, syslogng_ietf="on", syslogng_port="5514", **STATIC)
    app.start()
    app.wait_for_banner()
    wait_until("the banners", lambda: len(server.lines()) >= 2, 30)
    server.stop(keep=True)
    # A parameter change also asks the client to connect again (the commit's
    # TASK_MSG_RECONFIGURE), so the loss shows either as the lost connection
    # (a line written on it) or as the connect that fails.
    lost = re.compile(r"SysLogNg: Error (connection lost|connect to host 192.168.77.1:5514)")
    for i in range(5):
        log_a_line(app, f"Lab-gone-{i}")
        if lost.search(monitor_text(app)):
            break
        time.sleep(1)
    wait_until("the lost connection", lambda: lost.search(monitor_text(app)), 20)
    banners = sum(1 for l in server.lines() if "### SysLogNg" in l)
    server.start()
    wait_until("the banners again", lambda: sum(1 for l in server.lines() if "### SysLogNg" in l) > banners, 45)
    assert app.stop() == 0
