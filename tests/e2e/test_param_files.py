"""The daemon keeps its settings in "/etc/params.dat" and the masked twin
"/etc/params.hid": written at every start in the line format (a blank, the
name right-aligned to the longest stored name, " = ", the value), loaded at the
next start, tolerant of damaged files, and never left torn by a kill."""

import ctypes
import os
import re
import select
import signal
import struct
import time

PRODUCT = "p319"  # 4 ports: the longest stored name has 17 characters

LINE = re.compile(r"^ ( *)(\S+) = (.*)$")


def parse(text):
    """The file as [(name, value)], checking the format of every line."""
    assert text.endswith("\n")
    lines = text[:-1].split("\n")
    widths = set()
    entries = []
    for line in lines:
        m = LINE.match(line)
        assert m, repr(line)
        widths.add(len(m.group(1)) + len(m.group(2)))
        entries.append((m.group(2), m.group(3)))
    assert len(widths) == 1, widths
    return entries, widths.pop()


def restart(app):
    assert app.stop() == 0
    app.start()
    app.wait_for_banner()


def test_files_written_in_the_line_format(appliance):
    entries, width = parse(appliance.read_file("/etc/params.dat"))
    masked, masked_width = parse(appliance.read_file("/etc/params.hid"))
    names = [name for name, _ in entries]
    assert width == masked_width == 17
    assert names == sorted(names, key=lambda n: n.encode())
    assert len(names) == len(set(names))
    values = dict(entries)
    assert values["tql_port"] == "9200"
    assert values["ntp_tzone"] == "CET/CEST (EU)"
    assert values["rs485"] == "full"  # the serial interface of this product
    assert "tql_ppwr_4" in values and "tql_ppwr_5" not in values
    assert "jack_states" not in values  # volatile
    assert "wifi" not in values          # not on this product
    assert [n for n, _ in masked] == names
    # The exact bytes: the longest stored name behind a single blank, the
    # others right-aligned to it, and an empty value still after "= ".
    text = appliance.read_file("/etc/params.dat")
    assert "\n ipvlan_mgmt_untag = on\n" in text
    assert "\n tql_vendprodIDs_4 = \n" in text
    assert "\n          tql_port = 9200\n" in text
    assert "\n        dns_domain = \n" in text
    assert "\n     ipvlan_addr_2 = 192.168.0.0\n" in text
    assert "\n       hw_filter_8 = 00:00:00:00:00:00\n" in text
    assert text.startswith("      admin_cipher = ---\n")


def test_secrets_masked_in_the_twin(appliance):
    assert appliance.stop() == 0
    text = appliance.read_file("/etc/params.dat")
    text = re.sub(r"(?m)^( +admin_pwd) = $", r"\1 = adminpass1", text)
    assert "adminpass1" in text
    appliance.write_file("/etc/params.dat", text)
    appliance.start()
    appliance.wait_for_banner()
    real = dict(parse(appliance.read_file("/etc/params.dat"))[0])
    masked = dict(parse(appliance.read_file("/etc/params.hid"))[0])
    assert real["admin_pwd"] == "adminpass1"
    assert masked["admin_pwd"] == "****"
    assert masked["usbMg_pwd"] == ""  # an empty secret stays empty
    assert {k: v for k, v in real.items() if k != "admin_pwd"} == \
        {k: v for k, v in masked.items() if k != "admin_pwd"}


def test_a_change_survives_restarts(appliance):
    assert appliance.stop() == 0
    text = appliance.read_file("/etc/params.dat")
    text = re.sub(r"(?m)^( +sys_name) = .*$", r"\1 = front desk printer", text)
    appliance.write_file("/etc/params.dat", text)
    life = int(dict(parse(text)[0])["life"])
    for run in range(2):
        appliance.start()
        appliance.wait_for_banner()
        values = dict(parse(appliance.read_file("/etc/params.dat"))[0])
        assert values["sys_name"] == "front desk printer"
        assert int(values["life"]) == life + run + 1  # the daemon rewrote the file
        assert appliance.stop() == 0


