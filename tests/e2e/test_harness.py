"""The end-to-end harness itself: namespaces wired and isolated, board files
written the way the simulated board reads them, everything removed."""

import os
import subprocess

import pytest

import appliance as appliance_mod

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
