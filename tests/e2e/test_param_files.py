"""The daemon keeps its settings in "/etc/params.dat" and the masked twin
"/etc/params.hid": written at every start in the line format (a blank, the
name right-aligned to the longest stored name, " = ", the value), loaded at the
next start, tolerant of damaged files, and never left torn by a kill."""

import re
import signal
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
