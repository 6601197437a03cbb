"""The end-to-end harness itself: namespaces wired and isolated, board files
written the way the simulated board reads them, everything removed."""

import os
import shutil
import subprocess
import sys
import textwrap
import time

import pytest

import appliance as appliance_mod
from waiting import wait_for

PRODUCT = "p287"


def namespaces():
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, check=True)
    return {line.split()[0] for line in out.stdout.splitlines() if line.strip()}


def interfaces(app, ns):
    out = app.run_in(ns, ["ip", "-o", "link", "show"], check=True).stdout
    return {line.split(":")[1].strip().split("@")[0] for line in out.splitlines()}


def test_veth_joins_appliance_and_peer_only(appliance_env):
    app = appliance_env
    assert interfaces(app, app.ns) == {"lo", "eth0"}
    assert interfaces(app, app.peer_ns) == {"lo", app.peer_ifname}
    host = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True).stdout
    assert app.peer_ifname + ":" not in host and app.peer_ifname + "@" not in host
    app.run_in_appliance(["ip", "addr", "add", "192.168.77.2/24", "dev", "eth0"], check=True)
    try:
        ping = app.run_in_peer(["ping", "-c", "1", "-W", "5", "192.168.77.2"])
        assert ping.returncode == 0, ping.stdout + ping.stderr
    finally:
        app.run_in_appliance(["ip", "addr", "del", "192.168.77.2/24", "dev", "eth0"])


def test_vlan_link_has_a_namespace_of_its_own(appliance_env):
    app = appliance_env
    vlan_ns = app.add_vlan_link(5, "10.0.5.1/24")
    assert "eth0.5" in interfaces(app, app.ns)
    assert interfaces(app, vlan_ns) == {"lo", app.peer_ifname}
    app.run_in_appliance(["ip", "addr", "add", "10.0.5.2/24", "dev", "eth0.5"], check=True)
    app.run_in_appliance(["ip", "link", "set", "eth0.5", "up"], check=True)
    assert app.run_in(vlan_ns, ["ping", "-c", "1", "-W", "5", "10.0.5.2"]).returncode == 0
    # The VLAN is not reachable from the untagged peer.
    assert app.run_in_peer(["ping", "-c", "1", "-W", "1", "10.0.5.2"]).returncode != 0


def test_board_inputs_are_written_as_the_board_reads_them(appliance_env):
    app = appliance_env
    app.set_inputs(0x5)
    assert app.read_file("/sim/inputs") == "0x5\n"
    app.set_tick_offset(100)
    app.advance_ticks(250)
    assert int(app.read_file("/sim/tick_offset"), 0) == 350
    assert app.path("/etc/params.dat") == os.path.join(app.root, "etc", "params.dat")
    with pytest.raises(appliance_mod.ApplianceError, match="button 3 is not open"):
        app.press_button(3)


def test_button_press_reaches_a_reader_of_the_fifo(appliance_env):
    app = appliance_env
    fifo = app.path("/dev/button1")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)  # as the board opens it
    try:
        app.press_button(1)
        app.press_button(1, long=True)
        assert os.read(reader, 32) == b"01"
    finally:
        os.close(reader)
        os.unlink(fifo)


def test_gpio_log_lines_parse_into_ticks_and_changes(appliance_env):
    app = appliance_env
    app.write_file("/sim/gpio.log", "12 lines on 0x00000001 -> 0x00000001\n15 led_mode 1\n")
    assert app.gpio_log() == [(12, "lines on 0x00000001 -> 0x00000001"), (15, "led_mode 1")]
    os.unlink(app.path("/sim/gpio.log"))
    assert app.gpio_log() == []


def test_a_daemon_that_ends_early_is_reported_with_its_output(make_appliance, tmp_path):
    fake = tmp_path / "fake-zeqd"
    fake.write_text("#!/bin/sh\necho starting up\nexit 3\n")
    fake.chmod(0o755)
    app = make_appliance("p319", zeqd=str(fake))
    app.start()
    with pytest.raises(appliance_mod.ApplianceError, match=r"(?s)status 3.*starting up"):
        app.wait_for_banner(timeout=30)
    assert app.stop() == 3


def test_close_removes_namespaces_and_root(make_appliance):
    app = make_appliance("p297")
    app.add_vlan_link(7)
    app.start()
    app.wait_for_banner()
    created = {app.ns, app.peer_ns, app.ns[:-1] + "v7"}
    assert created <= namespaces()
    pid = app.pid
    app.close()  # with the daemon still running
    assert not created & namespaces()
    assert not os.path.exists(app.root)
    assert not os.path.exists(f"/proc/{pid}")


def test_display_codes_compare_characters_unless_points_are_asked_for(appliance_env):
    app = appliance_env
    app.write_file("/sim/gpio.log", '10 display "D.L." 0x00000000 0x0 0x0 0x0 \n'
                                    '12 leds 0x1\n'
                                    '15 display "E.1" 0x00000001 0x0 0x0 0x0 \n')
    try:
        assert appliance_mod.display_codes(app) == [("DL", False), ("E1", True)]
        assert appliance_mod.display_codes(app, points=True) == [("D.L.", False), ("E.1", True)]
    finally:
        os.unlink(app.path("/sim/gpio.log"))


# ---- time limits and what a stopped run leaves ---------------------------

