"""The web server's request tasks shared among the peers: one host that
holds connections open (silent, slow headers, a slowloris, silent TLS
handshakes) gets its share of the request tasks and no more, is turned
away beyond it, and never stalls the listener; other hosts' requests are
answered meanwhile. One peer namespace acts as several hosts through
further addresses on its link."""

import select
import statistics
import ssl
import threading
import time

from test_web_server import (ADDRESS, PEER_HOSTS, PEER_SHARE, fixture_bytes, request_threads,
                             wait_for, web)  # noqa: F401 (web is the module's fixture)
from web import read_all, split_answers, tls_context

ATTACKER, OTHER = PEER_HOSTS[0], PEER_HOSTS[1]
PARTIAL_HEADER = b"GET /style.css HTTP/1.1\r\n"
# How long another host's answer may take while one host attacks.
ANSWER_LIMIT = 2.0
# And over HTTPS while one host keeps silent TLS connections coming.
TLS_ANSWER_LIMIT = 0.5


def timed_get(app, host, port=80, context=None):
    """GET /style.css from |host|: (seconds from the connect to the whole
    answer, the answers); over TLS with |context|. A connection turned away
    during the handshake gives no answers."""
    start = time.monotonic()
    try:
        sock = app.peer.connect(ADDRESS, port, tls_context=context, source=host)
    except (ssl.SSLError, ConnectionError):
        return time.monotonic() - start, []
    try:
        sock.sendall(b"GET /style.css HTTP/1.0\r\n\r\n")
        reply = read_all(sock, 10)
    except (ssl.SSLError, ConnectionError):
        reply = b""
    finally:
        sock.close()
    return time.monotonic() - start, split_answers(reply)


def hold(app, host, count, port=80, data=PARTIAL_HEADER):
    """|count| connections from |host| that send |data| and no more."""
    held = []
    for _ in range(count):
        sock = app.peer.connect(ADDRESS, port, source=host)
        if data:
            sock.sendall(data)
        held.append(sock)
    return held


def close_all(socks):
    for sock in socks:
        sock.close()


def wait_until_no_request_tasks(app):
    wait_for(lambda: not request_threads(app), 15, "the request tasks to end")


def test_a_host_with_sixteen_slow_headers_gets_its_share_only(web):
    wait_until_no_request_tasks(web)
    css = fixture_bytes("/style.css")
    held = hold(web, ATTACKER, 16)
    try:
        wait_for(lambda: len(request_threads(web)) >= PEER_SHARE, 5, "the attacker's tasks")
        # Another host is served at once, time and again, while the
        # attacker's header wait runs.
        for _ in range(8):
            elapsed, answers = timed_get(web, OTHER)
            assert [a.status_line for a in answers] == ["HTTP/1.1 200 OK"]
            assert answers[0].body == css
            assert elapsed < ANSWER_LIMIT
        assert len(request_threads(web)) <= PEER_SHARE + 1
        # The attacker's connections beyond its share got the 503 page at
        # once; those it holds end with the header's time limit.
        replies = [read_all(sock, 10) for sock in held]
    finally:
        close_all(held)
    busy = [r for r in replies if r.startswith(b"HTTP/1.1 503 Service Unavailable\r\n")]
    late = [r for r in replies if r.startswith(b"HTTP/1.1 408 Request Timeout\r\n")]
    assert (len(busy), len(late)) == (16 - PEER_SHARE, PEER_SHARE)


def answer_on(sock, css):
    """Reads one answer to GET /style.css off a kept-alive connection."""
    sock.settimeout(10)
    stream = b""
    while not (stream.endswith(css) and b"\r\n\r\n" in stream):
        chunk = sock.recv(65536)
        assert chunk, stream
        stream += chunk
    return split_answers(stream)


def test_kept_alive_connections_count_until_they_end(web):
    wait_until_no_request_tasks(web)
    css = fixture_bytes("/style.css")
    # Answered and kept alive, each connection waits in its follow-up task
    # for the next request: still the attacker's share.
    kept = hold(web, ATTACKER, PEER_SHARE,
                data=b"GET /style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n")
    try:
        for sock in kept:
            assert [a.status_line for a in answer_on(sock, css)] == ["HTTP/1.1 200 OK"]
        for _ in range(2):
            _, answers = timed_get(web, ATTACKER)
            assert [a.status_line for a in answers] == ["HTTP/1.1 503 Service Unavailable"]
        _, answers = timed_get(web, OTHER)
        assert [a.status_line for a in answers] == ["HTTP/1.1 200 OK"]
    finally:
        close_all(kept)
    # The share comes back as the follow-ups end with their connections.
    wait_for(lambda: [a.status_line for a in timed_get(web, ATTACKER)[1]] == ["HTTP/1.1 200 OK"],
             10, "the attacker's share back")


class Slowloris:
    """|count| connections from |host| that send their header a byte a
    second and are opened again as soon as the server closes them."""

    def __init__(self, app, host, count):
        self.app, self.host, self.count = app, host, count
        self.stop = threading.Event()
        self.turned_away = 0
        self.most_tasks = 0
        self.thread = threading.Thread(target=self._run)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()

    def _open(self):
        sock = self.app.peer.connect(ADDRESS, 80, source=self.host)
        sock.sendall(PARTIAL_HEADER)
        return sock

    def _run(self):
        socks = [self._open() for _ in range(self.count)]
        try:
            while not self.stop.is_set():
                readable, _, _ = select.select(socks, [], [], 0)
                for sock in readable:
                    try:
                        reply = sock.recv(65536)
                    except ConnectionError:
                        reply = b""
                    if reply.startswith(b"HTTP/1.1 503 "):
                        self.turned_away += 1
                    socks.remove(sock)
                    sock.close()
                    socks.append(self._open())
                for sock in socks:
                    try:
                        sock.send(b"X")
                    except OSError:
                        pass  # closed by the server: found readable next round
                self.most_tasks = max(self.most_tasks, len(request_threads(self.app)))
                self.stop.wait(1.0)
        finally:
            close_all(socks)


