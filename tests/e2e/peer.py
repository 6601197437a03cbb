"""A peer of the appliance inside the test's own process: sockets (plain or
TLS) and USB server clients made by the calling thread inside one of the
appliance's namespaces, the peer's unless told otherwise. Only the making
of a socket happens in the namespace; the socket then stays there."""

import contextlib
import ctypes
import os
import socket
import sys
import time

import appliance

sys.path.insert(0, os.path.join(appliance.SOURCE_DIR, "tests"))
from zqclient import ZqClient  # noqa: E402

# The static address the USB server and web server tests give the appliance.
ADDRESS = "192.168.77.2"

_libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000


def setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns failed")


class Peer:
    def __init__(self, app, ns=None, address=ADDRESS):
        self.app = app
        # The appliance's address that client() connects to.
        self.address = address
        self._fd = os.open(f"/run/netns/{ns or app.peer_ns}", os.O_RDONLY)

    def close(self):
        os.close(self._fd)

    @contextlib.contextmanager
    def inside(self):
        """Runs the block with the calling thread in the peer's namespace."""
        own = os.open("/proc/self/ns/net", os.O_RDONLY)
        try:
            setns(self._fd)
            yield
        finally:
            setns(own)
            os.close(own)

    def connect(self, address, port, timeout=10, tls_context=None, rcvbuf=None, source=None):
        """A connected socket; with |rcvbuf| its receive buffer is set
        before the connect (a client that reads little); from the peer's
        address |source| when given (see Appliance.add_peer_address);
        wrapped by |tls_context| when given."""
        with self.inside():
            sock = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
            try:
                if source:
                    sock.bind((source, 0))
                if rcvbuf:
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
                sock.settimeout(timeout)
                sock.connect((address, port))
            except BaseException:
                sock.close()
                raise
        if tls_context is not None:
            sock = tls_context.wrap_socket(sock, server_hostname=address)
        return sock

    def client(self, **kwargs):
        """A ZqClient of the USB server at |address|."""
        with self.inside():
            # Right after a start, or after a change of the USB server's own
            # listen settings, the listener may not be open yet.
            for attempt in range(20):
                try:
                    return ZqClient(self.address, **kwargs)
                except ConnectionRefusedError:
                    if attempt == 19:
                        raise
                    time.sleep(0.1)
