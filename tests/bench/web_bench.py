"""The web part of scripts/bench: zeqd (product p319, plain HTTP allowed)
and nginx serve the same 10 KiB file raw, both held to the same two CPUs,
nginx started in the appliance's namespace on port 8080 from a configuration
written here. wrk in the peer's namespace loads each with the same settings,
once with kept-alive connections and once with a connection per request.
Prints the medians of alternating rounds, their ratio and zeqd's resident
memory under load. A round with socket errors or non-2xx answers fails the
run: it is never taken as a rate.

Then the monitor-log download: eleven 2 MiB monitor files (22 MiB) laid out
in the root, "/bin/monilog" fetched whole by curl as administrator (its
throughput, median of three), and four such downloads at once, rate-limited
so that they overlap for seconds, while zeqd's resident memory is sampled:
its growth over the idle figure, per download, against the target of
1 MiB.

    web_bench.py BUILD_DIR [--quick]
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import appliance as appliance_mod  # noqa: E402
from appliance import set_params  # noqa: E402

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
NGINX_PORT = 8080
PAGE = "/bench/page.txt"
CPUS = "0,1"
ROUNDS = 3
TARGET = 0.5
PASSWORD = "bench-pw1"
MONILOG_FILES = 11
MIB = 1024 * 1024
MONILOG_TARGET_KIB = 1024  # resident growth per download
CONNECTIONS = 6  # the request tasks zeqd gives one host (the peer is one address)
THREADS = 2

NGINX_CONF = """
worker_processes 2;
daemon off;
master_process on;
user {user};
pid {tmp}/nginx.pid;
error_log {tmp}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  keepalive_requests 16;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  default_type text/plain;
  server {{
    listen {port};
    root {root};
  }}
}}
"""


def wrk(app, url, seconds, connection):
    out = app.run_in_peer(["wrk", f"-t{THREADS}", f"-c{CONNECTIONS}", f"-d{seconds}s",
                           "-H", f"Connection: {connection}", url])
    text = out.stdout + out.stderr
    rate = re.search(r"Requests/sec:\s+([\d.]+)", text)
    if out.returncode != 0 or rate is None:
        raise SystemExit(f"bench web: wrk failed on {url}:\n{text}")
    if "Socket errors" in text or "Non-2xx" in text:
        raise SystemExit(f"bench web: errors on {url} ({connection}):\n{text}")
    return float(rate.group(1))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def admin_cookie(app):
    out = app.run_in_peer(["curl", "-si", "--max-time", "20", "--data-urlencode", "action=set",
                           "--data-urlencode", "name=Admin", "--data-urlencode", f"pwd={PASSWORD}",
                           f"http://{ADDRESS}/index.html"])
    if not re.search(r"^HTTP/1\.1 302 ", out.stdout, re.M) or "/start" not in out.stdout:
        raise SystemExit(f"bench web: the administrator's login failed:\n{out.stdout[:500]}")
    # Without session keys the session is the peer's address: no cookie.
    match = re.search(r"^Set-Cookie: (SessKey=[0-9A-Za-z]+)", out.stdout, re.M)
    return match.group(1) if match else None


def monilog_curl(app, cookie, extra=()):
    header = ["-H", f"Cookie: {cookie}"] if cookie else []
    return ["ip", "netns", "exec", app.peer_ns, "curl", "-s", "--max-time", "300", *header, "-o", "/dev/null",
            "-w", "%{http_code} %{size_download} %{time_total}", *extra, f"http://{ADDRESS}/bin/monilog"]


def monilog_result(text, expected):
    code, size, seconds = text.split()
    if code != "200" or int(size) < expected:
        raise SystemExit(f"bench web: /bin/monilog answered {code} with {size} of {expected} bytes")
    return int(size), float(seconds)


def monilog_bench(app, quick):
    directory = app.path("/var/moni/monitor")
    os.makedirs(directory, exist_ok=True)
    base = time.time() - 3600
    line = b"bench monitor line <with> some & text, as the logger writes them\r\n"
    content = (line * (2 * MIB // len(line) + 1))[:2 * MIB]
    for k in range(MONILOG_FILES):
        path = os.path.join(directory, f"bench_{k:02d}.log")
        with open(path, "wb") as f:
            f.write(content)
        os.utime(path, (base + k, base + k))
    expected = MONILOG_FILES * 2 * MIB
    cookie = admin_cookie(app)
    rates = []
    for _ in range(1 if quick else 3):
        out = subprocess.run(monilog_curl(app, cookie), capture_output=True, text=True)
        size, seconds = monilog_result(out.stdout, expected)
        rates.append(size / MIB / seconds)
    # The idle figure after whole downloads, so that what they leave
    # (pooled threads, allocator arenas) counts as idle.
    time.sleep(1)
    idle = rss_kib(app.pid)
    # About 3 s each at 8 MB/s, so that all four run at once for a while.
    downloads = [subprocess.Popen(monilog_curl(app, cookie, ["--limit-rate", "8M"]),
                                  stdout=subprocess.PIPE, text=True) for _ in range(4)]
    peak = idle
    together = 0
    while any(d.poll() is None for d in downloads):
        peak = max(peak, rss_kib(app.pid))
        together = max(together, sum(1 for name in app.thread_names() if "GetFileStr" in name))
        time.sleep(0.05)
    for d in downloads:
        monilog_result(d.stdout.read(), expected)
    growth = (peak - idle) / 4
    note = "" if growth < MONILOG_TARGET_KIB else "  (above target)"
    print(f"web: /bin/monilog of {MONILOG_FILES} monitor files ({expected // MIB} MiB + heads) as administrator")
    print(f"  throughput, one download: {statistics.median(rates):7.1f} MiB/s (median of {len(rates)})")
    print(f"  four downloads at once ({together} stream tasks seen together): VmRSS idle {idle} KiB, "
          f"peak {peak} KiB, growth {growth:.0f} KiB per download; target below {MONILOG_TARGET_KIB} KiB{note}")


def main():
    build = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv[2:]
    seconds = 2 if quick else 5
    for tool in ("wrk", "nginx", "taskset"):
        if shutil.which(tool) is None:
            raise SystemExit(f"bench web: {tool} is missing (scripts/deps installs it)")
    with appliance_mod.Appliance(PRODUCT, zeqd=os.path.join(build, "zeqd")) as app:
        app.install_templates()
        page = app.path("/romfs/templates" + PAGE)
        os.makedirs(os.path.dirname(page), exist_ok=True)
        with open(page, "wb") as f:
            f.write(bytes((i * 7 + 3) % 256 for i in range(10240)))
        set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on",
                   admin_pwd=PASSWORD)
        app.start()
        app.wait_for_banner()
        deadline = time.monotonic() + 30
        while ":80 " not in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ":
            if time.monotonic() > deadline:
                raise SystemExit(f"bench web: zeqd does not listen:\n{app.output()[-2000:]}")
            time.sleep(0.2)
        # A fresh root makes its certificate first: that takes the CPUs
        # for a second or more and is no part of serving pages.
        deadline = time.monotonic() + 120
        while any(":CertGenerat" in name for name in app.thread_names()):  # 15 characters kept
            if time.monotonic() > deadline:
                raise SystemExit("bench web: the certificate is still being made")
            time.sleep(0.1)
        # A round of closed connections leaves tens of thousands of the
        # peer's ports waiting out TIME_WAIT; without reuse wrk's connects
        # then hunt for free ports and the next round measures that. The
        # setting belongs to the peer's namespace only.
        app.run_in_peer(["sysctl", "-qw", "net.ipv4.tcp_tw_reuse=1"])
        # Threads made later inherit the affinity of their makers.
        subprocess.run(["taskset", "-a", "-p", "-c", CPUS, str(app.pid)], check=True,
                       capture_output=True)

        tmp = tempfile.mkdtemp(prefix="zeq-bench-nginx-")
        os.chmod(tmp, 0o755)
        conf = os.path.join(tmp, "nginx.conf")
        user = os.environ.get("SUDO_USER") or "root"
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(user=user, tmp=tmp, port=NGINX_PORT,
                                      root=app.path("/romfs/templates")))
        nginx = subprocess.Popen(["ip", "netns", "exec", app.ns, "taskset", "-c", CPUS,
                                  "nginx", "-c", conf, "-p", tmp],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 10
            while f":{NGINX_PORT} " not in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ":
                if nginx.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit(f"bench web: nginx did not start: {nginx.stderr.read()}")
                time.sleep(0.1)
            zeqd_url = f"http://{ADDRESS}{PAGE}"
            nginx_url = f"http://{ADDRESS}:{NGINX_PORT}{PAGE}"
            # Both answer the same bytes.
            a = app.run_in_peer(["curl", "-s", zeqd_url], text=False).stdout
            b = app.run_in_peer(["curl", "-s", nginx_url], text=False).stdout
            if a != b or len(a) != 10240:
                raise SystemExit("bench web: zeqd and nginx do not serve the same page")

            print(f"web: {PAGE} (10240 bytes) raw; wrk -t{THREADS} -c{CONNECTIONS} -d{seconds}s; "
                  f"zeqd and nginx (2 workers) on CPUs {CPUS}; medians of {ROUNDS} alternating "
                  f"rounds; target: zeqd at least {TARGET} of nginx")
            rss = []
            for connection in ("keep-alive", "close"):
                zs, ns = [], []
                for _ in range(ROUNDS):
                    sampler_stop = threading.Event()

                    def sample():
                        while not sampler_stop.wait(0.5):
                            rss.append(rss_kib(app.pid))

                    sampler = threading.Thread(target=sample)
                    sampler.start()
                    try:
                        zs.append(wrk(app, zeqd_url, seconds, connection))
                    finally:
                        sampler_stop.set()
                        sampler.join()
                    ns.append(wrk(app, nginx_url, seconds, connection))
                z, n = statistics.median(zs), statistics.median(ns)
                ratio = z / n if n else 0.0
                note = "" if ratio >= TARGET else "  (below target)"
                print(f"  Connection: {connection:10s} zeqd {z:9.0f} req/s   nginx {n:9.0f} req/s"
                      f"   ratio {ratio:.2f}{note}")
            print(f"  zeqd VmRSS under load: {max(rss) if rss else 0} KiB")
        finally:
            nginx.terminate()
            try:
                nginx.wait(10)
            except subprocess.TimeoutExpired:
                nginx.kill()
            shutil.rmtree(tmp, ignore_errors=True)
        monilog_bench(app, quick)
        if app.stop(check_sanitizers=False) != 0:
            raise SystemExit(f"bench web: zeqd did not stop cleanly:\n{app.output()[-2000:]}")


if __name__ == "__main__":
    main()
