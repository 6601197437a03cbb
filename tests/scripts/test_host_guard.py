"""scripts/host-guard tells this project's namespaces from other programs':
one of ours left behind fails the check, another program's that came or went
is only noted, and noting it hides no other change. The comparison is tried
on snapshots made up here; one real check runs while a namespace of a
made-up other program, created and removed by the test, comes and goes."""

import importlib.machinery
import importlib.util
import json
import os
import secrets
import subprocess

import pytest

SOURCE_DIR = os.environ.get("ZEQ_SOURCE_DIR", os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))
GUARD = os.path.join(SOURCE_DIR, "scripts", "host-guard")


def load_guard():
    loader = importlib.machinery.SourceFileLoader("host_guard", GUARD)
    spec = importlib.util.spec_from_loader("host_guard", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def state(namespaces=(), links=()):
    """A snapshot holding |namespaces|, each with its mount as "ip netns add"
    makes it, and |links|."""
    return {"files": {"/etc/hosts": "sha256 00 mode 644"}, "addresses": [], "routes": [],
            "links": list(links), "iptables": [], "ip6tables": [],
            "namespaces": sorted(namespaces),
            "mounts": sorted(["/ ext4 /dev/root", "/run/netns tmpfs tmpfs"]
                             + [f"/run/netns/{ns} nsfs nsfs" for ns in namespaces])}


LIVE_PID = 4242  # stands for another run going on beside this one
ENDED_PID = 4343  # stands for a run that ended

CASES = [
    # (case, before, after, extra links after, problems, notes)
    ("another program's namespace appeared", [], ["netlab7"], [],
     [], ["network namespace of another program appeared: netlab7"]),
    ("another program's namespace went away", ["netlab7"], [], [],
     [], ["network namespace of another program went away: netlab7"]),
    ("ours left by a run that ended", [], [f"zeqt{ENDED_PID}-1a"], [],
     [f"network namespace left behind: zeqt{ENDED_PID}-1a",
      f"mounts: new: /run/netns/zeqt{ENDED_PID}-1a nsfs nsfs"], []),
    ("ours of a run going on", [], [f"zeqt{LIVE_PID}-1a", f"zeq-app-{LIVE_PID}"], [], [], []),
    ("ours of a harness that ended, gone", [f"zeq-peer-{ENDED_PID}"], [], [], [], []),
    ("ours without a run's id, left", [], ["zeqn77"], [],
     ["network namespace left behind: zeqn77", "mounts: new: /run/netns/zeqn77 nsfs nsfs"], []),
    ("ours without a run's id, removed", ["zeq-lab"], [], [],
     ["network namespace removed: zeq-lab", "mounts: gone: /run/netns/zeq-lab nsfs nsfs"], []),
    ("another program's beside ours left", ["keep"], ["keep", "netlab7", f"zeq-app-{ENDED_PID}"], [],
     [f"network namespace left behind: zeq-app-{ENDED_PID}",
      f"mounts: new: /run/netns/zeq-app-{ENDED_PID} nsfs nsfs"],
     ["network namespace of another program appeared: netlab7"]),
    ("another program's hides no other change", [], ["netlab7"], ["veth9@if2: <BROADCAST> mtu 1500"],
     ["links: new: veth9@if2: <BROADCAST> mtu 1500"],
     ["network namespace of another program appeared: netlab7"]),
]


@pytest.mark.parametrize("case,before,after,links,problems,notes", CASES, ids=[c[0] for c in CASES])
def test_compare(monkeypatch, case, before, after, links, problems, notes):
    guard = load_guard()
    monkeypatch.setattr(guard, "pid_alive", lambda pid: pid == LIVE_PID)
    found, _, noted = guard.compare(state(before), state(after, links))
    assert sorted(found) == sorted(problems)
    assert noted == notes


def run_guard(*args):
    return subprocess.run([GUARD, *args], capture_output=True, text=True, timeout=120)


@pytest.mark.skipif(os.geteuid() != 0, reason="making a network namespace needs root")
def test_another_programs_namespace_coming_and_going_passes_the_check(tmp_path):
    # Named like no namespace of ours, and unlike any other's on this machine.
    name = f"hgforeign{os.getpid()}x{secrets.token_hex(4)}"
    before, during = tmp_path / "before.json", tmp_path / "during.json"
    assert run_guard("snapshot", str(before)).returncode == 0
    subprocess.run(["ip", "netns", "add", name], check=True)
    try:
        assert run_guard("snapshot", str(during)).returncode == 0
        assert name in json.loads(during.read_text())["namespaces"]
        came = run_guard("check", str(before))
        assert came.returncode == 0, came.stderr
        assert f"note: network namespace of another program appeared: {name}\n" in came.stderr
        assert "configuration is unchanged" in came.stderr
    finally:
        subprocess.run(["ip", "netns", "del", name], check=False)
    went = run_guard("check", str(during))
    assert went.returncode == 0, went.stderr
    assert f"note: network namespace of another program went away: {name}\n" in went.stderr
    assert name not in subprocess.run(["ip", "netns", "list"], capture_output=True,
                                      text=True).stdout
