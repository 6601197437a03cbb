#!/usr/bin/python3
"""A stand-in for wpa_supplicant on a radio that does not exist here: the
control socket "<-C dir>/<-i ifname>" answers as the supplicant does ("OK",
"0" for ADD_NETWORK, canned "BSS" and "STATUS" replies), records every
command in <root>/var/fake_wpa.log, and on "SCAN" reports the stations of
its table as BSS-ADDED events followed by SCAN-RESULTS to attached clients.
"P2P_GROUP_ADD" reports the group it started. Lines written to the socket
<root>/var/fake_wpa.events are pushed to attached clients as events.
Started by the daemon in place of the program (a test puts it at the
root's /usr/sbin/wpa_supplicant); ends on SIGTERM or "TERMINATE"."""

import os
import select
import signal
import socket
import sys
import threading
import time

STATIONS = [
    {"bssid": "02:00:00:00:01:01", "id": 1, "freq": 2437, "level": -41, "noise": -95,
     "flags": "[WPA2-PSK-CCMP][ESS]", "ssid": "TestAP",
     # an SSID element "TestAP" and an RSN element
     "ie": "0006546573744150" "30140100000fac040100000fac040100000fac020100"},
    {"bssid": "02:00:00:00:01:02", "id": 2, "freq": 5180, "level": -70, "noise": -95,
     "flags": "[ESS]", "ssid": "<b>markup</b>", "ie": "000d3c623e6d61726b75703c2f623e"},
]

STATUS = ("bssid=02:00:00:00:01:01\nfreq=2437\nssid=TestAP\nid=0\nmode=station\n"
          "pairwise_cipher=CCMP\ngroup_cipher=CCMP\nkey_mgmt=WPA2-PSK\nwpa_state=COMPLETED\n"
          "address=02:00:00:00:00:08\n")


def main():
    args = sys.argv[1:]
    ifname = args[args.index("-i") + 1]
    ctrl_dir = args[args.index("-C") + 1]
    var = os.path.dirname(ctrl_dir)
    log_path = os.path.join(var, "fake_wpa.log")
    path = os.path.join(ctrl_dir, ifname)
    os.makedirs(ctrl_dir, exist_ok=True)
    for p in (path, os.path.join(var, "fake_wpa.events")):
        if os.path.exists(p):
            os.unlink(p)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    events = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    events.bind(os.path.join(var, "fake_wpa.events"))
    attached = set()
    lock = threading.Lock()
    running = [True]
    signal.signal(signal.SIGTERM, lambda *a: running.__setitem__(0, False))

    def push(text):
        with lock:
            for client in list(attached):
                try:
                    sock.sendto(text.encode(), client)
                except OSError:
                    attached.discard(client)

    def later(delay, texts):
        def run():
            time.sleep(delay)
            for t in texts:
                push(t)
        threading.Thread(target=run, daemon=True).start()

    with open(log_path, "a") as log:
        while running[0]:
            try:
                ready, _, _ = select.select([sock, events], [], [], 0.2)
            except InterruptedError:
                continue
            if events in ready:
                push(events.recv(4096).decode())
            if sock not in ready:
                continue
            data, client = sock.recvfrom(4096)
            command = data.decode(errors="replace")
            log.write(command + "\n")
            log.flush()
            reply = "OK\n"
            if command == "ATTACH":
                with lock:
                    attached.add(client)
            elif command == "ADD_NETWORK":
                reply = "0\n"
            elif command.startswith("BSS "):
                bssid = command[4:]
                found = [s for s in STATIONS if s["bssid"] == bssid]
                reply = "".join(f"{k}={v}\n" for k, v in found[0].items()) if found else "FAIL\n"
            elif command in ("STATUS", "STATUS-VERBOSE"):
                reply = STATUS
            elif command == "SCAN":
                later(0.3, [f"<3>CTRL-EVENT-BSS-ADDED {s['id']} {s['bssid']}" for s in STATIONS]
                      + ["<3>CTRL-EVENT-SCAN-RESULTS "])
            elif command == "P2P_GROUP_ADD":
                later(0.3, [f'<3>P2P-GROUP-STARTED {ifname} GO ssid="DIRECT-xy-zeq" freq=2437 '
                            'passphrase="Kq3vPz8a" go_dev_addr=02:00:00:00:00:08'])
            elif command == "TERMINATE":
                running[0] = False
            sock.sendto(reply.encode(), client)
    for p in (path, os.path.join(var, "fake_wpa.events")):
        try:
            os.unlink(p)
        except FileNotFoundError:
            pass


if __name__ == "__main__":
    main()
