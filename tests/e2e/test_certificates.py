"""The device's own key and self-signed certificate under "/etc/certs": made in
the background at the first start, made again when the key has no matching
certificate, and left alone while the pair is sound."""

import datetime
import ipaddress
import os
import re
import subprocess
import time

PRODUCT = "p319"  # product 319, made 2024-03, serial 10417, "zeqhub-10417"

KEY = "/etc/certs/cert_pkey.pem"
CERT = "/etc/certs/cert_srv.pem"


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, text=True, check=True).stdout


def wait_for_pair(app, timeout=180.0):
    """Waits until the certificate exists (it is renamed into place after the
    key) and returns the text openssl shows for it."""
    deadline = time.monotonic() + timeout
    while not os.path.exists(app.path(CERT)):
        assert app.running(), app.output()
        assert time.monotonic() < deadline, f"no certificate within {timeout} s:\n{app.output()}"
        time.sleep(0.2)
    return openssl("x509", "-noout", "-text", "-in", app.path(CERT))


def modulus(app):
    key = openssl("rsa", "-noout", "-modulus", "-in", app.path(KEY))
    cert = openssl("x509", "-noout", "-modulus", "-in", app.path(CERT))
    return key, cert


def restart(app):
    assert app.stop() == 0, app.output()
    app.start()
    app.wait_for_banner()


def test_first_start_makes_the_default_certificate(appliance):
    text = wait_for_pair(appliance)
    assert ("Subject: C = DE, ST = Germany, L = Marlinden, O = Zeqtronik, CN = zeqhub-10417, "
            "emailAddress = support@zeqtronik.com") in text, text
    assert "Issuer: C = DE, ST = Germany, L = Marlinden, O = Zeqtronik, CN = zeqhub-10417" in text
    assert "Public-Key: (4096 bit)" in text
    assert "Signature Algorithm: sha256WithRSAEncryption" in text

    # Valid for two years from today's midnight.
    not_before = re.search(r"Not Before: (.*) GMT", text).group(1)
    not_after = re.search(r"Not After : (.*) GMT", text).group(1)
    start = datetime.datetime.strptime(not_before, "%b %d %H:%M:%S %Y")
    end = datetime.datetime.strptime(not_after, "%b %d %H:%M:%S %Y")
    assert start.time() == datetime.time(0, 0) and end.time() == datetime.time(0, 0)
    today = {datetime.date.today(), datetime.datetime.now(datetime.timezone.utc).date()}
    assert start.date() in today, text
    expected_end = start.date().replace(year=start.year + 2) if (start.month, start.day) != (2, 29) \
        else datetime.date(start.year + 2, 2, 28)
    assert end.date() == expected_end

    # The address as DNS name and as IP address.
    san = re.search(r"X509v3 Subject Alternative Name: *\n *(.*)\n", text).group(1)
    m = re.fullmatch(r"DNS:(\S+), IP Address:(\S+)", san)
    assert m and m.group(1) == m.group(2), san
    ipaddress.IPv4Address(m.group(1))
    assert re.search(r"X509v3 Basic Constraints: *\n *CA:FALSE", text)
    assert "TLS Web Server Authentication, TLS Web Client Authentication" in text
    assert "Digital Signature, Non Repudiation, Key Encipherment" in text
    assert "X509v3 Subject Key Identifier" in text
    assert "X509v3 Authority Key Identifier" in text

    # Product 319, 2024-03, serial 10417 (last four digits) at the serial's end.
    serial = openssl("x509", "-noout", "-serial", "-in", appliance.path(CERT)).strip().split("=")[1]
    assert serial.endswith("03192024030417"), serial

    key, cert = modulus(appliance)
    assert key == cert
    assert os.stat(appliance.path(KEY)).st_mode & 0o077 == 0
    assert not os.path.exists(appliance.path(KEY) + ".new")
    assert not os.path.exists(appliance.path(CERT) + ".new")


def test_a_sound_pair_is_kept_across_starts(appliance):
    wait_for_pair(appliance)
    before = (appliance.read_file(KEY), appliance.read_file(CERT))
    restart(appliance)
    time.sleep(2)
    assert (appliance.read_file(KEY), appliance.read_file(CERT)) == before


def test_a_key_without_certificate_is_repaired(appliance):
    wait_for_pair(appliance)
    old_serial = openssl("x509", "-noout", "-serial", "-in", appliance.path(CERT))
    assert appliance.stop() == 0
    os.unlink(appliance.path(CERT))
    appliance.start()
    appliance.wait_for_banner()
    wait_for_pair(appliance)
    key, cert = modulus(appliance)
    assert key == cert
    # A browser refuses a new certificate that reuses issuer and serial.
    assert openssl("x509", "-noout", "-serial", "-in", appliance.path(CERT)) != old_serial


def test_a_certificate_of_another_key_is_repaired(appliance):
    wait_for_pair(appliance)
    assert appliance.stop() == 0
    other = openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048")
    appliance.write_file(KEY, other)
    appliance.start()
    appliance.wait_for_banner()
    deadline = time.monotonic() + 180
    while True:
        if os.path.exists(appliance.path(CERT)) and appliance.read_file(KEY) != other:
            key, cert = modulus(appliance)
            if key == cert:
                break
        assert time.monotonic() < deadline, appliance.output()
        time.sleep(0.2)


def test_a_stop_right_after_the_first_start_leaves_a_whole_pair(make_appliance):
    app = make_appliance(PRODUCT)
    app.start()
    app.wait_for_banner()
    assert app.stop() == 0, app.output()
    key, cert = modulus(app)
    assert key == cert
    assert not os.path.exists(app.path(KEY) + ".new")
    assert not os.path.exists(app.path(CERT) + ".new")
