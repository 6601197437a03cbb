"""Throws malformed SNMP messages at UDP 161 of |host|: random bytes,
truncated and mutated BER of a valid request, length fields of 2^31, deep
nesting, an OID of 128 sub-identifiers and a set carrying a 60000-byte
OCTET STRING. Bounded in count and time; prints how many were sent.

    python3 snmp_fuzz.py HOST [COUNT] [SECONDS] [SEED]
"""

import random
import socket
import sys
import time


def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    else:
        size = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(size)]) + size
    return bytes([tag]) + head + body


def integer(v):
    return tlv(0x02, v.to_bytes(4, "big", signed=True))


def oid(subs):
    body = bytes([40 * subs[0] + subs[1]])
    for s in subs[2:]:
        chunk = [s & 0x7f]
        s >>= 7
        while s:
            chunk.append(0x80 | (s & 0x7f))
            s >>= 7
        body += bytes(reversed(chunk))
    return tlv(0x06, body)


def message(pdu_tag, varbinds, community=b"quorva", version=1):
    vbs = b"".join(tlv(0x30, oid(o) + v) for o, v in varbinds)
    pdu = tlv(pdu_tag, integer(random.randrange(1 << 30)) + integer(0) + integer(0) + tlv(0x30, vbs))
    return tlv(0x30, integer(version) + tlv(0x04, community) + pdu)


SYS_DESCR = [1, 3, 6, 1, 2, 1, 1, 1, 0]
SYS_NAME_PRIVATE = [1, 3, 6, 1, 4, 1, 32473, 2, 5, 1, 0]


def cases(rng):
    valid = message(0xa0, [(SYS_DESCR, b"\x05\x00")])
    while True:
        kind = rng.randrange(8)
        if kind == 0:
            yield bytes(rng.randrange(256) for _ in range(rng.randrange(1, 200)))
        elif kind == 1:
            yield valid[:rng.randrange(1, len(valid))]
        elif kind == 2:
            data = bytearray(valid)
            for _ in range(rng.randrange(1, 6)):
                data[rng.randrange(len(data))] = rng.randrange(256)
            yield bytes(data)
        elif kind == 3:
            # a length field of 2^31 at the message, the PDU or a varbind
            at = rng.choice([1, 11, 14])
            data = bytearray(valid)
            yield bytes(data[:at]) + b"\x84\x80\x00\x00\x00" + bytes(data[at + 1:])
        elif kind == 4:
            body = b"\x05\x00"
            for _ in range(rng.randrange(50, 2000)):
                body = tlv(0x30, body)
            yield tlv(0x30, integer(1) + tlv(0x04, b"quorva") + tlv(0xa0, body))
        elif kind == 5:
            yield message(0xa1, [([1, 3] + [rng.randrange(1 << 28) for _ in range(126)], b"\x05\x00")])
        elif kind == 6:
            yield message(0xa3, [(SYS_NAME_PRIVATE, tlv(0x04, b"A" * 60000))])
        else:
            yield message(rng.choice([0xa0, 0xa1, 0xa3, 0xa5]),
                          [(SYS_DESCR, tlv(rng.choice([2, 4, 5, 6, 0x40, 0x41, 0x46]),
                                           bytes(rng.randrange(256) for _ in range(rng.randrange(0, 12)))))],
                          version=rng.choice([0, 1, 3, 7, -1]))


def main():
    host = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    random.seed(rng.random())
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.setblocking(False)
    deadline = time.monotonic() + seconds
    sent = 0
    for data in cases(rng):
        if sent >= count or time.monotonic() > deadline:
            break
        try:
            sock.sendto(data, (host, 161))
        except (BlockingIOError, OSError):
            time.sleep(0.001)
            continue
        sent += 1
        try:
            while True:
                sock.recv(70000)
        except (BlockingIOError, OSError):
            pass
        if sent % 50 == 0:
            time.sleep(0.005)
    print(sent)


if __name__ == "__main__":
    main()