E2E_DIR = os.path.dirname(os.path.abspath(__file__))


def run_inner_pytest(tmp_path, source, budget=None, timeout=120):
    """Runs |source| as a test module of its own under this harness's
    conftest (copied beside it); the CompletedProcess."""
    shutil.copyfile(os.path.join(E2E_DIR, "conftest.py"), tmp_path / "conftest.py")
    (tmp_path / "test_inner.py").write_text(textwrap.dedent(source))
    env = dict(os.environ, PYTHONPATH=E2E_DIR, PYTHONDONTWRITEBYTECODE="1")
    env.pop("ZEQ_E2E_BUDGET", None)
    if budget is not None:
        env["ZEQ_E2E_BUDGET"] = str(budget)
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           str(tmp_path / "test_inner.py")],
                          capture_output=True, text=True, timeout=timeout, cwd=tmp_path, env=env)


def test_a_stalled_test_is_named_with_its_wait_and_leaves_nothing(tmp_path):
    marker = f"zeq-harness-{os.getpid()}-{time.monotonic_ns()}"
    done = run_inner_pytest(tmp_path, f"""
        import pytest
        from waiting import wait_for

        PRODUCT = "p319"
        SLEEPER = {sleeper(marker)!r}

        @pytest.mark.timeout(3)
        def test_stalls(appliance_env):
            app = appliance_env
            # A peer process the test leaves running in the peer's namespace.
            app.popen_in_peer(SLEEPER)
            with open({str(tmp_path / "made")!r}, "w") as f:
                f.write(" ".join([app.ns, app.peer_ns, app.root]))
            wait_for(lambda: False, 60, what="a light that never comes on")

        def test_next_one_runs():
            pass
    """)
    out = done.stdout + done.stderr
    assert done.returncode == 1, out
    assert "test_inner.py::test_stalls: the test's own limit of 3 s passed" in out, out
    assert "waiting (MainThread) for: a light that never comes on" in out, out
    assert "test_inner.py:" in out and "in test_stalls" in out, out
    assert "1 failed, 1 passed" in out, out
    ns, peer_ns, root = (tmp_path / "made").read_text().split()
    assert not {ns, peer_ns} & namespaces()
    assert not os.path.exists(root)
    assert running_with(marker) == [], out


def test_a_module_budget_caps_every_limit(tmp_path):
    done = run_inner_pytest(tmp_path, """
        import time
        from waiting import waiting_on

        def test_takes_most_of_the_budget():
            with waiting_on("the first half"):
                time.sleep(2.5)

        def test_runs_out_of_it():
            with waiting_on("the rest of the budget"):
                time.sleep(30)
    """, budget=4)
    out = done.stdout + done.stderr
    assert done.returncode == 1, out
    assert "test_inner.py::test_runs_out_of_it: what was left of the module's time budget" in out, out
    assert "waiting (MainThread) for: the rest of the budget" in out, out
    assert "1 failed, 1 passed" in out, out


def sleeper(marker):
    """A command that sleeps long, with |marker| in its command line."""
    return [sys.executable, "-c", "import time; time.sleep(1000)", marker]


def running_with(marker):
    """The processes whose command line holds |marker|."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def test_what_a_killed_run_left_is_removed_by_the_next(tmp_path):
    """A run killed from outside (SIGKILL: no finaliser runs) leaves its
    namespaces with processes inside, processes working in its root or
    naming a path below it, and the root; the next run's start removes them
    all."""
    marker = f"zeq-harness-{os.getpid()}-{time.monotonic_ns()}"
    shutil.copyfile(os.path.join(E2E_DIR, "conftest.py"), tmp_path / "conftest.py")
    (tmp_path / "test_inner.py").write_text(textwrap.dedent(f"""
        import subprocess, time

        SLEEPER = {sleeper(marker)!r}

        def test_killed(appliance_env):
            app = appliance_env
            app.popen_in_peer(SLEEPER)
            subprocess.Popen(["ip", "netns", "exec", app.ns] + SLEEPER)
            # Not in a namespace of the run: working in its root, or naming
            # a path below it (as a FUSE helper names its mount point).
            subprocess.Popen(SLEEPER, cwd=app.root)
            subprocess.Popen(SLEEPER + [app.root + "/var/slot1"], cwd="/")
            with open({str(tmp_path / "made")!r}, "w") as f:
                f.write(" ".join([app.ns, app.peer_ns, app.root]))
            time.sleep(600)
    """))
    env = dict(os.environ, PYTHONPATH=E2E_DIR, PYTHONDONTWRITEBYTECODE="1")
    inner = subprocess.Popen([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                              str(tmp_path / "test_inner.py")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=tmp_path, env=env)
    try:
        wait_for(lambda: (tmp_path / "made").exists() and len(running_with(marker)) == 4, 60,
                 "the inner run's namespaces and processes")
    finally:
        inner.kill()
        inner.wait()
    ns, peer_ns, root = (tmp_path / "made").read_text().split()
    try:
        assert {ns, peer_ns} <= namespaces() and os.path.isdir(root)
        assert len(running_with(marker)) == 4
    finally:
        appliance_mod.remove_stale_leftovers()
    assert not {ns, peer_ns} & namespaces()
    assert not os.path.exists(root)
    assert running_with(marker) == []
