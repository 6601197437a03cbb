"""Peers of the Wi-Fi manager's tests: Debian's hostapd as the IEEE 802.1X
authenticator (wired driver, internal EAP server) on the peer's end of the
appliance's eth0, run from files in the test's own directory with its own
control socket and ended by PID; a control client of the supplicant's
socket below the appliance's root; the certificates both sides use."""

import os
import socket
import subprocess
import tempfile
import time

from dhcp_peers import stop_process

EAP_USERS = """\
"md5-user" MD5 "md5-secret"
* PEAP,TTLS,TLS,FAST
"inner-user" MSCHAPV2,MD5,GTC,TTLS-PAP,TTLS-CHAP,TTLS-MSCHAPV2 "inner-secret" [2]
"""


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(directory):
    """A CA, the authenticator's certificate and a client certificate, all
    signed by the CA; returns their paths by name."""
    def signed(name, subject):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
                "-subj", subject, cwd=directory)
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "30", "-out", f"{name}.pem", cwd=directory)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "30", "-subj", "/CN=Test CA", cwd=directory)
    signed("server", "/CN=authenticator")
    signed("client", "/CN=tls-client")
    return {n: os.path.join(directory, n) for n in
            ("ca.pem", "server.pem", "server.key", "client.pem", "client.key")}


def ca_hash_name(ca_path):
    out = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca_path], check=True,
                         capture_output=True, text=True).stdout.strip()
    return out + ".0"


class Hostapd:
    """hostapd on the peer's interface as the wired authenticator."""

    def __init__(self, app, directory, certificates, extra="", name="hostapd"):
        self.app = app
        self.directory = directory
        self.ctrl = os.path.join(directory, f"{name}-ctrl")
        with open(os.path.join(directory, "eap_users"), "w") as f:
            f.write(EAP_USERS)
        conf = f"""\
interface={app.peer_ifname}
driver=wired
ctrl_interface={self.ctrl}
eap_reauth_period=0
use_pae_group_addr=1
eap_server=1
eap_user_file={directory}/eap_users
ca_cert={certificates['ca.pem']}
server_cert={certificates['server.pem']}
private_key={certificates['server.key']}
pac_opaque_encr_key=000102030405060708090a0b0c0d0e0f
eap_fast_a_id=101112131415161718191a1b1c1d1e1f
eap_fast_a_id_info=test authenticator
{extra or "ieee8021x=1"}
"""
        self.conf = os.path.join(directory, f"{name}.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.log_path = os.path.join(directory, f"{name}.log")
        self.proc = None

    def start(self):
        log = open(self.log_path, "ab")
        self.proc = self.app.popen_in_peer(["hostapd", "-d", self.conf], stdout=log,
                                           stderr=subprocess.STDOUT)
        log.close()
        deadline = time.monotonic() + 10
        while "ENABLED" not in self.log() and "interface state" not in self.log():
            if self.proc.poll() is not None:
                raise RuntimeError(f"hostapd ended: {self.log()}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"hostapd did not start: {self.log()}")
            time.sleep(0.05)
        return self

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def cli(self, *args):
        return self.app.run_in_peer(["hostapd_cli", "-p", self.ctrl, "-i", self.app.peer_ifname,
                                     *args]).stdout

    def stop(self):
        stop_process(self.proc)
        self.proc = None


class SupplicantClient:
    """A control client of the supplicant's socket below the appliance's
    root (UNIX sockets do not belong to a network namespace)."""

    def __init__(self, app, ifname="eth0"):
        self.server = app.path(f"/var/wifi/{ifname}")
        self.own = tempfile.mktemp(prefix="wpa-client-", dir=app.path("/var"))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.own)
        self.sock.connect(self.server)
        self.sock.settimeout(5)

    def request(self, text):
        self.sock.send(text.encode())
        while True:
            reply = self.sock.recv(8192).decode(errors="replace")
            if not reply.startswith("<"):
                return reply

    def events(self, timeout):
        """Event lines that arrive within |timeout| seconds (after ATTACH)."""
        lines = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                lines.append(self.sock.recv(8192).decode(errors="replace"))
            except socket.timeout:
                break
        self.sock.settimeout(5)
        return lines

    def close(self):
        self.sock.close()
        try:
            os.unlink(self.own)
        except FileNotFoundError:
            pass

    def stop(self):
        self.close()


def status(client):
    values = {}
    for line in client.request("STATUS").splitlines():
        key, sep, value = line.partition("=")
        if sep:
            values[key] = value
    return values
