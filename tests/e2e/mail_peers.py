"""Peers of the mail tests, each started in the peer namespace of an
Appliance from files in a directory of its own and ended by its process id
(never a service of the host):

  SmtpSink   smtp_sink.py on python3-aiosmtpd: plain, STARTTLS, implicit TLS,
             a refused STARTTLS, AUTH required; sessions() gives what each
             SMTP session carried, mails() the messages as email objects
  Dovecot    dovecot -F -c <dir>/dovecot.conf: POP3 on 110 and POP3S on 995,
             passwd-file with {PLAIN} passwords (APOP works), Maildir; drop()
             puts a message into the mailbox
  make_certificate  a self-signed certificate and key for both
"""

import base64
import email
import email.policy
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

from dhcp_peers import stop_process
from waiting import wait_ticking

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = "192.168.77.1"


def wait_until(condition, timeout=30, what="the condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout} s")
        time.sleep(0.1)


def make_certificate(directory, name="peer"):
    cert = os.path.join(directory, f"{name}-cert.pem")
    key = os.path.join(directory, f"{name}-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", f"/CN={name}.test"], check=True, capture_output=True)
    return cert, key


class SmtpSink:
    def __init__(self, app, directory, port=25, starttls=None, tls=None, refuse_starttls=False,
                 auth_required=False, password=None, address=SERVER, popen=None):
        self.app = app
        self.directory = directory
        self.out = os.path.join(directory, f"smtp-{port}.jsonl")
        self.args = [sys.executable, os.path.join(HERE, "smtp_sink.py"), "--address", address,
                     "--port", str(port), "--out", self.out]
        if starttls:
            self.args += ["--starttls", *starttls]
        if tls:
            self.args += ["--tls", *tls]
        if refuse_starttls:
            self.args.append("--refuse-starttls")
        if auth_required:
            self.args.append("--auth-required")
        if password is not None:
            self.args += ["--password", password]
        self.popen = popen or app.popen_in_peer
        self.proc = None

    def start(self):
        log = open(os.path.join(self.directory, "smtp-sink.log"), "ab")
        self.proc = self.popen(self.args, stdout=subprocess.PIPE, stderr=log)
        log.close()
        line = self.proc.stdout.readline()
        if b"listening" not in line:
            raise RuntimeError("smtp_sink.py did not start")
        return self

    def stop(self):
        stop_process(self.proc)

    def sessions(self):
        """The finished sessions that sent a command."""
        try:
            with open(self.out) as f:
                records = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [r for r in records if r["commands"]]

    def mails(self):
        return [s for s in self.sessions() if s["data"] is not None]

    @staticmethod
    def data(session):
        return base64.b64decode(session["data"])

    @staticmethod
    def message(session):
        return email.message_from_bytes(SmtpSink.data(session), policy=email.policy.default)

    def wait_for_mails(self, count, timeout=60, ticking=False):
        """The mails once there are |count|. |ticking|: they come on the
        "Notify" task's schedule (the restart mail 10 s after its start,
        event mails at its turns 30 s apart, all on the tick counter), which
        the wait moves on."""
        def there():
            return len(self.mails()) >= count and self.mails()
        if ticking:
            return wait_ticking(self.app, there, timeout, f"{count} mail(s)")
        return wait_until(there, timeout, f"{count} mail(s)")


class Dovecot:
    """The mailbox of |user| with |password|."""

    def __init__(self, app, user="box", password="box-pw"):
        self.app = app
        self.user = user
        self.password = password
        # Dovecot's mail processes run as an unprivileged user, which must
        # reach the mailbox: not below a private pytest directory.
        self.directory = tempfile.mkdtemp(prefix="zeq-dovecot-")
        os.chmod(self.directory, 0o755)
        self.proc = None

    @property
    def maildir(self):
        return os.path.join(self.directory, "mail", self.user, "Maildir")

    def config(self):
        d = self.directory
        cert, key = make_certificate(d, "pop3")
        nobody = pwd.getpwnam("nobody")
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(self.maildir, sub), exist_ok=True)
        for root, dirs, _ in os.walk(os.path.join(d, "mail")):
            os.chown(root, nobody.pw_uid, nobody.pw_gid)
            for sub in dirs:
                os.chown(os.path.join(root, sub), nobody.pw_uid, nobody.pw_gid)
        with open(os.path.join(d, "passwd"), "w") as f:
            f.write(f"{self.user}:{{PLAIN}}{self.password}:{nobody.pw_uid}:{nobody.pw_gid}::{d}/mail/{self.user}\n")
        return f"""
protocols = pop3
listen = {SERVER}
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
info_log_path = {d}/dovecot.log
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
disable_plaintext_auth = no
auth_mechanisms = plain apop
first_valid_uid = {nobody.pw_uid}
last_valid_uid = {nobody.pw_uid}
first_valid_gid = 0
default_internal_user = dovecot
default_login_user = dovenull
mail_location = maildir:{d}/mail/%u/Maildir
pop3_uidl_format = %g
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {d}/passwd
}}
userdb {{
  driver = passwd-file
  args = {d}/passwd
}}
service pop3-login {{
  inet_listener pop3 {{
    port = 110
  }}
  inet_listener pop3s {{
    port = 995
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
"""

    def start(self):
        conf = os.path.join(self.directory, "dovecot.conf")
        with open(conf, "w") as f:
            f.write(self.config())
        self.proc = self.app.popen_in_peer(["dovecot", "-F", "-c", conf], stdout=subprocess.DEVNULL,
                                           stderr=open(os.path.join(self.directory, "stderr.log"), "ab"))
        wait_until(lambda: self.proc.poll() is not None or "starting up" in self.log(), 20, "dovecot start")
        if self.proc.poll() is not None:
            raise RuntimeError(f"dovecot ended: {self.log()}")
        return self

    def log(self):
        try:
            with open(os.path.join(self.directory, "dovecot.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self.directory, ignore_errors=True)

    def drop(self, message, name=None):
        """Puts |message| (text or bytes, LF or CR LF lines) into Maildir/new."""
        data = message.encode() if isinstance(message, str) else message
        data = data.replace(b"\r\n", b"\n")
        name = name or f"{time.time_ns()}.zeq.test"
        path = os.path.join(self.maildir, "new", name)
        # Written in tmp/ and moved into new/ whole, as Maildir delivers: the
        # server takes whatever stands in new/, a half-written file too.
        staged = os.path.join(self.maildir, "tmp", name)
        with open(staged, "wb") as f:
            f.write(data)
        os.chmod(staged, 0o644)
        os.rename(staged, path)
        return path

    def messages(self):
        return [n for sub in ("new", "cur") for n in os.listdir(os.path.join(self.maildir, sub))]
