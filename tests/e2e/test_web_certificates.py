"""The certificate pages over the network, as the administrator, with
fixtures from the openssl command line: CA certificates stored under their
subject hash, listed and trusted for 802.1X; PKCS#12 bundles and the
certificate issued for the device's request becoming what HTTPS presents;
refused uploads that change nothing; the key sizes the generation accepts;
form values that would name other files; the own pair deleted over HTTPS;
uploads sent together."""

import os
import re
import stat
import subprocess
import threading

import pytest

from appliance import set_params
from browser import run_steps, screenshot_paths, screenshots
from web import curl, split_answers
from waiting import wait_for

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
ADMIN_PWD = "admin-pw1"
BASE = dict(ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on",
            sessKeys="on", admin_pwd=ADMIN_PWD, sessKeyTimer="off")
REFUSED = "The certificate could not be installed. The cause is unknown.<br>It may have"
REQUIRED = "One ore more required fields have not been completed"
CERTS = "/etc/certs"
ARTEFACTS = os.path.join(os.getcwd(), "artefacts")
SUBJECT = dict(self_cn="zeq-test", self_on="Test Org", self_ln="Testtown", self_ctry="DE")


class Fixtures:
    """Certificates, keys and bundles made with the openssl command line."""

    def __init__(self, folder):
        self.dir = str(folder)

    def path(self, name):
        return os.path.join(self.dir, name)

    def sh(self, *args, data=None):
        return subprocess.run(["openssl", *args], cwd=self.dir, input=data, capture_output=True,
                              check=True).stdout

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def ca(self, name, cn):
        self.sh("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-days", "30", "-subj", f"/CN={cn}", "-keyout", f"{name}.key", "-out", f"{name}.pem")

    def signed(self, name, cn, ca="ca"):
        """An RSA key with a certificate the CA |ca| signed."""
        self.sh("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/O=Zeq Test/CN={cn}",
                "-keyout", f"{name}.key", "-out", f"{name}.csr")
        self.sh("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
                "-CAcreateserial", "-days", "30", "-out", f"{name}.pem")

    def hash(self, name):
        return self.sh("x509", "-noout", "-hash", "-in", f"{name}.pem").decode().strip()

    def fingerprint_of(self, pem_bytes):
        return self.sh("x509", "-noout", "-fingerprint", "-sha256", data=pem_bytes).decode().strip()


@pytest.fixture(scope="module")
def fx(tmp_path_factory):
    f = Fixtures(tmp_path_factory.mktemp("certs"))
    f.ca("ca", "Zeq Test Root")
    f.signed("own", "zeq-own")
    f.signed("srv", "zeq-imported")
    f.signed("srv2", "zeq-imported-legacy")
    f.sh("pkcs12", "-export", "-inkey", "srv.key", "-in", "srv.pem", "-certfile", "ca.pem",
         "-passout", "pass:Geheim12", "-out", "srv.p12")
    f.sh("pkcs12", "-export", "-legacy", "-inkey", "srv2.key", "-in", "srv2.pem", "-certfile", "ca.pem",
         "-passout", "pass:Geheim12", "-out", "srv2.p12")
    return f


@pytest.fixture(scope="module")
def app(appliance_env, fx):
    a = appliance_env
    set_params(a, **BASE)
    # The device's own pair is there already: no 4096-bit key at the start.
    os.makedirs(a.path(CERTS + "/802.1x"), exist_ok=True)
    a.write_file(CERTS + "/cert_pkey.pem", fx.read("own.key").decode())
    a.write_file(CERTS + "/cert_srv.pem", fx.read("own.pem").decode())
    a.start(env=a.default_env)
    a.wait_for_banner()
    wait_for(lambda: ":443 " in a.run_in_appliance(["ss", "-Hltn"]).stdout + " ", 60, "port 443")
    yield a


def english(path):
    """|path| in English unless it names a language: the device's own follows
    the pages a browser visits."""
    page, sep, query = path.partition("?")
    if re.search(r"_[a-z]{2}\.(html|cgi)$", page) or not re.search(r"\.(html|cgi)$", page):
        return path
    stem, dot, ext = page.rpartition(".")
    return f"{stem}_en.{ext}{sep}{query}"


