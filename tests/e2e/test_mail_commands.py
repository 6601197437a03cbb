"""Command mails from a Dovecot mailbox in the peer's namespace, answered
through the aiosmtpd sink: the get commands, the help page, "re:" never
answered, strangers ignored, "set parameters" through its one-time TAN,
the size limit, the answers of "update tql", and APOP and POP3S logins.
Polls are brought forward by advancing the tick counter."""

import re

import pytest

import appliance as appliance_mod
from mail_peers import Dovecot, SmtpSink, wait_until

PRODUCT = "p319"
ADMIN = "admin@example.test"
BASE = dict(ip_addr="192.168.77.2", ip_pfxlen="24", ip_router="0.0.0.0", ip_dhcp="off", ntp="off",
            ipv6="off", monitoring="on", moniflags="5", mailto_1=ADMIN, smtp_srv="192.168.77.1",
            smtp_secure="---", pop3="on", pop3_srv="192.168.77.1", pop3_usr="box", pop3_pwd="box-pw",
            pop3_poll="1", pop3_limit="1")


def mail(subject, body="hello\n", sender=ADMIN, headers=""):
    return f"From: Someone <{sender}>\nTo: box@example.test\nSubject: {subject}\n{headers}\n{body}"


class Box:
    def __init__(self, app, sink, dovecot):
        self.app, self.sink, self.dovecot = app, sink, dovecot

    def tan(self):
        for session in reversed(self.sink.mails()):
            m = re.search(rb"^TAN: ([0-9A-Za-z]{16})\r$", SmtpSink.data(session), re.M)
            if m:
                return m.group(1).decode()
        raise AssertionError("no TAN mailed")

    def exchange(self, message, replies=1):
        """Drops |message|, brings the poll forward and waits until it is
        gone and |replies| more mails arrived: those mails."""
        before = len(self.sink.mails())
        self.dovecot.drop(message)
        self.app.advance_ticks(6100)
        wait_until(lambda: not self.dovecot.messages(), 90, "the message handled")
        if replies:
            self.sink.wait_for_mails(before + replies)
        return self.sink.mails()[before:]


def start_box(app, peers, tmp_path, **params):
    if app.running():
        assert app.stop() == 0
    sink = SmtpSink(app, str(tmp_path)).start()
    peers.append(sink)
    dovecot = Dovecot(app).start()
    peers.append(dovecot)
    app.write_file("/etc/params.dat", "")
    appliance_mod.set_params(app, **dict(BASE, **params))
    app.start()
    app.wait_for_banner()
    sink.wait_for_mails(1, ticking=True)  # the restart mail
    return Box(app, sink, dovecot)


@pytest.fixture
def box(appliance_env, peers, tmp_path):
    return start_box(appliance_env, peers, tmp_path)


def body_of(session):
    return SmtpSink.message(session).get_body(("plain",)).get_content()


def test_get_commands_help_and_replies(box):
    [reply] = box.exchange(mail("CMD: GET STATUS"))
    message = SmtpSink.message(reply)
    assert message["Subject"] == "Re: CMD: GET STATUS"
    assert reply["rcpt"] == [ADMIN]
    assert "Event: get status\r\n" in SmtpSink.data(reply).decode()

    [reply] = box.exchange(mail("cmd:get status"))
    text = SmtpSink.data(reply).decode()
    assert "Event: Received unknown command" in text
    assert " Syntax   : cmd: <command> <comment>" in text

    assert box.exchange(mail("Re: cmd: get status"), replies=0) == []
    assert box.exchange(mail("cmd: get status", sender="stranger@evil.test"), replies=0) == []
    wait_until(lambda: "stranger@evil.test" in appliance_mod.monitor_text(box.app), 30, "the stranger logged")
    assert len(box.sink.mails()) == 3


def test_get_parameters_masks_secrets(appliance_env, box):
    app = box.app
    [reply] = box.exchange(mail("cmd: get parameters"))
    text = SmtpSink.data(reply).decode()
    assert "Event: Parmeter list" in text
    assert re.search(r"^\tpop3_pwd +=  ?\*\*\*\* \r$", text, re.M), text
    assert "box-pw" not in text
    # Nothing cut: every line whole, up to the end of the list.
    names = re.findall(r"^\t(\S+) += .* \r$", text, re.M)
    assert len(names) > 200 and names == sorted(names)
    assert text.rstrip("\r\n").endswith(" ") and names[-1] in text.rstrip().splitlines()[-1]


