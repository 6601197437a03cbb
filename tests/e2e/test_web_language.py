"""Each request in its own language: two clients in the peer's namespace, one
German and one English, ask at the same time, 400 requests each, for the
notification settings page (some sixty texts of the catalogue and the
translated choice labels), the same form posted with a refused field (the
reason beside the field comes from the catalogue too) and the IP filter
stream sent from the information page of their language. Every answer must
equal, byte for byte, the one the same request got while it was alone, and
the German and English answers must differ where the catalogue translates.
A stream asked for without a linking page follows its login session."""

import json
import os
import re
import subprocess
import sys

import pytest

from appliance import set_params
from web import curl
from waiting import wait_for

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
ZEQD_ENV = {"TZ": "UTC"}
ADMIN_PW = "admin-pw1"
REQUESTS_PER_CLIENT = 400
# The concurrent phase's own limit; the client program gets a little more,
# the test as a whole more again.
CLIENT_SECONDS = 420

# Runs in the peer's namespace: argv[1] the address, argv[2] a JSON list of
# requests per client, argv[3] how many requests each client makes in turn
# through its list (0: each request once, one after the other, to take the
# references), argv[4] the seconds the clients may take. Prints JSON: the
# bodies of the references, or per client the answers that differed.
CLIENT = r'''
import hashlib, http.client, json, sys, threading, time

address, clients, count, seconds = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
deadline = time.monotonic() + seconds


class Client:
    def __init__(self):
        self.connection = None

    def ask(self, request):
        for attempt in range(3):
            if self.connection is None:
                self.connection = http.client.HTTPConnection(address, 80, timeout=30)
            try:
                body = request.get("body")
                headers = dict(request.get("headers", {}))
                headers["Connection"] = "keep-alive"
                if body is not None:
                    headers["Content-Type"] = "application/x-www-form-urlencoded"
                self.connection.request(request["method"], request["path"], body=body, headers=headers)
                answer = self.connection.getresponse()
                data = answer.read()
                if answer.getheader("Connection", "").lower() == "close" or answer.will_close:
                    self.connection.close()
                    self.connection = None
                return answer.status, data
            except (http.client.HTTPException, OSError):
                # A kept connection the server closed after its last answer.
                self.connection.close()
                self.connection = None
        raise RuntimeError("no answer to " + request["path"])


if count == 0:
    client = Client()
    out = []
    for requests in clients:
        out.append([])
        for request in requests:
            status, data = client.ask(request)
            out[-1].append({"status": status, "body": data.decode("utf-8", "replace")})
    print(json.dumps(out))
    sys.exit(0)

results = [None] * len(clients)
start = threading.Barrier(len(clients))


def run(n, requests):
    client = Client()
    report = {"done": 0, "wrong": [], "late": False}
    results[n] = report
    start.wait()
    for i in range(count):
        if time.monotonic() > deadline:
            report["late"] = True
            return
        request = requests[i % len(requests)]
        status, data = client.ask(request)
        if status != 200 or hashlib.sha256(data).hexdigest() != request["sha"]:
            if len(report["wrong"]) < 5:
                report["wrong"].append({"i": i, "path": request["path"], "status": status,
                                        "body": data.decode("utf-8", "replace")})
            else:
                report["wrong"].append({"i": i, "path": request["path"]})
        report["done"] += 1


threads = [threading.Thread(target=run, args=(n, requests)) for n, requests in enumerate(clients)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(json.dumps(results))
'''


def run_clients(app, clients, count, seconds):
    """The client program in the peer's namespace; its JSON report."""
    try:
        out = subprocess.run(["ip", "netns", "exec", app.peer_ns, sys.executable, "-c", CLIENT, ADDRESS,
                              json.dumps(clients), str(count), str(seconds)],
                             capture_output=True, text=True, timeout=seconds + 60)
    except subprocess.TimeoutExpired as e:
        raise AssertionError(f"the clients did not finish {count} requests each within {seconds + 60} s; "
                             f"zeqd output:\n{app.output()}") from e
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def requests_of(lang):
    """One client's round: the page, the refused form, the linked stream."""
    page = f"/device/notify_{lang}.html"
    return [
        {"method": "GET", "path": page},
        {"method": "POST", "path": page, "body": "action=set&notistat_h=99"},
        {"method": "GET", "path": "/info/filter",
         "headers": {"Referer": f"http://{ADDRESS}/info/index_{lang}.html"}},
    ]


