"""Peers of the DHCP client's end-to-end tests, all in the peer namespace of
an Appliance and ended by their process id:

  Dnsmasq          dnsmasq (dnsmasq-base, never its service) on peer0 with a
                   one-address range, its lease and pid files in a directory
                   of the test; DNS only when a test gives host records
  JsonLinesPeer    a helper script (bootp_capture.py, scripted_dhcp.py)
                   whose JSON lines are collected as they come
"""

import json
import os
import signal
import subprocess
import sys
import threading
import time

from netconf import eth0_mac

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = "192.168.77.1"
LEASED = "192.168.77.50"


def stop_process(proc, grace=10):
    """Ends |proc| (None or already ended: nothing): SIGTERM, then SIGKILL
    after |grace| seconds."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Dnsmasq:
    def __init__(self, app, directory, address=LEASED, lease="2m", host_name="lab-name",
                 host_records=(), ntp_option=True):
        self.app = app
        self.directory = directory
        self.address = address
        self.lease = lease
        self.host_name = host_name
        self.host_records = list(host_records)
        self.ntp_option = ntp_option
        self.proc = None

    def args(self):
        mac = eth0_mac(self.app)
        args = ["dnsmasq", "-d", "-C", "/dev/null", "-i", self.app.peer_ifname, "--bind-interfaces",
                "--no-ping", "--dhcp-authoritative", "--no-resolv", "--no-hosts",
                f"--dhcp-range={self.address},{self.address},255.255.255.0,{self.lease}",
                f"--dhcp-option=3,{SERVER}", f"--dhcp-option=6,{SERVER},192.168.77.2",
                "--dhcp-option=15,test.lan",
                "--dhcp-option=69,192.168.77.4", "--dhcp-option=70,192.168.77.5",
                f"--dhcp-host={mac},{self.host_name}",
                f"--dhcp-leasefile={self.directory}/dnsmasq.leases",
                f"--pid-file={self.directory}/dnsmasq.pid"]
        if self.ntp_option:
            args.append(f"--dhcp-option=42,{SERVER}")
        if self.host_records:
            args += [f"--host-record={r}" for r in self.host_records]
        else:
            args.append("--port=0")
        return args

    def start(self):
        log = open(os.path.join(self.directory, "dnsmasq.log"), "ab")
        self.proc = self.app.popen_in_peer(self.args(), stdout=log, stderr=subprocess.STDOUT)
        log.close()
        deadline = time.monotonic() + 10
        while "started" not in self.log() and time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"dnsmasq ended: {self.log()}")
            time.sleep(0.05)
        return self

    def log(self):
        try:
            with open(os.path.join(self.directory, "dnsmasq.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        stop_process(self.proc)
        self.proc = None


class JsonLinesPeer:
    """A helper script of this folder run in the peer namespace; its JSON
    lines are collected in |records| by a reader thread."""

    def __init__(self, app, script, *args):
        self.records = []
        self._lock = threading.Lock()
        self.proc = app.popen_in_peer([sys.executable, os.path.join(HERE, script)] + list(args),
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        if not self._ready.wait(10):
            self.stop()
            raise RuntimeError(f"{script} did not start")

    def _read(self):
        for line in self.proc.stdout:
            record = json.loads(line)
            if record.get("ready"):
                self._ready.set()
                continue
            with self._lock:
                self.records.append(record)

    def snapshot(self):
        with self._lock:
            return list(self.records)

    def wait_for(self, condition, timeout=20.0):
        """Waits until condition(records) is true; returns the records."""
        deadline = time.monotonic() + timeout
        while True:
            records = self.snapshot()
            if condition(records):
                return records
            if time.monotonic() > deadline:
                raise AssertionError(f"condition not met within {timeout} s; records: "
                                     f"{json.dumps(records)[-3000:]}")
            time.sleep(0.05)

    def stop(self):
        stop_process(self.proc, grace=5)


def option(record, code):
    """The hex value of option |code| of a captured or logged message, or None."""
    for c, value in record.get("options", []):
        if c == code:
            return value
    return None


def message_type(record):
    value = option(record, 53)
    return int(value, 16) if value else 0


def client_messages(records):
    """The messages the appliance sent (DISCOVER 1, REQUEST 3)."""
    return [r for r in records if not r["out"] and r.get("op") == 1]


class Chronyd:
    """chronyd -d -x (never touching the clock) on the peer's address, with
    its configuration, pid and drift files in |directory|; |stratum| None
    gives it no reference, so it answers unsynchronised."""

    def __init__(self, app, directory, stratum=8):
        self.app = app
        self.directory = directory
        self.stratum = stratum
        self.proc = None

    def start(self):
        conf = os.path.join(self.directory, "chrony.conf")
        with open(conf, "w") as f:
            if self.stratum is not None:
                f.write(f"local stratum {self.stratum}\n")
            f.write(f"allow 192.168.77.0/24\nbindaddress {SERVER}\n"
                    f"pidfile {self.directory}/chronyd.pid\n"
                    f"driftfile {self.directory}/chronyd.drift\n")
        log = open(os.path.join(self.directory, "chronyd.log"), "ab")
        self.proc = self.app.popen_in_peer(["chronyd", "-d", "-x", "-f", conf], stdout=log,
                                           stderr=subprocess.STDOUT)
        log.close()
        time.sleep(0.5)
        if self.proc.poll() is not None:
            raise RuntimeError("chronyd ended at once")
        return self

    def stop(self):
        stop_process(self.proc)
        self.proc = None
