#!/usr/bin/env python3
"""A DHCP server that answers from a script (run inside the peer namespace).

    scripted_dhcp.py IFNAME SERVER_ADDRESS SCRIPT_JSON

SCRIPT_JSON maps a request's message type ("1" DISCOVER, "3" REQUEST) to a
list of answer lists: the n-th request of that type gets the n-th list (the
last one again once the list is used up). Each answer is an object:

    type     option 53 value, null for none (plain BOOTP)
    yiaddr   the offered address ("0.0.0.0" default)
    xid      "copy" (default) or "other"
    chaddr   "copy" (default) or "other"
    options  [[code, hex value], ...] after option 53, in this order
    length   cut the datagram to this many bytes
    mutate   flip this many random option bytes (seed from "seed")
    repeat   send this many copies (each mutated afresh)

Answers go to 255.255.255.255:68 from SERVER_ADDRESS:67. Every request is
printed as a JSON line (type, xid, ciaddr, flags, options) as it comes.
"""
import json
import random
import socket
import struct
import sys

SO_BINDTODEVICE = 25


def options_of(bootp):
    out = []
    at = 240
    while at + 1 < len(bootp) and bootp[at] != 255:
        if bootp[at] == 0:
            at += 1
            continue
        out.append([bootp[at], bootp[at + 2:at + 2 + bootp[at + 1]].hex()])
        at += 2 + bootp[at + 1]
    return out


def build(request, answer, server, rng):
    p = bytearray(240)
    p[0:4] = bytes([2, 1, 6, 0])
    xid = request[4:8]
    if answer.get("xid") == "other":
        xid = bytes(b ^ 0x5A for b in xid)
    p[4:8] = xid
    p[10:12] = request[10:12]
    p[16:20] = socket.inet_aton(answer.get("yiaddr", "0.0.0.0"))
    p[20:24] = socket.inet_aton(server)
    p[28:44] = request[28:44]
    if answer.get("chaddr") == "other":
        p[28:34] = bytes.fromhex("02aa55aa55aa")
    p[236:240] = bytes([99, 130, 83, 99])
    if answer.get("type") is not None:
        p += bytes([53, 1, answer["type"]])
    for code, value in answer.get("options", []):
        v = bytes.fromhex(value)
        p += bytes([code, len(v)]) + v
    p += b"\xff"
    if len(p) < 300:
        p += bytes(300 - len(p))
    for _ in range(answer.get("mutate", 0)):
        at = rng.randrange(240, len(p))
        p[at] ^= rng.randrange(1, 256)
    if "length" in answer:
        p = p[:answer["length"]]
    return bytes(p)


def main():
    ifname, server, script = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    rng = random.Random(script.get("seed", 1))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.SOL_SOCKET, SO_BINDTODEVICE, ifname.encode())
    s.bind(("0.0.0.0", 67))
    print(json.dumps({"ready": True}), flush=True)
    counts = {}
    while True:
        request, _ = s.recvfrom(4096)
        if len(request) < 240 or request[0] != 1:
            continue
        opts = options_of(request)
        mtype = next((int(v[:2], 16) for c, v in opts if c == 53), 0)
        print(json.dumps({"type": mtype, "xid": request[4:8].hex(),
                          "ciaddr": socket.inet_ntoa(request[12:16]),
                          "flags": struct.unpack("!H", request[10:12])[0], "options": opts}),
              flush=True)
        lists = script.get(str(mtype), [])
        if not lists:
            continue
        n = counts.get(mtype, 0)
        counts[mtype] = n + 1
        for answer in lists[min(n, len(lists) - 1)]:
            for _ in range(answer.get("repeat", 1)):
                s.sendto(build(request, answer, server, rng), ("255.255.255.255", 68))


if __name__ == "__main__":
    main()
