"""Notification mails from real triggers, received by the aiosmtpd sink in
the peer's namespace: a plugged emulated device (also one whose product
string tries to end the DATA and inject commands), the wired link going
down and up, overheating, the second recipient alone, a parameter backup
after an SNMP set, encoded subjects and the monitor mails."""

import base64
import email.header
import os
import re
import subprocess
import time

import pytest

import appliance as appliance_mod
import test_usb_hotplug as hotplug
from mail_peers import SmtpSink
from waiting import tick_through, wait_ticking

PRODUCT = "p319"
NAME = "zeqhub-10417"
INJECTED = "Evil\r\n.\r\nRSET\r\nMAIL FROM:<x@evil.test>"
BASE = dict(ip_addr="192.168.77.2", ip_pfxlen="24", ip_router="0.0.0.0", ip_dhcp="off", ntp="off", ipv6="off",
            monitoring="on", moniflags="1", mailto_1="admin@example.test", smtp_srv="192.168.77.1",
            smtp_secure="---")


@pytest.fixture(scope="module")
def fixtures(tmp_path_factory):
    hotplug.FIXTURES["evil"] = dict(hotplug.FIXTURES["widget"], product=INJECTED, serial="SN-EVIL")
    try:
        return hotplug.build_usb_fixtures(tmp_path_factory)
    finally:
        del hotplug.FIXTURES["evil"]


def start(app, sink_dir, peers, env=None, **params):
    if app.running():
        assert app.stop() == 0
    sink = SmtpSink(app, sink_dir).start()
    peers.append(sink)
    subprocess.run([hotplug.ZQ_USBSIM, "install-ids", app.root], check=True)
    app.write_file("/etc/params.dat", "")
    appliance_mod.set_params(app, **dict(BASE, **params))
    app.start(env=env)
    app.wait_for_banner()
    return sink


# The "Notify" task counts its waits on the tick counter: 10 s before its
# first turn (the restart mail), 30 s between turns (the event mails). The
# waits below move the counter on while they wait (waiting.py), so that each
# of those waits ends within a second or so of the real time, whatever the
# machine's speed.


def subject(session):
    raw = SmtpSink.message(session)["Subject"]
    return str(raw)


def wait_for_subject(app, sink, text, timeout=60):
    return wait_ticking(app, lambda: next((s for s in sink.mails() if text in subject(s)), None), timeout,
                        f"a mail about {text!r}")


def usb_ports_ready(app, fixtures, port):
    """Waits until a device plugged into |port| is there for the daemon: the
    port's power line on, which the server asks for once the bus
    re-enumeration at start is over, and bus 1 authorised again. The
    restart mail may come before that."""
    hotplug.wait_for(lambda: os.path.exists(app.path("/usbsim/ctl")), what="the usbfs control socket")
    hotplug.wait_for(lambda: (app.gpio_lines() >> (port - 1)) & 1, what=f"port {port}'s power line; {app.gpio_state()}")
    auth = app.path("/sys/bus/usb/drivers/usb/usb1/authorized")
    hotplug.wait_for(lambda: open(auth).read().strip() == "1", what="bus 1 authorised")
    return hotplug.UsbSim(app, fixtures)


def test_plugged_device_with_injected_product_string(appliance_env, peers, tmp_path, fixtures):
    app = appliance_env
    sink = start(app, str(tmp_path), peers, notiusb_1="on")
    sink.wait_for_mails(1, ticking=True)
    usb = usb_ports_ready(app, fixtures, 2)
    usb.plug("evil", port=2)
    session = wait_for_subject(app, sink, "USB devices changed")
    tick_through(app, 3)  # nothing else may come of it, in the turns that follow
    mails = [s for s in sink.mails() if "USB devices" in subject(s)]
    assert len(mails) == 1
    assert session["rcpt"] == ["admin@example.test"]
    assert [c for c in session["commands"] if c.startswith("MAIL")] == ["MAIL FROM: <anonymous@192.168.77.1>"]
    assert not any(c.startswith("RSET") for s in sink.sessions() for c in s["commands"])
    text = SmtpSink.data(session).decode()
    # Whatever of the string the USB server kept stands in the body, inside
    # the one mail.
    assert " Product      : Evil" in text
    assert "recently attached" in text and text.count("Device status") == 1


def test_link_down_and_up(appliance_env, peers, tmp_path):
    app = appliance_env
    sink = start(app, str(tmp_path), peers)
    sink.wait_for_mails(1, ticking=True)
    app.run_in_peer(["ip", "link", "set", app.peer_ifname, "down"], check=True)
    time.sleep(2)
    app.run_in_peer(["ip", "link", "set", app.peer_ifname, "up"], check=True)

    def up_mail():
        for s in sink.mails():
            text = SmtpSink.data(s).decode()
            if "Network link" in subject(s) and text.rstrip().endswith("link established"):
                return s
        return None
    session = wait_ticking(app, up_mail, 90, "the mail of the link coming back")
    assert "=== Network links ===" in SmtpSink.data(session).decode()