class Admin:
    """The administrator's session and requests with curl from the peer."""

    def __init__(self, a):
        self.app = a
        out = curl(a, ["-si", "--max-time", "20", "--data-urlencode", "action=set",
                       "--data-urlencode", "name=Admin", "--data-urlencode", f"pwd={ADMIN_PWD}",
                       f"http://{ADDRESS}/index.html"])
        cookie = re.search(rb"SessKey=([0-9A-Za-z]{16})", out.stdout)
        assert cookie, out.stdout
        self.cookie = cookie.group(1).decode()

    def send(self, path, data=(), files=(), scheme="http", get=False, headers=()):
        args = ["-si", "--max-time", "120", "-H", f"Cookie: SessKey={self.cookie}", "-H", "Expect:"]
        for header in headers:
            args += ["-H", header]
        if scheme == "https":
            args.append("-k")
        if get:
            args.append("-G")
        for field in data:
            args += ["--data-urlencode", field]
        for field in files:
            args += ["-F", field]
        out = curl(self.app, args + [f"{scheme}://{ADDRESS}{english(path)}"], timeout=150)
        answers = split_answers(out.stdout)
        assert answers, (path, out.stdout, out.stderr)
        return answers[0]

    def text(self, path, **kwargs):
        answer = self.send(path, **kwargs)
        return answer.status_line, answer.body.decode("utf-8", "replace")


@pytest.fixture(scope="module")
def admin(app):
    return Admin(app)


def presented(app):
    """The SHA-256 fingerprint of the certificate HTTPS presents."""
    out = subprocess.run(["ip", "netns", "exec", app.peer_ns, "openssl", "s_client", "-connect",
                          f"{ADDRESS}:443"], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    pem = re.search(rb"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", out.stdout, re.S)
    assert pem, out.stdout + out.stderr
    fp = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256"], input=pem.group(0),
                        capture_output=True, check=True)
    return fp.stdout.decode().strip()


def cert_files(app):
    """Every file and link under "/etc/certs": its bytes or its target."""
    found = {}
    top = app.path(CERTS)
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                found[rel] = ("link", os.readlink(path))
            else:
                with open(path, "rb") as f:
                    found[rel] = ("file", f.read())
    return found


def mode(app, fixed):
    return stat.S_IMODE(os.stat(app.path(fixed)).st_mode)


def modulus_of_key(app, fixed):
    return subprocess.run(["openssl", "rsa", "-noout", "-modulus", "-in", app.path(fixed)],
                          capture_output=True, check=True).stdout


def modulus_of_cert(app, fixed):
    return subprocess.run(["openssl", "x509", "-noout", "-modulus", "-in", app.path(fixed)],
                          capture_output=True, check=True).stdout


def eap_index(page, hash_name):
    match = re.search(r'name="0EAP_(\d+)" value="' + hash_name + '"', page)
    assert match, page
    return match.group(1)


def test_ca_upload_is_stored_by_hash_listed_and_trusted_for_8021x(app, admin, fx):
    status, page = admin.text("/security/certcastore.cgi", files=[f"file=@{fx.path('ca.pem')}"])
    assert status == "HTTP/1.1 200 OK", page
    hash_name = fx.hash("ca")
    assert hash_name in page and "Zeq Test Root" in page, page
    assert app.read_file(f"{CERTS}/{hash_name}.0").encode() == fx.read("ca.pem")

    status, page = admin.text("/security/certificate.html")
    assert status == "HTTP/1.1 200 OK"
    assert hash_name in page and "Zeq Test Root" in page
    link = app.path(f"{CERTS}/802.1x/{hash_name}.0")

    i = eap_index(page, hash_name)
    status, page = admin.text("/security/certificate.html", data=[f"0EAP_{i}={hash_name}", f"1EAP_{i}=on"])
    assert os.readlink(link) == f"../{hash_name}.0"
    assert f'id="1EAP_{i}" name="1EAP_{i}" value="on" checked' in page
    # The trust shows on the authentication page's list as well.
    status, auth = admin.text("/security/authentication.html")
    assert status == "HTTP/1.1 200 OK"
    assert f"<td>{hash_name}</td>" in auth and "Zeq Test Root" in auth

    status, page = admin.text("/security/certificate.html", data=[f"0EAP_{i}={hash_name}"])
    assert not os.path.lexists(link)
    assert f'id="1EAP_{i}" name="1EAP_{i}" value="on">' in page
    assert f"<td>{hash_name}</td>" not in admin.text("/security/authentication.html")[1]

    # A GET with the same fields changes nothing.
    admin.text(f"/security/certificate.html?0EAP_{i}={hash_name}&1EAP_{i}=on", get=True)
    assert not os.path.lexists(link)


