"""Command line: one canonical line per message received.

    python3 -m zqclient --host 192.168.77.2 [--port 9200] [--tls] hello --id 0x01020304
    python3 -m zqclient --host H list | info [--ex] | open DEV PORT [--user U]
        | close DEV PORT | status DEV PORT | inuse | name | tags | keepalive V
        | raw HEX [--wait S]

Exit status 0 when the expected message came, 2 when the server closed the
connection, 3 on time-out.
"""

import argparse
import sys

from .client import CLOSED, TIMEOUT, Reply, ZqClient, DEVICE_LIST


def main(argv=None):
    ap = argparse.ArgumentParser(prog="zqclient")
    ap.add_argument("--host", required=True)
    ap.add_argument("--port", type=int)
    ap.add_argument("--tls", action="store_true")
    ap.add_argument("--timeout", type=float, default=5.0)
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("hello")
    p.add_argument("--id", type=lambda v: int(v, 0))
    p = sub.add_parser("info")
    p.add_argument("--ex", action="store_true")
    sub.add_parser("list")
    for name in ("open", "close", "status"):
        p = sub.add_parser(name)
        p.add_argument("dev", type=int)
        # Not "port": that is the TCP port of --port.
        p.add_argument("usb_port", metavar="port", type=int)
        if name == "open":
            p.add_argument("--user", default="")
    sub.add_parser("inuse")
    sub.add_parser("name")
    sub.add_parser("tags")
    p = sub.add_parser("keepalive")
    p.add_argument("value", type=lambda v: int(v, 0))
    p = sub.add_parser("raw")
    p.add_argument("hex")
    p.add_argument("--wait", type=float, default=2.0)
    a = ap.parse_args(argv)

    with ZqClient(a.host, a.port, tls=a.tls, timeout=a.timeout) as c:
        if a.cmd == "raw":
            c.raw(bytes.fromhex(a.hex))
            result = TIMEOUT
            c.wait_closed(a.wait)
            with c._cond:
                replies = [m for ms in c._replies.values() for m in ms]
            for m in replies:
                print(m.line())
                result = m
            for n in c.notices():
                print(n if n is CLOSED else n.line())
                if n is CLOSED:
                    result = CLOSED if not replies else result
        else:
            result = {
                "hello": lambda: c.hello(a.id),
                "info": lambda: c.info(a.ex),
                "list": lambda: c.request(DEVICE_LIST),
                "open": lambda: c.open(a.dev, a.usb_port, a.user),
                "close": lambda: c.close(a.dev, a.usb_port),
                "status": lambda: c.device_status(a.dev, a.usb_port)[0],
                "inuse": lambda: c.devices_in_use()[0],
                "name": lambda: c.device_name(),
                "tags": lambda: c.port_tags()[0],
                "keepalive": lambda: c.keep_alive(a.value),
            }[a.cmd]()
            for n in c.notices():
                if n is not CLOSED:
                    print(n.line())
            print(result.line() if isinstance(result, Reply) else repr(result))
    if result is CLOSED:
        return 2
    if result is TIMEOUT:
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
