"""Peers of the web server's end-to-end tests: curl run in a namespace of
the appliance's, raw sockets made there (whole requests or requests sent in
timed pieces, plain or TLS), and a splitter of a byte stream into answers."""

import ctypes
import os
import socket
import ssl
import subprocess
import time

_libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns failed")


def curl(app, args, ns=None, timeout=60):
    """curl with |args| in the peer's namespace (or |ns|); stdout as bytes."""
    return subprocess.run(["ip", "netns", "exec", ns or app.peer_ns, "curl", "-sS"] + list(args),
                          capture_output=True, timeout=timeout)


def curl_with_jar(app, jar, args, ns=None, timeout=60):
    """curl as curl() does, reading and writing the cookie jar file |jar|."""
    return curl(app, ["-b", jar, "-c", jar] + list(args), ns=ns, timeout=timeout)


class RawPeer:
    """Sockets made by the calling thread inside a namespace of the appliance's."""

    def __init__(self, app, ns=None):
        self._fd = os.open(f"/run/netns/{ns or app.peer_ns}", os.O_RDONLY)

    def close(self):
        os.close(self._fd)

    def connect(self, address, port, timeout=10, tls_context=None):
        own = os.open("/proc/self/ns/net", os.O_RDONLY)
        try:
            _setns(self._fd)
            sock = socket.create_connection((address, port), timeout=timeout)
        finally:
            _setns(own)
            os.close(own)
        if tls_context is not None:
            sock = tls_context.wrap_socket(sock, server_hostname=address)
        return sock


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