def test_set_parameters_needs_the_tan_once(box):
    app = box.app
    tan = box.tan()
    body = f"sys_name = Lab-7\ntan = {tan}\nsys_contact = Lab-8\ntql_port = 99999\n"
    assert box.exchange(mail("cmd: set parameters", body), replies=0) == []
    wait_until(lambda: "sys_contact = Lab-8" in app.read_file("/etc/params.dat"), 60, "the stored contact")
    stored = app.read_file("/etc/params.dat")
    assert "Lab-7" not in stored and "99999" not in stored
    wait_until(lambda: re.search(r"ERR.*tql_port", appliance_mod.monitor_text(app)), 30, "the refused line")
    # The same TAN again, and from a stranger: nothing.
    body = f"tan = {tan}\nsys_location = Lab-9\n"
    box.exchange(mail("cmd: set parameters", body), replies=0)
    box.exchange(mail("cmd: set parameters", f"tan = {box.tan()}\nsys_location = Lab-9\n",
                      sender="stranger@evil.test"), replies=0)
    assert "Lab-9" not in app.read_file("/etc/params.dat")


def test_size_limit_and_update_answers(box):
    [reply] = box.exchange(mail("cmd: get status", "x" * 3072 + "\n"))
    assert "Error: mail size:3kb violation, current limit:1kb" in SmtpSink.data(reply).decode()

    def multipart(text_part, attachment=b"NOT AN UPDATE FILE"):
        import base64
        return ("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"zz-b\"\n\n"
                f"--zz-b\nContent-Type: text/plain\n\n{text_part}\n"
                "--zz-b\nContent-Type: application/octet-stream; name=\"fw.bin\"\n"
                "Content-Transfer-Encoding: base64\n\n"
                f"{base64.b64encode(attachment).decode()}\n--zz-b--\n")

    cases = [
        (lambda: multipart("IMPORTANT: no tan here"), "Error : Update failed on no TAN detected!?"),
        (lambda: multipart("TAN = wrongwrongwrong0"), "Error : Update failed on wrong TAN or restricted access!?"),
        (lambda: multipart(f"TAN = {box.tan()}"), "Error : Update file validation failed!?"),  # no "VZDF"
        (lambda: multipart(f"TAN = {box.tan()}", update_file(b"payload", product=295)),
         "Error : Update file validation failed!?"),  # another product
        (lambda: "single part\n", "Error : Update failed on corrupted/wrong mail attachment!?"),
    ]
    for build, answer in cases:
        body = build()
        if body.startswith("MIME"):
            message = f"From: <{ADMIN}>\nSubject: cmd: update tql\n{body}"
        else:
            message = mail("cmd: update tql", body)
        [reply] = box.exchange(message)
        text = SmtpSink.data(reply).decode()
        assert answer in text, text


def update_file(payload, product=319):
    """An update file of |payload| for |product| on many hardware revisions."""
    import struct
    crc = _raw_crc32(payload)
    entries = b"".join(struct.pack("<I", product | (rev << 24)) for rev in (0x10, 0x11, 0x12, 0x20, 0x21, 0x22,
                                                                         0x23, 0x30, 0x31, 0x40, 0x00, 0x01,
                                                                         0x02, 0x13, 0x24))
    header = b"VZDF" + b"RTFS" + struct.pack(">II", crc, len(payload)) + bytes(16) + bytes([20, 1, 0, 30])
    header += bytes(32) + entries
    assert len(header) == 128
    return header + payload