def test_overheating(appliance_env, peers, tmp_path):
    app = appliance_env
    app.write_file("/sys/class/hwmon/hwmon0/temp1_input", "60000\n")
    sink = start(app, str(tmp_path), peers)
    sink.wait_for_mails(1, ticking=True)
    app.write_file("/sys/class/hwmon/hwmon0/temp1_input", "71400\n")
    session = wait_for_subject(app, sink, "System warning")
    assert "Help cool down the device with appropriate measures." in SmtpSink.data(session).decode()
    app.write_file("/sys/class/hwmon/hwmon0/temp1_input", "60000\n")


def test_second_recipient_alone(appliance_env, peers, tmp_path, fixtures):
    app = appliance_env
    sink = start(app, str(tmp_path), peers, mailto_1="", mailto_2="second@example.test", notiusb_2="on",
                 notisys_2="on")
    sink.wait_for_mails(1, ticking=True)
    usb_ports_ready(app, fixtures, 1).plug("widget", port=1)
    session = wait_for_subject(app, sink, "USB devices changed")
    assert session["rcpt"] == ["second@example.test"]


@pytest.mark.parametrize("template,expected", [
    ("St\u00f6rung %N", f"St\u00f6rung {NAME}"),
    ("%3 %E", "\U0001F6A8 Restart"),
])
def test_encoded_subjects(appliance_env, peers, tmp_path, template, expected):
    app = appliance_env
    sink = start(app, str(tmp_path), peers, mailsub=template)
    session = sink.wait_for_mails(1, ticking=True)[0]
    raw = SmtpSink.data(session).split(b"\r\n\r\n")[0].decode("ascii")
    header = re.search(r"^Subject: (.*(?:\r\n .*)*)", raw, re.M).group(1)
    assert all(len(word) <= 75 for word in header.split())
    decoded = str(email.header.make_header(email.header.decode_header(header)))
    assert decoded == expected


def test_mailto_with_blank_or_comma_is_refused(appliance_env, peers, tmp_path):
    app = appliance_env
    sink = start(app, str(tmp_path), peers, mailto_1="a@example.test,x@evil.test")
    wait_ticking(app, lambda: "RCPT command failed" in appliance_mod.monitor_text(app), 60, "the refused recipient")
    assert sink.sessions() == []


def test_monitor_mails(appliance_env, peers, tmp_path):
    app = appliance_env
    # Full earlier files for the all-files mail.
    os.makedirs(app.path("/var/moni/monitor"), exist_ok=True)
    for i in range(1, 4):
        app.write_file(f"/var/moni/monitor/{NAME}_{i:02d}.log", "".join(f"line {i}.{n} " + "x" * 60 + "\r\n"
                                                                        for n in range(40)))
    sink = start(app, str(tmp_path), peers, monimail="on", monimailto="moni@example.test", smtp_limit="1",
                 monibupdaily="on", monibuphh="3", env={"TZ": tz_with_local_hour(3)})
    session = wait_ticking(app, lambda: next((s for s in sink.mails() if s["rcpt"] == ["moni@example.test"]), None),
                           90, "the daily monitor mail")
    body = SmtpSink.message(session).get_content()
    assert "Monitor" in body.splitlines()[2]
    assert len(body.encode()) <= 1024 + 4096
    assert body.endswith("\n")
    assert "line 3." in body or "line 2." in body or "line 1." in body
    tick_through(app, 3)  # the turns that follow send no other
    assert len([s for s in sink.mails() if s["rcpt"] == ["moni@example.test"]]) == 1


def tz_with_local_hour(hour):
    import test_lifecycle
    return test_lifecycle.tz_with_local_hour(hour)


def test_parameter_backup_after_an_snmp_set(appliance_env, peers, tmp_path):
    import test_snmp_notify
    app = appliance_env
    sink = start(app, str(tmp_path), peers, notibup_1="on", snmpv1_ronly="off")
    sink.wait_for_mails(1, ticking=True)
    manager = test_snmp_notify.Manager(app)
    hotplug.wait_for(lambda: manager.get("2.1.4.0")[0] == 0, what="the agent")
    # A name with CR LF is refused and stores nothing.
    code, text = manager.set(("2.5.1.0", "s", "lab\r\nBcc: x@evil.test"))
    assert code != 0, text
    assert "evil" not in app.read_file("/etc/params.dat")
    before = app.read_file("/etc/params.hid").encode()
    code, text = manager.set(("2.5.1.0", "s", "lab-name"))
    assert code == 0, text
    session = wait_for_subject(app, sink, "Parameter backup")
    message = SmtpSink.message(session)
    [part] = [p for p in message.iter_attachments()]
    assert part.get_filename() == f"parameters_{NAME}.txt"
    assert part.get_payload(decode=True) == before + b"\n\0"


def test_status_mail_once_in_its_hour(appliance_env, peers, tmp_path):
    app = appliance_env
    sink = start(app, str(tmp_path), peers, notistat_1="on", notistat_h="3", notistat_tm="3", notistat_d="al",
                 env={"TZ": tz_with_local_hour(3)})
    sink.wait_for_mails(1, ticking=True)
    # The schedule is looked at every 6 minutes of the tick counter.
    for _ in range(2):
        app.advance_ticks(36100)
        time.sleep(1)
    session = wait_for_subject(app, sink, "status information", 90)
    assert "=== USB Devices ===" in SmtpSink.data(session).decode()
    app.advance_ticks(36100)
    tick_through(app, 5)  # one more turn of the loop and its check, and a few without
    assert len([s for s in sink.mails() if "status information" in subject(s)]) == 1
