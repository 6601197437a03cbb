"""The fixture tool sim/mkroot and the product fixtures it lays out."""

import os
import re
import subprocess

import pytest

import appliance as appliance_mod

MKROOT = appliance_mod.MKROOT
PRODUCTS_DIR = os.path.join(appliance_mod.SOURCE_DIR, "sim", "products")


def mkroot(*args):
    return subprocess.run([MKROOT, *args], capture_output=True, text=True)


def read_record(path):
    """key=value lines, as the daemon reads the product record."""
    record = {}
    with open(path) as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            assert sep, f"line without '=' in {path}: {line!r}"
            assert key not in record, f"{key} twice in {path}"
            record[key] = value
    return record


def test_the_four_boards_are_there():
    # id, hardware major, ports: the plain 4-port board, the 20-port board
    # with display, the 8-port board with card slot and relay, Wi-Fi.
    expected = {"p319": (319, 2, 4), "p295": (295, 2, 20), "p287": (287, 2, 8), "p297": (297, None, 2)}
    assert set(expected) <= set(appliance_mod.products())
    for name, (pid, major, ports) in expected.items():
        record = read_record(os.path.join(PRODUCTS_DIR, name, "product_params"))
        assert int(record["hw_project"]) == pid
        if major is not None:
            assert int(record["hw_major"]) == major
        assert int(record["usb_ports_phy"]) == ports


@pytest.mark.parametrize("product", appliance_mod.products())
def test_lays_out_every_product(tmp_path, product):
    root = tmp_path / "root"
    result = mkroot("--product", product, str(root))
    assert result.returncode == 0, result.stderr
    for d in ("etc", "var", "tmp", "dev", "romfs", "sim", "proc"):
        assert (root / d).is_dir(), d
    for d in ("etc", "var", "tmp", "romfs"):
        assert not os.listdir(root / d), d
    # The flash of a board that booted before: the primary image confirmed,
    # the one before it kept as the backup.
    assert sorted(os.listdir(root / "dev")) == ["mtdblock0", "mtdblock1"]
    assert (root / "dev" / "mtdblock0").read_bytes() == bytes.fromhex("a0fff000")
    assert (root / "dev" / "mtdblock1").read_bytes() == bytes.fromhex("a0ff0000")
    source = os.path.join(PRODUCTS_DIR, product)
    for src, dest in (("product_params", "proc/product_params"), ("board.conf", "sim/board.conf")):
        with open(os.path.join(source, src)) as f:
            assert (root / dest).read_text() == f.read()
    # The kernel tuning files the daemon writes exist as on a booted board.
    for rel in ("proc/sys/vm/dirty_expire_centisecs", "proc/sys/vm/dirty_writeback_centisecs",
                "sys/module/usbcore/parameters/usbfs_memory_mb"):
        assert (root / rel).read_text().strip().isdigit(), rel

    record = read_record(root / "proc" / "product_params")
    for key in ("hw_project", "hw_major", "hw_minor", "product_name", "default_name", "ethaddr0",
                "network_type", "phy0_addr", "phy1_addr", "printer_ports", "usb_ports_phy",
                "device_types", "year", "month", "serial_no", "creation_time"):
        assert key in record, key
    assert product == f"p{record['hw_project']}"
    for key in ("hw_project", "hw_major", "hw_minor", "network_type", "phy0_addr", "phy1_addr",
                "printer_ports", "usb_ports_phy", "year", "month", "serial_no", "creation_time"):
        assert record[key].isdigit(), key
    assert re.fullmatch(r"([0-9a-f]{2}:){5}[0-9a-f]{2}", record["ethaddr0"])
    ports = int(record["usb_ports_phy"])
    assert record["device_types"] == "U" * ports
    assert int(record["printer_ports"]) == ports
    assert 1 <= int(record["month"]) <= 12
    for n in range(4):
        assert record[f"mtd0_part{n}_name"]
        assert re.fullmatch(r"[0-9a-f]{8}", record[f"mtd0_part{n}_size"])

    conf = read_board_conf(root / "sim" / "board.conf")
    # The 20-port board's Ethernet is a bonded pair of PHYs.
    optional = {"bonded_pair"} if record["hw_project"] == "295" else set()
    assert set(conf) == {"led_mask", "board_word", "button_mask", "inputs"} | optional
    assert conf["button_mask"] != 0
    # Both power supplies present (their inputs read clear).
    assert conf["inputs"] & 0x3 == 0
    # The board's PHY negotiated 1000 Mbit full duplex; a bonded pair's
    # carriers are eth0's, read inside the daemon's network namespace.
    assert (root / "sys/class/net/eth0/speed").read_text() == "1000\n"
    assert (root / "sys/class/net/eth0/duplex").read_text() == "full\n"
    bond = root / "sys/devices/virtual/net/eth0/bonding/active_slave"
    if conf.get("bonded_pair"):
        assert bond.read_text() == "s_eth1\n"
        for n in (0, 1):
            assert os.readlink(root / f"sys/class/net/s_eth{n}/carrier") == "/sys/class/net/eth0/carrier"
    else:
        assert not bond.exists()
    # The wiring of the USB ports: "port bus devpath", ports of the product.
    wired = [line.split() for line in (root / "sim" / "usb_ports").read_text().splitlines()
             if line.strip() and not line.startswith("#")]
    assert wired and all(len(w) == 3 and 1 <= int(w[0]) <= ports for w in wired), wired
    assert len({w[0] for w in wired}) == len(wired) and len({(w[1], w[2]) for w in wired}) == len(wired)
    if record["hw_project"] != "295":  # the 20-port board has grouped LEDs
        for port in range(ports):
            both = (0x100 << port) | (0x10000 << port)
            assert conf["led_mask"] & both == both, f"port {port}"
        ports_mask = sum((0x100 << p) | (0x10000 << p) for p in range(ports))
        assert conf["led_mask"] & ~(ports_mask | 0xff) == 0, "LED of a port the board lacks"
        assert conf["led_mask"] & 0x7 == 0x7  # status LEDs


def read_board_conf(path):
    conf = {}
    for line in path.read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        key, sep, value = line.partition("=")
        assert sep, line
        conf[key] = int(value, 0)
    return conf


def test_refuses_a_root_that_is_not_empty(tmp_path):
    root = tmp_path / "root"
    (root / "etc").mkdir(parents=True)
    (root / "etc" / "params.dat").write_text("kept\n")
    result = mkroot("--product", "p295", str(root))
    assert result.returncode != 0
    assert "not empty" in result.stderr
    assert sorted(os.listdir(root)) == ["etc"]
    assert (root / "etc" / "params.dat").read_text() == "kept\n"


def test_force_writes_the_product_and_keeps_other_files(tmp_path):
    root = tmp_path / "root"
    assert mkroot("--product", "p319", str(root)).returncode == 0
    (root / "etc" / "params.dat").write_text("kept\n")
    result = mkroot("--force", "--product", "p287", str(root))
    assert result.returncode == 0, result.stderr
    assert read_record(root / "proc" / "product_params")["hw_project"] == "287"
    assert (root / "etc" / "params.dat").read_text() == "kept\n"


@pytest.mark.parametrize("args, message", [
    (["--product", "p999"], "unknown product"),
    (["--force", "--product", "p319"], None),
])
def test_bad_requests_create_nothing(tmp_path, args, message):
    if message is None:
        # A root that is a file, not a directory.
        target = tmp_path / "file"
        target.write_text("x")
        message = "not a directory"
    else:
        target = tmp_path / "root"
    result = mkroot(*args, str(target))
    assert result.returncode != 0
    assert message in result.stderr
    assert not (tmp_path / "root").exists()

