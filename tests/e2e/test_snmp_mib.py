"""The private MIB file: it loads into net-snmp's tools and passes smilint
with the stand-ins of the modules it imports, and its objects are exactly
what the agent serves, both ways: the parameter scalars, the six tables
(entry, Unsigned32 index of the table's rows, columns), the system group
with the action scalar (OID, base type, access, from the agent's sources),
and the event objects and notification of the traps. The running agent
confirms it: a walk of the whole enterprise subtree with the module loaded
names every object and finds no type at odds with the file, and a trap
receiver with the module loaded prints the trap's objects by name."""

import os
import re
import subprocess
import time

import pytest

import appliance as appliance_mod
import test_usb_hotplug as hotplug
from snmp import MIB_DIR, MIB_MODULE, MIB_STAND_INS, SOURCE_DIR, TrapReceiver, snmp

ROWS_FILE = os.path.join(SOURCE_DIR, "snmp", "auto_mib_rows.cc")
TABLES_FILE = os.path.join(SOURCE_DIR, "snmp", "mib_tables.cc")
SYSTEM_FILE = os.path.join(SOURCE_DIR, "snmp", "system_mib.cc")
TRAP_FILE = os.path.join(SOURCE_DIR, "services", "agent_trap_outlet.cc")
TRAP_TEXTS_FILE = os.path.join(SOURCE_DIR, "services", "notify_trap.cc")
LIBRARY_TYPES = {"ASN_INTEGER": "ASN_TYPE_INTEGER", "ASN_OCTET_STR": "ASN_TYPE_OCTET_STRING"}
PRODUCT = "p319"
ADDRESS = "192.168.77.2"
ENTERPRISE = "1.3.6.1.4.1.32473"
SEARCH_PATH = f"{MIB_STAND_INS}:{MIB_DIR}"
# The agent's ASN.1 types and the tools' names of the MIB's base types.
BASE_TYPES = {
    "ASN_TYPE_INTEGER": {"Integer32", "EnumVal", "INTEGER"},
    "ASN_TYPE_OCTET_STRING": {"String", "OCTET STRING"},
    "ASN_TYPE_IPADDRESS": {"IpAddr", "IpAddress"},
    "ASN_TYPE_BIT_STRING": {"BitString", "BITS"},
}


def registered_rows():
    text = open(ROWS_FILE).read()
    rows = re.findall(r'\{"(\w+)", (ASN_TYPE_\w+), (true|false), \{([0-9, ]+)\}, (\d), "(\w+)"\}', text)
    assert len(rows) == 153
    result = {}
    for param, asn, writable, oid, length, descriptor in rows:
        subs = [s.strip() for s in oid.split(",")]
        assert len(subs) == int(length)
        result[descriptor] = (ENTERPRISE + "." + ".".join(subs), asn, writable == "true", param)
    return result


def translate(*args):
    env = dict(os.environ, MIBS="", MIBDIRS="")
    return subprocess.run(["snmptranslate", "-M", SEARCH_PATH, "-m", MIB_MODULE] + list(args),
                          capture_output=True, text=True, env=env, timeout=60)


def test_the_tools_load_the_module_without_complaint():
    r = translate("-Tp")
    assert r.returncode == 0, r.stderr
    complaints = [line for line in (r.stdout + r.stderr).splitlines()
                  if re.search(r"Cannot|Did not find|Unlinked|Warning|Bad ", line)]
    assert complaints == [], complaints
    r = subprocess.run(["smilint", "-l", "6", "-s", MIB_MODULE], capture_output=True, text=True,
                       env=dict(os.environ, SMIPATH=SEARCH_PATH), timeout=60)
    assert r.returncode == 0 and r.stdout + r.stderr == "", r.stdout + r.stderr


def mib_oids():
    """descriptor -> OID of every node of the module."""
    oids = {}
    for line in translate("-Tz").stdout.splitlines():
        m = re.match(r'"(\w+)"\s+"([\d.]+)"', line)
        if m:
            oids[m.group(1)] = m.group(2)
    return oids