def answers_http(app):
    out = curl(app, ["-s", "-o", "/dev/null", "-w", "%{http_code}", f"http://{ADDRESS}/style.css"])
    return out.stdout == b"200"


@pytest.mark.timeout(CLIENT_SECONDS + 300)
def test_german_and_english_clients_at_once_get_their_own_pages(appliance_env):
    app = appliance_env
    assert os.path.isfile(app.path("/romfs/locale/de/LC_MESSAGES/ozt.mo"))
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", ip_dhcp="off", ip_auto="off",
               http_allowed="on", language="en")
    app.start(env=app.default_env, kickoff=0)
    app.wait_for_banner()
    wait_for(lambda: answers_http(app), 60, "the web server's first answer")

    clients = [requests_of("de"), requests_of("en")]
    # Each request alone, twice: the page must not change by itself, or the
    # comparison below would mean nothing.
    first = run_clients(app, clients, 0, 120)
    second = run_clients(app, clients, 0, 120)
    for c, client in enumerate(clients):
        for r, request in enumerate(client):
            alone = first[c][r]
            assert alone["status"] == 200, (request, alone)
            assert alone["body"] == second[c][r]["body"], f"{request['path']} changes by itself"
            request["sha"] = __import__("hashlib").sha256(alone["body"].encode("utf-8")).hexdigest()
    german, english = first
    # The catalogue is in use: the page, the field's reason and the stream's
    # heads differ between the languages.
    assert "Benachrichtigung" in german[0]["body"] or "Ereignis" in german[0]["body"], german[0]["body"][:2000]
    assert german[0]["body"] != english[0]["body"]
    assert "eine Zahl von 0 bis 23" in german[1]["body"], german[1]["body"]
    assert "a number from 0 to 23" in english[1]["body"], english[1]["body"]
    assert "<H1> IP-Filter </H1>" in german[2]["body"], german[2]["body"]
    assert "<H1> IP Filter </H1>" in english[2]["body"], english[2]["body"]

    report = run_clients(app, clients, REQUESTS_PER_CLIENT, CLIENT_SECONDS)
    for lang, result in zip(("de", "en"), report):
        assert not result["late"], (f"the {lang} client made only {result['done']} of {REQUESTS_PER_CLIENT} "
                                    f"requests within {CLIENT_SECONDS} s")
        assert result["done"] == REQUESTS_PER_CLIENT, result
        assert result["wrong"] == [], (f"{len(result['wrong'])} of the {lang} client's answers differ from "
                                       f"the page fetched alone; the first: {result['wrong'][:2]}")
    # The refused field changed nothing.
    assert app.running()


def session_get(app, path, cookie):
    out = curl(app, ["-s", "--max-time", "20", "-H", f"Cookie: SessKey={cookie}", f"http://{ADDRESS}{path}"])
    return out.stdout.decode("utf-8", "replace")


def login(app):
    out = curl(app, ["-si", "--max-time", "20", "--data-urlencode", "action=set", "--data-urlencode", "name=Admin",
                     "--data-urlencode", f"pwd={ADMIN_PW}", f"http://{ADDRESS}/index.html"])
    match = re.search(rb"SessKey=([0-9A-Za-z]{16});", out.stdout)
    assert match, out.stdout[:500]
    return match.group(1).decode()


@pytest.mark.timeout(300)
def test_a_stream_without_a_linking_page_takes_its_sessions_language(appliance_env):
    """Without a Referer (a browser that sends none) a stream is in the
    language its login session's pages last named."""
    app = appliance_env
    if app.running():
        assert app.stop() == 0
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", ip_dhcp="off", ip_auto="off",
               http_allowed="on", language="en", sessKeys="on", admin_pwd=ADMIN_PW)
    app.start(env=app.default_env, kickoff=0)
    app.wait_for_banner()
    wait_for(lambda: answers_http(app), 60, "the web server's first answer")
    german, english = login(app), login(app)
    assert german != english
    assert "<html lang=\"de\">" in session_get(app, "/device/notify_de.html", german)
    assert "<html lang=\"en\">" in session_get(app, "/device/notify_en.html", english)
    assert "<H1> IP-Filter </H1>" in session_get(app, "/info/filter", german)
    assert "<H1> IP Filter </H1>" in session_get(app, "/info/filter", english)
    # A page asked for without a code follows the session as well.
    assert "<html lang=\"de\">" in session_get(app, "/device/notify.html", german)
    assert "<html lang=\"en\">" in session_get(app, "/device/notify.html", english)
