"""The web server over the network: HTTP and HTTPS listeners, files byte for
byte with their header blocks, persistent connections, the limits on time
and on request tasks, path clean-up and MIME types, with curl and raw
sockets from the peer's namespace."""

import os
import socket
import subprocess
import threading
import time

import pytest

from appliance import set_params
from peer import Peer
from web import curl, read_all, send_in_pieces, split_answers, tls_context
from waiting import wait_for

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
# The peer's own address and further ones the module gives it, so that one
# namespace can act as several hosts; each may hold PEER_SHARE request tasks.
PEER_HOSTS = ["192.168.77.1", "192.168.77.3", "192.168.77.4", "192.168.77.5"]
PEER_SHARE = 6
HEADER_NAMES = ["Date", "Server", "Connection", "Accept-Charset", "Content-Length",
                "Last-Modified", "Content-Type"]


@pytest.fixture(scope="module")
def web(appliance_env):
    app = appliance_env
    app.install_templates()
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on")
    app.start(env=app.default_env)
    app.wait_for_banner()

    def listening():
        out = app.run_in_appliance(["ss", "-Hltn"]).stdout + " "
        return ":80 " in out and ":443 " in out

    wait_for(listening, what="ports 80 and 443")
    wait_for(lambda: os.path.exists(app.path("/etc/certs/cert_srv.pem")), 120, "the certificate")
    app.cacert = app.path("/etc/certs/cert_srv.pem")
    app.peer = Peer(app)
    for host in PEER_HOSTS[1:]:
        app.add_peer_address(host)
    yield app
    app.peer.close()


def fixture_bytes(relative):
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "fixtures", "romfs", "templates", relative.lstrip("/")),
              "rb") as f:
        return f.read()


def raw_exchange(app, request, port=80, timeout=10):
    sock = app.peer.connect(ADDRESS, port)
    try:
        sock.sendall(request)
        return read_all(sock, timeout)
    finally:
        sock.close()


def test_files_byte_for_byte_over_http_and_https(web):
    licence = fixture_bytes("/licences/GPLv2.txt")
    for scheme, extra in (("http", []), ("https", ["--cacert", web.cacert])):
        for version in ("--http1.0", "--http1.1"):
            out = curl(web, [version, "-i", f"{scheme}://{ADDRESS}/licences/GPLv2.txt"] + extra)
            assert out.returncode == 0, out.stderr
            answers = split_answers(out.stdout)
            assert len(answers) == 1
            answer = answers[0]
            assert answer.status_line == "HTTP/1.1 200 OK"
            assert [name for name, _ in answer.headers] == HEADER_NAMES
            assert answer.header("Content-Type") == "text/plain; charset=UTF-8"
            assert answer.body == licence
        head = curl(web, ["-I", f"{scheme}://{ADDRESS}/licences/GPLv2.txt"] + extra)
        answers = split_answers(head.stdout, head=True)
        assert [name for name, _ in answers[0].headers] == HEADER_NAMES
        assert answers[0].header("Content-Length") == str(len(licence))
        missing = curl(web, ["-i", f"{scheme}://{ADDRESS}/nosuch.html?x=<b>"] + extra)
        assert missing.stdout.endswith(
            b"\r\n\r\n<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n<BODY><H1>404 Not Found"
            b"</H1>\nThe requested URL /nosuch.html was not found on this server.\n"
            b"</BODY></HTML>\n")
        assert missing.stdout.startswith(b"HTTP/1.1 404 Not Found\r\n")