def mib_objects(access=("-R--", "-RW-")):
    """descriptor -> (OID, tools' type name, writable) of every object with
    one of the |access| marks of the tree (-R-- read-only, -RW- read-write,
    ---- not-accessible, ---N accessible-for-notify)."""
    oids = mib_oids()
    objects = {}
    for line in translate("-Tp").stdout.splitlines():
        m = re.search(r"\+-- ([-RWCN]{4}) (\w+)\s+(\w+)\(\d+\)", line)
        if m and m.group(1) in access:
            objects[m.group(3)] = (oids[m.group(3)], m.group(2), m.group(1) == "-RW-")
    return objects


def table_sources():
    """Table name -> (entry OID, rows, writable, {column: ASN type}) as
    mib_tables.cc registers them."""
    text = open(TABLES_FILE).read()
    tables = re.findall(r'\{"(\w+)", \{(\d+), (\d+), (\d+)\}, (\d+), (true|false)\}', text)
    columns = re.findall(r'\{"(\w+)", (\d+), (ASN_\w+), "\w+"\}', text)
    assert len(tables) == 6 and len(columns) == 28
    result = {}
    for name, a, b, c, rows, writable in tables:
        cells = {int(col): LIBRARY_TYPES[asn] for table, col, asn in columns if table == name}
        result[name] = (f"{ENTERPRISE}.{a}.{b}.{c}.1", int(rows), writable == "true", cells)
    return result


def system_sources():
    """OID -> (ASN type, writable) of the rows system_mib.cc registers."""
    text = open(SYSTEM_FILE).read()
    rows = re.findall(r"\{k\w+, (ASN_\w+), NETSNMP_OLDAPI_(RONLY|RWRITE), systemMibFindVar, \d, \{([\d, ]+)\}\}",
                      text)
    assert len(rows) == 18
    return {ENTERPRISE + "." + ".".join(s.strip() for s in subs.split(",")): (LIBRARY_TYPES[asn], access == "RWRITE")
            for asn, access, subs in rows}


def served_objects():
    """OID -> (ASN type, writable) of every object the agent registers."""
    served = {oid: (asn, writable) for oid, asn, writable, _ in registered_rows().values()}
    for entry, _, writable, cells in table_sources().values():
        for column, asn in cells.items():
            served[f"{entry}.{column}"] = (asn, writable)
    served.update(system_sources())
    return served


def test_the_module_holds_exactly_the_served_objects():
    served = served_objects()
    assert len(served) == 153 + 28 + 18
    objects = {oid: (descriptor, mib_type, writable) for descriptor, (oid, mib_type, writable)
               in mib_objects().items()}
    assert sorted(objects) == sorted(served)
    for oid, (asn, writable) in served.items():
        descriptor, mib_type, mib_writable = objects[oid]
        assert mib_type in BASE_TYPES[asn], (descriptor, mib_type, asn)
        assert mib_writable == writable, descriptor
    rows = registered_rows()
    for descriptor, (oid, _, _, _) in rows.items():
        assert objects[oid][0] == descriptor, oid
    # Every description names the parameter its object exposes.
    text = open(os.path.join(MIB_DIR, "ZEQ-PRIVATE-MIB.txt")).read()
    for descriptor, (_, _, _, param) in rows.items():
        block = text[text.index(f"\n{descriptor} OBJECT-TYPE"):]
        block = block[:block.index("::=")]
        assert f"The parameter {param}." in block, descriptor


def definition(descriptor):
    r = translate("-Td", f"{MIB_MODULE}::{descriptor}")
    assert r.returncode == 0, r.stderr
    return " ".join(r.stdout.split())


