"""USB devices come and go through the kernel's hotplug messages: emulated
devices plugged with the fixture tool (sim/zq-usbsim) make the simulated
usbfs send real "add@"/"remove@" uevents on netlink inside the daemon's
network namespace; "Listen2Udev" fills and empties the device records and
reports each device in the monitor log with its port and its names (from its
own strings, else from the USB id list). A port whose power the daemon keeps
off has no device. Every test ends with the simulated
usbfs reporting no violation and no descriptor left open."""

import json
import os
import re
import stat
import subprocess
import time

import pytest

import appliance as appliance_mod
from appliance import monitor_text

PRODUCT = "p319"  # four ports; bus 1, devpath 1.1 to 1.3 are ports 1 to 3
ZQ_USBSIM = os.path.join(appliance_mod.SOURCE_DIR, "sim", "zq-usbsim")

# A vendor and product the USB id list names.
LISTED_VENDOR, LISTED_PRODUCT = 0x046D, 0xC52B

FIXTURES = {
    "widget": {
        "idVendor": "0x1234", "idProduct": "0x5678",
        "manufacturer": "Acme", "product": "Widget", "serial": "SN0001",
        "configs": [{"value": 1, "interfaces": [{"number": 0, "endpoints": [
            {"address": "0x81", "type": "bulk"}, {"address": "0x02", "type": "bulk"}]}]}],
    },
    "nameless": {
        "idVendor": f"0x{LISTED_VENDOR:04x}", "idProduct": f"0x{LISTED_PRODUCT:04x}",
        "serial": "N-1",
        "configs": [{"value": 1, "interfaces": [{"number": 0, "class": 255, "endpoints": [
            {"address": "0x81", "type": "interrupt", "interval": 8}]}]}],
    },
    "gadget": {
        "idVendor": "0x1234", "idProduct": "0x0042",
        "manufacturer": "Zeq", "product": "Gadget", "serial": "G-7",
        "configs": [{"value": 1, "interfaces": [{"number": 0, "endpoints": []}]}],
    },
}


def names_in_id_list(path, vendor, product):
    """The vendor and product names of the id list, as its lines give them."""
    vendor_name = product_name = None
    with open(path, encoding="utf-8", errors="replace") as f:
        in_vendor = False
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if not line.startswith("\t"):
                in_vendor = line[:4].lower() == f"{vendor:04x}"
                if in_vendor:
                    vendor_name = line[6:]
            elif in_vendor and line[1:5].lower() == f"{product:04x}":
                product_name = line[7:]
    return vendor_name, product_name


class UsbSim:
    """The fixture tool against one appliance's running daemon."""

    def __init__(self, app, fixture_dir):
        self.app = app
        self.fixture_dir = fixture_dir

    def command(self, *words, check=True):
        out = subprocess.run([ZQ_USBSIM, "--root", self.app.root] + list(words),
                             capture_output=True, text=True)
        reply = out.stdout.strip()
        if check:
            assert out.returncode == 0, f"{words}: {reply} {out.stderr}"
        return reply

    def plug(self, name, port=None, **options):
        words = ["plug", name, os.path.join(self.fixture_dir, name)]
        if port is not None:
            words.append(f"port={port}")
        words += [f"{k}={v}" for k, v in options.items()]
        reply = self.command(*words)
        _, bus, devnum = reply.split()
        return int(bus), int(devnum)

    def unplug(self, name):
        self.command("unplug", name)

    def state(self):
        reply = self.command("state")
        assert reply.startswith("ok ")
        return json.loads(reply[3:])

    def device(self, name):
        return next(d for d in self.state()["devices"] if d["name"] == name)

    def log(self, name):
        return self.command("log", name).splitlines()[1:]


