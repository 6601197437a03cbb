"""The soak run by `scripts/bench soak`: the daily mix of an appliance's
users at once, from the peer's namespace, bounded in time, while the
daemon's resident memory is sampled.

    soak.py BUILD_DIR [--minutes M] [--sample S] [--sim-log-lines N] [--fresh-names]
            [--heaptrack FILE]

The mix on product p295 (20 ports, SD card slot):
  - three USB clients, each the owner of an emulated loop device, moving
    random blocks out and back in and comparing them byte for byte;
  - hotplug churn: a device plugged and unplugged on ports 4-6 in turn;
  - four web clients going round the information pages and streams;
  - a settings save (the DNS domain, a web form) every 3 s;
  - SNMP walks of the private subtree and sets of the system name;
  - an SD card inserted and removed every 10 s.
Every S seconds (default 30) a line gives VmRSS, threads, descriptors and
the counts so far; at the end the figures: VmRSS after warm-up (the first
third) and its spread, and every fault (a transfer not byte-exact, an HTTP
status not 200, a failed connection, a save not read back).

The simulated usbfs lives in the daemon's process: it keeps a record per
device name with the newest lines of its operation log in memory. The soak
has it keep 64 lines (--sim-log-lines; the simulator's default is 8192, some
650 KiB a device once full) and plugs under a few names again and again, so
that the figures are the daemon's own; --fresh-names gives every plug a new
name. Every line gives the simulator's share (records, bytes of their logs).

--heaptrack FILE runs the daemon under heaptrack (its data to FILE.zst);
VmRSS is then the daemon's own beneath it.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import appliance as appliance_mod  # noqa: E402
from appliance import stored_params  # noqa: E402
from snmp import ENTERPRISE, snmp  # noqa: E402
from test_usb_server import ADDRESS, Peer, build_fixture, start_server, usbsim, wait_for_device  # noqa: E402
from bench import place  # noqa: E402
import zqclient  # noqa: E402
from zqclient import TIMEOUT  # noqa: E402

PRODUCT = "p295"
FINAL = zqclient.SUBMIT_URB + zqclient.REPLY
PARTIAL = zqclient.URB_PARTIAL
BULK = 3
ZQ_SDCARD = os.path.join(appliance_mod.SOURCE_DIR, "sim", "zq-sdcard")
SYS_NAME_OID = ENTERPRISE + ".2.5.1.0"

LOOPER = {
    "idVendor": "0x1234", "idProduct": "0x4c50", "bcdDevice": "0x0100", "bcdUSB": "0x0200",
    "manufacturer": "Acme", "product": "Looper", "serial": "LP0001", "speed": "480",
    "configs": [{"value": 1, "interfaces": [{"number": 0, "class": 255, "endpoints": [
        {"address": "0x02", "type": "bulk", "model": {"model": "loop", "to": "0x81"}},
        {"address": "0x81", "type": "bulk", "model": {"model": "loop"}}]}]}],
}
WIDGET = {
    "idVendor": "0x1234", "idProduct": "0x5678", "bcdDevice": "0x0105", "bcdUSB": "0x0200",
    "manufacturer": "Acme", "product": "Widget", "serial": "SN0001", "speed": "480",
    "configs": [{"value": 1, "interfaces": [{"number": 0, "class": 255, "endpoints": [
        {"address": "0x81", "type": "bulk", "model": {"model": "source", "bytes": 64}},
        {"address": "0x02", "type": "bulk", "model": {"model": "sink"}}]}]}],
}
INFO_PAGES = ["/info/index.html", "/info/workload.html", "/info/wloadstate.html", "/info/usb",
              "/info/filter", "/info/dev", "/info/wload", "/info/net", "/info/threads",
              "/device/description.html", "/network/dns.html"]


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.n = {}
        self.faults = []

    def add(self, key, k=1):
        with self.lock:
            self.n[key] = self.n.get(key, 0) + k

    def fault(self, text):
        with self.lock:
            if len(self.faults) < 200:
                self.faults.append(f"{time.strftime('%H:%M:%S')} {text}")
            self.n["faults"] = self.n.get("faults", 0) + 1

    def snapshot(self):
        with self.lock:
            return dict(self.n)


class Soak:
    def __init__(self, app, args):
        self.app, self.args = app, args
        self.counts = Counts()
        self.stop = threading.Event()
        self.last_domain = None

    # ---- the workers ---------------------------------------------------------

    def usb_client(self, port, seed):
        rng = random.Random(seed)
        name = f"loop{port}"
        try:
            entry = self.plug(name, self.looper, port)
        except (AssertionError, OSError, subprocess.TimeoutExpired) as e:
            self.counts.fault(f"USB client {port}: {e}")
            return
        with self.app.peer.client(timeout=30.0) as c:
            if c.open(entry.index, port, f"soak{port}").status != 0 or \
                    c.set_config(entry.index, port, 1, [(0, 0)]).status != 0:
                self.counts.fault(f"USB client {port}: open or configure refused")
                return
            while not self.stop.is_set():
                size = rng.choice([1, 512, 4096, 65536, 65537, 262144])
                data = rng.randbytes(size)
                rid = c.submit(entry.index, port, 0x02, BULK, 0, out=data)
                r = c.reply(rid, FINAL)
                if r is TIMEOUT or r is zqclient.CLOSED or r.status != 0:
                    self.counts.fault(f"USB client {port}: bulk OUT of {size}: {r}")
                    return
                got = self.bulk_in(c, entry.index, port, size)
                if got != data:
                    self.counts.fault(f"USB client {port}: {size} bytes came back "
                                      f"{'short' if got is None else 'different'}")
                    return
                self.counts.add("usb_bytes", 2 * size)
                self.counts.add("usb_transfers", 2)

    def bulk_in(self, c, dev, port, length):
        rid = c.submit(dev, port, 0x81, BULK, length)
        pieces = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            r = c.reply(rid, FINAL, timeout=0.01)
            if r is zqclient.CLOSED:
                return None
            if r is not TIMEOUT:
                while (p := c.reply(rid, PARTIAL, timeout=0)) is not TIMEOUT:
                    pieces.append(p.payload)
                return b"".join(pieces) + r.payload if r.status == 0 else None
            p = c.reply(rid, PARTIAL, timeout=0.01)
            if p is not TIMEOUT and p is not zqclient.CLOSED:
                pieces.append(p.payload)
        return None

    def plug(self, name, fixture, port):
        bus, devpath = place(port)
        usbsim(self.app, "plug", name, fixture, f"bus={bus}", f"devpath={devpath}", f"port={port}")
        return wait_for_device(self.app, port)

    def hotplug(self):
        k = 0
        while not self.stop.is_set():
            port = 4 + k % 3
            name = f"w{k}" if self.args.fresh_names else f"churn{port}"
            try:
                self.plug(name, self.widget, port)
                self.stop.wait(0.5)
                self.counts.add("plugs")
            except (AssertionError, OSError, subprocess.TimeoutExpired) as e:
                self.counts.fault(f"hotplug on port {port}: {e}")
            try:
                usbsim(self.app, "unplug", name)
                wait_for_device(self.app, port, present=False)
            except (AssertionError, OSError, subprocess.TimeoutExpired) as e:
                self.counts.fault(f"unplug on port {port}: {e}")
            k += 1

    def web_client(self, seed):
        rng = random.Random(seed)
        while not self.stop.is_set():
            path = rng.choice(INFO_PAGES)
            status = self.curl_status(["--max-time", "30", f"http://{ADDRESS}{path}"])
            self.counts.add("web_requests")
            if status != "200":
                self.counts.fault(f"GET {path}: {status}")

    def curl_status(self, args):
        out = self.app.run_in_peer(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"] + args,
                                   timeout=60)
        code = out.stdout.strip()
        return code if code not in ("", "000") else f"no answer (curl exit {out.returncode})"

    def saves(self):
        k = 0
        while not self.stop.wait(3):
            domain = f"soak{k}.test"
            status = self.curl_status(["--max-time", "30", "--data-urlencode", "action=set",
                                       "--data-urlencode", f"dns_domain={domain}",
                                       f"http://{ADDRESS}/network/dns.html"])
            self.counts.add("saves")
            if status != "200":
                self.counts.fault(f"save of dns_domain: {status}")
            elif stored_params(self.app).get("dns_domain") != domain:
                self.counts.fault(f"dns_domain {domain} not read back")
            k += 1

    def snmp_load(self):
        k = 0
        while not self.stop.wait(1):
            r = snmp(self.app, "walk", [ENTERPRISE], ADDRESS, timeout=5, retries=1)
            self.counts.add("snmp_walks")
            if r.returncode != 0:
                self.counts.fault(f"SNMP walk: {r.stderr.strip()[:200]}")
            r = snmp(self.app, "set", [SYS_NAME_OID, "s", f"soak-{k % 10}"], ADDRESS,
                     timeout=5, retries=1)
            self.counts.add("snmp_sets")
            if r.returncode != 0:
                self.counts.fault(f"SNMP set: {r.stderr.strip()[:200]}")
            k += 1

    def sd_card(self):
        image = os.path.join(self.app.root, "soak-card.img")
        subprocess.run(["mkfs.fat", "-C", image, "4096"], check=True, stdout=subprocess.DEVNULL)
        inserted = False
        while not self.stop.wait(5):
            verb = "remove" if inserted else "insert"
            args = [ZQ_SDCARD, "--root", self.app.root, verb] + ([] if inserted else [image])
            if subprocess.run(args, capture_output=True, timeout=60).returncode != 0:
                self.counts.fault(f"SD card {verb} failed")
            inserted = not inserted
            self.counts.add("card_changes")
        if inserted:
            subprocess.run([ZQ_SDCARD, "--root", self.app.root, "remove"], capture_output=True,
                           timeout=60)

    # ---- the run -------------------------------------------------------------

    def daemon_pid(self):
        """The daemon's pid (under heaptrack, the child that runs it)."""
        pid = self.app.pid
        if not self.args.heaptrack:
            return pid
        for _ in range(200):
            for p in os.listdir("/proc"):
                if p.isdigit():
                    try:
                        with open(f"/proc/{p}/comm") as f:
                            comm = f.read().strip()
                        with open(f"/proc/{p}/environ", "rb") as f:
                            env = f.read()
                    except OSError:
                        continue
                    if comm == "zeqd" and f"ZEQ_ROOT={self.app.root}\0".encode() in env:
                        return int(p)
            time.sleep(0.1)
        raise SystemExit("soak: the daemon under heaptrack was not found")

    def sample(self, pid):
        status = {}
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                status[key] = value.strip()
        return {"rss_kib": int(status["VmRSS"].split()[0]), "threads": int(status["Threads"]),
                "fds": len(os.listdir(f"/proc/{pid}/fd")),
                "anon_kib": int(status["RssAnon"].split()[0]),
                "file_kib": int(status["RssFile"].split()[0])}

    def fd_targets(self, pid):
        """What the daemon's descriptors lead to, with their counts."""
        targets = {}
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            target = target.split(":[")[0] if ":[" in target else target
            targets[target] = targets.get(target, 0) + 1
        return targets

    def sim_share(self):
        """(device records, bytes their in-memory logs hold) of the
        simulated usbfs."""
        state = json.loads(usbsim(self.app, "state").partition(" ")[2])
        return state["records"], state["log_bytes"]

    def run(self):
        fixtures = os.path.join(self.app.root, "soak-fixtures")
        os.makedirs(fixtures, exist_ok=True)
        self.looper = build_fixture(fixtures, "looper", LOOPER)
        self.widget = build_fixture(fixtures, "widget", WIDGET)
        workers = [threading.Thread(target=self.usb_client, args=(port, port), daemon=True)
                   for port in (1, 8, 11)]
        workers += [threading.Thread(target=self.hotplug, daemon=True),
                    threading.Thread(target=self.saves, daemon=True),
                    threading.Thread(target=self.snmp_load, daemon=True),
                    threading.Thread(target=self.sd_card, daemon=True)]
        workers += [threading.Thread(target=self.web_client, args=(k,), daemon=True) for k in range(4)]
        pid = self.daemon_pid()
        self.fds_at_start = self.fd_targets(pid)
        start = time.monotonic()
        end = start + self.args.minutes * 60
        samples = [(0.0, self.sample(pid))]
        print(f"soak: start rss={samples[0][1]['rss_kib']} KiB threads={samples[0][1]['threads']} "
              f"fds={samples[0][1]['fds']}", flush=True)
        for w in workers:
            w.start()
        while time.monotonic() < end and self.app.running():
            time.sleep(min(self.args.sample, max(0.0, end - time.monotonic())))
            if not self.app.running():
                break
            s = self.sample(pid)
            t = time.monotonic() - start
            samples.append((t, s))
            counts = self.counts.snapshot()
            records, log_bytes = self.sim_share()
            print(f"soak: t={t:6.0f}s rss={s['rss_kib']} KiB (anon {s['anon_kib']}, file {s['file_kib']}) "
                  f"sim={records} records {log_bytes >> 10} KiB "
                  f"threads={s['threads']} fds={s['fds']} "
                  + " ".join(f"{k}={v}" for k, v in sorted(counts.items())), flush=True)
        self.stop.set()
        # One bound for all of them (a worker's calls have bounds of their own).
        joined_by = time.monotonic() + 120
        for w in workers:
            w.join(max(0.0, joined_by - time.monotonic()))
        still = [w.name for w in workers if w.is_alive()]
        if still:
            self.counts.fault(f"workers still busy at the end: {still}")
        # Idle: what is given back once the load is gone.
        time.sleep(10)
        idle = self.sample(pid) if self.app.running() else None
        if idle:
            now = self.fd_targets(pid)
            self.fd_change = {t: now.get(t, 0) - self.fds_at_start.get(t, 0)
                              for t in set(now) | set(self.fds_at_start)
                              if now.get(t, 0) != self.fds_at_start.get(t, 0)}
        return samples, idle


