"""The by-hand command line of the USB client (python3 -m zqclient): a
device request's port number is the USB port, never the TCP port of
--port, which stays the server's (9200 when not given)."""

import importlib
import os
import sys

import pytest

SOURCE_DIR = os.environ.get("ZEQ_SOURCE_DIR", os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
cli = importlib.import_module("zqclient.__main__")


class Recorder:
    """Stands for ZqClient: records where it connects and what it is asked."""
    made = []

    def __init__(self, host, port, tls=False, timeout=5.0):
        self.host, self.port, self.calls = host, port, []
        Recorder.made.append(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def notices(self):
        return []

    def __getattr__(self, name):
        def call(*args):
            self.calls.append((name, args))
            return "done"
        return call


@pytest.fixture
def recorder(monkeypatch):
    Recorder.made = []
    monkeypatch.setattr(cli, "ZqClient", Recorder)
    return Recorder


@pytest.mark.parametrize("argv, tcp_port, call", [
    (["--host", "h", "open", "0", "3", "--user", "me"], None, ("open", (0, 3, "me"))),
    (["--host", "h", "--port", "9300", "open", "1", "2"], 9300, ("open", (1, 2, ""))),
    (["--host", "h", "close", "4", "5"], None, ("close", (4, 5))),
    (["--host", "h", "--port", "9443", "--tls", "status", "0", "7"], 9443, ("device_status", (0, 7))),
])
def test_device_requests_keep_the_tcp_port(recorder, argv, tcp_port, call, capsys):
    assert cli.main(argv) == 0
    (client,) = recorder.made
    assert client.port == tcp_port
    assert client.calls == [call]
