"""The protocol client library (see the package text)."""

import hashlib
import queue
import random
import select
import socket
import ssl
import struct
import subprocess
import threading
import time

HELLO, DEVICE_LIST_OLD, PROBE_INTERFACE, RELEASE_INTERFACE, CLOSE_DEVICE = 1, 2, 4, 5, 6
SUBMIT_URB, UNLINK_URB, ABORT_ENDPOINT, CLEAR_HALT, RESET_DEVICE = 8, 9, 11, 12, 13
KEEP_ALIVE, DEVICE_GONE, ACCESS_NOTICE, SET_CONFIGURATION, PORT_TAGS = 16, 17, 19, 21, 22
DEVICES_IN_USE, DEVICE_NAME, OPEN_DEVICE, DEVICE_STATUS, SERVER_INFO = 23, 24, 25, 26, 27
DEVICE_LIST, OPEN_DEVICE_KEY, SERVER_INFO_EX = 29, 30, 31
REPLY = 0x1000
URB_PARTIAL = 0x101C
URB_FINAL = 0x1008

PROOF_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


class Closed:
    """The server closed the connection."""

    def __repr__(self):
        return "closed"

    def __bool__(self):
        return False


class Timeout:
    """Nothing came in time."""

    def __repr__(self):
        return "timeout"

    def __bool__(self):
        return False


CLOSED = Closed()
TIMEOUT = Timeout()


class Reply:
    def __init__(self, word0, type_, rid, status, error, payload):
        self.word0, self.type, self.id = word0, type_, rid
        self.status, self.error, self.payload = status, error, payload

    def line(self):
        return (f"reply type=0x{self.type:04x} id=0x{self.id:08x} word0=0x{self.word0:08x} "
                f"len={len(self.payload)} status={self.status} error={self.error} "
                f"payload={self.payload.hex()}")

    __repr__ = line


class Notice:
    def __init__(self, word0, type_, rid, payload):
        self.word0, self.type, self.id, self.payload = word0, type_, rid, payload

    def line(self):
        return f"notice type={self.type} payload={self.payload.hex()}"

    __repr__ = line


class DeviceEntry:
    """One 22-byte device list entry, the descriptor's BE fields swapped back."""

    def __init__(self, raw):
        self.raw = raw
        self.index, self.port, self.speed, self.key_status = raw[0], raw[1], raw[2], raw[3]
        d = bytearray(raw[4:22])
        self.wire_descriptor = bytes(d)
        for off in (2, 8, 10, 12):
            d[off], d[off + 1] = d[off + 1], d[off]
        self.descriptor = bytes(d)  # little-endian, as on the bus
        (self.bcd_usb,) = struct.unpack_from("<H", self.descriptor, 2)
        self.vendor, self.product, self.bcd_device = struct.unpack_from("<HHH", self.descriptor, 8)
        self.device_class = self.descriptor[4]

    def __repr__(self):
        return (f"dev index={self.index} port={self.port} speed={self.speed} key={self.key_status} "
                f"id={self.vendor:04x}:{self.product:04x} bcd={self.bcd_device:04x}")


class DeviceList:
    def __init__(self, reply):
        self.reply = reply
        self.entries = []
        p = reply.payload if isinstance(reply, Reply) else b""
        if len(p) >= 3:
            self.count = p[0]
            (self.size,) = struct.unpack(">H", p[1:3])
            for i in range(self.count):
                self.entries.append(DeviceEntry(p[3 + 22 * i:25 + 22 * i]))


def pick_nonce():
    """A request id usable as nonce whose DES salt has no '+' (crypt(3)
    implementations differ on it)."""
    while True:
        n = random.getrandbits(32)
        salt = (PROOF_ALPHABET[(n ^ (n >> 24)) & 63] + PROOF_ALPHABET[((n >> 8) ^ (n >> 16)) & 63])
        if "+" not in salt and n != 0:
            return n


def sha1_proof(nonce, key):
    a = PROOF_ALPHABET
    prefix = a[(nonce >> 24) & 63] + a[(nonce >> 16) & 63] + a[(nonce >> 8) & 63] + a[nonce & 63]
    return hashlib.sha1((prefix + key[:67]).encode("latin-1")).digest()


def des_proof(nonce, key):
    """The 13-character traditional crypt of |key| with the nonce's salt."""
    a = PROOF_ALPHABET
    salt = a[(nonce ^ (nonce >> 24)) & 63] + a[((nonce >> 8) ^ (nonce >> 16)) & 63]
    assert "+" not in salt, "pick a nonce with pick_nonce()"
    out = subprocess.run(["perl", "-e", "print crypt($ARGV[0], $ARGV[1])", key, salt],
                         check=True, capture_output=True, text=True).stdout
    return out


