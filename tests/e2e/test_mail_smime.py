"""S/MIME mails checked with the openssl CLI: signed with the device's key
(its certificate inside or given by the test), encrypted for a test-made
recipient certificate, and the failure text without one."""

import os
import subprocess

import pytest

import appliance as appliance_mod
from mail_peers import SmtpSink, make_certificate, wait_until

PRODUCT = "p319"
BASE = dict(ip_addr="192.168.77.2", ip_pfxlen="24", ip_router="0.0.0.0", ip_dhcp="off", ntp="off", ipv6="off",
            monitoring="on", moniflags="1", mailto_1="admin@example.test", smtp_srv="192.168.77.1",
            smtp_secure="---", smtp_sign="on")


def restart_mail(app, peers, tmp_path, **params):
    if app.running():
        assert app.stop() == 0
    sink = SmtpSink(app, str(tmp_path)).start()
    peers.append(sink)
    app.write_file("/etc/params.dat", "")
    appliance_mod.set_params(app, **dict(BASE, **params))
    app.start()
    app.wait_for_banner()
    # The first start makes the device's key pair in the background; a mail
    # signed before it is there carries the failure notice instead, so the
    # tick counter moves the restart mail on only once the pair is made.
    device_certificate(app)
    data = SmtpSink.data(sink.wait_for_mails(1, ticking=True)[0])
    path = os.path.join(str(tmp_path), "mail.eml")
    with open(path, "wb") as f:
        f.write(data)
    return path, data


def device_certificate(app):
    path = app.path("/etc/certs/cert_srv.pem")
    wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 60, "the device's certificate")
    return path


@pytest.mark.parametrize("attached", [True, False])
def test_signed_mail_verifies(appliance_env, peers, tmp_path, attached):
    app = appliance_env
    path, _ = restart_mail(app, peers, tmp_path, smtp_attpkey="on" if attached else "off")
    cert = device_certificate(app)
    args = ["openssl", "smime", "-verify", "-in", path, "-CAfile", cert, "-purpose", "any"]
    if not attached:
        args += ["-certfile", cert]
    out = subprocess.run(args, capture_output=True)
    assert out.returncode == 0, out.stderr.decode()
    assert b"Event: Restart" in out.stdout


def test_encrypted_mail_decrypts(appliance_env, peers, tmp_path):
    app = appliance_env
    cert, key = make_certificate(str(tmp_path), "recipient")
    os.makedirs(app.path("/etc/certs"), exist_ok=True)
    with open(cert, "rb") as f:
        app.write_file("/etc/certs/cert_mime.pem", f.read().decode())
    try:
        path, data = restart_mail(app, peers, tmp_path, smtp_encrypt="on")
    finally:
        os.unlink(app.path("/etc/certs/cert_mime.pem"))
    assert b"Device: ZEQ Hub 4" not in data
    out = subprocess.run(["openssl", "smime", "-decrypt", "-text", "-in", path, "-recip", cert, "-inkey", key],
                         capture_output=True)
    assert out.returncode == 0, out.stderr.decode()
    text = out.stdout.decode()
    assert text.startswith("Device: ZEQ Hub 4\r\n") and "Event: Restart\r\n" in text


def test_encryption_without_recipient_certificate_fails_visibly(appliance_env, peers, tmp_path):
    app = appliance_env
    _, data = restart_mail(app, peers, tmp_path, smtp_encrypt="on")
    assert b"  S/MIME failure.\r\n" in data
    assert b"Device: ZEQ Hub 4" not in data
