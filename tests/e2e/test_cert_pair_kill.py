"""A key and its certificate change as one, whatever moment the daemon dies.
strace shows each new file flushed before its rename and the folder after.
strace (its fault injection) kills zeqd with SIGKILL at a chosen rename of
a PKCS#12 import: between the key's and the certificate's replacement, the
next start completes the change; before the change was marked, the next
start keeps the old pair. Either way the certificate on disk matches the
key on disk, and HTTPS (openssl s_client from the peer) presents it."""

import os
import re
import signal
import subprocess

import pytest

from appliance import set_params
from web import curl
from waiting import wait_for

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
BASE = dict(ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on", sessKeys="off")
CERTS = "/etc/certs"
KEY = CERTS + "/cert_fpkey.pem"
CERT = CERTS + "/cert_fsrv.pem"
MARKER = CERTS + "/pair.change"


def openssl(folder, *args, data=None):
    return subprocess.run(["openssl", *args], cwd=folder, input=data, capture_output=True, check=True,
                          timeout=120).stdout


@pytest.fixture(scope="module")
def bundles(tmp_path_factory):
    """Own pair "own", and PKCS#12 bundles "a.p12" and "b.p12" of two RSA
    pairs: their certificates' fingerprints by name."""
    folder = str(tmp_path_factory.mktemp("pairs"))
    prints = {}
    for name in ("own", "a", "b"):
        openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
                f"/CN=zeq-pair-{name}", "-keyout", f"{name}.key", "-out", f"{name}.pem")
        openssl(folder, "pkcs12", "-export", "-inkey", f"{name}.key", "-in", f"{name}.pem",
                "-passout", "pass:Geheim12", "-out", f"{name}.p12")
        prints[name] = fingerprint(openssl(folder, "x509", "-in", f"{name}.pem"))
    return folder, prints


def fingerprint(pem):
    return subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256"], input=pem,
                          capture_output=True, check=True, timeout=60).stdout.decode().strip()


