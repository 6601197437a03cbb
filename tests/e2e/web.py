"""Peers of the web server's end-to-end tests: curl run in a namespace of
the appliance's, requests sent whole or in timed pieces over the raw
sockets of the shared peer (peer.py), and a splitter of a byte stream into
answers."""

import socket
import ssl
import subprocess
import time


def curl(app, args, ns=None, timeout=60):
    """curl with |args| in the peer's namespace (or |ns|); stdout as bytes."""
    return subprocess.run(["ip", "netns", "exec", ns or app.peer_ns, "curl", "-sS"] + list(args),
                          capture_output=True, timeout=timeout)


def curl_with_jar(app, jar, args, ns=None, timeout=60):
    """curl as curl() does, reading and writing the cookie jar file |jar|."""
    return curl(app, ["-b", jar, "-c", jar] + list(args), ns=ns, timeout=timeout)


def tls_context(cafile):
    context = ssl.create_default_context(cafile=cafile)
    context.check_hostname = False
    return context


def send_in_pieces(sock, data, piece=1, delay=1.0):
    """Sends |data| |piece| bytes at a time, |delay| seconds apart; stops
    quietly once the server closed."""
    for i in range(0, len(data), piece):
        try:
            sock.sendall(data[i:i + piece])
        except OSError:
            return
        time.sleep(delay)


def read_all(sock, timeout=10):
    """Everything until the server closes (or stays silent |timeout| s)."""
    sock.settimeout(timeout)
    out = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except (socket.timeout, ssl.SSLError, ConnectionResetError):
            return out
        if not chunk:
            return out
        out += chunk


class Answer:
    def __init__(self, status_line, headers, body):
        self.status_line = status_line
        self.headers = headers  # [(name, value)] in order
        self.body = body

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


def split_answers(stream, head=False):
    """The answers in |stream|: status line, header lines and a body of its
    Content-Length (the rest of the stream without one)."""
    answers = []
    at = 0
    while at < len(stream):
        end = stream.find(b"\r\n\r\n", at)
        if end < 0:
            break
        lines = stream[at:end].decode("latin-1").split("\r\n")
        headers = [tuple(line.split(": ", 1)) for line in lines[1:]]
        at = end + 4
        answer = Answer(lines[0], headers, b"")
        length = answer.header("Content-Length")
        size = 0 if head else (int(length) if length is not None else len(stream) - at)
        answer.body = stream[at:at + size]
        at += size
        answers.append(answer)
    return answers


# --- Maintenance and update pages: a session, posted forms and uploads. ---

def login_session(app, address, name, password):
    """Logs |name| in at |address|: the session cookie text "SessKey=..."."""
    out = curl(app, ["-si", "--max-time", "20", "--data-urlencode", "action=set",
                     "--data-urlencode", f"name={name}", "--data-urlencode", f"pwd={password}",
                     f"http://{address}/index.html"])
    for key, value in split_answers(out.stdout)[0].headers:
        if key.lower() == "set-cookie" and value.startswith("SessKey="):
            return value.split(";", 1)[0]
    raise AssertionError(f"no session for {name}: {out.stdout!r}")


def post_form(app, address, path, cookie, fields=(), timeout=30):
    """POSTs the url-encoded |fields| to |path|: the first Answer."""
    # An empty form still says its length, as a browser's does.
    args = ["-si", "--max-time", str(timeout), "-H", f"Cookie: {cookie}", "--data", ""]
    for field in fields:
        args += ["--data-urlencode", field]
    out = curl(app, args + [f"http://{address}{path}"], timeout=timeout + 10)
    answers = split_answers(out.stdout)
    assert answers, (path, out.stdout, out.stderr)
    return answers[0]


def post_upload(app, address, path, cookie, file_path, filename=None, timeout=60):
    """POSTs |file_path| as the multipart field "file" (the name sent as
    |filename|): the first Answer."""
    part = f"file=@{file_path}" + (f";filename={filename}" if filename else "")
    out = curl(app, ["-si", "--max-time", str(timeout), "-H", f"Cookie: {cookie}", "-H", "Expect:",
                     "-F", part, f"http://{address}{path}"], timeout=timeout + 10)
    answers = split_answers(out.stdout)
    assert answers, (path, out.stdout, out.stderr)
    return answers[0]