def test_keep_alive_reuses_one_connection(web):
    out = curl(web, ["-v", "-H", "Connection: keep-alive",
                     f"http://{ADDRESS}/style.css", f"http://{ADDRESS}/empty.txt",
                     f"http://{ADDRESS}/img/x.png"])
    assert out.returncode == 0, out.stderr
    assert out.stderr.count(b"Re-using existing connection") == 2
    assert out.stdout == fixture_bytes("/style.css") + fixture_bytes("/img/x.png")
    # Two pipelined requests get two answers in order.
    stream = raw_exchange(web, b"GET /style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                               b"GET /a.gz HTTP/1.1\r\n\r\n")
    answers = split_answers(stream)
    assert [a.body for a in answers] == [fixture_bytes("/style.css"), fixture_bytes("/a.gz")]


def test_mime_types_and_traversal(web):
    for path, mime in (("/style.css", "text/css"), ("/my_logo.png", "image/png"),
                       ("/a.gz", "application/zip"), ("/licences/GPLv2.txt", "text/plain"),
                       ("/dironly", "text/html")):
        out = curl(web, ["-s", "-o", "/dev/null", "-w", "%{content_type}",
                         f"http://{ADDRESS}{path}"])
        assert out.stdout.decode() == f"{mime}; charset=UTF-8", path
    secret = open(web.path("/etc/params.dat"), "rb").read()
    for path in ("/..", "/../../etc/params.dat", "/%2e%2e/%2e%2e/etc/params.dat",
                 "/..%2fetc/params.dat", "/../etc/params.dat", "/._de./._de./etc/params.dat"):
        out = curl(web, ["--path-as-is", f"http://{ADDRESS}{path}"])
        assert secret[:40] not in out.stdout, path
        assert b"ip_addr" not in out.stdout, path
    out = curl(web, ["--path-as-is", f"http://{ADDRESS}/img//./x.png"])
    assert out.stdout == fixture_bytes("/img/x.png")


def test_language_code_of_a_path_is_stored(web):
    for path, code in (("/index_de.html", "de"), ("/help/helpfr.html", "fr")):
        # A path's language is stored once a minute at most: asked again
        # until the daemon's clock has taken the minute in.
        web.advance_ticks(6100)

        def stored(path=path, code=code):
            curl(web, [f"http://{ADDRESS}{path}"])
            return f"language = {code}" in web.read_file("/etc/params.dat").replace("  ", " ")

        wait_for(stored, 10, f"language {code} saved")
    # A code the language list does not hold is refused by the list (the
    # switch is done before the answer) and the page is still served.
    out = curl(web, ["-s", "-o", "/dev/null", "-w", "%{http_code}", f"http://{ADDRESS}/style_q9.css"])
    assert out.stdout == b"200"
    assert "language = fr" in web.read_file("/etc/params.dat").replace("  ", " ")


def test_malformed_requests(web):
    css = fixture_bytes("/style.css")
    rows = [
        (b"GET /style.css\r\n", css),
        (b"GET /style.css HTTP/1.2\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n"),
        (b"PUT /style.css HTTP/1.1\r\n\r\n", b"HTTP/1.1 501 Not Implemented\r\n"),
        (b"HEAD /style.css\r\n", b""),
        (b"GET /" + b"p" * 2048 + b" HTTP/1.1\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n"),
        (b"POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n"),
        (os.urandom(300) + b"\r\n\r\n", None),
    ]
    for request, expected in rows:
        reply = raw_exchange(web, request)
        if expected is not None:
            assert reply[:len(expected)] == expected if expected else reply == b"", request[:40]
        after = raw_exchange(web, b"GET /style.css HTTP/1.0\r\n\r\n")
        assert split_answers(after)[0].body == css


@pytest.mark.timeout(120)
def test_a_length_beside_a_transfer_coding_is_refused_and_closes(web):
    # What a proxy in front might read as two requests: one 400, then the
    # connection ends; the request hidden in the body is never answered.
    hidden = b"GET /style.css HTTP/1.1\r\n\r\n"
    for headers in (b"Transfer-Encoding: chunked\r\nContent-Length: 4\r\n",
                    b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\n"):
        sock = web.peer.connect(ADDRESS, 80)
        try:
            sock.sendall(b"POST /index.html HTTP/1.1\r\nHost: " + ADDRESS.encode() +
                         b"\r\nConnection: keep-alive\r\n" + headers + b"\r\n0\r\n\r\n" + hidden)
            reply = read_all(sock, 30)
            # read_all ended at the close, not at a silence: the end reads empty.
            sock.settimeout(1)
            assert sock.recv(1) == b""
        finally:
            sock.close()
        answers = split_answers(reply)
        assert [a.status_line for a in answers] == ["HTTP/1.1 400 Bad Request"], reply[:300]
        assert answers[0].header("Connection") == "close"


def request_threads(app):
    return [n for n in app.thread_names() if n.endswith(":HTTP_1") or n.endswith(":HTTP_2")]


def test_idle_slow_and_too_many_connections(web):
    # An idle kept-alive connection closes 5 to 7 s later without a byte.
    idle = web.peer.connect(ADDRESS, 80)
    idle.sendall(b"GET /style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n")
    idle.settimeout(3)
    first = idle.recv(65536)
    start = time.monotonic()
    assert first.startswith(b"HTTP/1.1 200 OK")
    assert read_all(idle, 10) == b""
    assert 4.5 <= time.monotonic() - start <= 7.5
    idle.close()

    # A header sent a byte a second gets the 408 page about 5 s after it began.
    slow = web.peer.connect(ADDRESS, 80)
    start = time.monotonic()
    sender = threading.Thread(target=send_in_pieces,
                              args=(slow, b"GET /style.css HTTP/1.1\r\nX-Slow: abcdefghij\r\n"))
    sender.start()
    reply = read_all(slow, 12)
    elapsed = time.monotonic() - start
    sender.join()
    slow.close()
    assert reply.startswith(b"HTTP/1.1 408 Request Timeout\r\n")
    assert 4.5 <= elapsed <= 8

    # Sixteen connections (from three hosts, as one may hold no more than
    # its share) hold every request task; the 17th gets the 503 page at
    # once, over HTTP and HTTPS.
    held = []
    for i in range(16):
        sock = web.peer.connect(ADDRESS, 80, source=PEER_HOSTS[i // PEER_SHARE])
        sock.sendall(b"GET /style.css HTTP/1.1\r\n")
        held.append(sock)
    wait_for(lambda: len(request_threads(web)) == 16, 5, "16 request tasks")
    body = (b"<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD>\n<BODY><H1>503 Service "
            b"Unavailable</H1>\nThere are too many connections in use right now.\r\nPlease try "
            b"again later.\r\n</BODY></HTML>\n")
    for port, context in ((80, None), (443, tls_context(web.cacert))):
        start = time.monotonic()
        sock = web.peer.connect(ADDRESS, port, tls_context=context)
        reply = read_all(sock, 5)
        sock.close()
        assert time.monotonic() - start < 2
        answers = split_answers(reply)
        assert len(answers) == 1, reply
        assert answers[0].status_line == "HTTP/1.1 503 Service Unavailable"
        assert [name for name, _ in answers[0].headers] == [
            "Date", "Server", "Connection", "Accept-Charset", "Content-Length", "Content-Type"]
        assert answers[0].header("Connection") == "close"
        assert answers[0].body == body
        assert len(request_threads(web)) <= 16
    # Once the held ones time out, requests are served again.
    for sock in held:
        assert read_all(sock, 10).startswith(b"HTTP/1.1 408 Request Timeout")
        sock.close()
    out = curl(web, [f"http://{ADDRESS}/style.css"])
    assert out.stdout == fixture_bytes("/style.css")


# Addresses of the peer's namespace that the slow clients come from, a few
# connections each, apart from the peer's own address.
SLOW_SOURCES = ["192.168.77.11", "192.168.77.12", "192.168.77.13", "192.168.77.14"]


def connect_from(app, source, port=80):
    with app.peer.inside():
        sock = socket.socket(socket.AF_INET)
        sock.settimeout(10)
        sock.bind((source, 0))
        sock.connect((ADDRESS, port))
    return sock


def test_trickled_bodies_end_at_the_whole_request_limit(web):
    for source in SLOW_SOURCES:
        web.run_in_peer(["ip", "addr", "replace", f"{source}/24", "dev", web.peer_ifname],
                        check=True)
    heads = [b"GET /style.css HTTP/1.1\r\nContent-Length: 5000\r\n\r\n",
             b"POST /index.html HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b0\r\n"
             b"Content-Length: 5000\r\n\r\n--b0\r\n"]
    held = []
    for i in range(16):
        sock = connect_from(web, SLOW_SOURCES[i % len(SLOW_SOURCES)])
        sock.sendall(heads[i % 2])
        held.append(sock)
    stop = threading.Event()

    def trickle():
        # A byte every second on each: no single read waits long.
        while not stop.is_set():
            for sock in held:
                try:
                    sock.send(b"x")
                except OSError:
                    pass
            stop.wait(1)

    sender = threading.Thread(target=trickle)
    sender.start()
    try:
        wait_for(lambda: len(request_threads(web)) == 16, 10, "16 request tasks")
        # Within the whole request's limit the bytes keep every task going.
        time.sleep(2)
        assert len(request_threads(web)) == 16
        # Past it (30 s and 1 s for the body) each is answered 408 and closed.
        web.advance_ticks(3200)
        start = time.monotonic()
        for sock in held:
            assert read_all(sock, 10).startswith(b"HTTP/1.1 408 Request Timeout\r\n")
        assert time.monotonic() - start < 10
    finally:
        stop.set()
        sender.join()
        for sock in held:
            sock.close()
    # Then the tasks are free for the other peers.
    wait_for(lambda: len(request_threads(web)) == 0, 10, "the tasks to end")
    start = time.monotonic()
    out = curl(web, ["-s", "-w", "%{http_code}", f"http://{ADDRESS}/style.css"])
    assert out.stdout == fixture_bytes("/style.css") + b"200"
    assert time.monotonic() - start < 2


def test_upload_to_a_page_that_takes_none_is_refused(web, tmp_path):
    big = tmp_path / "big.bin"
    big.write_bytes(os.urandom(10 * 1000 * 1000))
    before = sorted(os.listdir(web.path("/tmp")))
    uploads = [web.popen_in_peer(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                  "-F", f"file=@{big}", f"http://{ADDRESS}/index.html"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
               for _ in range(4)]
    for upload in uploads:
        out, err = upload.communicate(timeout=60)
        assert out == b"413", err
    assert sorted(os.listdir(web.path("/tmp"))) == before
    assert not [name for name in before if name.startswith("upload-")]