def _raw_crc32(data):
    """CRC-32 without initial or final inversion, as the header holds it."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return crc


@pytest.mark.parametrize("login", ["apop", "pop3s"])
def test_apop_and_pop3s_logins(appliance_env, peers, tmp_path, login):
    params = dict(pop3_sec="1") if login == "apop" else dict(pop3_sec="2", pop3_port="995")
    box = start_box(appliance_env, peers, tmp_path, **params)
    [reply] = box.exchange(mail("cmd: get status"))
    assert "Event: get status" in SmtpSink.data(reply).decode()
    log = box.dovecot.log()
    assert ("method=APOP" in log or "APOP" in log) if login == "apop" else "TLS" in log


def test_apop_with_a_wrong_password(appliance_env, peers, tmp_path):
    box = start_box(appliance_env, peers, tmp_path, pop3_sec="1", pop3_pwd="not-the-password")
    box.dovecot.drop(mail("cmd: get status"))
    box.app.advance_ticks(6100)
    wait_until(lambda: "APOP login failed" in appliance_mod.monitor_text(box.app), 60, "the refused login")
    assert len(box.dovecot.messages()) == 1


def test_message_cut_off_at_retr_stays(box):
    app = box.app
    rule = ["INPUT", "-p", "tcp", "--dport", "110", "-m", "string", "--string", "RETR", "--algo", "bm",
            "-j", "REJECT", "--reject-with", "tcp-reset"]
    app.run_in_peer(["iptables", "-I"] + rule, check=True)
    try:
        body = f"tan = {box.tan()}\nsys_contact = After-Reset\n"
        box.dovecot.drop(mail("cmd: set parameters", body))
        app.advance_ticks(6100)
        wait_until(lambda: "RETR command failed" in appliance_mod.monitor_text(app), 60, "the failed RETR")
        assert len(box.dovecot.messages()) == 1
        assert "After-Reset" not in app.read_file("/etc/params.dat")
    finally:
        app.run_in_peer(["iptables", "-D"] + rule, check=True)
    app.advance_ticks(6100)
    wait_until(lambda: not box.dovecot.messages(), 60, "the message handled at the next poll")
    wait_until(lambda: "After-Reset" in app.read_file("/etc/params.dat"), 60, "the stored contact")


def test_reply_to_an_injected_subject_has_its_own_headers_only(box):
    [reply] = box.exchange("From: <admin@example.test>\nSubject: cmd: get status\rBcc: x@evil.test\n\nhi\n")
    head = SmtpSink.data(reply).split(b"\r\n\r\n")[0].decode()
    names = [line.split(":")[0] for line in head.split("\r\n") if line and not line[0].isspace()]
    assert names == ["To", "From", "Subject", "Date", "MIME-Version", "Content-Type"]
    assert reply["rcpt"] == [ADMIN]


def test_update_mail_writes_the_flash_and_restarts(appliance_env, peers, tmp_path):
    app = appliance_env
    if app.running():
        assert app.stop() == 0
    app.write_file("/dev/mtdblock1", "")
    box = start_box(app, peers, tmp_path, pop3_limit="1024")
    import base64
    image = update_file(bytes(range(256)) * 200)
    body = ("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"zz-b\"\n\n"
            f"--zz-b\nContent-Type: text/plain\n\nTAN = {box.tan()}\n"
            "--zz-b\nContent-Type: application/octet-stream; name=\"fw.bin\"\n"
            "Content-Transfer-Encoding: base64\n\n"
            + base64.encodebytes(image).decode() + "--zz-b--\n")
    box.dovecot.drop(f"From: <{ADMIN}>\nSubject: cmd: update tql\n{body}")
    app.advance_ticks(6100)
    app.wait_for_output(r"VZPS_TYPE_INITRAMFS write BootStatus /dev/mtdblock1 = BS_UPDATE", 90)
    wait_until(lambda: not app.running(), 60, "the restart")
    assert app.proc.returncode == 2, app.output()
    with open(app.path("/dev/mtdblock1"), "rb") as f:
        assert f.read() == bytes([0xa0, 0xff, 0xff, 0xf0]) + image


def test_signed_full_status_verifies_whole(appliance_env, peers, tmp_path):
    import os
    import subprocess
    box = start_box(appliance_env, peers, tmp_path, smtp_sign="on", smtp_attpkey="on")
    [reply] = box.exchange(mail("cmd: get servicepage"))
    data = SmtpSink.data(reply)
    path = os.path.join(str(tmp_path), "reply.eml")
    with open(path, "wb") as f:
        f.write(data)
    cert = box.app.path("/etc/certs/cert_srv.pem")
    out = subprocess.run(["openssl", "smime", "-verify", "-in", path, "-CAfile", cert, "-purpose", "any"],
                         capture_output=True)
    assert out.returncode == 0, out.stderr.decode()
    text = out.stdout.decode()
    assert "Event: FullStatus" in text and "=== Thread info ===" in text and "=== Params info ===" in text
    # Whole: every parameter line, in order, up to the last.
    names = re.findall(r"^\t(\S+) += .* \r?$", text, re.M)
    assert len(names) > 200 and names == sorted(names)
    assert re.search(r"^\t" + re.escape(names[-1]) + r" += .* \r?\n?\Z", text.rstrip("\r\n") + "\n", re.M)