def test_damaged_file_loads_what_is_valid(appliance):
    assert appliance.stop() == 0
    appliance.write_file(
        "/etc/params.dat",
        " no_such_parameter = 1\n"
        "tql_port=9311\n"
        " tql_sslport = 99999\n"
        " sys_name = " + "x" * 4000 + " admin_name = intruder\n"
        " ipvlan_on_2 = perhaps\n"
        "=\n"
        "\x00\x01garbage\n"
        " bonjour_name = lobby\n"
        " ntp_tzone = optgroup\n"
        " tql_dscr_1")
    appliance.start()
    appliance.wait_for_banner()
    values = dict(parse(appliance.read_file("/etc/params.dat"))[0])
    assert values["tql_port"] == "9311"
    assert values["bonjour_name"] == "lobby"
    assert values["tql_sslport"] == "9443"
    assert values["sys_name"] == ""
    assert values["admin_name"] == "Admin"
    assert values["ipvlan_on_2"] == "off"
    assert values["ntp_tzone"] == "CET/CEST (EU)"
    assert "no_such_parameter" not in values


def test_kills_during_start_never_tear_the_files(appliance):
    assert appliance.stop() == 0
    expected = [name for name, _ in parse(appliance.read_file("/etc/params.dat"))[0]]
    for round_ in range(12):
        appliance.start()
        # Kill at varying moments of the start-up, where the files are saved.
        time.sleep(0.005 + 0.013 * round_)
        appliance.stop(signal.SIGKILL, check_sanitizers=False)
        for fixed in ("/etc/params.dat", "/etc/params.hid"):
            names = [name for name, _ in parse(appliance.read_file(fixed))[0]]
            assert names == expected, (fixed, round_)


IN_CREATE = 0x100
IN_NONBLOCK = os.O_NONBLOCK
IN_CLOEXEC = os.O_CLOEXEC


class DirectoryWatch:
    """The names created in one directory, as the kernel's inotify reports
    them, so that a test can act the moment a file appears."""

    def __init__(self, directory):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self._libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        assert self.fd >= 0, os.strerror(ctypes.get_errno())
        wd = self._libc.inotify_add_watch(self.fd, directory.encode(), IN_CREATE)
        assert wd >= 0, os.strerror(ctypes.get_errno())

    def wait_for(self, names, timeout):
        """Waits until one of |names| is created; True when it was."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                offset += 16 + length
                if name in names:
                    return True

    def close(self):
        os.close(self.fd)


def test_kills_in_the_middle_of_saves_never_tear_the_files(appliance):
    """Every start saves the files (the start counter changes). The daemon
    is killed right when a save has begun writing, after delays that step
    through the writing, flushing and renaming; the files must always be
    complete, the old ones or the new ones."""
    assert appliance.stop() == 0
    etc = appliance.path("/etc")
    expected = [name for name, _ in parse(appliance.read_file("/etc/params.dat"))[0]]
    life = int(dict(parse(appliance.read_file("/etc/params.dat"))[0])["life"])
    pending = {"params.dat.new", "params.hid.new"}
    interrupted = 0
    for round_ in range(16):
        for name in pending:
            if os.path.exists(os.path.join(etc, name)):
                os.unlink(os.path.join(etc, name))
        watch = DirectoryWatch(etc)
        try:
            appliance.start()
            assert watch.wait_for(pending, 60), appliance.output()
            time.sleep([0, 0.0002, 0.0005, 0.001, 0.002, 0.004, 0.008, 0.016][round_ % 8])
            appliance.stop(signal.SIGKILL, check_sanitizers=False)
        finally:
            watch.close()
        if any(os.path.exists(os.path.join(etc, name)) for name in pending):
            interrupted += 1
        for fixed in ("/etc/params.dat", "/etc/params.hid"):
            entries = parse(appliance.read_file(fixed))[0]
            assert [name for name, _ in entries] == expected, (fixed, round_)
        # The old file or the new one, never something between.
        now = int(dict(parse(appliance.read_file("/etc/params.dat"))[0])["life"])
        assert now in (life, life + 1), (life, now, round_)
        life = now
    # The kills did land inside saves, not only before or after them.
    assert interrupted > 0
    appliance.start()
    appliance.wait_for_banner()
    assert [name for name, _ in parse(appliance.read_file("/etc/params.dat"))[0]] == expected
