"""Servers of the WebDAV and syslog client tests, each started in the peer's
namespace from configuration files in a temporary directory of its own and
ended by its process id; never the host's services.

  Apache     apache2 with mod_dav: "/dav" with Basic or Digest, "/ro" that
             refuses writes (403), plain or TLS (a self-signed certificate),
             an access log "%r %>s %{User-Agent}i %u"
  SyslogNg   syslog-ng with TCP sources for RFC 5424 and RFC 3164 and a TLS
             source, writing "$FACILITY $LEVEL $PRI $HOST $PROGRAM $PID
             $MSGID $ISODATE ${RAWMSG}" lines
"""

import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
import time

from dhcp_peers import stop_process

MODULES = "/usr/lib/apache2/modules"
USER = "davuser"
PASSWORD = "dav pass"
REALM = "dav"


def _wait_for(what, check, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def _self_signed(directory, name="server"):
    key = os.path.join(directory, f"{name}.key")
    cert = os.path.join(directory, f"{name}.crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=192.168.77.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return key, cert


class Apache:
    """apache2 -f <dir>/httpd.conf -DFOREGROUND in |app|'s peer namespace
    (or |ns|), listening on |address|:|port|."""

    def __init__(self, app, auth="Basic", qop="auth", tls=False, port=8080, ns=None,
                 address="192.168.77.1", tmpfs_kb=0):
        self.app = app
        self.ns = ns or app.peer_ns
        self.port = port
        self.address = address
        self.dir = tempfile.mkdtemp(prefix="zeq-apache-")
        # The children run as nobody: they must reach and write the tree.
        os.chmod(self.dir, 0o755)
        self.root = os.path.join(self.dir, "root")
        for sub in ("dav", "ro"):
            os.makedirs(os.path.join(self.root, sub))
        os.makedirs(os.path.join(self.dir, "lock"))
        for path in (self.root, os.path.join(self.root, "dav"), os.path.join(self.root, "ro"),
                     os.path.join(self.dir, "lock")):
            os.chmod(path, 0o777)
        self.access_log = os.path.join(self.dir, "access.log")
        self.proc = None
        self.auth = auth
        self.qop = qop
        self.tls = tls
        self.tmpfs_kb = tmpfs_kb
        self.read_only = True
        self._write_config()

    def set_password(self, password):
        """The password the server takes from now on (the files are read at
        every request)."""
        d = self.dir
        subprocess.run(["htpasswd", "-c", "-b", os.path.join(d, "htpasswd"), USER, password],
                       check=True, capture_output=True)
        ha1 = hashlib.md5(f"{USER}:{REALM}:{password}".encode()).hexdigest()
        with open(os.path.join(d, "htdigest"), "w") as f:
            f.write(f"{USER}:{REALM}:{ha1}\n")

    def _write_config(self):
        d = self.dir
        self.set_password(PASSWORD)
        if self.auth == "Digest":
            auth = (f'AuthType Digest\n  AuthName "{REALM}"\n  AuthDigestProvider file\n'
                    f'  AuthUserFile {d}/htdigest\n  AuthDigestQop {self.qop}\n')
        else:
            auth = f'AuthType Basic\n  AuthName "{REALM}"\n  AuthUserFile {d}/htpasswd\n'
        modules = ["mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic",
                   "auth_digest", "authz_user", "dav", "dav_fs"]
        if self.tls:
            modules += ["socache_shmcb", "ssl"]
        lines = [f"ServerRoot {d}", f"ServerName {self.address}"]
        lines += [f"LoadModule {m}_module {MODULES}/mod_{m}.so" for m in modules]
        lines += [
            "User nobody", "Group nogroup",
            f"Listen {self.address}:{self.port}",
            f"PidFile {d}/httpd.pid", f"ErrorLog {d}/error.log",
            'LogFormat "%r %>s %{User-Agent}i %u" dav', f"CustomLog {self.access_log} dav",
            f'CustomLog {d}/clients.log "%a"',
            f"DavLockDB {d}/lock/davlock", f"DocumentRoot {self.root}",
            "KeepAliveTimeout 30",
            f"<Directory {self.root}>\n  Require all granted\n</Directory>",
            f"<Location /dav>\n  Dav On\n  {auth}  Require valid-user\n</Location>",
            (f"<Location /ro>\n  Dav On\n  {auth}  <Limit GET OPTIONS PROPFIND>\n"
             "    Require valid-user\n  </Limit>\n  <LimitExcept GET OPTIONS PROPFIND>\n"
             "    Require all denied\n  </LimitExcept>\n</Location>") if self.read_only else
            f"<Location /ro>\n  Dav On\n  {auth}  Require valid-user\n</Location>",
        ]
        if self.tls:
            key, cert = _self_signed(d)
            lines += ["SSLEngine on", f"SSLCertificateFile {cert}", f"SSLCertificateKeyFile {key}",
                      f"SSLSessionCache shmcb:{d}/ssl_scache(51200)"]
        with open(os.path.join(d, "httpd.conf"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def start(self):
        command = ["apache2", "-f", os.path.join(self.dir, "httpd.conf"), "-DFOREGROUND"]
        if self.tmpfs_kb:
            # A small file system as the DAV root, in Apache's own mount
            # namespace (the one "ip netns exec" makes for it).
            dav = os.path.join(self.root, "dav")
            command = ["sh", "-c", f'mount -t tmpfs -o size={self.tmpfs_kb}k,mode=0777 zeqdav "{dav}" '
                       '&& exec "$@"', "sh"] + command
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", self.ns] + command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            start_new_session=True,
            stderr=open(os.path.join(self.dir, "stderr"), "wb"))
        _wait_for("apache to listen", self._listening)
        return self

    def _listening(self):
        if self.proc.poll() is not None:
            raise AssertionError("apache2 ended: " + self.errors())
        out = subprocess.run(["ip", "netns", "exec", self.ns, "ss", "-ltnH",
                              f"sport = :{self.port}"], capture_output=True, text=True).stdout
        return str(self.port) in out

    def writable(self):
        """Lets "/ro" take writes too, at a graceful restart."""
        self.read_only = False
        self._write_config()
        self.signal(signal.SIGUSR1)

    def grow(self, kb):
        """Gives the small DAV root |kb| KiB, inside Apache's mount namespace."""
        subprocess.run(["nsenter", "-t", str(self.proc.pid), "-m", "mount", "-o", f"remount,size={kb}k",
                        os.path.join(self.root, "dav")], check=True)

    def read_dav(self, relative):
        """A file of the DAV root as Apache sees it (a tmpfs is only there)."""
        return subprocess.run(["nsenter", "-t", str(self.proc.pid), "-m", "cat",
                               os.path.join(self.root, relative)], capture_output=True).stdout

    def errors(self):
        text = ""
        for name in ("stderr", "error.log"):
            try:
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    text += f.read()
            except FileNotFoundError:
                pass
        return text

    def log(self):
        try:
            with open(self.access_log, errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def clients(self):
        """The client address of every request."""
        try:
            with open(os.path.join(self.dir, "clients.log")) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def file(self, relative):
        if self.tmpfs_kb:
            return self.read_dav(relative)
        with open(os.path.join(self.root, relative), "rb") as f:
            return f.read()

    def exists(self, relative):
        if self.tmpfs_kb:
            if self.proc is None or self.proc.poll() is not None:
                return False
            return subprocess.run(["nsenter", "-t", str(self.proc.pid), "-m", "test", "-e",
                                   os.path.join(self.root, relative)]).returncode == 0
        return os.path.exists(os.path.join(self.root, relative))

    def signal(self, sig):
        """To every process of the server (the parent and its children, a
        process group of their own)."""
        os.killpg(self.proc.pid, sig)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.signal(signal.SIGCONT)
        stop_process(self.proc)
        self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)


class SyslogNg:
    """syslog-ng -F -f <dir>/syslog-ng.conf in the peer namespace: RFC 5424
    on TCP |ietf_port|, RFC 3164 on TCP |bsd_port|, RFC 5424 over TLS on
    |tls_port|; every message to <dir>/messages.log."""

    TEMPLATE = "$FACILITY $LEVEL $PRI $HOST $PROGRAM $PID $MSGID $ISODATE ${RAWMSG}\\n"

    def __init__(self, app, ietf_port=5514, bsd_port=1514, tls_port=6514, ns=None,
                 address="192.168.77.1"):
        self.app = app
        self.ns = ns or app.peer_ns
        self.dir = tempfile.mkdtemp(prefix="zeq-syslogng-")
        self.messages = os.path.join(self.dir, "messages.log")
        self.ports = (ietf_port, bsd_port, tls_port)
        key, cert = _self_signed(self.dir)
        flags = "store-raw-message"
        conf = f"""@version: 3.38
options {{ keep-hostname(yes); use-dns(no); stats-freq(0); }};
source s_ietf {{ network(ip("{address}") transport("tcp") port({ietf_port})
                 flags(syslog-protocol, {flags})); }};
source s_bsd {{ network(ip("{address}") transport("tcp") port({bsd_port}) flags({flags})); }};
source s_tls {{ network(ip("{address}") transport("tls") port({tls_port})
                flags(syslog-protocol, {flags})
                tls(key-file("{key}") cert-file("{cert}") peer-verify(optional-untrusted))); }};
destination d_file {{ file("{self.messages}" template("{self.TEMPLATE}")); }};
log {{ source(s_ietf); source(s_bsd); source(s_tls); destination(d_file); }};
"""
        self.conf = os.path.join(self.dir, "syslog-ng.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.proc = None

    def start(self):
        d = self.dir
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", self.ns, "syslog-ng", "-F", "-f", self.conf,
             "-R", f"{d}/persist", "-p", f"{d}/pid", "-c", f"{d}/ctl", "--no-caps"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(d, "stderr"), "wb"))
        _wait_for("syslog-ng to listen", self._listening)
        return self

    def _listening(self):
        if self.proc.poll() is not None:
            with open(os.path.join(self.dir, "stderr"), errors="replace") as f:
                raise AssertionError("syslog-ng ended: " + f.read())
        out = subprocess.run(["ip", "netns", "exec", self.ns, "ss", "-ltnH"],
                             capture_output=True, text=True).stdout
        return all(f":{p} " in out for p in self.ports)

    def lines(self):
        try:
            with open(self.messages, errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def signal(self, sig):
        if self.proc is not None and self.proc.poll() is None:
            os.kill(self.proc.pid, sig)

    def stop(self, keep=False):
        if self.proc is not None and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGCONT)
        stop_process(self.proc)
        self.proc = None
        if not keep:
            shutil.rmtree(self.dir, ignore_errors=True)


class Lighttpd:
    """lighttpd -D -f <dir>/lighttpd.conf in the peer namespace: "/dav" with
    Digest of |algorithm| (SHA-256) over the plain password file."""

    def __init__(self, app, port=8081, algorithm="SHA-256"):
        self.app = app
        self.port = port
        self.dir = tempfile.mkdtemp(prefix="zeq-lighttpd-")
        os.chmod(self.dir, 0o755)
        self.root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(self.root, "dav"))
        for path in (self.root, os.path.join(self.root, "dav")):
            os.chmod(path, 0o777)
        self.access_log = os.path.join(self.dir, "access.log")
        d = self.dir
        with open(os.path.join(d, "users"), "w") as f:
            f.write(f"{USER}:{PASSWORD}\n")
        os.chmod(os.path.join(d, "users"), 0o644)
        conf = f"""server.modules = ("mod_auth", "mod_authn_file", "mod_webdav", "mod_accesslog")
server.document-root = "{self.root}"
server.bind = "192.168.77.1"
server.port = {port}
server.pid-file = "{d}/lighttpd.pid"
server.errorlog = "{d}/error.log"
server.username = "nobody"
server.groupname = "nogroup"
accesslog.filename = "{self.access_log}"
accesslog.format = "%r %>s %{{User-Agent}}i %u"
auth.backend = "plain"
auth.backend.plain.userfile = "{d}/users"
auth.require = ("/dav" => ("method" => "digest", "realm" => "{REALM}", "require" => "valid-user",
                           "algorithm" => "{algorithm}"))
$HTTP["url"] =~ "^/dav($|/)" {{ webdav.activate = "enable" }}
"""
        self.conf = os.path.join(d, "lighttpd.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        for name in ("access.log", "error.log"):
            open(os.path.join(d, name), "w").close()
            os.chmod(os.path.join(d, name), 0o666)
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["ip", "netns", "exec", self.app.peer_ns, "lighttpd", "-D", "-f", self.conf],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, "stderr"), "wb"))
        _wait_for("lighttpd to listen", self._listening)
        return self

    def _listening(self):
        if self.proc.poll() is not None:
            with open(os.path.join(self.dir, "stderr"), errors="replace") as f:
                raise AssertionError("lighttpd ended: " + f.read())
        out = subprocess.run(["ip", "netns", "exec", self.app.peer_ns, "ss", "-ltnH", f"sport = :{self.port}"],
                             capture_output=True, text=True).stdout
        return str(self.port) in out

    def log(self):
        """The access log, which lighttpd writes out when it ends."""
        stop_process(self.proc)
        with open(self.access_log, errors="replace") as f:
            return f.read().splitlines()

    def file(self, relative):
        with open(os.path.join(self.root, relative), "rb") as f:
            return f.read()

    def exists(self, relative):
        return os.path.exists(os.path.join(self.root, relative))

    def stop(self):
        stop_process(self.proc)
        self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)