def test_each_table_has_its_entry_and_index_of_its_rows():
    oids = mib_oids()
    by_oid = {oid: descriptor for descriptor, oid in oids.items()}
    indexes = mib_objects(access=("----",))
    assert len(indexes) == 6
    for name, (entry, rows, _, cells) in table_sources().items():
        entry_name = by_oid[entry]
        table_name = by_oid[entry.rsplit(".", 1)[0]]
        assert entry_name.endswith("Entry") and table_name.endswith("Table"), name
        index_name = by_oid[entry + ".1"]
        assert index_name in indexes and 1 not in cells, name
        assert f"INDEX {{ {index_name} }}" in definition(entry_name), name
        assert f"SYNTAX Unsigned32 (1..{rows})" in definition(index_name), name
        assert "MAX-ACCESS not-accessible" in definition(index_name), name
        # The entry has exactly the index and the served columns.
        children = sorted(int(oid.rsplit(".", 1)[1]) for oid in oids.values()
                          if oid.rsplit(".", 1)[0] == entry)
        assert children == sorted([1] + list(cells)), name


def sent_event_objects():
    """Sub-identifier under .2.51 -> tools' base types, of the objects the
    trap outlet sends, in the order sent."""
    text = open(TRAP_FILE).read()
    sent = re.findall(r"(integer|octets)\(eventObject\((\d+)\)", text)
    assert len(sent) == 6
    return [(int(n), BASE_TYPES["ASN_TYPE_INTEGER" if kind == "integer" else "ASN_TYPE_OCTET_STRING"])
            for kind, n in sent]


def test_event_objects_and_notification_are_what_the_traps_send():
    events = mib_objects(access=("---N",))
    by_oid = {oid: (descriptor, mib_type) for descriptor, (oid, mib_type, _) in events.items()}
    sent = sent_event_objects()
    assert sorted(by_oid) == sorted(f"{ENTERPRISE}.2.51.{n}" for n, _ in sent)
    for n, types in sent:
        descriptor, mib_type = by_oid[f"{ENTERPRISE}.2.51.{n}"]
        assert mib_type in types, (descriptor, mib_type)
    # The v1 trap's enterprise .2.51 and specific number 51 name the
    # notification; it carries the objects in the order they are sent.
    oids = mib_oids()
    notification = [d for d, oid in oids.items() if oid == f"{ENTERPRISE}.2.51.0.51"]
    assert len(notification) == 1
    text = definition(notification[0])
    assert "NOTIFICATION-TYPE" in text, text
    listed = re.search(r"OBJECTS \{ ([^}]*) \}", text).group(1)
    names = [by_oid[f"{ENTERPRISE}.2.51.{n}"][0] for n, _ in sent]
    assert [s.strip() for s in listed.split(",")] == names
    # Every code the events give is a named value of the event code.
    codes = {int(c) for c in re.findall(r"\{NOTIFY_\w+, (\d+), \"", open(TRAP_TEXTS_FILE).read())}
    codes |= {int(re.search(r"kUnknownEvent = \{0, (\d+),", open(TRAP_TEXTS_FILE).read()).group(1))}
    named = {int(v) for v in re.findall(r"\w+\((\d+)\)", definition(by_oid[f"{ENTERPRISE}.2.51.1"][0])
                                        .split("SYNTAX", 1)[1].split("MAX-ACCESS")[0])}
    assert named == codes


@pytest.fixture(scope="module")
def served(appliance_env, tmp_path_factory):
    """The agent of the 4-port product with one device plugged, a v1 trap
    target at a receiver that loads the module."""
    app = appliance_env
    fixture_dir = hotplug.build_usb_fixtures(tmp_path_factory)
    subprocess.run([hotplug.ZQ_USBSIM, "install-ids", app.root], check=True)
    appliance_mod.set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", ipv6="off",
                             trapto_1=appliance_mod.PEER_ADDRESS, trapversion_1="v1", trapcommu_1="public")
    trapd = TrapReceiver(app, mib=True)
    time.sleep(0.5)
    app.start()
    app.wait_for_banner()
    hotplug.wait_for(lambda: os.path.exists(app.path("/usbsim/ctl")), what="the usbfs control socket")
    hotplug.wait_for(lambda: snmp(app, "get", [f".{ENTERPRISE}.2.1.4.0"], ADDRESS).values,
                     what="the agent")
    # Events before the restart notice are not reported.
    hotplug.wait_for(lambda: trapd.traps(), timeout=40, what=f"the restart trap; {trapd.text()}")
    yield app, trapd, hotplug.UsbSim(app, fixture_dir)
    trapd.close()


