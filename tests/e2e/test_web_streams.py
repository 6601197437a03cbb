"""The stream pages over the network, with curl and raw sockets from the
peer's namespace as administrator: the parameter lists as text and as an
attachment, the monitor logs (a ring of ten 2 MiB files and an empty one
laid out in the root) as a download and as HTML, a client that leaves in
the middle of a download, the file view's refusals, the directory listing
of a tree of special files with hostile names, the live thread table, the
network counters moving after a ping, the device page and the USB ports
with a device plugged through the simulated usbfs and opened by the test
client."""

import calendar
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import time
import urllib.parse
from html.parser import HTMLParser

import pytest

import appliance as appliance_mod
from appliance import set_params
from peer import Peer
from web import curl, split_answers
from waiting import wait_for

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
PASSWORD = "admin-pw1"
ZEQD_ENV = {"TZ": "UTC"}
USBSIM = os.path.join(appliance_mod.SOURCE_DIR, "sim", "zq-usbsim")
MIB = 1024 * 1024
# The monitor files the tests lay out, oldest first; the last one is empty.
LOG_NAMES = [f"t{k:02d}.log" for k in range(11)]

WIDGET = {
    "idVendor": "0x1234", "idProduct": "0x5678", "bcdDevice": "0x0105", "bcdUSB": "0x0200",
    "manufacturer": "Acme", "product": "Widget", "serial": "SN0001", "speed": "480",
    "configs": [{"value": 1, "interfaces": [{"number": 0, "class": 255, "endpoints": [
        {"address": "0x81", "type": "bulk", "model": {"model": "source", "bytes": 64}},
        {"address": "0x02", "type": "bulk", "model": {"model": "sink"}}]}]}],
}


def product_value(app, key):
    with open(app.path("/proc/product_params")) as f:
        for line in f:
            if line.startswith(key + "="):
                return line.strip().split("=", 1)[1]
    raise AssertionError(f"no {key}")


