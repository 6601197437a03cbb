#!/usr/bin/env python3
"""Captures the DHCP traffic on one interface (run inside its namespace).

    bootp_capture.py IFNAME [PORTS]

Prints one JSON object per IPv4/UDP frame to or from port 67 or 68 (or one
of PORTS, a comma-separated list), as it
passes: "out" (sent by this side), the IPv4 fields (total length, TTL,
addresses, whether the header checksum is right), the UDP ports and whether
its checksum is right (None: none sent), and the BOOTP fields with the
options in their order as [code, hex value]. Runs until killed.
"""
import json
import socket
import struct
import sys

ETH_P_ALL = 3
PACKET_OUTGOING = 4


def fold(total):
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total


def words(data):
    if len(data) % 2:
        data += b"\0"
    return sum(struct.unpack(f"!{len(data) // 2}H", data))


def options(bootp):
    out = []
    at = 240
    while at < len(bootp):
        code = bootp[at]
        if code == 255:
            out.append([255, ""])
            break
        if code == 0:
            at += 1
            continue
        if at + 1 >= len(bootp):
            break
        size = bootp[at + 1]
        out.append([code, bootp[at + 2:at + 2 + size].hex()])
        at += 2 + size
    return out


PORTS = {67, 68}


def decode(frame, out):
    if len(frame) < 14 + 28 or frame[12:14] != b"\x08\x00":
        return None
    ip = frame[14:]
    ihl = (ip[0] & 15) * 4
    if ip[9] != 17 or len(ip) < ihl + 8:
        return None
    total = struct.unpack("!H", ip[2:4])[0]
    ip = ip[:total]
    udp = ip[ihl:]
    sport, dport, ulen, usum = struct.unpack("!HHHH", udp[:8])
    if not ({sport, dport} & PORTS):
        return None
    pseudo = ip[12:20] + struct.pack("!BBH", 0, 17, ulen)
    bootp = udp[8:ulen]
    record = {
        "out": out,
        "eth_dst": frame[0:6].hex(":"),
        "total_length": total,
        "ttl": ip[8],
        "src": socket.inet_ntoa(ip[12:16]),
        "dst": socket.inet_ntoa(ip[16:20]),
        "ip_checksum_ok": fold(words(ip[:ihl])) == 0xFFFF,
        "udp_checksum_ok": None if usum == 0 else fold(words(pseudo + udp[:ulen])) == 0xFFFF,
        "sport": sport,
        "dport": dport,
        "udp_length": ulen,
    }
    if len(bootp) >= 240 and {sport, dport} & {67, 68}:
        record.update({
            "op": bootp[0],
            "xid": bootp[4:8].hex(),
            "secs": struct.unpack("!H", bootp[8:10])[0],
            "flags": struct.unpack("!H", bootp[10:12])[0],
            "ciaddr": socket.inet_ntoa(bootp[12:16]),
            "yiaddr": socket.inet_ntoa(bootp[16:20]),
            "chaddr": bootp[28:34].hex(":"),
            "bootp_length": len(bootp),
            "options": options(bootp),
        })
    return record


def main():
    global PORTS
    if len(sys.argv) > 2:
        PORTS = {int(p) for p in sys.argv[2].split(",")}
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.bind((sys.argv[1], 0))
    print(json.dumps({"ready": True}), flush=True)
    while True:
        frame, address = s.recvfrom(65535)
        record = decode(frame, address[2] == PACKET_OUTGOING)
        if record is not None:
            print(json.dumps(record), flush=True)


if __name__ == "__main__":
    main()