def start(app):
    app.start(env=app.default_env)
    app.wait_for_banner()
    wait_for(lambda: ":443 " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ", 60, "port 443 to listen")


@pytest.fixture(scope="module")
def app(appliance_env, bundles):
    folder, _ = bundles
    a = appliance_env
    set_params(a, **BASE)
    # The device's own pair is there: no key generation at the start.
    os.makedirs(a.path(CERTS + "/802.1x"), exist_ok=True)
    with open(os.path.join(folder, "own.key")) as k, open(os.path.join(folder, "own.pem")) as c:
        a.write_file(CERTS + "/cert_pkey.pem", k.read())
        a.write_file(CERTS + "/cert_srv.pem", c.read())
    start(a)
    yield a


def presented(app):
    """The SHA-256 fingerprint of the certificate HTTPS presents."""
    out = subprocess.run(["ip", "netns", "exec", app.peer_ns, "openssl", "s_client", "-connect",
                          f"{ADDRESS}:443"], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    pem = re.search(rb"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", out.stdout, re.S)
    assert pem, out.stdout + out.stderr
    return fingerprint(pem.group(0))


def on_disk(app):
    """The fingerprint of the imported certificate on disk, and whether the
    imported key on disk belongs to it."""
    with open(app.path(CERT), "rb") as f:
        cert = f.read()
    key_public = subprocess.run(["openssl", "pkey", "-pubout", "-in", app.path(KEY)], capture_output=True,
                                check=True, timeout=60).stdout
    cert_public = subprocess.run(["openssl", "x509", "-noout", "-pubkey"], input=cert, capture_output=True,
                                 check=True, timeout=60).stdout
    return fingerprint(cert), key_public == cert_public


def key_public(path):
    return subprocess.run(["openssl", "pkey", "-pubout", "-in", path], capture_output=True, check=True,
                          timeout=60).stdout


def import_bundle(app, folder, name, timeout=150):
    return curl(app, ["-si", "--max-time", "120", "-H", "Expect:", "-F", f"file=@{folder}/{name}.p12",
                      "-F", "pwd=Geheim12", f"http://{ADDRESS}/security/certpstore_en.cgi"], timeout=timeout)


def leftovers(app):
    return sorted(n for n in os.listdir(app.path(CERTS)) if n.endswith(".new") or n.startswith("pair.change"))


def import_killed_at(app, folder, name, path):
    """Imports the bundle |name| while strace kills zeqd at the first rename
    that names |path|; returns once zeqd is gone."""
    log = os.path.join(folder, f"strace-{name}.log")
    err = os.path.join(folder, f"strace-{name}.err")
    calls = "rename,renameat,renameat2"
    with open(err, "wb") as errors:
        tracer = subprocess.Popen(["strace", "-f", "-p", str(app.pid), "-o", log, "-e", f"trace={calls}",
                                   "-P", app.path(path), "-e", f"inject={calls}:error=EIO:signal=KILL"],
                                  stdout=subprocess.DEVNULL, stderr=errors)
    try:
        wait_for(lambda: b"attached" in open(err, "rb").read(), 60, "strace to attach to zeqd")
        out = import_bundle(app, folder, name)
        wait_for(lambda: not app.running(), 60,
                 f"zeqd to be killed at the rename of {path} (the import's answer: {out.stdout[:800]!r})")
        assert app.proc.returncode == -signal.SIGKILL, app.output()
        tracer.wait(60)
    finally:
        if tracer.poll() is None:
            tracer.kill()
            tracer.wait(30)
    with open(log) as f:
        assert app.path(path) in f.read()


def traced_import(app, folder, name):
    """Imports the bundle |name| under strace: the flushes and renames of
    zeqd's threads in their order, each with the paths of its descriptors."""
    log = os.path.join(folder, f"strace-sync-{name}.log")
    err = os.path.join(folder, f"strace-sync-{name}.err")
    with open(err, "wb") as errors:
        tracer = subprocess.Popen(["strace", "-f", "-y", "-p", str(app.pid), "-o", log,
                                   "-e", "trace=fsync,fdatasync,rename,renameat,renameat2"],
                                  stdout=subprocess.DEVNULL, stderr=errors)
    try:
        wait_for(lambda: b"attached" in open(err, "rb").read(), 60, "strace to attach to zeqd")
        out = import_bundle(app, folder, name)
    finally:
        tracer.send_signal(signal.SIGINT)
        try:
            tracer.wait(60)
        except subprocess.TimeoutExpired:
            tracer.kill()
            tracer.wait(30)
    assert b"HTTP/1.1 200 OK" in out.stdout, out.stdout + out.stderr
    with open(log) as f:
        return [line for line in f if app.path(CERTS) in line]


@pytest.mark.timeout(200)
def test_each_file_is_flushed_before_it_replaces_the_old_and_the_folder_after(app, bundles):
    folder, prints = bundles
    calls = traced_import(app, folder, "a")
    certs = re.escape(app.path(CERTS))
    renames = [i for i, line in enumerate(calls) if re.search(r"\brename(at2?)?\(", line)]
    for fixed in (KEY, CERT):
        temp = re.escape(app.path(fixed) + ".new")
        flushed = [i for i, line in enumerate(calls) if re.search(rf"\bf(data)?sync\(\d+<{temp}>\)", line)]
        replaced = [i for i in renames if re.search(rf'"{temp}", [^"]*"{re.escape(app.path(fixed))}"', calls[i])]
        assert flushed and replaced, "".join(calls)
        assert flushed[0] < replaced[0], "".join(calls)
    last = max(renames)
    assert any(re.search(rf"\bf(data)?sync\(\d+<{certs}>\)", line) for line in calls[last:]), "".join(calls)
    assert presented(app) == prints["a"]


@pytest.mark.timeout(400)
def test_the_pair_survives_a_kill_at_either_side_of_its_marker(app, bundles):
    folder, prints = bundles
    out = import_bundle(app, folder, "a")
    assert b"HTTP/1.1 200 OK" in out.stdout, out.stdout + out.stderr
    assert presented(app) == prints["a"]

    # Killed between the key's replacement and the certificate's: the new
    # key lies beside the old certificate until the next start completes
    # the change.
    import_killed_at(app, folder, "b", CERT + ".new")
    assert key_public(app.path(KEY)) == key_public(os.path.join(folder, "b.key"))
    assert on_disk(app) == (prints["a"], False)
    assert os.path.exists(app.path(MARKER))
    start(app)
    app.wait_for_output(r"change of /etc/certs/cert_fpkey\.pem and /etc/certs/cert_fsrv\.pem .* is completed", 30)
    assert on_disk(app) == (prints["b"], True)
    assert leftovers(app) == []
    assert presented(app) == prints["b"]

    # Killed as the change was to be marked: both new files were written,
    # the old pair stays whole, and the next start drops the new files.
    import_killed_at(app, folder, "a", MARKER + ".new")
    assert on_disk(app) == (prints["b"], True)
    assert KEY.rsplit("/", 1)[1] + ".new" in leftovers(app)
    start(app)
    assert on_disk(app) == (prints["b"], True)
    assert leftovers(app) == []
    assert presented(app) == prints["b"]