def figures(samples, idle):
    """VmRSS after warm-up (the first third of the run): first, last, least,
    most, and the growth from the warm-up's end to the end."""
    t_end = samples[-1][0]
    after = [s["rss_kib"] for t, s in samples if t >= t_end / 3]
    return {"start_kib": samples[0][1]["rss_kib"], "after_warmup_first_kib": after[0],
            "after_warmup_last_kib": after[-1], "after_warmup_min_kib": min(after),
            "after_warmup_max_kib": max(after), "growth_after_warmup_kib": after[-1] - after[0],
            "spread_after_warmup_kib": max(after) - min(after),
            "idle_kib": idle["rss_kib"] if idle else None,
            "threads_start_end": (samples[0][1]["threads"], idle["threads"] if idle else None),
            "fds_start_end": (samples[0][1]["fds"], idle["fds"] if idle else None)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--minutes", type=float, default=15)
    parser.add_argument("--sample", type=float, default=30)
    parser.add_argument("--fresh-names", action="store_true")
    parser.add_argument("--sim-log-lines", type=int, default=64)
    parser.add_argument("--heaptrack", default=None)
    parser.add_argument("--env", action="append", default=[],
                        help="NAME=VALUE added to the daemon's environment")
    args = parser.parse_args()
    zeqd = os.path.join(os.path.abspath(args.build), "zeqd")
    appliance_mod.remove_stale_leftovers()
    with appliance_mod.Appliance(PRODUCT, zeqd=zeqd) as app:
        app.default_env = dict(e.split("=", 1) for e in args.env)
        if args.heaptrack:
            wrapper = os.path.join(app.root, "zeqd-heaptrack")
            with open(wrapper, "w") as f:
                f.write(f'#!/bin/sh\nexec heaptrack -o "{args.heaptrack}" "{zeqd}" "$@"\n')
            os.chmod(wrapper, 0o755)
            app.zeqd = wrapper
        with open(app.path("/sim/board.conf"), "a") as f:
            f.write(f"usbfs_log_lines={args.sim_log_lines}\n")
        # The bonded pair has its link: display products wait for it.
        app.write_file("/sys/devices/virtual/net/eth0/bonding/active_slave", "s_eth1\n")
        app.write_file("/sys/class/net/s_eth0/carrier", "1\n")
        start_server(app, monitoring="on", moniflags="31", snmpv1_ronly="off", http_allowed="on",
                     sessKeys="off")
        app.peer = Peer(app)
        soak = Soak(app, args)
        samples, idle = soak.run()
        counts = soak.counts.snapshot()
        result = figures(samples, idle)
        if app.running():
            result["sim_records"], result["sim_log_bytes"] = soak.sim_share()
        result["descriptors_changed"] = getattr(soak, "fd_change", None)
        running = app.running()
        status = app.stop(check_sanitizers=False) if running else app.proc.returncode
        print("soak: counts:", json.dumps(counts), flush=True)
        print("soak: memory:", json.dumps(result), flush=True)
        faults = list(soak.counts.faults)
        if status != 0:
            faults.append(f"zeqd ended with status {status}")
        if faults:
            print("soak: faults:\n  " + "\n  ".join(faults), flush=True)
            if status != 0:
                print(app.output()[-10000:])
            return 1
        print("soak: passed")
        return 0


if __name__ == "__main__":
    sys.exit(main())
