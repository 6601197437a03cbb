"""net-snmp's command-line tools against the appliance's SNMP agent.

Every command runs in a namespace of the appliance (the peer's by default)
with SNMPCONFPATH and SNMP_PERSISTENT_DIR in a temporary directory of this
process, so the host's net-snmp configuration and state are neither read
nor written. Output is numeric (-On) unless the MIB file is loaded.

    r = snmp(app, "get", ["1.3.6.1.2.1.1.5.0"], host="192.168.77.2")
    r.values      -> [Varbind(oid=".1.3.6.1.2.1.1.5.0", type="STRING", value="zeqhub-10417")]
    r.reason      -> "wrongValue" (an error response), r.failed_index -> 3
    r.timed_out   -> True when no response came
"""

import atexit
import os
import re
import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field

import appliance as appliance_mod

SOURCE_DIR = os.environ.get(
    "ZEQ_SOURCE_DIR",
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
MIB_DIR = os.path.join(SOURCE_DIR, "snmp", "mib")
MIB_STAND_INS = os.path.join(SOURCE_DIR, "tests", "mib")
MIB_MODULE = "ZEQ-PRIVATE-MIB"
ENTERPRISE = ".1.3.6.1.4.1.32473"

_state_dir = None


def _private_dir():
    global _state_dir
    if _state_dir is None:
        _state_dir = tempfile.mkdtemp(prefix="zeq-snmp-tools-")
        atexit.register(shutil.rmtree, _state_dir, True)
    return _state_dir


def tool_env(mib=False):
    """The environment of a tool run: private state, and either no MIB at
    all or only the private module with its stand-in imports."""
    base = _private_dir()
    env = dict(os.environ)
    env["SNMPCONFPATH"] = os.path.join(base, "conf")
    env["SNMP_PERSISTENT_DIR"] = os.path.join(base, "persist")
    os.makedirs(env["SNMPCONFPATH"], exist_ok=True)
    env["MIBDIRS"] = f"{MIB_STAND_INS}:{MIB_DIR}" if mib else MIB_STAND_INS
    env["MIBS"] = MIB_MODULE if mib else ""
    return env


@dataclass
class Varbind:
    oid: str
    type: str   # "STRING", "INTEGER", "IpAddress", "OID", "Hex-STRING", "BITS", ... ("" for an empty string)
    value: str  # STRINGs without their quotes


@dataclass
class SnmpResult:
    returncode: int
    stdout: str
    stderr: str
    values: list = field(default_factory=list)
    reason: str = ""        # "wrongValue", "notWritable", "(badValue)", "authorizationError", ...
    failed_index: int = 0   # 1-based index of the failed variable, 0 when none given
    timed_out: bool = False

    def value_of(self, oid):
        for vb in self.values:
            if vb.oid == oid or vb.oid.endswith("::" + oid):
                return vb
        return None


_LINE = re.compile(r"^(\S+) = (?:([A-Za-z0-9-]+): )?(.*)$")


def parse_values(text):
    values = []
    for line in text.splitlines():
        m = _LINE.match(line)
        if not m:
            if values and line:  # a string that went on over a line feed
                values[-1].value += "\n" + line
            continue
        oid, typ, value = m.group(1), m.group(2) or "", m.group(3)
        if typ == "STRING" or (typ == "" and value.startswith('"')):
            if len(value) >= 2 and value.startswith('"') and value.endswith('"'):
                value = value[1:-1]
        values.append(Varbind(oid, typ, value))
    return values


def _parse(proc):
    out = proc.stdout
    err = proc.stderr
    result = SnmpResult(proc.returncode, out, err)
    result.values = parse_values(out)
    text = out + "\n" + err
    m = re.search(r"Reason: (\(?[A-Za-z]+\)?)", text)
    if m:
        result.reason = m.group(1)
    m = re.search(r"Failed object: (\S+)", text)
    if m:
        # The tools name the object; its index is found among the request's.
        result.failed_oid = m.group(1)
    result.timed_out = "Timeout" in text or "No Response" in text
    if "Authentication failure" in text or "authorizationError" in text:
        result.reason = result.reason or "authenticationFailure"
    return result


def command_line(command, oids, host, version="2c", community="quorva", user=None, level=None,
                 auth=None, auth_proto="SHA", priv=None, priv_proto="AES", mib=False, timeout=2,
                 retries=0, extra=()):
    tool = {"get": "snmpget", "getnext": "snmpgetnext", "walk": "snmpwalk",
            "bulkwalk": "snmpbulkwalk", "set": "snmpset", "bulkget": "snmpbulkget"}[command]
    args = [tool, "-t", str(timeout), "-r", str(retries)]
    if not mib:
        args.append("-On")
    if version in ("1", "2c"):
        args += [f"-v{version}", "-c", community]
    else:
        args += ["-v3", "-u", user or "Admin"]
        if level is None:
            level = "authPriv" if priv else ("authNoPriv" if auth else "noAuthNoPriv")
        args += ["-l", level]
        if auth:
            args += ["-a", auth_proto, "-A", auth]
        if priv:
            args += ["-x", priv_proto, "-X", priv]
    args += list(extra)
    args.append(host)
    args += list(oids)
    return args


def snmp(app, command, oids, host, ns=None, mib=False, **kwargs):
    """Runs one tool and parses what it printed. |oids| is the tool's list
    (for "set": oid, type letter, value, ...). |ns| is one of the
    appliance's namespaces (default: the peer's)."""
    args = command_line(command, oids, host, mib=mib, **kwargs)
    env = tool_env(mib)
    ns = ns or app.peer_ns
    proc = app.run_in(ns, args, env=env, capture_output=True, text=True, timeout=120)
    result = _parse(proc)
    if command == "set" and getattr(result, "failed_oid", None):
        sent = [oids[i] for i in range(0, len(oids), 3)]
        for i, oid in enumerate(sent):
            if oid.lstrip(".") == result.failed_oid.lstrip("."):
                result.failed_index = i + 1
                break
    return result


def trap_objects(trap):
    """The private trap objects of a trap receiver's text: OID -> "TYPE: value"."""
    return dict(re.findall(r"(\.1\.3\.6\.1\.4\.1\.32473\.2\.51\.\d+) = ([^\t\n]*)", trap))


class TrapReceiver:
    """snmptrapd in the peer's namespace on |address|, with its own
    configuration (|lines| added) and persistent directory; numeric OIDs,
    or names from the private MIB file with |mib|."""

    def __init__(self, app, address=appliance_mod.PEER_ADDRESS, lines=(), mib=False):
        self.dir = tempfile.mkdtemp(prefix="zeq-trapd-")
        conf = os.path.join(self.dir, "snmptrapd.conf")
        with open(conf, "w") as f:
            f.write("disableAuthorization yes\n" + "".join(line + "\n" for line in lines))
        self.log = open(os.path.join(self.dir, "traps.log"), "w+")
        if mib:
            env = dict(os.environ, SNMP_PERSISTENT_DIR=self.dir, MIBS=MIB_MODULE,
                       MIBDIRS=f"{MIB_STAND_INS}:{MIB_DIR}")
        else:
            env = dict(os.environ, SNMP_PERSISTENT_DIR=self.dir, MIBS="", MIBDIRS=self.dir)
        self.proc = app.popen_in_peer(["snmptrapd", "-f", "-Lo"] + ([] if mib else ["-On"])
                                      + ["-C", "-c", conf, address + ":162"],
                                      env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def text(self):
        with open(self.log.name) as f:
            return f.read()

    def traps(self):
        """The traps received, each as its text block."""
        return [b for b in re.split(r"\n(?=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )", self.text())
                if " TRAP" in b or "UDP:" in b]

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
