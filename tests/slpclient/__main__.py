"""Command line: one line per reply.

    python3 -m slpclient --to ADDR [--iface IF] [--v2] [--wait S] find [--name N]
    python3 -m slpclient --to ADDR set NAME IP [--mask M] [--gate G]
    python3 -m slpclient --to ADDR query PREDICATE
    python3 -m slpclient --to ADDR raw HEX

Exit status 0 when a reply came, 3 on time-out.
"""

import argparse
import sys

from .client import SlpClient, attribute_predicate


def main(argv=None):
    ap = argparse.ArgumentParser(prog="slpclient")
    ap.add_argument("--to", required=True)
    ap.add_argument("--port", type=int, default=427)
    ap.add_argument("--iface")
    ap.add_argument("--v2", action="store_true")
    ap.add_argument("--wait", type=float, default=2.0)
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("find")
    p.add_argument("--name")
    p = sub.add_parser("set")
    p.add_argument("name")
    p.add_argument("ip")
    p.add_argument("--mask")
    p.add_argument("--gate")
    p = sub.add_parser("query")
    p.add_argument("predicate")
    p = sub.add_parser("raw")
    p.add_argument("hex")
    a = ap.parse_args(argv)
    c = SlpClient(a.to, a.port, a.iface, a.wait)
    version = 2 if a.v2 else 1
    if a.cmd == "find":
        replies = c.request(attribute_predicate(name=a.name), version=version)
    elif a.cmd == "set":
        replies = c.request(attribute_predicate(a.name, a.ip, a.mask, a.gate), version=version)
    elif a.cmd == "query":
        replies = c.request(a.predicate, version=version)
    else:
        replies = c.raw(bytes.fromhex(a.hex))
    for r in replies:
        print(r.line())
    return 0 if replies else 3


if __name__ == "__main__":
    sys.exit(main())
