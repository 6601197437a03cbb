"""Malformed SNMP messages at the agent from the peer's namespace: it keeps
answering valid requests, the daemon runs on, its sanitizers stay silent
and what it prints about them stays bounded (no line per packet)."""

import os
import sys

from appliance import set_params
from snmp import snmp

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
FUZZER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "snmp_fuzz.py")


def test_malformed_messages(appliance_env):
    app = appliance_env
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0")
    app.start(env=app.default_env)
    app.wait_for_banner()
    ok = snmp(app, "get", [".1.3.6.1.2.1.1.5.0"], ADDRESS, timeout=3, retries=5)
    assert ok.returncode == 0, ok.stdout + ok.stderr
    before = app.output().count("\n")
    sent = 0
    for seed in (1, 2):
        r = app.run_in_peer([sys.executable, FUZZER, ADDRESS, "2500", "25", str(seed)], timeout=120)
        assert r.returncode == 0, r.stderr
        assert int(r.stdout.strip()) > 500
        sent += int(r.stdout.strip())
        after = snmp(app, "get", [".1.3.6.1.2.1.1.5.0"], ADDRESS, timeout=3, retries=3)
        assert after.returncode == 0, after.stdout + after.stderr
        assert app.running()
    app.check_sanitizers()
    # At most the library's budget of lines a minute, over the two runs of
    # at most 25 s each, and the counts of what it left out.
    printed = app.output().count("\n") - before
    assert printed <= 50, (sent, app.output()[-4000:])
    assert "Connection from" not in app.output()
    assert app.stop() == 0