def shot(name):
    return os.path.join(ARTEFACTS, f"web-cert-{name}.png")


def test_the_browser_forms_store_a_ca_and_choose_its_8021x_trust(app, fx):
    fx.ca("browser", "Browser Root")
    hash_name = fx.hash("browser")
    link = app.path(f"{CERTS}/802.1x/{hash_name}.0")
    login = [{"open": f"http://{ADDRESS}/index.html"}, {"type": ["#name", "Admin"]},
             {"type": ["#pwd", ADMIN_PWD]}, {"click": "#submit"}, {"wait_url": "start_"}]
    results = run_steps(app, login + [
        {"open": f"http://{ADDRESS}/security/ca_en.html"},
        {"type": ["#file", fx.path("browser.pem")]},
        {"click": "#upload"},
        {"wait_script": "return document.getElementById('CAcertOHash') !== null;"},
        {"text": "#CAcertOHash"},
        *screenshots(shot("show-ca")),
        {"open": f"http://{ADDRESS}/security/certificate_en.html"},
        {"script": f"return document.querySelector('input[value=\"{hash_name}\"]').name;"},
    ])
    shown, field = results
    assert shown == hash_name
    assert app.read_file(f"{CERTS}/{hash_name}.0").encode() == fx.read("browser.pem")
    box = "#1" + field[1:]  # "0EAP_i" names the box "1EAP_i"
    results = run_steps(app, login + [
        {"open": f"http://{ADDRESS}/security/certificate_en.html"},
        {"click": f"label[for='{box[1:]}']"},
        {"click_through": "#eapsave"},
        {"wait_script": f"return document.querySelector('[id=\"{box[1:]}\"]').checked;"},
        *screenshots(shot("list")),
    ])
    assert os.readlink(link) == f"../{hash_name}.0"
    run_steps(app, login + [
        {"open": f"http://{ADDRESS}/security/certificate_en.html"},
        {"click": f"label[for='{box[1:]}']"},
        {"click_through": "#eapsave"},
        {"wait_script": f"return !document.querySelector('[id=\"{box[1:]}\"]').checked;"},
    ])
    assert not os.path.lexists(link)
    # A refused upload and refused generation fields, as the browser shows them.
    before = cert_files(app)
    results = run_steps(app, login + [
        {"open": f"http://{ADDRESS}/security/ca_en.html"},
        {"type": ["#file", fx.path("browser.key")]},
        {"click": "#upload"},
        {"wait_script": "return document.getElementById('message') !== null;"},
        {"text": "#message"},
        *screenshots(shot("upload-failure")),
        {"open": f"http://{ADDRESS}/security/rqcert_de.html"},
        {"type": ["#self_cn", "zeq"]}, {"type": ["#self_on", "Org"]}, {"type": ["#self_ln", "Ort"]},
        {"type": ["#self_ctry", "D1"]},
        *screenshots(shot("generation-form")),
        {"click": "#sub_req"},
        {"wait_script": "return document.getElementById('message') !== null;"},
        {"text": "#message"},
        *screenshots(shot("generation-refused")),
    ])
    assert results[0].startswith("The certificate could not be installed. The cause is unknown.\nIt may")
    assert results[1] == "Ein oder mehrere Pflichtfelder wurden nicht oder nicht richtig ausgefüllt."
    assert cert_files(app) == before
    for name in ("show-ca", "list", "upload-failure", "generation-form", "generation-refused"):
        assert all(os.path.getsize(p) > 1000 for p in screenshot_paths(shot(name)))


@pytest.mark.parametrize("bundle,leaf", [("srv.p12", "srv.pem"), ("srv2.p12", "srv2.pem")],
                         ids=["default", "legacy"])
