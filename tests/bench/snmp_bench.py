"""The SNMP part of scripts/bench: zeqd's agent and Debian's snmpd side by
side in the appliance's namespace, both held to the same two CPUs. zeqd runs
product p295 with 40 emulated devices (two on each of its 20 ports), so every
table has its full rows; snmpd listens on UDP 1161 of eth0's address with
its own configuration and persistent directory, the repository's MIB file
loaded, and serves the same six tables through its `table`/`add_row`
directives filled with the values zeqd returned: both answer the same OIDs
with the same values, which is checked before anything is measured.

snmpbulkwalk in the peer's namespace walks each table a fixed number of
times per round (v2c with -Cr25, and v3 authPriv with SHA and AES), zeqd and
snmpd alternating for three rounds; the medians are printed per table and
version: the time of one walk, varbinds per second, the agent's CPU time
per varbind (zeqd's "NET-SNMPD" thread, snmpd's process, from /proc) and
the ratio of zeqd's walk time to snmpd's (target: at most 1.2).

Those walks time whole tool processes, mostly the tool's start. The agent
itself is measured by snmp_bench_client (built beside zeqd): one process in
the peer's namespace that keeps 16 requests in flight at one agent for a
few seconds and counts the answered GET (10 cells), GETNEXT (1) and GETBULK
(25 repetitions) requests of the same table cells, checking each answer's
OIDs, v2c and v3 authPriv, zeqd and snmpd alternating for three rounds. It
prints the medians of requests and varbinds per second, the agent's CPU
time per request and share of one CPU (zeqd's "NET-SNMPD" thread, snmpd's
process, from /proc schedstat), and the ratio of zeqd's request rate to
snmpd's (target: at least 1.0).

    snmp_bench.py BUILD_DIR [--quick]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import appliance as appliance_mod  # noqa: E402
from snmp import MIB_DIR, MIB_MODULE, MIB_STAND_INS, parse_values  # noqa: E402
from test_usb_server import ADDRESS, build_fixture, start_server, usbsim  # noqa: E402

from bench import BENCH_DEVICE, PORTS, place, stat_ticks  # noqa: E402

PRODUCT = "p295"
SNMPD_PORT = 1161
CPUS = "0,1"
CLIENT_CPUS = "2,3"
ROUNDS = 3
TARGET = 1.2
RATE_TARGET = 1.0
WINDOW = 16
KINDS = [("get", 10), ("getnext", 1), ("getbulk", 25)]  # request, varbinds answered
COMMUNITY = "quorva"
PASSWORD, PHRASE = "adminpass1", "privpass12"
ENTERPRISE = ".1.3.6.1.4.1.32473"
# MIB name, zeqd's registration name, OID under the enterprise.
TABLES = [
    ("zeqIpFilterTable", "ipFilterTab", "2.44.2"),
    ("zeqMacFilterTable", "macFilterTab", "2.45.2"),
    ("zeqUsbPortTable", "usbPortTab", "5.10.2"),
    ("zeqUsbDevTable", "tqlDevTab", "5.20.2"),
    ("zeqTqlPortKeyTable", "tqlPortKeyTab", "5.11.2"),
    ("zeqIpvlanTable", "tqlVLanTab", "2.43.2"),
]
VERSIONS = {
    "v2c": ["-v2c", "-c", COMMUNITY],
    "v3": ["-v3", "-l", "authPriv", "-u", "Admin", "-a", "SHA", "-A", PASSWORD, "-x", "AES", "-X", PHRASE],
}

SNMPD_CONF = """agentaddress udp:{address}:{port}
rocommunity {community}
createUser Admin SHA "{password}" AES "{phrase}"
rouser Admin priv
dontLogTCPWrappersConnects yes
"""


class Tools:
    """net-snmp's tools in the peer's namespace: private state, no MIB."""

    def __init__(self, app, tmp):
        self.app = app
        self.env = dict(os.environ, SNMPCONFPATH=os.path.join(tmp, "tools"),
                        SNMP_PERSISTENT_DIR=os.path.join(tmp, "tools-state"), MIBS="", MIBDIRS=MIB_STAND_INS)
        os.makedirs(self.env["SNMPCONFPATH"], exist_ok=True)

    def walk_args(self, version, port, oid):
        return (["snmpbulkwalk", "-On", "-Ox", "-Cr25", "-t", "5", "-r", "1"] + VERSIONS[version]
                + [f"{ADDRESS}:{port}", ENTERPRISE + "." + oid])

    def walk(self, version, port, oid):
        out = self.app.run_in_peer(self.walk_args(version, port, oid), env=self.env, capture_output=True,
                                   text=True, timeout=120)
        if out.returncode != 0 or "Timeout" in out.stderr:
            raise SystemExit(f"bench snmp: walk of {oid} at port {port} ({version}) failed:\n{out.stderr}")
        return out.stdout

    def walks(self, version, port, oid, count):
        """Seconds for |count| walks in a row, run by one shell in the
        peer's namespace."""
        args = " ".join(f"'{a}'" for a in self.walk_args(version, port, oid))
        script = f"i=0; while [ $i -lt {count} ]; do {args} >/dev/null || exit 1; i=$((i+1)); done"
        start = time.monotonic()
        out = self.app.run_in_peer(["sh", "-c", script], env=self.env, capture_output=True, text=True,
                                   timeout=600)
        seconds = time.monotonic() - start
        if out.returncode != 0:
            raise SystemExit(f"bench snmp: walks of {oid} at port {port} ({version}) failed:\n{out.stderr}")
        return seconds