def test_a_slowloris_of_forty_leaves_other_hosts_served(web):
    wait_until_no_request_tasks(web)
    css = fixture_bytes("/style.css")
    times = []
    with Slowloris(web, ATTACKER, 40) as attack:
        wait_for(lambda: len(request_threads(web)) >= PEER_SHARE, 10, "the attacker's tasks")
        # Eighteen requests over about twelve seconds: the attacker's
        # connections run into the header's time limit and come back meanwhile.
        for _ in range(18):
            elapsed, answers = timed_get(web, OTHER)
            assert [a.status_line for a in answers] == ["HTTP/1.1 200 OK"]
            assert answers[0].body == css
            times.append(elapsed)
            time.sleep(0.5)
    assert max(times) < ANSWER_LIMIT, times
    # The attack was real: it held its share and was turned away beyond it.
    assert attack.most_tasks >= PEER_SHARE
    assert attack.turned_away >= 40 - PEER_SHARE


def silent_tls(app, host, count):
    """|count| connections to the HTTPS port that never start the handshake."""
    return hold(app, host, count, port=443, data=b"")


def test_silent_tls_connections_beyond_a_share_leave_https_served(web):
    wait_until_no_request_tasks(web)
    context = tls_context(web.cacert)
    css = fixture_bytes("/style.css")
    held = silent_tls(web, ATTACKER, PEER_SHARE)
    try:
        wait_for(lambda: len(request_threads(web)) >= PEER_SHARE, 5, "the attacker's tasks")
        # Ten silent TLS connections beyond the attacker's share, then an
        # HTTPS request of another host, three times.
        times = []
        for _ in range(3):
            held += silent_tls(web, ATTACKER, 10)
            elapsed, answers = timed_get(web, OTHER, 443, context)
            assert [a.status_line for a in answers] == ["HTTP/1.1 200 OK"]
            assert answers[0].body == css
            times.append(elapsed)
    finally:
        close_all(held)
    assert statistics.median(times) < TLS_ANSWER_LIMIT, times
    assert max(times) < ANSWER_LIMIT, times


def test_silent_tls_connections_beyond_the_cap_never_stall_the_listener(web):
    wait_until_no_request_tasks(web)
    context = tls_context(web.cacert)
    # Three hosts take every request task; the attacker's silent TLS
    # connections are all beyond the cap, and so is a further HTTPS client:
    # it is turned away (the 503 page, or closed when the page's helper is
    # busy with a silent one) as soon as it comes. (Served when, on a slow
    # machine, the held ones reached the header's time limit first.)
    held = []
    try:
        for i, host in enumerate(PEER_HOSTS[1:]):
            held += hold(web, host, min(PEER_SHARE, 16 - i * PEER_SHARE))
        wait_for(lambda: len(request_threads(web)) == 16, 5, "16 request tasks")
        times = []
        for _ in range(3):
            held += silent_tls(web, ATTACKER, 10)
            elapsed, answers = timed_get(web, ATTACKER, 443, context)
            assert [a.status_line for a in answers] in (
                [], ["HTTP/1.1 503 Service Unavailable"], ["HTTP/1.1 200 OK"])
            times.append(elapsed)
        assert len(request_threads(web)) <= 16
    finally:
        close_all(held)
    assert statistics.median(times) < TLS_ANSWER_LIMIT, times
    assert max(times) < ANSWER_LIMIT, times


def one_answer(sock):
    """The next whole answer on |sock|, None when it closes before one."""
    sock.settimeout(10)
    stream = b""
    while True:
        answers = split_answers(stream)
        if answers and b"\r\n\r\n" in stream:
            length = answers[0].header("Content-Length")
            if length is not None and len(answers[0].body) == int(length):
                return answers[0]
        chunk = sock.recv(65536)
        if not chunk:
            return answers[0] if answers else None
        stream += chunk


def keep_alive_rounds(app, rounds, statuses):
    """|rounds| kept-alive connections one after the other, each asking for
    /style.css until the server closes it after its last answer and opened
    again at once; the status of every answer goes to |statuses|."""
    request = b"GET /style.css HTTP/1.1\r\nHost: zeq\r\nConnection: keep-alive\r\n\r\n"
    for _ in range(rounds):
        sock = app.peer.connect(ADDRESS, 80, source=ATTACKER)
        try:
            while True:
                sock.sendall(request)
                answer = one_answer(sock)
                statuses.append(answer.status_line if answer else "connection ended without an answer")
                if answer is None or answer.header("Connection") != "Keep-Alive":
                    break
        except ConnectionError:
            statuses.append("connection reset")
        finally:
            sock.close()


def test_connections_opened_again_after_the_last_kept_alive_answer_are_served(web):
    """A host using its whole share with kept-alive connections, each opened
    again the moment the server closes it after its last answer (as browsers
    and load generators do), is served every time: the new connection is
    not turned away for the task its closed one is still giving back."""
    wait_until_no_request_tasks(web)
    statuses = [[] for _ in range(PEER_SHARE)]
    threads = [threading.Thread(target=keep_alive_rounds, args=(web, 12, s)) for s in statuses]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    every = [status for s in statuses for status in s]
    assert len(every) >= PEER_SHARE * 12 * 2
    assert set(every) == {"HTTP/1.1 200 OK"}, {s: every.count(s) for s in set(every)}