def test_pkcs12_import_becomes_what_https_presents(app, admin, fx, bundle, leaf):
    status, page = admin.text("/security/certpstore.cgi",
                              files=[f"file=@{fx.path(bundle)}", "pwd=Geheim12"])
    assert status == "HTTP/1.1 200 OK", page
    assert REFUSED not in page
    assert fx.fingerprint_of(fx.read(leaf)) == presented(app)
    assert mode(app, f"{CERTS}/cert_fpkey.pem") == 0o600
    # The chain is listed on the certificate page, leaf first.
    page = admin.text("/security/certificate.html")[1]
    cn = "zeq-imported-legacy" if leaf == "srv2.pem" else "zeq-imported"
    assert re.search(r'<td class="subject">O=Zeq Test&#10;CN=' + cn + "</td>", page), page
    assert '<td class="subject">CN=Zeq Test Root</td>' in page


def test_refused_uploads_change_nothing(app, admin, fx, tmp_path):
    # Something imported is in use, so that a refusal has something to lose.
    admin.text("/security/certpstore.cgi", files=[f"file=@{fx.path('srv.p12')}", "pwd=Geheim12"])
    truncated = tmp_path / "short.p12"
    truncated.write_bytes(fx.read("srv.p12")[:600])
    big = tmp_path / "big.pem"
    pem = fx.read("ca.pem")
    big.write_bytes(pem + b"\n" * (20481 - len(pem)))
    assert big.stat().st_size == 20481
    rows = [
        ("wrong password", "/security/certpstore.cgi", [f"file=@{fx.path('srv.p12')}", "pwd=Falsch12"]),
        ("truncated bundle", "/security/certpstore.cgi", [f"file=@{truncated}", "pwd=Geheim12"]),
        ("PEM as bundle", "/security/certpstore.cgi", [f"file=@{fx.path('srv.pem')}", "pwd=Geheim12"]),
        ("S/MIME over the limit", "/security/certmstore.cgi", [f"file=@{big}"]),
        ("key as CA", "/security/certcastore.cgi", [f"file=@{fx.path('srv.key')}"]),
        ("key as issued certificate", "/security/certdstore.cgi", [f"file=@{fx.path('srv.key')}"]),
        # A sound certificate, but not for the request's key: only it goes.
        ("issued for another key", "/security/certdstore.cgi", [f"file=@{fx.path('srv2.pem')}"]),
    ]
    before = cert_files(app)
    shown = presented(app)
    for what, path, files in rows:
        status, page = admin.text(path, files=files)
        assert status == "HTTP/1.1 200 OK", what
        assert REFUSED in page, what
        assert "/security/certificate" in page, what  # the wait page returns to the list
        assert cert_files(app) == before, what
        assert presented(app) == shown, what


def test_request_signed_and_uploaded_becomes_what_https_presents(app, admin, fx):
    request = app.path(f"{CERTS}/cert_req.pem")
    if os.path.exists(request):
        os.unlink(request)
    status, page = admin.text("/security/certreq.cgi", data=["sub_req=1", *[f"{k}={v}" for k, v in SUBJECT.items()]])
    assert "Starting to generate a new certificate." in page, page
    downloaded = {}

    def download():
        answer = admin.send("/bin/cert_req.pem", get=True)
        downloaded["pem"] = answer.body
        return answer.status_line == "HTTP/1.1 200 OK" and b"-----END CERTIFICATE REQUEST-----" in answer.body

    wait_for(download, 30, "the request's download")
    wait_for(lambda: "The certificate is being generated." not in admin.text("/security/certreq.cgi")[1],
             30, "the generator")
    assert downloaded["pem"] == app.read_file(f"{CERTS}/cert_req.pem").encode()
    with open(fx.path("req.pem"), "wb") as f:
        f.write(downloaded["pem"])
    fx.sh("x509", "-req", "-in", "req.pem", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
          "-days", "30", "-out", "issued.pem")
    status, page = admin.text("/security/certdstore.cgi", files=[f"file=@{fx.path('issued.pem')}"])
    assert status == "HTTP/1.1 200 OK" and REFUSED not in page, page
    assert app.read_file(f"{CERTS}/cert_fsrv.pem").encode() == fx.read("issued.pem")
    assert mode(app, f"{CERTS}/cert_fpkey.pem") == 0o600
    assert modulus_of_key(app, f"{CERTS}/cert_fpkey.pem") == modulus_of_cert(app, f"{CERTS}/cert_fsrv.pem")
    assert not os.path.exists(app.path(f"{CERTS}/cert_rcert.pem"))
    assert fx.fingerprint_of(fx.read("issued.pem")) == presented(app)