@pytest.fixture(scope="module")
def web(appliance_env, tmp_path_factory):
    app = appliance_env
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on",
               sessKeys="on", admin_pwd=PASSWORD, usbMg_pwd="usbmg-pw1", any_pwd="user-pw01")
    app.start(env=app.default_env)
    app.wait_for_banner()
    wait_for(lambda: ":80 " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ", 60, "port 80")
    app.cookie = login(app)
    app.scratch = tmp_path_factory.mktemp("streams")
    yield app


def login(app):
    out = curl(app, ["-si", "--max-time", "20", "--data-urlencode", "action=set", "--data-urlencode",
                     "name=Admin", "--data-urlencode", f"pwd={PASSWORD}", f"http://{ADDRESS}/index.html"])
    cookie = split_answers(out.stdout)[0].header("Set-Cookie") or ""
    assert cookie.startswith("SessKey="), out.stdout
    return cookie.split(";")[0]


def get(app, path, timeout=60):
    out = curl(app, ["-si", "--max-time", str(timeout), "-H", f"Cookie: {app.cookie}",
                     f"http://{ADDRESS}{path}"], timeout=timeout + 10)
    answers = split_answers(out.stdout)
    assert answers, (path, out.stdout[:300], out.stderr)
    return answers[0]


def download(app, path, name):
    """|path| into a file of the scratch directory: (headers text, body)."""
    body = os.path.join(str(app.scratch), name)
    headers = body + ".head"
    out = curl(app, ["--max-time", "120", "-H", f"Cookie: {app.cookie}", "-D", headers, "-o", body,
                     f"http://{ADDRESS}{path}"], timeout=130)
    assert out.returncode == 0, out.stderr
    with open(headers, "rb") as f, open(body, "rb") as g:
        return f.read().decode("latin-1"), g.read()


# ---- parameter lists ----------------------------------------------------------

LIST_LINE = re.compile(rb"^ [A-Za-z0-9_]+ *= .*\r$")


def test_parameter_list_as_text_and_as_attachment(web):
    answer = get(web, "/txt/parameters.txt")
    assert answer.status_line.startswith("HTTP/1.1 200"), answer.status_line
    assert answer.header("Content-Type").startswith("text/plain")
    assert answer.header("Content-disposition") is None
    assert answer.header("X-Content-Type-Options") == "nosniff"
    lines = answer.body.split(b"\n")
    assert lines[-1] == b"" and len(lines) > 100
    for line in lines[:-1]:
        assert LIST_LINE.match(line), line
    # The name column is as wide as the longest name.
    widths = {line.index(b" = ") for line in lines[:-1]}
    assert len(widths) == 1
    assert re.search(rb"^ admin_pwd +\= \*\*\*\*\r$", answer.body, re.M), answer.body[:2000]
    assert PASSWORD.encode() not in answer.body
    assert re.search(rb"^ ip_addr +\= " + ADDRESS.encode() + rb"\r$", answer.body, re.M)

    headers, body = download(web, "/bin/parameters", "parameters")
    assert "Content-Type: application/octet-stream" in headers, headers
    assert "filename=zeqhub-10417_parameters.txt" in headers, headers
    assert "X-Content-Type-Options: nosniff\r\n" in headers, headers
    assert body == answer.body

    hidden = get(web, "/txt/hidden.txt")
    assert hidden.header("Content-Type").startswith("text/plain")
    assert hidden.header("X-Content-Type-Options") == "nosniff"
    for line in hidden.body.split(b"\n")[:-1]:
        assert LIST_LINE.match(line), line
    assert not re.search(rb"^ ip_addr ", hidden.body, re.M)


def test_certificate_download_and_system_monitor_log(web):
    cert = web.path("/etc/certs/cert_srv.pem")
    wait_for(lambda: os.path.exists(cert), 120, "the server certificate")
    headers, body = download(web, "/bin/cert_self.pem", "cert_self")
    assert "Content-Type: application/octet-stream" in headers
    assert "filename=zeqhub-10417_certssc.crt" in headers, headers
    with open(cert, "rb") as f:
        content = f.read()
    assert body == (content if os.stat(cert).st_mode & 0o004 else b"Access denied")
    # The system monitor download takes only the ".csv" files.
    directory = web.path("/var/moni/sys")
    os.makedirs(directory, exist_ok=True)
    for name, text in (("t_sys.csv", "a;b;c\r\n1;2;3\r\n"), ("t_sys.txt", "not a table\r\n")):
        with open(os.path.join(directory, name), "w") as f:
            f.write(text)
    answer = get(web, "/txt/sysmon.txt")
    assert answer.header("Content-Type").startswith("text/plain")
    assert answer.header("X-Content-Type-Options") == "nosniff"
    assert answer.body.startswith(b" System Monitoring zeqhub-10417 ")
    assert re.search(rb"\n=== <t_sys\.csv> date:[^\n]* size:0Kb \n\na;b;c\r\n1;2;3\r\n", answer.body)
    assert b"t_sys.txt" not in answer.body and b"not a table" not in answer.body


# ---- monitor logs ----------------------------------------------------------

def log_dir(app):
    return app.path("/var/moni/monitor")


@pytest.fixture(scope="module")
def monitor_files(web):
    """Ten 2 MiB files and an empty one, an hour old and ten seconds apart."""
    directory = log_dir(web)
    os.makedirs(directory, exist_ok=True)
    base = time.time() - 3600
    files = []
    for k, name in enumerate(LOG_NAMES):
        path = os.path.join(directory, name)
        size = 0 if k == len(LOG_NAMES) - 1 else 2 * MIB
        line = f"{name} line <{k}> & more text to fill the file up\r\n".encode()
        content = (line * (size // len(line) + 1))[:size]
        with open(path, "wb") as f:
            f.write(content)
        os.utime(path, (base + 10 * k, base + 10 * k))
        files.append((name, base + 10 * k, content))
    return files


def when(seconds):
    """A file's time as the tests compare it (see dates_as_seconds)."""
    return f"@{int(seconds)}"


STAMP = re.compile(rb"(date:|\t )(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)([+-])(\d\d)(\d\d)")


def dates_as_seconds(body):
    """The file times of a log stream, shown in the daemon's zone as
    "%Y-%m-%d %T%z", turned into "@<seconds since the epoch>"."""
    def seconds(m):
        fields = [int(x) for x in m.groups()[1:7]]
        offset = (int(m.group(9)) * 3600 + int(m.group(10)) * 60) * (1 if m.group(8) == b"+" else -1)
        return m.group(1) + f"@{calendar.timegm(tuple(fields) + (0, 0, 0)) - offset}".encode()
    return STAMP.sub(seconds, body)


def text_head(app):
    """The head of the plain download as a pattern."""
    default, product = product_value(app, "default_name"), product_value(app, "product_name")
    serial = "%03d%04d%02d%05d" % (int(product_value(app, "hw_project")), int(product_value(app, "year")),
                                   int(product_value(app, "month")), int(product_value(app, "serial_no")))
    hw = f"{product_value(app, 'hw_major')}.{product_value(app, 'hw_minor')}"
    return re.compile(
        re.escape(f" Monitoring {default}  {product} \n\n {ADDRESS} alive:") + r"[^\n]* \n"
        + re.escape(f" SN:{serial} HW:{hw} SW:") + r"[^\n]*\n"
        + r"\n \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d  [^\n]*\n"
        + re.escape("\n================================\n\n\n"))


def text_sections(files):
    out = b""
    for name, mtime, content in files:
        if content:
            out += f"\n=== <{name}> date:{when(mtime)} size:{(len(content) + 512) // 1024}Kb \n\n".encode()
            out += content
    return out


def html_sections(files):
    out = b""
    for name, mtime, content in files:
        if content:
            out += f"\t {when(mtime)} {(len(content) + 512) // 1024}Kb<hr>\n<pre><code>".encode()
            out += content.replace(b"<", b"&lt;").replace(b">", b"&gt;") + b"</code></pre><hr>"
    return out


def check_whole_download(app, body, files):
    text = body.decode("latin-1")
    head = text_head(app).match(text)
    assert head, text[:600]
    sections = text_sections(files)
    at = head.end()
    shown = dates_as_seconds(body[at:])
    assert shown[:len(sections)] == sections
    # What follows is the daemon's own, newer file, if it wrote one.
    rest = shown[len(sections):]
    assert rest == b"" or rest.startswith(b"\n=== <"), rest[:200]


def test_monitor_log_download_and_page(web, monitor_files):
    headers, body = download(web, "/bin/monilog", "monilog")
    assert "Content-Type: application/octet-stream" in headers
    assert "filename=zeqhub-10417_monitor.txt" in headers
    assert "X-Content-Type-Options: nosniff\r\n" in headers, headers
    assert len(body) > 20 * MIB
    check_whole_download(web, body, monitor_files)

    headers, page = download(web, "/txt/monilog", "monilog.html")
    assert "Content-Type: text/html" in headers, headers
    assert "X-Content-Type-Options: nosniff\r\n" in headers, headers
    default = product_value(web, "default_name")
    assert page.startswith(f"<h4>  Monitoring {default} <font color=\"darkblue\">".encode()), page[:300]
    sections = html_sections(monitor_files)
    at = page.find(b"================================\n<p>\n")
    assert at > 0
    at += len(b"================================\n<p>\n")
    assert dates_as_seconds(page[at:])[:len(sections)] == sections
    assert b"line &lt;3&gt; &amp" not in page and b"line &lt;3&gt; & more" in page


def getfilestream_threads(app):
    return [name for name in app.thread_names() if "GetFileStr" in name]


def test_a_client_leaving_early_ends_the_stream(web, monitor_files):
    peer = Peer(web)
    try:
        sock = peer.connect(ADDRESS, 80)
        sock.sendall(f"GET /bin/monilog HTTP/1.1\r\nHost: {ADDRESS}\r\nCookie: {web.cookie}\r\n\r\n".encode())
        got = 0
        sock.settimeout(30)
        while got < MIB:
            chunk = sock.recv(65536)
            assert chunk, "the download ended early"
            got += len(chunk)
        assert getfilestream_threads(web), "no stream task while the download runs"
        sock.close()
    finally:
        peer.close()
    wait_for(lambda: not getfilestream_threads(web), 60, "the stream task to end")
    _, body = download(web, "/bin/monilog", "monilog-again")
    check_whole_download(web, body, monitor_files)


# ---- the file view and the directory listing -----------------------------------

def make_special(root, relative, kind, target=None):
    path = os.path.join(root, relative.lstrip("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.lexists(path):
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "char":
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    elif kind == "link":
        os.symlink(target, path)
    elif kind == "dir":
        os.mkdir(path)
        os.chmod(path, target if target is not None else 0o755)
    else:
        with open(path, "w") as f:
            f.write(f"content of {relative}\n")
        os.chmod(path, kind)
    return path


def test_file_view_sends_only_regular_files_readable_by_others(web):
    root = web.root
    make_special(root, "/t_file/open.txt", 0o644)
    make_special(root, "/t_file/private.txt", 0o640)
    make_special(root, "/t_file/subdir", "dir")
    make_special(root, "/t_file/fifo", "fifo")
    make_special(root, "/t_file/link", "link", "open.txt")
    make_special(root, "/t_file/null", "char")
    make_special(root, "/t_file/outside", "link", os.path.join(root, "..", "..", "..", "..", "etc"))
    key = web.path("/etc/certs/cert_pkey.pem")
    if not os.path.exists(key):
        make_special(root, "/etc/certs/cert_pkey.pem", 0o600)
    assert os.stat(key).st_mode & 0o004 == 0
    answer = get(web, "/info/file?/t_file/open.txt", timeout=20)
    assert answer.header("Content-Type").startswith("text/plain")
    assert answer.body == b"content of /t_file/open.txt\n"
    for fixed in ("/t_file/private.txt", "/etc/certs/cert_pkey.pem", "/t_file/subdir", "/t_file/fifo",
                  "/t_file/link", "/t_file/null", "/t_file/none",
                  # This machine's own files lie outside the appliance.
                  "/t_file/../../../../../../etc/passwd", "/t_file/outside/passwd"):
        # A FIFO or device opened would hold the answer: the time-out shows it.
        answer = get(web, "/info/file?" + urllib.parse.quote(fixed), timeout=20)
        assert answer.status_line.startswith("HTTP/1.1 200"), (fixed, answer.status_line)
        assert answer.body == b"Access denied", (fixed, answer.body)


class Rows(HTMLParser):
    """The cells of each table row (text) and the onclick of its links."""

    def __init__(self):
        super().__init__()
        self.rows = []
        self.tags = []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == "tr":
            self.rows.append({"cells": [], "onclick": []})
        elif tag == "td" and self.rows:
            self.rows[-1]["cells"].append("")
        elif tag == "a" and self.rows:
            self.rows[-1]["onclick"].append(dict(attrs).get("onclick"))

    def handle_data(self, data):
        if self.rows and self.rows[-1]["cells"]:
            self.rows[-1]["cells"][-1] += data


JS_CALL = re.compile(r"^filler\('((?:[^'\\\"<>&]|\\x[0-9a-f]{2})*)','en'\)$")


def js_string(onclick):
    match = JS_CALL.match(onclick)
    assert match, onclick
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), match.group(1))


def test_directory_listing_of_special_files_and_hostile_names(web):
    root = web.root
    tree = "/t_dir"
    shutil.rmtree(web.path(tree), ignore_errors=True)
    subprocess.run(["install", "-D", "-m", "4755", "/bin/true", web.path(tree + "/suid")], check=True)
    make_special(root, tree + "/sgid", 0o2755)
    make_special(root, tree + "/sticky", "dir", 0o1777)
    make_special(root, tree + "/fifo", "fifo")
    make_special(root, tree + "/l", "link", "/etc")
    make_special(root, tree + "/dangling", "link", "/nonexist")
    make_special(root, tree + "/c", "char")
    make_special(root, tree + "/private", 0o640)
    hostile = ["a<b>", "it's", 'say "hi"', "x<img src=x onerror=alert(1)>", "back\\slash&amp;"]
    for name in hostile:
        make_special(root, tree + "/" + name, 0o644)
    answer = get(web, "/info/dir?" + urllib.parse.quote(tree), timeout=20)
    assert answer.header("Content-Type").startswith("text/html")
    body = answer.body.decode()
    assert "<img" not in body and "&amp;amp;" in body
    assert f'<h3 class="info">{tree}</h3>' in body
    assert """onclick='filler("/info/dir?/","en")'""" in body
    parser = Rows()
    parser.feed(body)
    listed = {}
    for row in parser.rows:
        cells = row["cells"]
        if len(cells) == 6 and cells[0].strip():
            listed[cells[5].split(" -> ")[0].strip()] = (cells[0], row["onclick"], cells[5])
    names = ["suid", "sgid", "sticky", "fifo", "l", "dangling", "c", "private"] + hostile
    assert sorted(listed) == sorted(names), listed.keys()
    for name in names:
        mode, onclick, cell = listed[name]
        assert mode == stat.filemode(os.lstat(web.path(f"{tree}/{name}")).st_mode), name
    assert listed["suid"][0] == "-rwsr-xr-x" and listed["sgid"][0] == "-rwxr-sr-x"
    assert listed["sticky"][0] == "drwxrwxrwt" and listed["fifo"][0][0] == "p"
    assert listed["c"][0][0] == "c" and listed["l"][0][0] == "l"
    # Special files and those not readable by others have no link.
    for name in ("fifo", "c", "private"):
        assert listed[name][1] == [], name
    assert js_string(listed["sticky"][1][0]) == "/info/dir?/t_dir/sticky"
    assert js_string(listed["dangling"][1][0]) == "/info/file?/t_dir/dangling"
    assert listed["l"][2].strip().endswith("-> /etc")
    assert js_string(listed["l"][1][0]) == "/info/dir?/etc"
    for name in hostile:
        assert js_string(listed[name][1][0]) == f"/info/file?{tree}/{name}", name
    # Neither dot segments nor a link reach this machine's own directories.
    for query in ("/../../../../..", "/t_dir/../../../../etc"):
        outside = get(web, "/info/dir?" + urllib.parse.quote(query), timeout=20).body.decode()
        assert f"<pre>scandir(&quot;{query}&quot;): No such file or directory</pre>" in outside \
            or f'<pre>scandir("{query}"): No such file or directory</pre>' in outside, outside
    # The listing without query is the root's, without parent row.
    top = get(web, "/info/dir", timeout=20).body.decode()
    assert '<h3 class="info">/</h3>' in top and "parent directory" not in top
    assert ">t_dir</a>" in top


HOSTILE_QUERY = "/nope/<img src=x onerror=alert(1)>'\""


def test_a_hostile_query_is_escaped(web):
    body = get(web, "/info/dir?" + urllib.parse.quote(HOSTILE_QUERY), timeout=20).body.decode()
    assert "<pre>scandir(\"/nope/&lt;img src=x onerror=alert(1)&gt;&#39;&quot;\"): No such file" in body \
        or "<pre>scandir(\"/nope/&lt;img src=x onerror=alert(1)&gt;&apos;&quot;\"): No such file" in body, body
    assert "<img" not in body


def test_browser_runs_only_the_listing_links(web):
    """Chromium opens the listing of the tree above: no element comes from a
    name, and every link hands filler() exactly its own path."""
    from browser import run_steps
    script = ("window.calls = []; window.filler = function (u, l) { calls.push([u, l]); };"
              "var links = document.querySelectorAll('a[onclick]');"
              "for (var i = 0; i < links.length; i++) links[i].click();"
              "return [calls, document.querySelectorAll('img,script,iframe,svg').length];")
    results = run_steps(web, [
        {"open": f"http://{ADDRESS}/index.html"},
        {"type": ["#name", "Admin"]},
        {"type": ["#pwd", PASSWORD]},
        {"click": "#submit"},
        {"wait_url": "start_"},
        {"open": f"http://{ADDRESS}/info/dir?" + urllib.parse.quote("/t_dir")},
        {"script": script},
        {"open": f"http://{ADDRESS}/info/dir?" + urllib.parse.quote(HOSTILE_QUERY)},
        {"script": "return document.querySelectorAll('img,script,iframe,svg').length;"},
    ])
    (calls, injected), injected_by_query = results
    assert injected == 0 and injected_by_query == 0
    urls = {url for url, lang in calls}
    assert all(lang == "en" for url, lang in calls)
    expected = {"/info/dir?/", "/info/dir?/t_dir/sticky", "/info/dir?/etc", "/info/file?/t_dir/suid",
                "/info/file?/t_dir/sgid", "/info/file?/t_dir/dangling"}
    expected |= {f"/info/file?/t_dir/{name}" for name in
                 ("a<b>", "it's", 'say "hi"', "x<img src=x onerror=alert(1)>", "back\\slash&amp;")}
    assert urls == expected, urls


# ---- threads, network, device ------------------------------------------------

def test_thread_table_is_live(web):
    body = get(web, "/info/threads", timeout=20).body.decode()
    assert "<H2> Thread Information Table </H2>" in body
    assert "<td>HTTPD</td>" in body, body[:3000]
    tids = re.findall(r"/info/file\?/proc/%d/task/(\d+)/status" % web.pid, body)
    assert str(web.pid) in tids and len(tids) >= 5
    # The link of a thread shows its status file, read from the kernel.
    status = get(web, f"/info/file?/proc/{web.pid}/task/{web.pid}/status", timeout=20).body.decode()
    assert status.startswith("Name:") and f"Pid:\t{web.pid}" in status


def eth0_packets(app):
    body = get(app, "/info/net", timeout=20).body.decode()
    match = re.search(r"<tr><th> eth0 <td> bytes <td> (\d+) <td> (\d+) </tr>\n"
                      r"<tr><th>  <td> packets <td> (\d+) <td> (\d+) </tr>", body)
    assert match, body
    return int(match.group(3)), int(match.group(4))


def test_network_counters_grow_after_a_ping(web):
    received, sent = eth0_packets(web)
    out = web.run_in_peer(["ping", "-c", "5", "-i", "0.2", "-W", "5", ADDRESS])
    assert out.returncode == 0, out.stdout + out.stderr
    received2, sent2 = eth0_packets(web)
    assert received2 >= received + 5 and sent2 >= sent + 5


def test_device_page(web):
    body = get(web, "/info/dev", timeout=20).body.decode()
    assert re.search(r"<H3 class=\"mt-1\"> Tasks: alive:\d+ overRun:\d+</H3>", body)
    for part in ("Sys", "Linux", "OpenSSL", "SNMP", "Creation", "Max PageSize", "Min PageLeft", "Max VBuffer"):
        assert f"<td> {part} </td>" in body, part
    # "/flash" is missing on the simulated board: its error row.
    assert "<tr><td > /flash </td><td colspan=\"4\"> No such file or directory </td></tr>" in body
    assert re.search(r"<tr><td > config </td><td > 1024 </td><td > /etc </td><td > \d+ </td>", body), body
    assert "<tr><td > kernel </td><td > 8192 </td><td >  </td><td > 0 </td><td > 0 </td><td > 0 </td></tr>" in body
    assert re.search(r"<tr><td > RomFS </td><td > 0 </td><td > /romfs </td>", body)


# ---- USB ports ---------------------------------------------------------------

def usbsim(app, *words):
    out = subprocess.run([USBSIM, "--root", app.root] + list(words), capture_output=True, text=True)
    assert out.returncode == 0, out.stdout + out.stderr
    return out.stdout


def port_rows(app):
    body = get(app, "/info/usb", timeout=20).body.decode()
    rows = {}
    for label in ("attached", "connected"):
        match = re.search(r"<tr><th align=\"right\"> %s </th>\n((?:<td> \d+ </td>)+)" % label, body)
        assert match, body[:2000]
        rows[label] = [int(n) for n in re.findall(r"<td> (\d+) </td>", match.group(1))]
    return rows, body


def test_usb_page_shows_an_open_device(web):
    fixture = os.path.join(str(web.scratch), "widget")
    with open(fixture + ".json", "w") as f:
        json.dump(WIDGET, f)
    subprocess.run([USBSIM, "build", fixture, fixture + ".json"], check=True)
    wait_for(lambda: ":9200 " in web.run_in_appliance(["ss", "-Hltn"]).stdout + " ", 30, "port 9200")
    peer = Peer(web)
    usbsim(web, "plug", "stream1", fixture, "port=2")
    try:
        with peer.client() as c:
            entry = wait_for(lambda: [e for e in c.device_list().entries if e.port == 2], 30, "the device")[0]
            c.hello()
            assert c.open(entry.index, entry.port, "streams").status == 0
            rows, body = port_rows(web)
            assert rows["attached"] == [0, 1, 0, 0] and rows["connected"] == [0, 1, 0, 0], rows
            assert "Devs/Slot" in body and "<td> A </td>" in body
            # The owner's address in three-digit groups, then how long it has held the device.
            assert re.search(r"<tr><td>Owner</td><td>\d{3}\.\d{3}\.\d{3}\.\d{3} Activated since "
                             r" *\d+/ ?\d+/ ?\d+\. ?\d+ \(dd/hh/mm\.ss\)</td></tr>\n", body), body
            assert c.close(entry.index, entry.port).status == 0
        rows, _ = port_rows(web)
        assert rows["attached"] == [0, 1, 0, 0] and rows["connected"] == [0, 0, 0, 0], rows
    finally:
        usbsim(web, "unplug", "stream1")
        peer.close()


# ---- the monitor log's clean-up (last: it deletes the files) -------------------

def test_cleanup_deletes_every_monitor_file(web, monitor_files):
    # A link cannot do it: a GET shows the logs and deletes nothing.
    answer = get(web, "/txt/monilog?action=cleanup", timeout=60)
    assert answer.body.startswith(b"<h4>  Monitoring ")
    assert all(os.path.exists(os.path.join(log_dir(web), name)) for name in LOG_NAMES)
    out = curl(web, ["-si", "--max-time", "20", "-H", f"Cookie: {web.cookie}", "--data", "action=cleanup",
                     f"http://{ADDRESS}/txt/monilog"])
    answer = split_answers(out.stdout)[0]
    assert answer.status_line.startswith("HTTP/1.1 200"), out.stdout[:500]
    assert b"All logs are deleted." in answer.body
    left = os.listdir(log_dir(web))
    assert not [name for name in left if name in LOG_NAMES], left


def test_wifi_information_without_a_radio(web):
    # The simulated board has no radio unless its configuration gives one:
    # the stream says so, and the index offers no Wi-Fi link.
    answer = get(web, "/info/wifi", timeout=20)
    assert answer.status_line.startswith("HTTP/1.1 200"), answer.status_line
    assert "<p>Wi-Fi is not running.</p>" in answer.body.decode()
    index = get(web, "/info/index.html", timeout=20).body.decode()
    assert 'href="/info/wifi"' not in index
    assert 'href="/info/threads"' in index
