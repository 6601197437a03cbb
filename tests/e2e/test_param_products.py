"""Each product of the simulated board stores the parameters it can use and
none it lacks: the daemon's first start on a fresh root writes
"/etc/params.dat" after the product filter, so the file shows what the
product filter left visible (ports, port keys, IP-VLANs, IP filters, Wi-Fi,
display, beeper, SD card, relay, serial interface)."""

import re

import pytest

LINE = re.compile(r"^ +(\S+) = (.*)$")

# product: (name width, names stored, names hidden)
PRODUCTS = {
    # 4 ports, display LEDs, serial interface: no display codes, no Wi-Fi,
    # no SD card, relay or beeper.
    "p319": (17,
             ["tql_ppwr_4", "tql_hid_4", "ipvlan_on_5", "tql_2vlan_4", "ip_filter_8",
              "tql_pkkey_8", "tql_pkalive_8", "tql_pkvalid_8", "tql_tout_4", "rs485",
              "wdav_on", "monitoring", "syslogng_srv"],
             ["tql_ppwr_5", "tql_hid_5", "ipvlan_on_6", "ip_filter_9", "tql_pkkey_9",
              "wifi_psk", "disp_def", "disp_lnk", "fan_on", "autoSync", "beepLnk",
              "relay_ctrl", "netcon", "wdav_dbgon"]),
    # 20 ports with display, beeper, fan and SD card, no relay.
    "p295": (18,
             ["tql_ppwr_20", "tql_vendprodIDs_20", "ipvlan_on_21", "ip_filter_50",
              "tql_pkkey_40", "disp_def", "disp_lnk", "disp_sdc", "fan_on", "autoSync",
              "beepSDc", "trap_sdcard", "notisdcard_2"],
             ["ip_filter_51", "relay_ctrl", "relay_on", "wifi_psk", "rs485", "netcon"]),
    # 8 ports with relay and SD card, LEDs but no display or beeper.
    "p287": (17,
             ["tql_ppwr_8", "relay_ctrl", "relay_on", "relay_eve_sd", "relay_stat_net",
              "autoSync", "ip_filter_20", "tql_pkkey_16", "ipvlan_on_9"],
             ["tql_ppwr_9", "ip_filter_21", "tql_pkkey_17", "ipvlan_on_10", "disp_lnk",
              "disp_sdc", "disp_def", "beepLnk", "wifi_psk", "rs485"]),
    # 2 ports with Wi-Fi and no switchable port power.
    "p297": (17,
             ["wifi_psk", "wifi_mode", "wifi_name", "btn_wps_pbc", "tql_hid_2", "tql_tout_2",
              "ip_filter_8", "ipvlan_on_3", "tql_pkkey_4"],
             ["tql_ppwr_1", "tql_poffdura_1", "tql_hid_3", "ipvlan_on_4", "ip_filter_9",
              "tql_pkkey_5", "autoSync", "disp_def", "relay_ctrl", "rs485"]),
}


def stored(app):
    entries = {}
    width = set()
    for line in app.read_file("/etc/params.dat").splitlines():
        m = LINE.match(line)
        assert m, repr(line)
        width.add(len(line) - len(line.lstrip(" ")) - 1 + len(m.group(1)))
        entries[m.group(1)] = m.group(2)
    assert len(width) == 1, width
    return entries, width.pop()


@pytest.mark.parametrize("product", sorted(PRODUCTS))
def test_products_store_what_they_have(make_appliance, product):
    width, present, absent = PRODUCTS[product]
    app = make_appliance(product)
    app.start()
    app.wait_for_banner()
    assert app.stop() == 0
    entries, found_width = stored(app)
    assert found_width == width
    for name in present:
        assert name in entries, (product, name)
    for name in absent:
        assert name not in entries, (product, name)
    # Volatile values and counters never reach the file.
    for name in ("sw_features", "usbPortNumber", "jack_states", "usb_owner_1", "wifi"):
        assert name not in entries, (product, name)
    # The masked twin has the same names.
    twin = [LINE.match(line).group(1) for line in app.read_file("/etc/params.hid").splitlines()]
    assert twin == list(entries)


def test_a_port_count_beyond_the_largest_product_is_clamped(make_appliance):
    """Bad product data cannot size the port families past 20 ports: the
    count is clamped, and the start says so."""
    app = make_appliance("p295")
    record = app.read_file("/proc/product_params")
    app.write_file("/proc/product_params", record.replace("usb_ports_phy=20", "usb_ports_phy=64"))
    app.start()
    app.wait_for_banner()
    assert "applyProductFilter ERROR product record announces 64 USB ports, 20 used" in app.output()
    assert app.stop() == 0
    entries, width = stored(app)
    assert width == 18
    assert "tql_ppwr_20" in entries and "ip_filter_50" in entries and "ip_filter_51" not in entries