def wait_generated(admin, path):
    wait_for(lambda: "The certificate is being generated." not in admin.text(path)[1], 300, "the generator")


def test_key_sizes_and_one_generation_at_a_time(app, admin):
    own = app.path(f"{CERTS}/cert_srv.pem")
    dates = ["self_syear=2025", "self_smon=1", "self_sday=1", "self_eyear=2027", "self_emon=1",
             "self_eday=1"]
    fields = [f"{k}={v}" for k, v in SUBJECT.items()] + dates
    before = cert_files(app)
    for bits in ("512", "1000000", "0", "2048x"):
        status, page = admin.text("/security/certgen.cgi", data=["sub_cert=1", f"RSAbits={bits}", *fields])
        assert REQUIRED in page, bits
        # Nothing started: the next page is no wait for a generator.
        assert "The certificate is being generated." not in admin.text("/security/certgen.cgi")[1]
    # Refused fields of earlier attempts do not fill the attribute area up.
    long_fields = [f"self_{name}={name * 30}"[:70] for name in ("ou", "sn", "mail", "dc")]
    for attempt in range(12):
        refused = [f for f in fields if not f.startswith("self_ctry=")] + ["self_ctry=D1"]
        status, page = admin.text("/security/certgen.cgi", data=["sub_cert=1", *refused, *long_fields])
        assert REQUIRED in page, attempt
    assert cert_files(app) == before

    status, page = admin.text("/security/certgen.cgi", data=["sub_cert=1", "RSAbits=2048", *fields])
    assert "Starting to generate a new certificate." in page, page
    wait_generated(admin, "/security/certgen.cgi")
    text = subprocess.run(["openssl", "x509", "-noout", "-text", "-in", own], capture_output=True,
                          check=True).stdout.decode()
    assert "Public-Key: (2048 bit)" in text and "CN = zeq-test" in text

    # A 4096-bit generation takes long enough for a second request to meet it.
    status, page = admin.text("/security/certgen.cgi", data=["sub_cert=1", "RSAbits=4096", *fields])
    assert "Starting to generate a new certificate." in page, page
    status, page = admin.text("/security/certreq.cgi", data=["sub_req=1", *fields])
    assert "The certificate is being generated." in page, page
    wait_generated(admin, "/security/certgen.cgi")
    text = subprocess.run(["openssl", "x509", "-noout", "-text", "-in", own], capture_output=True,
                          check=True).stdout.decode()
    assert "Public-Key: (4096 bit)" in text


def test_form_values_name_no_other_file(app, admin, fx):
    admin.text("/security/certcastore.cgi", files=[f"file=@{fx.path('ca.pem')}"])
    params = app.read_file("/etc/params.dat")
    dot1x = sorted(os.listdir(app.path(f"{CERTS}/802.1x")))
    rows = [["delete_ca=../params.dat"], ["delete_ca=../../etc/params.dat"],
            ["0EAP_1=../../etc", "1EAP_1=on"], ["0EAP_1=../params", "1EAP_1=on"],
            ["0EAP_1=ABCDEF01", "1EAP_1=on"]]
    for data in rows:
        status, page = admin.text("/security/certificate.html", data=data)
        assert status == "HTTP/1.1 200 OK", data
        assert app.read_file("/etc/params.dat") == params, data
        assert sorted(os.listdir(app.path(f"{CERTS}/802.1x"))) == dot1x, data
    for query in ("name=../params&no=1", "name=../../etc/params&no=1", f"name={fx.hash('ca')}.0&no=1",
                  f"name={fx.hash('ca')}&no=0"):
        status, page = admin.text(f"/security/showca.html?{query}", get=True)
        assert "Unable to open certificate" in page, query
        assert "Zeq Test Root" not in page, query
    # Another site's page may not delete or upload through the session.
    ca_file = app.path(f"{CERTS}/{fx.hash('ca')}.0")
    evil = ["Origin: http://evil.example"]
    assert admin.send("/security/certificate.html", data=[f"delete_ca={fx.hash('ca')}.0"],
                      headers=evil).status_line.startswith("HTTP/1.1 403")
    assert os.path.exists(ca_file)
    mime = cert_files(app).get("cert_mime.pem")
    assert admin.send("/security/certmstore.cgi", files=[f"file=@{fx.path('srv.pem')}"],
                      headers=evil).status_line.startswith("HTTP/1.1 403")
    assert cert_files(app).get("cert_mime.pem") == mime
    status, page = admin.text(f"/security/showca.html?name={fx.hash('ca')}&no=2", get=True)
    assert "CA certificate 2 (root certificate)" in page and "Zeq Test Root" in page


