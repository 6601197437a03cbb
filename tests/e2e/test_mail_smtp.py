"""The mail client against aiosmtpd in the peer's namespace: the restart
mail over plain SMTP byte for byte, over STARTTLS and implicit TLS, a
refused STARTTLS, and AUTH LOGIN with its credentials and fallbacks."""

import re

import pytest

import appliance as appliance_mod
from mail_peers import SmtpSink, make_certificate
from waiting import tick_through, wait_ticking

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
BASE = dict(ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", ip_dhcp="off", ntp="off", ipv6="off",
            monitoring="on", moniflags="1", mailto_1="admin@example.test", smtp_srv="192.168.77.1")


def start(app, **params):
    if app.running():
        assert app.stop() == 0
    app.write_file("/etc/params.dat", "")
    appliance_mod.set_params(app, **dict(BASE, **params))
    app.start()
    app.wait_for_banner()


# The "Notify" task sends the restart mail 10 s after its start on the tick
# counter: the waits for it (or for what became of it) move the counter on.
def wait_for_log(app, text, what, timeout=60):
    wait_ticking(app, lambda: text in appliance_mod.monitor_text(app), timeout, what)


def test_plain_restart_mail(appliance_env, peers, tmp_path):
    app = appliance_env
    sink = SmtpSink(app, str(tmp_path)).start()
    peers.append(sink)
    start(app, smtp_secure="---")
    session = sink.wait_for_mails(1, ticking=True)[0]
    assert session["ehlo"] == ADDRESS
    assert session["mail_from"] == "anonymous@192.168.77.1"
    assert session["rcpt"] == ["admin@example.test"]
    assert not session["tls"]
    data = SmtpSink.data(session)
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    assert lines[0] == b"To: admin@example.test"
    assert lines[1] == b"From: anonymous <anonymous@192.168.77.1>"
    assert lines[2] == b"Subject: ZEQ zeqhub-10417: Restart"
    assert re.fullmatch(rb"Date: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4} \(.*\)", lines[3])
    assert lines[4:] == [b"MIME-Version: 1.0", b"Content-Type: text/plain;", b" charset=utf-8"]
    text = body.decode()
    for line in ("Device: ZEQ Hub 4", "Name: zeqhub-10417", "Serial number:31920240310417", "Event: Restart"):
        assert line + "\r\n" in text
    assert re.search(r"^Time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d", text, re.M)
    assert re.search(r"^TAN: [0-9A-Za-z]{16}\r$", text, re.M)
    # One restart mail per run, also over the task's next turns.
    tick_through(app, 4)
    assert len(sink.mails()) == 1


@pytest.mark.parametrize("mode", ["starttls", "implicit", "refused"])
def test_tls_modes(appliance_env, peers, tmp_path, mode):
    app = appliance_env
    cert = make_certificate(str(tmp_path), "smtp")
    if mode == "implicit":
        sink = SmtpSink(app, str(tmp_path), port=465, tls=cert)
        params = dict(smtp_secure="ssl", smtp_port="465")
    else:
        sink = SmtpSink(app, str(tmp_path), starttls=cert, refuse_starttls=mode == "refused")
        params = dict(smtp_secure="tls")
    peers.append(sink.start())
    start(app, **params)
    if mode == "refused":
        wait_for_log(app, "TCP connect failed", "the logged failure")
        assert sink.mails() == []
        assert any(s["commands"][-1].startswith("STARTTLS") for s in sink.sessions() if s["commands"])
    else:
        session = sink.wait_for_mails(1, ticking=True)[0]
        assert session["tls"]
        assert b"Event: Restart" in SmtpSink.data(session)


AUTH_CASES = [
    # smtp_usr, smtp_pwd, pop3_usr, pop3_pwd -> user and password seen (None: no AUTH)
    (dict(smtp_usr="mailer", smtp_pwd="s3cret"), ("mailer", "s3cret")),
    (dict(), None),  # both passwords empty: no AUTH command
    (dict(pop3_usr="popper", pop3_pwd="pop-pw"), ("popper", "pop-pw")),
]


@pytest.mark.parametrize("credentials,seen", AUTH_CASES)
def test_auth_login(appliance_env, peers, tmp_path, credentials, seen):
    app = appliance_env
    sink = SmtpSink(app, str(tmp_path)).start()
    peers.append(sink)
    start(app, smtp_secure="---", smtp_auth="on", **credentials)
    session = sink.wait_for_mails(1, ticking=True)[0]
    if seen is None:
        assert not any(c.upper().startswith("AUTH") for c in session["commands"])
    else:
        assert (session["user"], session["password"]) == seen


def test_wrong_password_against_auth_required(appliance_env, peers, tmp_path):
    app = appliance_env
    sink = SmtpSink(app, str(tmp_path), auth_required=True, password="right").start()
    peers.append(sink)
    start(app, smtp_secure="---", smtp_auth="on", smtp_usr="mailer", smtp_pwd="wrong")
    wait_for_log(app, "Send FROM failed", "the refused sender")
    assert "SMTP Authentication failed" in appliance_mod.monitor_text(app)
    assert sink.mails() == []


def test_mail_leaves_through_the_management_vlan(appliance_env, peers, tmp_path):
    app = appliance_env
    if app.running():
        assert app.stop() == 0
    vlan_ns = getattr(app, "mail_vlan_ns", None) or app.add_vlan_link(101, "10.101.0.1/24")
    app.mail_vlan_ns = vlan_ns

    def popen_in_vlan(args, **kwargs):
        import subprocess
        return subprocess.Popen(["ip", "netns", "exec", vlan_ns] + list(args), **kwargs)
    sink = SmtpSink(app, str(tmp_path), address="10.101.0.1", popen=popen_in_vlan).start()
    peers.append(sink)
    start(app, smtp_secure="---", smtp_srv="10.101.0.1", ipvlan_mgmt="on", ipvlan_mgmt_untag="on",
          ipvlan_mgmt_idx="1", ipvlan_on_1="on", ipvlan_id_1="101", ipvlan_addr_1="10.101.0.2",
          ipvlan_pfxlen_1="24")
    session = sink.wait_for_mails(1, ticking=True)[0]
    assert session["ehlo"] == "10.101.0.2"
    assert session["mail_from"] == "anonymous@10.101.0.1"
