"""The device list under churn: devices that stay plugged must be in every
DEVICE_LIST reply while other devices come and go on the other ports (as
many times as it takes the bus's device numbers to come round again), SD
cards are inserted and removed, and clients list without pause."""

import os
import random
import socket
import subprocess
import sys
import threading
import time

import pytest

import appliance as appliance_mod
from test_usb_server import WIDGET, Peer, build_fixture, start_server, usbsim, wait_for_device

sys.path.insert(0, os.path.join(appliance_mod.SOURCE_DIR, "tests"))
import zqclient  # noqa: E402
from zqclient import CLOSED, TIMEOUT  # noqa: E402

PRODUCT = "p287"  # 8 ports, 10 device records, an SD card slot
ZQ_SDCARD = os.path.join(appliance_mod.SOURCE_DIR, "sim", "zq-sdcard")
# Where devices are plugged: (bus, devpath); the product numbers buses 1 and
# 2 as port 1 and buses 3 and 4 as port 2 (sim/products/p287/usb_ports).
STABLE = {1: (1, "1.1"), 2: (3, "1.1")}
CHURN = [(1, "1.2"), (1, "1.3"), (1, "1.4"), (1, "1.5"), (3, "1.2")]
# Plugs of the churning devices: beyond the 126 device numbers of bus 1, so
# that the number the stable device there holds comes round again.
CHURN_PLUGS = 220
# Problems noted at most (a device missing for good is seen by every list).
MOST_PROBLEMS = 50


@pytest.fixture(scope="module")
def server(appliance_env, tmp_path_factory):
    app = appliance_env
    start_server(app)
    app.fixture_dir = build_fixture(tmp_path_factory.mktemp("fixtures"), "widget", WIDGET)
    app.peer = Peer(app)
    yield app


def sim_command(app, line):
    """One control command to the simulated usbfs, straight over its socket
    (as zq-usbsim sends it, without a process per command): its reply."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(30)
        s.connect(os.path.join(app.root, "usbsim", "ctl"))
        s.sendall(line.encode() + b"\n")
        s.shutdown(socket.SHUT_WR)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    reply = reply.decode(errors="replace").rstrip("\n")
    assert not reply.startswith("err"), f"{line}: {reply}"
    return reply


def make_card(path):
    subprocess.run(["mkfs.fat", "-C", "-F", "16", str(path), "65536"], check=True,
                   capture_output=True)
    return str(path)


@pytest.mark.timeout(480)
def test_plugged_devices_are_in_every_device_list_reply(server, tmp_path):
    app = server
    stable = {}
    for port, (bus, devpath) in STABLE.items():
        name = f"s{port}-{random.getrandbits(16):04x}"
        usbsim(app, "plug", name, app.fixture_dir, f"bus={bus}", f"devpath={devpath}")
        stable[port] = (name, wait_for_device(app, port).index)
    image = make_card(tmp_path / "card.img")
    stop = threading.Event()
    problems = []
    lists = [0]
    plugs = [0]
    lock = threading.Lock()

    def note(problem):
        with lock:
            if len(problems) < MOST_PROBLEMS:
                problems.append(problem)

    def churn():
        # Devices of the same kind as the stable ones come and go beside
        # them on their buses, several at once.
        names = {place: None for place in CHURN}
        try:
            while plugs[0] < CHURN_PLUGS and not stop.is_set():
                place = random.choice(CHURN)
                if names[place] is None:
                    names[place] = f"c{random.getrandbits(24):06x}"
                    sim_command(app, f"plug {names[place]} {app.fixture_dir} bus={place[0]} "
                                     f"devpath={place[1]}")
                    plugs[0] += 1
                else:
                    sim_command(app, f"unplug {names[place]}")
                    names[place] = None
        except (AssertionError, OSError) as e:
            note(f"churn: {e!r}")
        finally:
            for name in names.values():
                if name is not None:
                    sim_command(app, f"unplug {name}")

    def cards():
        inserted = False
        while not stop.is_set():
            args = ["insert", image] if not inserted else ["remove"]
            out = subprocess.run([ZQ_SDCARD, "--root", app.root] + args, capture_output=True,
                                 text=True, timeout=60)
            if out.returncode != 0:
                note(f"zq-sdcard {args[0]}: {out.stdout}{out.stderr}")
                return
            inserted = not inserted
            time.sleep(0.05)
        if inserted:
            subprocess.run([ZQ_SDCARD, "--root", app.root, "remove"], capture_output=True, timeout=60)

    def lister():
        with app.peer.client(timeout=20.0) as c:
            while not stop.is_set():
                reply = c.device_list()
                if reply.reply is CLOSED or reply.reply is TIMEOUT:
                    note(f"device list answered {reply.reply!r}")
                    return
                seen = {(e.index, e.port) for e in reply.entries}
                for port, (name, index) in stable.items():
                    if (index, port) not in seen:
                        note(f"{name} (index {index}, port {port}) missing from a list of "
                             f"{sorted(seen)} after {plugs[0]} plugs")
                with lock:
                    lists[0] += 1

    workers = [threading.Thread(target=churn, daemon=True), threading.Thread(target=cards, daemon=True)]
    workers += [threading.Thread(target=lister, daemon=True) for _ in range(3)]
    for w in workers:
        w.start()
    deadline = time.monotonic() + 300
    while workers[0].is_alive() and time.monotonic() < deadline:
        workers[0].join(timeout=1)
    stop.set()
    assert not workers[0].is_alive(), f"the churn did {plugs[0]} of {CHURN_PLUGS} plugs in 300 s"
    for w in workers:
        w.join(timeout=60)
    assert not any(w.is_alive() for w in workers), "a worker hung"
    assert problems == [], problems[:10]
    assert plugs[0] == CHURN_PLUGS and lists[0] > 100, (plugs[0], lists[0])
    # And once all is quiet, the stable devices are the list.
    with app.peer.client(timeout=20.0) as c:
        def settled():
            entries = c.device_list().entries
            return {(e.index, e.port) for e in entries} == {(i, p) for p, (_, i) in stable.items()}
        deadline = time.monotonic() + 30
        while not settled():
            assert time.monotonic() < deadline, "the churned devices did not all leave the list"
            time.sleep(0.2)
    for name, _ in stable.values():
        usbsim(app, "unplug", name)

