"""The private MIB file: it loads into net-snmp's tools and passes smilint
with the stand-ins of the modules it imports, and its objects are exactly
the agent's registered rows (OID, base type, access), both ways."""

import os
import re
import subprocess

from snmp import MIB_DIR, MIB_MODULE, MIB_STAND_INS, SOURCE_DIR

ROWS_FILE = os.path.join(SOURCE_DIR, "snmp", "auto_mib_rows.cc")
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


def mib_objects():
    """descriptor -> (OID, tools' type name, writable) of every scalar."""
    oids = {}
    for line in translate("-Tz").stdout.splitlines():
        m = re.match(r'"(\w+)"\s+"([\d.]+)"', line)
        if m:
            oids[m.group(1)] = m.group(2)
    objects = {}
    for line in translate("-Tp").stdout.splitlines():
        m = re.search(r"-- -(R-|RW)- (\w+)\s+(\w+)\(\d+\)", line)
        if m:
            objects[m.group(3)] = (oids[m.group(3)], m.group(2), m.group(1) == "RW")
    return objects


def test_the_module_holds_exactly_the_registered_rows():
    rows = registered_rows()
    objects = mib_objects()
    assert sorted(objects) == sorted(rows)
    for descriptor, (oid, asn, writable, param) in rows.items():
        mib_oid, mib_type, mib_writable = objects[descriptor]
        assert mib_oid == oid, descriptor
        assert mib_type in BASE_TYPES[asn], (descriptor, mib_type, asn)
        assert mib_writable == writable, descriptor
    # Every description names the parameter its object exposes.
    text = open(os.path.join(MIB_DIR, "ZEQ-PRIVATE-MIB.txt")).read()
    for descriptor, (_, _, _, param) in rows.items():
        block = text[text.index(f"\n{descriptor} OBJECT-TYPE"):]
        block = block[:block.index("::=")]
        assert f"The parameter {param}." in block, descriptor