def test_a_ca_file_that_does_not_parse_is_removed_with_its_link(app, admin):
    broken = app.path(f"{CERTS}/deadbeef.0")
    with open(broken, "w") as f:
        f.write("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n")
    link = app.path(f"{CERTS}/802.1x/deadbeef.0")
    os.symlink("../deadbeef.0", link)
    # A file whose name is no hash name is neither listed nor touched.
    other = app.path(f"{CERTS}/notes.txt")
    with open(other, "w") as f:
        f.write("kept\n")
    status, page = admin.text("/security/certificate.html")
    assert status == "HTTP/1.1 200 OK"
    assert not os.path.lexists(broken) and not os.path.lexists(link)
    assert "deadbeef" not in page and "notes.txt" not in page
    assert os.path.exists(other)
    os.unlink(other)


def shown_names(page):
    """The subject's and the issuer's common names a show page gives."""
    cn = re.search(r'<td id="f_cn">([^<]*)</td>', page)
    issuer = re.search(r'<td id="f_i_cn">([^<]*)</td>', page)
    return (cn.group(1) if cn else None), (issuer.group(1) if issuer else None)


def test_uploads_sent_together_keep_what_was_sent(app, admin, fx):
    for n in range(20):
        fx.ca(f"round{n}", f"Round CA {n}")
        fx.ca(f"mime{n}", f"Mime {n}")
    failures = []

    def upload(path, name, cn):
        status, page = admin.text(path, files=[f"file=@{fx.path(name)}"])
        # The page shows the certificate this upload parsed, not the other's.
        if status != "HTTP/1.1 200 OK" or REFUSED in page or shown_names(page) != (cn, cn):
            failures.append((path, name, status, shown_names(page)))

    def read(n):
        # A show page read meanwhile shows one whole certificate.
        status, page = admin.text("/security/showmime.html")
        cn, issuer = shown_names(page)
        if status != "HTTP/1.1 200 OK" or cn != issuer or not (cn or "").startswith("Mime "):
            failures.append(("showmime", n, status, cn, issuer))

    for n in range(20):
        threads = [threading.Thread(target=upload, args=("/security/certcastore.cgi", f"round{n}.pem",
                                                         f"Round CA {n}")),
                   threading.Thread(target=upload, args=("/security/certmstore.cgi", f"mime{n}.pem",
                                                         f"Mime {n}"))]
        if n > 0:
            threads.append(threading.Thread(target=read, args=(n,)))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not failures, failures
        assert app.read_file(f"{CERTS}/{fx.hash(f'round{n}')}.0").encode() == fx.read(f"round{n}.pem")
        assert app.read_file(f"{CERTS}/cert_mime.pem").encode() == fx.read(f"mime{n}.pem")
    assert not os.path.exists(app.path(f"{CERTS}/cert.tmp"))


