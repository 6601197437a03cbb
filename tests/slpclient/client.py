"""SLP service requests and replies, written from RFC 2165 (version 1) and
RFC 2608 (version 2), standard library only.

    c = SlpClient("192.168.77.50")                      # unicast
    c = SlpClient("224.0.1.22", iface="peer0")         # multicast out of peer0
    c = SlpClient("ff05::116", iface="peer0")
    replies = c.find()                                  # [SlpReply]
    replies = c.set_address("zeqhub-10417", "10.0.0.5", "255.255.0.0", "10.0.0.1")
    replies = c.request("service:x-zeqps://X-ZEQ-NAME == a/", version=2)
    replies = c.raw(bytes)

Every call waits |wait| seconds and returns all replies that came (none on
time-out).
"""

import ipaddress
import random
import select
import socket
import struct
import time

SLP_PORT = 427
SERVICE_TYPE = "service:x-zeqps://"
UTF8 = 106  # IANA character set number


class SlpReply:
    def __init__(self, sender, data):
        self.sender = sender  # (address, port)
        self.data = data
        self.version = data[0] if data else 0
        self.function = data[1] if len(data) > 1 else 0
        self.length = None
        self.xid = None
        self.error = None
        self.urls = []  # [(lifetime, url)]
        self.header = b""
        try:
            if self.version == 1:
                self._parse_v1()
            elif self.version == 2:
                self._parse_v2()
        except (struct.error, IndexError, UnicodeDecodeError):
            self.error = -1

    def _parse_v1(self):
        d = self.data
        self.header = d[:12]
        self.length = struct.unpack(">H", d[2:4])[0]
        self.xid = struct.unpack(">H", d[10:12])[0]
        self.error, count = struct.unpack(">HH", d[12:16])
        at = 16
        for _ in range(count):
            lifetime, n = struct.unpack(">HH", d[at:at + 4])
            self.urls.append((lifetime, d[at + 4:at + 4 + n].decode("utf-8")))
            at += 4 + n

    def _parse_v2(self):
        d = self.data
        self.length = int.from_bytes(d[2:5], "big")
        self.xid = struct.unpack(">H", d[10:12])[0]
        tag_len = struct.unpack(">H", d[12:14])[0]
        at = 14 + tag_len
        self.header = d[:at]
        self.error, count = struct.unpack(">HH", d[at:at + 4])
        at += 4
        for _ in range(count):
            lifetime, n = struct.unpack(">HH", d[at + 1:at + 5])
            self.urls.append((lifetime, d[at + 5:at + 5 + n].decode("utf-8")))
            at += 5 + n
            auths = d[at]
            at += 1
            for _ in range(auths):
                at += struct.unpack(">H", d[at + 2:at + 4])[0]

    def line(self):
        urls = " ".join(f"{life} {url}" for life, url in self.urls)
        return (f"from {self.sender[0]} port {self.sender[1]} version {self.version} "
                f"function {self.function} error {self.error} urls {len(self.urls)} {urls}").rstrip()


def v1_request(predicate, xid=None, previous="", language=b"en", flags=0, dialect=0,
               function=1):
    """An SLPv1 SrvRqst: 12-byte header (version, function, length, flags,
    dialect, language, encoding, xid), the previous-responder list and the
    predicate."""
    xid = random.randrange(1, 0x10000) if xid is None else xid
    body = struct.pack(">H", len(previous)) + previous.encode()
    body += struct.pack(">H", len(predicate.encode())) + predicate.encode()
    header = struct.pack(">BBHBB2sHH", 1, function, 12 + len(body), flags, dialect,
                         language, UTF8, xid)
    return header + body


def v2_request(service_type, predicate="", xid=None, scopes="DEFAULT", previous="",
               language="en", flags=0x2000):
    """An SLPv2 SrvRqst (RFC 2608 section 8.1): header with a 3-byte length and
    the language tag, then PRList, service type, scope list, predicate, SPI."""
    xid = random.randrange(1, 0x10000) if xid is None else xid

    def s(text):
        b = text.encode()
        return struct.pack(">H", len(b)) + b

    body = s(previous) + s(service_type) + s(scopes) + s(predicate) + s("")
    tag = language.encode()
    length = 14 + len(tag) + len(body)
    header = struct.pack(">BB", 2, 1) + length.to_bytes(3, "big") + struct.pack(">H", flags)
    header += (0).to_bytes(3, "big") + struct.pack(">HH", xid, len(tag)) + tag
    return header + body


def attribute_predicate(name=None, ip=None, mask=None, gate=None, ipv6=None, gate6=None,
                        close=True):
    """The predicate the appliance reads: the service type, then elements
    "NAME == value" separated by commas, closed by '/'."""
    parts = []
    for key, value in (("X-ZEQ-NAME", name), ("X-ZEQ-IP", ip), ("X-ZEQ-IPMASK", mask),
                       ("X-ZEQ-IPGATE", gate), ("X-ZEQ-IPv6", ipv6), ("X-ZEQ-GATEv6", gate6)):
        if value is not None:
            parts.append(f"{key} == {value}")
    text = SERVICE_TYPE + ",".join(parts)
    return text + "/" if close and parts else text


class SlpClient:
    def __init__(self, to, port=SLP_PORT, iface=None, wait=2.0):
        self.to = to
        self.port = port
        self.iface = iface
        self.wait = wait
        self.family = socket.AF_INET6 if ":" in to else socket.AF_INET

    def _socket(self):
        s = socket.socket(self.family, socket.SOCK_DGRAM)
        addr = ipaddress.ip_address(self.to)
        if self.iface and addr.is_multicast:
            index = socket.if_nametoindex(self.iface)
            if self.family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 8)
            else:
                mreqn = struct.pack("4s4si", b"\0" * 4, b"\0" * 4, index)
                s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, mreqn)
                s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 8)
        elif self.iface:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, self.iface.encode())
        return s

    def raw(self, data, wait=None):
        wait = self.wait if wait is None else wait
        s = self._socket()
        try:
            dest = (self.to, self.port, 0, 0) if self.family == socket.AF_INET6 else (self.to, self.port)
            if self.family == socket.AF_INET6 and self.iface and self.to.lower().startswith("fe80"):
                dest = (self.to, self.port, 0, socket.if_nametoindex(self.iface))
            s.sendto(data, dest)
            replies = []
            deadline = time.monotonic() + wait
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                ready, _, _ = select.select([s], [], [], left)
                if not ready:
                    break
                d, sender = s.recvfrom(65536)
                replies.append(SlpReply(sender[:2], d))
            return replies
        finally:
            s.close()

    def request(self, predicate, version=1, wait=None, **kwargs):
        if version == 2:
            data = v2_request(SERVICE_TYPE.rstrip("/"), predicate, **kwargs)
        else:
            data = v1_request(predicate, **kwargs)
        return self.raw(data, wait)

    def find(self, name=None, **kwargs):
        return self.request(attribute_predicate(name=name), **kwargs)

    def set_address(self, name, ip, mask=None, gate=None, **kwargs):
        return self.request(attribute_predicate(name=name, ip=ip, mask=mask, gate=gate), **kwargs)

    def set_ipv6(self, name, ipv6, gate6=None, **kwargs):
        return self.request(attribute_predicate(name=name, ipv6=ipv6, gate6=gate6), **kwargs)