def row_lines(name, oid, text):
    """The add_row lines of table |name| from a walk of it (-On -Ox)."""
    cells = {}
    columns = []
    for vb in parse_values(text):
        column, row = vb.oid[len(ENTERPRISE + "." + oid + ".1."):].split(".")
        if column not in columns:
            columns.append(column)
        if vb.type in ("INTEGER",):
            value = vb.value
        elif vb.type == "Hex-STRING":
            value = "0x" + "".join(vb.value.split())  # long ones go on over lines
        elif vb.type == "" and vb.value == "":
            value = '""'
        else:
            raise SystemExit(f"bench snmp: unexpected value in {name}: {vb}")
        cells.setdefault(int(row), {})[column] = value
    lines = [f"table {name}"]
    for row in sorted(cells):
        if list(cells[row]) != columns:
            raise SystemExit(f"bench snmp: row {row} of {name} lacks cells: {cells[row]}")
        lines.append(f"add_row {name} {row} " + " ".join(cells[row][c] for c in columns))
    return lines


def agent_thread(pid):
    """The /proc directory of zeqd's agent thread."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            name, _ = stat_ticks(f"/proc/{pid}/task/{tid}/stat")
        except OSError:
            continue
        if name.endswith(":NET-SNMPD"):  # "<slot>:<task name>"
            return f"/proc/{pid}/task/{tid}"
    raise SystemExit("bench snmp: zeqd has no NET-SNMPD thread")


def agent_thread_ticks(pid):
    return stat_ticks(agent_thread(pid) + "/stat")[1]


def end_process(proc):
    """SIGTERM; SIGKILL when that has not ended it within 10 s."""
    proc.terminate()
    try:
        proc.wait(10)
        return
    except subprocess.TimeoutExpired:
        pass
    proc.kill()
    proc.wait()


def plug_devices(app):
    fixtures = tempfile.mkdtemp(prefix="zeq-bench-fixtures-")
    fixture = build_fixture(fixtures, "bench", BENCH_DEVICE)
    for port in range(1, PORTS + 1):
        bus, at = place(port)
        for sub in (1, 2):
            usbsim(app, "plug", f"s{port}d{sub}", fixture, f"bus={bus}", f"devpath={at}.{sub}")
    return fixtures


def main():
    build = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv[2:]
    count = 5 if quick else 20
    for tool in ("snmpd", "snmpbulkwalk", "taskset"):
        if shutil.which(tool) is None and not os.path.exists(f"/usr/sbin/{tool}"):
            raise SystemExit(f"bench snmp: {tool} is missing (scripts/deps installs it)")
    appliance_mod.remove_stale_leftovers()
    tmp = tempfile.mkdtemp(prefix="zeq-bench-snmp-")
    load_before = os.getloadavg()
    with appliance_mod.Appliance(PRODUCT, zeqd=os.path.join(build, "zeqd")) as app:
        app.default_env = {}
        start_server(app, admin_pwd=PASSWORD, admin_hash="sha", admin_cipher="aes", admin_passphrase=PHRASE)
        fixtures = plug_devices(app)
        tools = Tools(app, tmp)
        deadline = time.monotonic() + 60
        while len(parse_values(tools.walk("v2c", 161, "5.20.2.1.2"))) < 2 * PORTS:
            if time.monotonic() > deadline:
                raise SystemExit("bench snmp: the 40 devices did not reach the device table")
            time.sleep(0.5)
        subprocess.run(["taskset", "-a", "-p", "-c", CPUS, str(app.pid)], check=True, capture_output=True)

        zeqd_walks = {name: tools.walk("v2c", 161, oid) for name, _, oid in TABLES}
        conf = os.path.join(tmp, "snmpd.conf")
        with open(conf, "w") as f:
            f.write(SNMPD_CONF.format(address=ADDRESS, port=SNMPD_PORT, community=COMMUNITY,
                                      password=PASSWORD, phrase=PHRASE))
            for name, _, oid in TABLES:
                f.write("\n".join(row_lines(name, oid, zeqd_walks[name])) + "\n")
        env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(tmp, "snmpd-state"), MIBS=MIB_MODULE,
                   MIBDIRS=f"{MIB_STAND_INS}:{MIB_DIR}")
        log = open(os.path.join(tmp, "snmpd.log"), "w")
        snmpd = subprocess.Popen(["ip", "netns", "exec", app.ns, "taskset", "-c", CPUS, "/usr/sbin/snmpd",
                                  "-f", "-Lo", "-C", "-c", conf, "-p", os.path.join(tmp, "snmpd.pid")],
                                 env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 20
            while not os.path.exists(os.path.join(tmp, "snmpd.pid")):
                if snmpd.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit(f"bench snmp: snmpd did not start:\n{open(log.name).read()}")
                time.sleep(0.1)
            snmpd_pid = int(open(os.path.join(tmp, "snmpd.pid")).read())
            for name, _, oid in TABLES:
                for version in VERSIONS:
                    theirs, ours = tools.walk(version, SNMPD_PORT, oid), tools.walk(version, 161, oid)
                    if theirs != zeqd_walks[name] or ours != zeqd_walks[name]:
                        diff = [(a, b) for a, b in zip(ours.splitlines(), theirs.splitlines()) if a != b][:5]
                        raise SystemExit(f"bench snmp: zeqd and snmpd do not serve the same {name} ({version}): "
                                         f"{len(parse_values(ours))} and {len(parse_values(theirs))} varbinds; "
                                         f"{diff}")
            report(app, snmpd_pid, tools, zeqd_walks, count, load_before)
            agent_report(app, snmpd_pid, tools, zeqd_walks, build, tmp, quick)
        finally:
            end_process(snmpd)
            log.close()
            shutil.rmtree(fixtures, ignore_errors=True)
        if app.stop(check_sanitizers=False) != 0:
            raise SystemExit(f"bench snmp: zeqd did not stop cleanly:\n{app.output()[-2000:]}")
    shutil.rmtree(tmp, ignore_errors=True)


def report(app, snmpd_pid, tools, zeqd_walks, count, load_before):
    tick_us = 1e6 / os.sysconf("SC_CLK_TCK")
    print(f"snmp: zeqd {app.zeqd} product {PRODUCT} with {2 * PORTS} devices, against snmpd serving the same "
          f"tables; both on CPUs {CPUS}; {count} snmpbulkwalk -Cr25 per table, version and round; medians of "
          f"{ROUNDS} alternating rounds; target: zeqd's walk time at most {TARGET} x snmpd's")
    print(f"load average before: {' '.join(f'{x:.2f}' for x in load_before)}")
    print(f"  {'table':20s} {'ver':3s} {'vbs':>4s} {'zeqd ms':>8s} {'snmpd ms':>9s} {'zeqd vb/s':>10s} "
          f"{'snmpd vb/s':>11s} {'zeqd us/vb':>11s} {'snmpd us/vb':>12s} {'ratio':>6s}")
    ratios = []
    for name, _, oid in TABLES:
        varbinds = len(parse_values(zeqd_walks[name]))
        for version in VERSIONS:
            zt, st, zc, sc = [], [], [], []
            for _ in range(ROUNDS):
                t0 = agent_thread_ticks(app.pid)
                zt.append(tools.walks(version, 161, oid, count) / count)
                zc.append((agent_thread_ticks(app.pid) - t0) * tick_us / (count * varbinds))
                t0 = stat_ticks(f"/proc/{snmpd_pid}/stat")[1]
                st.append(tools.walks(version, SNMPD_PORT, oid, count) / count)
                sc.append((stat_ticks(f"/proc/{snmpd_pid}/stat")[1] - t0) * tick_us / (count * varbinds))
            z, s = statistics.median(zt), statistics.median(st)
            ratio = z / s
            ratios.append(ratio)
            note = "" if ratio <= TARGET else "  (above target)"
            print(f"  {name:20s} {version:3s} {varbinds:4d} {z * 1e3:8.2f} {s * 1e3:9.2f} {varbinds / z:10.0f} "
                  f"{varbinds / s:11.0f} {statistics.median(zc):11.1f} {statistics.median(sc):12.1f} "
                  f"{ratio:6.2f}{note}")
    # What every walk costs besides the rows: the tool's own start and one
    # request answered past the tables (the conformance subtree is empty).
    fixed = {}
    for version in VERSIONS:
        zt, st = [], []
        for _ in range(ROUNDS):
            zt.append(tools.walks(version, 161, "9", count) / count)
            st.append(tools.walks(version, SNMPD_PORT, "9", count) / count)
        fixed[version] = (statistics.median(zt), statistics.median(st))
    print("  a walk of the empty subtree .9 (the tool's start and one request): "
          + ", ".join(f"{v} zeqd {z * 1e3:.2f} ms, snmpd {s * 1e3:.2f} ms" for v, (z, s) in fixed.items()))
    print(f"  highest ratio {max(ratios):.2f}; load average after: "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}")


def client_run(app, tools, client, oids, kind, port, schedstat, version, seconds):
    """One run of snmp_bench_client: its key=value words."""
    credentials = [COMMUNITY] if version == "v2c" else ["Admin", PASSWORD, PHRASE]
    args = (["taskset", "-c", CLIENT_CPUS, client, f"{ADDRESS}:{port}", oids, kind, str(seconds),
             str(WINDOW), schedstat, version] + credentials)
    out = app.run_in_peer(args, env=tools.env, capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise SystemExit(f"bench snmp: {kind} load at port {port} ({version}) failed:\n{out.stderr}")
    return {k: float(v) for k, v in (w.split("=") for w in out.stdout.split())}


def agent_report(app, snmpd_pid, tools, zeqd_walks, build, tmp, quick):
    client = os.path.join(build, "tests", "snmp_bench_client")
    seconds = 1 if quick else 3
    oids = os.path.join(tmp, "oids.txt")
    with open(oids, "w") as f:
        for name, _, _ in TABLES:
            f.write("".join(vb.oid + "\n" for vb in parse_values(zeqd_walks[name])) + "\n")
    agents = {"zeqd": (161, agent_thread(app.pid) + "/schedstat"),
              "snmpd": (SNMPD_PORT, f"/proc/{snmpd_pid}/task/{snmpd_pid}/schedstat")}
    print(f"snmp agent throughput: snmp_bench_client on CPUs {CLIENT_CPUS}, {WINDOW} requests in flight, "
          f"{seconds} s per round, medians of {ROUNDS} alternating rounds; the same cells of the six tables; "
          f"target: zeqd's request rate at least {RATE_TARGET} x snmpd's")
    print(f"  {'ver':3s} {'request':8s} {'vb/req':>6s} {'zeqd req/s':>11s} {'snmpd req/s':>12s} "
          f"{'zeqd vb/s':>10s} {'snmpd vb/s':>11s} {'zeqd us/req':>12s} {'snmpd us/req':>13s} "
          f"{'zeqd cpu':>9s} {'snmpd cpu':>10s} {'ratio':>6s}")
    ratios = []
    for version in VERSIONS:
        for kind, varbinds in KINDS:
            runs = {agent: [] for agent in agents}
            for _ in range(ROUNDS):
                for agent, (port, schedstat) in agents.items():
                    runs[agent].append(client_run(app, tools, client, oids, kind, port, schedstat, version,
                                                  seconds))
            med = {agent: {key: statistics.median(r[key] for r in rs) for key in rs[0]}
                   for agent, rs in runs.items()}
            z, n = med["zeqd"], med["snmpd"]
            ratio = z["req_per_s"] / n["req_per_s"]
            ratios.append(ratio)
            timeouts = sum(r["timeouts"] for rs in runs.values() for r in rs)
            note = ("" if ratio >= RATE_TARGET else "  (below target)") + (
                f"  ({timeouts:.0f} timed out)" if timeouts else "")
            print(f"  {version:3s} {kind:8s} {varbinds:6d} {z['req_per_s']:11.0f} {n['req_per_s']:12.0f} "
                  f"{z['vb_per_s']:10.0f} {n['vb_per_s']:11.0f} {z['agent_cpu_us_per_req']:12.1f} "
                  f"{n['agent_cpu_us_per_req']:13.1f} {z['agent_cpu_share']:9.2f} {n['agent_cpu_share']:10.2f} "
                  f"{ratio:6.2f}{note}")
    print(f"  lowest rate ratio {min(ratios):.2f}; load average after: "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