def german_texts():
    """msgid -> msgstr of po/de.po."""
    source = os.environ.get("ZEQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
    with open(os.path.join(source, "po", "de.po"), encoding="utf-8") as f:
        return dict(re.findall(r'^msgid "(.+)"\nmsgstr "(.+)"$', f.read(), re.M))


def test_every_certificate_page_in_both_languages(app, admin, fx):
    ca = fx.hash("ca")
    pages = ["certificate", "sscert", "rqcert", "pkcs12", "ca", "mime", "request", "showcert",
             "showmime", "showrequ", "showforg1"]
    german = german_texts()
    source = os.environ.get("ZEQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
    for lang in ("en", "de"):
        for name in pages + [f"showca?name={ca}&no=1"]:
            base, _, query = name.partition("?")
            path = f"/security/{base}_{lang}.html" + (f"?{query}" if query else "")
            status, page = admin.text(path, get=bool(query))
            assert status == "HTTP/1.1 200 OK", path
            main = page.split('<main id="content">', 1)[1].split("</main>", 1)[0]
            assert "{" not in main and "}" not in main and "Ml(" not in main, path
            # Every visible control has its label.
            for control in re.finditer(r"<(input|select|textarea)\b([^>]*)>", main):
                attrs = control.group(2)
                if 'type="hidden"' in attrs:
                    continue
                ident = re.search(r'id="([^"]+)"', attrs)
                assert ident and f'<label for="{ident.group(1)}"' in main, (path, control.group(0))
            if lang == "de":
                template = base if not base.startswith("showforg") else "showforgN"
                with open(os.path.join(source, "romfs", "templates", "security", template + ".html"),
                          encoding="utf-8") as f:
                    texts = re.findall(r'M[lL]\("(.*?)"\)', f.read())
                for text in texts:
                    assert text in german, text
                    if german[text] != text and len(text) > 3:
                        assert f">{text}<" not in main, (path, text)
    # A chain has no ninth certificate: the 500 page.
    assert admin.text("/security/showforg9_en.html")[0].startswith("HTTP/1.1 500")


def test_deleting_the_own_pair_over_https(app, admin):
    # Without an imported pair HTTPS would have nothing to present after.
    assert os.path.exists(app.path(f"{CERTS}/cert_fsrv.pem"))
    answer = admin.send("/security/certificate.html", data=["delCer=1"], scheme="https")
    assert answer.status_line.startswith("HTTP/1.1 500"), answer.status_line
    assert not os.path.exists(app.path(f"{CERTS}/cert_srv.pem"))
    assert not os.path.exists(app.path(f"{CERTS}/cert_pkey.pem"))
    # Over plain HTTP the same deletion shows the list.
    status, page = admin.text("/security/certificate.html", data=["delCer=1"])
    assert status == "HTTP/1.1 200 OK" and 'id="own_state"' in page


def test_clean_certs_removes_the_fixed_files_on_a_post_only(app, admin):
    fixed = ["cert_fpkey.pem", "cert_fsrv.pem", "cert_mime.pem", "cert_req.pem", "cert_rpriv.pem"]
    assert all(os.path.exists(app.path(f"{CERTS}/{name}")) for name in fixed)
    admin.text("/info/cleancerts", get=True)
    assert all(os.path.exists(app.path(f"{CERTS}/{name}")) for name in fixed)
    status, page = admin.text("/info/cleancerts", data=["clean=1"])
    assert status == "HTTP/1.1 200 OK", page
    assert "<!DOCTYPE html>" in page and "{" not in page.split("<main", 1)[1].split("</main>")[0]
    assert not any(os.path.exists(app.path(f"{CERTS}/{name}")) for name in fixed)
    # The CA certificates stay.
    assert any(name.endswith(".0") for name in os.listdir(app.path(CERTS)))


def test_authentication_page_stores_its_own_fields_only(app, admin, fx):
    """Last: a changed 802.1X setting restarts the device."""
    def line(name):
        match = re.search(rf"^\s*{name} = (.*)$", app.read_file("/etc/params.dat"), re.M)
        return match.group(1) if match else None

    admin.text("/security/certcastore.cgi", files=[f"file=@{fx.path('ca.pem')}"])
    admin_pwd = line("admin_pwd")
    status, page = admin.text("/security/authentication.html",
                              data=["action=set", "auth_name=peer-identity", "admin_pwd=taken-over"])
    assert status == "HTTP/1.1 200 OK", page
    assert "The device is restarting." in page
    assert line("auth_name") == "peer-identity"
    assert line("admin_pwd") == admin_pwd
    wait_for(lambda: not app.running(), 60, "the restart")
    assert app.stop() == 0, app.output()