def test_a_walk_with_the_module_names_every_object_and_agrees_on_types(served):
    app, trapd, usb = served
    usb.plug("widget", port=2)
    hotplug.wait_for(lambda: snmp(app, "get", [f".{ENTERPRISE}.5.20.2.1.2.1"], ADDRESS).values[0].type == "STRING",
                     what="the device's row")
    r = snmp(app, "walk", [f".{ENTERPRISE}"], ADDRESS, mib=True, timeout=5)
    assert r.returncode == 0 and r.values, r.stderr
    assert "Wrong Type" not in r.stdout, [line for line in r.stdout.splitlines() if "Wrong Type" in line]
    prefix = MIB_MODULE + "::"
    unnamed = [vb.oid for vb in r.values if not vb.oid.startswith(prefix)]
    assert unnamed == []
    seen = {}
    for vb in r.values:
        descriptor, _, instance = vb.oid[len(prefix):].partition(".")
        seen.setdefault(descriptor, []).append(instance)
    # Scalars answer at instance 0; table columns at their row numbers.
    objects = mib_objects()
    assert set(seen) <= set(objects)
    columns = {}
    for name, (entry, _, _, cells) in table_sources().items():
        for column in cells:
            columns[f"{entry}.{column}"] = name
    by_oid = {oid: descriptor for descriptor, (oid, _, _) in objects.items()}
    # Each table has the rows its count scalar tells.
    counts = {"ipFilterTab": "zeqIpFilterNumber", "macFilterTab": "zeqMacFilterNumber",
              "usbPortTab": "zeqUsbPortNumber", "tqlDevTab": "zeqUsbDevNumber",
              "tqlPortKeyTab": "zeqTqlPortKeyNumber", "tqlVLanTab": "zeqVlanNumber"}
    for oid, table in columns.items():
        rows = [str(n) for n in range(1, int(r.value_of(counts[table] + ".0").value) + 1)]
        assert rows, table
        assert seen.get(by_oid[oid]) == rows, (by_oid[oid], seen.get(by_oid[oid]))
    for oid in system_sources():
        assert seen.get(by_oid[oid]) == ["0"], by_oid[oid]
    assert r.value_of("zeqUsbManu.1").value == "Acme"
    assert r.value_of("zeqMacAddress.0").type == "Hex-STRING"


def test_a_trap_receiver_with_the_module_names_the_trap_objects(served):
    app, trapd, usb = served
    hotplug.wait_for(lambda: any("zeqEventNotification" in t for t in trapd.traps()), timeout=40,
                     what=f"the plug trap; {trapd.text()}")
    trap = next(t for t in trapd.traps() if "zeqEventNotification" in t)
    assert "Cold Start Trap" in trapd.traps()[0], trapd.text()
    assert "Wrong Type" not in trap, trap
    for expected in (f"{MIB_MODULE}::zeqEvents", "Enterprise Specific Trap",
                     f"{MIB_MODULE}::zeqEventCode = INTEGER: deviceAttached(3)",
                     f"{MIB_MODULE}::zeqEventValue = INTEGER: 2",
                     f'{MIB_MODULE}::zeqEventText = STRING: "device attached"',
                     f'{MIB_MODULE}::zeqEventText1 = STRING: "Acme"',
                     f'{MIB_MODULE}::zeqEventText2 = STRING: "Widget"',
                     f'{MIB_MODULE}::zeqEventText3 = STRING: "SN0001"'):
        assert expected in trap, (expected, trap)