def keyblock_sha(entries):
    """entries: [(port, digest20)]."""
    return b"ZEq" + bytes([len(entries)]) + b"".join(struct.pack(">H", p) + d for p, d in entries)


def keyblock_des(entries):
    """entries: [(port, crypt13)] (the 11 characters after the salt go in)."""
    return b"ZEQ" + bytes([len(entries)]) + b"".join(
        bytes([p]) + c[2:13].encode("latin-1") for p, c in entries)


# The longest a send may make no progress before it fails (see _send_all).
SEND_STALL = 30.0


class ZqClient:
    def __init__(self, host, port=None, tls=False, timeout=5.0, source=None):
        self.host = host
        self.port = port or (9443 if tls else 9200)
        self.timeout = timeout
        raw = socket.create_connection((host, self.port), timeout=timeout,
                                       source_address=(source, 0) if source else None)
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            raw = ctx.wrap_socket(raw)
        # One TLS connection must never be read and written by two threads at
        # once (the reader thread and the sender): every call on the socket
        # holds _io, the socket never blocks, and the waits for readiness
        # happen outside the lock.
        raw.setblocking(False)
        self.sock = raw
        self._io = threading.Lock()
        self._inbox = b""
        self._replies = {}
        self._cond = threading.Condition()
        self._notices = queue.Queue()
        self._closed = False
        self._next_id = random.getrandbits(24) << 4
        self._reader = threading.Thread(target=self._read_loop, daemon=True)
        self._reader.start()

    # ---- plumbing -----------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close_socket()

    def close_socket(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def _recv_some(self):
        """Waits for and returns the next bytes; EOFError once the peer closed."""
        while True:
            with self._io:
                try:
                    chunk = self.sock.recv(65536)
                except (ssl.SSLWantReadError, BlockingIOError):
                    chunk = None
                except ssl.SSLWantWriteError:
                    chunk = None
            if chunk is None:
                select.select([self.sock], [], [], 0.05)
                continue
            if not chunk:
                raise EOFError
            return chunk

    def _read_exact(self, n):
        while len(self._inbox) < n:
            self._inbox += self._recv_some()
        data, self._inbox = self._inbox[:n], self._inbox[n:]
        return data

    def _send_all(self, data):
        """Sends |data| whole; TimeoutError when the server takes none of it
        for the client's time-out (at least SEND_STALL seconds), so that a
        server that stops reading fails the caller instead of holding it."""
        view = memoryview(data)
        stall = max(self.timeout, SEND_STALL)
        deadline = time.monotonic() + stall
        while view:
            with self._io:
                try:
                    sent = self.sock.send(view)
                except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
                    sent = 0
            if sent:
                view = view[sent:]
                deadline = time.monotonic() + stall
            elif time.monotonic() > deadline:
                raise TimeoutError(f"the server took none of the last {len(view)} of {len(data)} "
                                   f"bytes sent for {stall:.0f} s")
            else:
                select.select([], [self.sock], [], 0.05)

    def _read_loop(self):
        try:
            while True:
                head = self._read_exact(8)
                word0, type_ = struct.unpack(">II", head)
                if type_ & 0x1000:
                    rid, length, status, error = struct.unpack(">IIII", self._read_exact(16))
                    msg = Reply(word0, type_, rid, status, error, self._read_exact(length))
                    with self._cond:
                        self._replies.setdefault((rid, type_), []).append(msg)
                        self._cond.notify_all()
                else:
                    rid, length = struct.unpack(">II", self._read_exact(8))
                    self._notices.put(Notice(word0, type_, rid, self._read_exact(length)))
        except (EOFError, OSError, ValueError):
            pass
        with self._cond:
            self._closed = True
            self._cond.notify_all()
        self._notices.put(CLOSED)

    def new_id(self):
        self._next_id = (self._next_id + 1) & 0xFFFFFFFF
        return self._next_id

    def raw(self, data):
        """Sends |data| as it is (malformed input)."""
        self._send_all(data)

    def send(self, type_, payload=b"", tag=0, rid=None, hi24=0, length=None):
        rid = self.new_id() if rid is None else rid
        length = len(payload) if length is None else length
        header = struct.pack(">IIII", (hi24 << 8) | (tag & 0xFF), type_, rid, length)
        self._send_all(header + payload)
        return rid

    def reply(self, rid, type_, timeout=None):
        """The reply of type |type_| (the reply type) to |rid|, CLOSED or TIMEOUT."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        with self._cond:
            while True:
                got = self._replies.get((rid, type_))
                if got:
                    return got.pop(0)
                if self._closed:
                    return CLOSED
                left = deadline - time.monotonic()
                if left <= 0:
                    return TIMEOUT
                self._cond.wait(left)

    def request(self, type_, payload=b"", tag=0, rid=None, hi24=0, timeout=None):
        rid = self.send(type_, payload, tag, rid, hi24)
        return self.reply(rid, type_ + REPLY, timeout)

    def notice(self, timeout=None):
        """The next notice, CLOSED or TIMEOUT."""
        try:
            return self._notices.get(timeout=self.timeout if timeout is None else timeout)
        except queue.Empty:
            return TIMEOUT

    def notices(self):
        """Every notice already received (without waiting)."""
        out = []
        while True:
            try:
                out.append(self._notices.get_nowait())
            except queue.Empty:
                return out

    def wait_closed(self, timeout=None):
        """True once the server closed the connection."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        with self._cond:
            while not self._closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(left)
        return True

    @property
    def closed(self):
        return self._closed

    # ---- messages ------------------------------------------------------------

    def hello(self, rid=None, tag=0):
        return self.request(HELLO, rid=rid, tag=tag)

    def info(self, ex=False, rid=None):
        return self.request(SERVER_INFO_EX if ex else SERVER_INFO, rid=rid)

    def device_list(self, keyblock=b""):
        return DeviceList(self.request(DEVICE_LIST, keyblock))

    def open(self, dev, port, user="", digest=None, iso_frag=False, tag=0):
        name = user.encode() if isinstance(user, str) else bytes(user)
        payload = bytes([dev, port]) + name[:32].ljust(32, b"\0")
        hi24 = 1 if iso_frag else 0
        if digest is not None:
            return self.request(OPEN_DEVICE_KEY, payload + bytes(digest), tag=tag, hi24=hi24)
        return self.request(OPEN_DEVICE, payload, tag=tag, hi24=hi24)

    def close(self, dev, port):
        return self.request(CLOSE_DEVICE, bytes([dev, port]))

    def probe_if(self, dev, port, interface):
        return self.request(PROBE_INTERFACE, bytes([dev, port, interface]))

    def release_if(self, dev, port, interface):
        return self.request(RELEASE_INTERFACE, bytes([dev, port, interface]))

    def set_config(self, dev, port, cfg, pairs=()):
        body = bytes([dev, port, cfg, len(pairs)])
        if cfg:
            body += b"".join(bytes([i, a]) for i, a in pairs)
        return self.request(SET_CONFIGURATION, body)

    def clear_halt(self, dev, port, ep):
        return self.request(CLEAR_HALT, bytes([dev, port, ep]))

    def reset(self, dev, port):
        return self.request(RESET_DEVICE, bytes([dev, port]))

    def abort(self, dev, port, ep):
        return self.request(ABORT_ENDPOINT, bytes([dev, port, ep]))

    def unlink(self, urb_id):
        return self.request(UNLINK_URB, struct.pack(">I", urb_id))

    def keep_alive(self, value):
        return self.request(KEEP_ALIVE, struct.pack(">I", value))

    def port_tags(self):
        """The reply and the list [(port, text)] (port | 0xC0: description)."""
        r = self.request(PORT_TAGS)
        tags = []
        if isinstance(r, Reply):
            p = r.payload
            i = 0
            while i < len(p) and p[i] != 0:
                end = p.index(0, i + 1)
                tags.append((p[i], p[i + 1:end].decode("latin-1")))
                i = end + 1
        return r, tags

    def devices_in_use(self):
        r = self.request(DEVICES_IN_USE)
        return r, (struct.unpack(">I", r.payload)[0] if isinstance(r, Reply) else None)

    def device_name(self):
        return self.request(DEVICE_NAME)

    def device_status(self, dev, port):
        """The reply and (code, address record, owner text)."""
        r = self.request(DEVICE_STATUS, bytes([dev, port]))
        if not isinstance(r, Reply) or len(r.payload) < 4:
            return r, None
        p = r.payload
        (code,) = struct.unpack(">I", p[:4])
        address = b""
        if len(p) > 4:
            address = p[4:13] if p[4] == 3 else p[4:25]
        return r, (code, address, p[4 + len(address):].decode("latin-1"))

    def submit(self, dev, port, ep, xtype, in_len, out=b"", iso=None, tag=0):
        iso = iso or []
        head = bytes([dev, port, ep, xtype]) + struct.pack(">II", in_len, len(out))
        descs = b"".join(struct.pack("<IIII", s, 0, n, 0) for s, n in iso)
        return self.send(SUBMIT_URB, head + descs + out, tag=tag, hi24=len(iso) if xtype == 0 else 0)