def wait_for(condition, timeout=30.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def wait_for_log(app, pattern, timeout=30.0):
    regex = re.compile(pattern)
    return wait_for(lambda: regex.search(monitor_text(app)), timeout,
                    f"/{pattern}/ in the monitor log; output:\n{app.output()}")


def connected(m, p, s, port):
    return re.escape(f"USB port: USB device ({m} / {p} / {s}) has been connected to USB port "
                     f"{port}.")


def disconnected(m, p, s, port, stat_word):
    return re.escape(f"USB port: USB device ({m} / {p} / {s}) has been disconnected from USB "
                     f"port {port} (stat:{stat_word}).")


def build_usb_fixtures(tmp_path_factory):
    """Builds every emulated device of FIXTURES into a new directory: its path."""
    fixture_dir = str(tmp_path_factory.mktemp("usb-fixtures"))
    specs = os.path.join(fixture_dir, "specs.json")
    with open(specs, "w") as f:
        json.dump(FIXTURES, f)
    subprocess.run([ZQ_USBSIM, "build-all", fixture_dir, specs], check=True)
    return fixture_dir


@pytest.fixture(scope="module")
def usb(appliance_env, tmp_path_factory):
    app = appliance_env
    fixture_dir = build_usb_fixtures(tmp_path_factory)
    subprocess.run([ZQ_USBSIM, "install-ids", app.root], check=True)
    # The USB port category of the monitor log on (with the status lines);
    # port 3's power set off.
    app.write_file("/etc/params.dat",
                   " monitoring = on\n  moniflags = 10\n tql_ppwr_3 = off\n")
    app.start()
    app.wait_for_banner()
    wait_for(lambda: os.path.exists(app.path("/usbsim/ctl")), what="the usbfs control socket")
    # The ports come on in groups once the server asks; the bus re-enumeration
    # at start (bus 1 de- and re-authorised) is over by then.
    wait_for(lambda: app.gpio_lines() & 0xF == 0xB, what=f"the port lines; {app.gpio_state()}")
    auth = app.path("/sys/bus/usb/drivers/usb/usb1/authorized")
    wait_for(lambda: open(auth).read().strip() == "1", what="bus 1 authorised")
    return UsbSim(app, fixture_dir)


@pytest.fixture(autouse=True)
def clean_usbfs(request):
    yield
    if "usb" not in request.fixturenames:
        return
    sim = request.getfixturevalue("usb")
    if not sim.app.running():
        return
    state = sim.state()
    assert state["violations"] == []
    assert state["handles"] == 0, state
    assert state["mappings"] == 0, state


def node_of(app, bus, devnum):
    return app.path(f"/dev/bus/usb/{bus:03d}/{devnum:03d}")


def test_listener_runs_in_the_daemon(usb):
    names = usb.app.thread_names()
    assert any(n.endswith(":Listen2Udev") for n in names), names


def test_bus_reenumerated_once_at_start(usb):
    # This product re-enumerates bus 1 at start ("USBReborn"): de-authorised,
    # then authorised again.
    def auth_lines():
        return [line.split(" ", 1)[1] for line in usb.app.read_file("/usbsim/sim.log").splitlines()
                if " AUTH " in line]
    lines = wait_for(lambda: len(auth_lines()) >= 2 and auth_lines(), what="the bus authorised again")
    assert lines == ["AUTH usb1 0 -> 0", "AUTH usb1 1 -> 0"]


def test_plug_and_unplug_are_reported_with_port_and_names(usb):
    app = usb.app
    bus, devnum = usb.plug("widget", port=2)
    wait_for_log(app, connected("Acme", "Widget", "SN0001", 2))
    # The daemon made the device node from the sysfs numbers.
    st = os.stat(node_of(app, bus, devnum))
    assert stat.S_ISCHR(st.st_mode)
    assert os.major(st.st_rdev) == 189 and os.minor(st.st_rdev) == (bus - 1) * 128 + devnum - 1
    assert stat.S_IMODE(st.st_mode) == 0o777
    # The probe opened, read the strings and closed again.
    ops = usb.log("widget")
    assert any(" OPEN rw -> 0" in line for line in ops), ops
    assert any("CONTROL 0x80 0x06 0x0302 0x0409 255" in line for line in ops), ops
    # The language list is asked for only as far as its first id.
    assert any("CONTROL 0x80 0x06 0x0300 0x0000 4 " in line for line in ops), ops
    assert not any("CONTROL 0x80 0x06 0x0300 0x0000 255" in line for line in ops), ops
    assert ops[-1].endswith("CLOSE -> 0"), ops
    # The uevent travelled on netlink, not through a shortcut.
    sim_log = app.read_file("/usbsim/sim.log")
    assert "UEVENT add@/devices/platform/zqsim/usb1/1-1.2" in sim_log
    assert "kept back" not in sim_log

    usb.unplug("widget")
    wait_for_log(app, disconnected("Acme", "Widget", "SN0001", 2, "0064"))
    assert not usb.device("widget")["present"]


def test_nameless_device_is_named_from_the_id_list(usb):
    app = usb.app
    vendor, product = names_in_id_list(app.path("/romfs/usb.ids"), LISTED_VENDOR, LISTED_PRODUCT)
    assert vendor and product, "the id list lacks the test's vendor or product"
    usb.plug("nameless", port=1)
    wait_for_log(app, connected(vendor[:63], product[:63], "N-1", 1))
    usb.unplug("nameless")
    wait_for_log(app, disconnected(vendor[:63], product[:63], "N-1", 1, "0064"))


def count(app, pattern):
    return len(re.findall(pattern, monitor_text(app)))


def test_devices_outside_the_products_ports_are_not_offered(usb):
    app = usb.app
    attached = r"has been connected to USB port"
    gadget = connected("Zeq", "Gadget", "G-7", 1)
    detached_any = r"has been disconnected from USB port"
    gones = count(app, disconnected("Zeq", "Gadget", "G-7", 1, "0064"))
    before, gadgets, detaches = count(app, attached), count(app, gadget), count(app, detached_any)
    # Port 4 of this product is wired elsewhere (devpath 1.4), and bus 2 has
    # no port of it at all.
    usb.plug("widget", port=4, devpath="1.4")
    usb.plug("nameless", devpath="1.1", bus=2)
    assert usb.device("widget")["present"] and usb.device("nameless")["present"]
    # A device offered afterwards shows that the two events were handled.
    usb.plug("gadget", port=1)
    wait_for(lambda: count(app, gadget) == gadgets + 1, what="the gadget attached")
    assert count(app, attached) == before + 1, monitor_text(app)
    for name in ("widget", "nameless", "gadget"):
        usb.unplug(name)
    # Only the gadget was announced, so only its detachment is reported; the
    # others' removals come before it and leave no line.
    gone = disconnected("Zeq", "Gadget", "G-7", 1, "0064")
    wait_for(lambda: count(app, gone) == gones + 1, what="the gadget detached")
    assert count(app, detached_any) == detaches + 1, monitor_text(app)


def test_bus_deauthorised_and_authorised_again_reenumerates(usb):
    app = usb.app
    attach = connected("Zeq", "Gadget", "G-7", 1)
    detach = disconnected("Zeq", "Gadget", "G-7", 1, "0064")
    attached, detached = count(app, attach), count(app, detach)
    _, first = usb.plug("gadget", port=1)
    wait_for(lambda: count(app, attach) == attached + 1, what="the gadget attached")
    auth = "/sys/bus/usb/drivers/usb/usb1/authorized"
    app.write_file(auth, "0\n")
    wait_for(lambda: count(app, detach) == detached + 1, what="the gadget detached")
    assert not usb.device("gadget")["present"]
    app.write_file(auth, "1\n")
    wait_for(lambda: count(app, attach) == attached + 2, what="the gadget attached again")
    device = usb.device("gadget")
    assert device["present"] and device["devnum"] != first
    assert os.path.exists(node_of(app, 1, device["devnum"]))
    assert any("AUTH usb1 0" in line for line in usb.log("gadget"))
    usb.unplug("gadget")
    wait_for(lambda: count(app, detach) == detached + 2, what="the gadget detached again")


def test_port_switched_off_has_no_device(usb):
    app = usb.app
    attached = r"has been connected to USB port"
    before = count(app, attached)
    # The daemon left port 3's power line off, so the device is not there.
    assert app.gpio_lines() & 0x4 == 0
    reply = usb.command("plug", "widget", os.path.join(usb.fixture_dir, "widget"), "port=3")
    assert reply == "ok absent"
    assert not usb.device("widget")["present"]
    usb.plug("gadget", port=2)
    wait_for_log(app, connected("Zeq", "Gadget", "G-7", 2))
    assert count(app, attached) == before + 1
    for name in ("widget", "gadget"):
        usb.unplug(name)
    wait_for_log(app, disconnected("Zeq", "Gadget", "G-7", 2, "0064"))
