"""The daemon starts on the simulated board inside its own network
namespace, prints its banner and stops with status 0 on SIGTERM and SIGINT."""

import os
import signal

import pytest

import appliance as appliance_mod

PRODUCT = "p319"


def test_runs_inside_the_appliance_namespace(appliance):
    pid = appliance.pid
    assert os.stat(f"/proc/{pid}/ns/net").st_ino == os.stat(f"/run/netns/{appliance.ns}").st_ino
    with open(f"/proc/{pid}/net/dev") as f:
        interfaces = {line.split(":")[0].strip() for line in f if ":" in line}
    assert "eth0" in interfaces
    assert appliance.peer_ifname not in interfaces
    # The main thread keeps the program's name; task threads are "slot:name".
    with open(f"/proc/{pid}/comm") as f:
        assert f.read().strip() == "zeqd"
    assert "zeqd" in appliance.thread_names()
    with open(f"/proc/{pid}/environ", "rb") as f:
        environ = f.read().split(b"\0")
    assert f"ZEQ_ROOT={appliance.root}".encode() in environ
    assert b"KickOff=0" in environ


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_stop_signal_ends_with_status_0(appliance, sig):
    assert appliance.stop(sig) == 0
    assert "done 0." in appliance.output()


def test_restarts_on_the_same_root(appliance):
    first_pid = appliance.pid
    assert appliance.stop() == 0
    appliance.start()
    banner = appliance.wait_for_banner()
    assert appliance.pid != first_pid
    assert f"pid:{appliance.pid}" in banner


@pytest.mark.parametrize("product", appliance_mod.products())
def test_starts_and_stops_on_every_product(make_appliance, product):
    app = make_appliance(product)
    app.start()
    app.wait_for_banner()
    assert app.stop() == 0, app.output()
    assert "done 0." in app.output()


def test_a_root_with_only_the_product_record_is_enough(make_appliance, tmp_path):
    record = os.path.join(appliance_mod.SOURCE_DIR, "sim", "products", "p319", "product_params")
    root = tmp_path / "root"
    (root / "proc").mkdir(parents=True)
    with open(record) as src:
        (root / "proc" / "product_params").write_text(src.read())
    app = make_appliance(None, root=str(root))
    app.start()
    app.wait_for_banner()
    # The daemon creates what it writes: its state directory and the
    # board's mirror of the GPIO outputs.
    assert (root / "var").is_dir()
    assert "lines" in app.gpio_state()
    assert app.stop() == 0, app.output()
