"""SNMPv3 accounts and communities from a manager's side (net-snmp's tools
in the peer's namespace): the administrator with SHA and AES answers only
to authPriv with its own pass words, a wrong one gets the tools'
"Authentication failure" and counts in the USM statistics; values that would
break a line of "/var/snmpd.conf" are refused and leave it byte-identical;
a community and a password changed over SNMP take effect at once and after
a restart, and the old ones stop working; the engine's boot count grows with
every start."""

import hashlib
import os

import pytest

from netconf import wait_until
from snmp import ENTERPRISE, snmp
from test_snmp_agent import start as start_agent, wait_listening

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
PASSWORD, PHRASE = "adminpass1", "privpass12"
SYS_NAME = ".1.3.6.1.2.1.1.5.0"
# USM statistics (unknown user names, wrong digests) and snmpInASNParseErrs.
USM_UNKNOWN_NAMES = ".1.3.6.1.6.3.15.1.1.3.0"
USM_WRONG_DIGESTS = ".1.3.6.1.6.3.15.1.1.5.0"
SNMP_IN_PARSE_ERRORS = ".1.3.6.1.2.1.11.6.0"
ENGINE_BOOTS = ".1.3.6.1.6.3.10.2.1.2.0"


def private(oid):
    return ENTERPRISE + oid


SYS_DESCR, SYS_CONTACT, SYS_NAME_PARAM = private(".2.1.1.0"), private(".2.1.21.0"), private(".2.5.1.0")
COMMUNITY, ANY_NAME, ANY_PWD = private(".2.7.20.0"), private(".2.41.1.0"), private(".2.41.2.0")
ANY_PHRASE, ADMIN_NAME = private(".2.41.6.0"), private(".2.41.11.0")
ADMIN_PWD, ADMIN_PHRASE = private(".2.41.12.0"), private(".2.41.16.0")


def start(app, **params):
    start_agent(app, **params)
    wait_listening(app)


def admin(password=PASSWORD, phrase=PHRASE):
    return {"version": "3", "auth": password, "auth_proto": "SHA", "priv": phrase, "priv_proto": "AES"}


def counter(app, oid, community="quorva"):
    r = snmp(app, "get", [oid], ADDRESS, community=community)
    assert r.returncode == 0, r.stdout + r.stderr
    return int(r.values[0].value)


@pytest.fixture(scope="module")
def agent(appliance_env):
    app = appliance_env
    start(app, admin_pwd=PASSWORD, admin_hash="sha", admin_cipher="aes", admin_passphrase=PHRASE)
    yield app


def test_sha_aes_administrator(agent):
    app = agent
    conf = app.read_file("/var/snmpd.conf")
    assert f"createUser Admin  SHA '{PASSWORD}' AES '{PHRASE}' \nrwuser \"Admin\" priv\n" in conf, conf
    r = snmp(app, "get", [SYS_NAME], ADDRESS, **admin())
    assert r.returncode == 0 and r.values[0].value == "zeqhub-10417", r.stdout + r.stderr
    r = snmp(app, "set", [SYS_CONTACT, "s", "ops desk"], ADDRESS, **admin())
    assert r.returncode == 0, r.stdout + r.stderr
    assert " sys_contact = ops desk" in app.read_file("/etc/params.dat")

    # The private subtree walks the same objects with authPriv as with the
    # community (values such as the jack states may move meanwhile).
    walked = snmp(app, "walk", [ENTERPRISE], ADDRESS)
    assert walked.returncode == 0 and len(walked.values) > 100, walked.stdout + walked.stderr
    for command in ("walk", "bulkwalk"):
        r = snmp(app, command, [ENTERPRISE], ADDRESS, **admin())
        assert r.returncode == 0, (command, r.stderr)
        assert [(vb.oid, vb.type) for vb in r.values] == [(vb.oid, vb.type) for vb in walked.values], command
    oids = [vb.oid for vb in walked.values]
    r = snmp(app, "getnext", oids[:10], ADDRESS, **admin())
    assert [vb.oid for vb in r.values] == oids[1:11], r.stdout + r.stderr

    digests = counter(app, USM_WRONG_DIGESTS)
    r = snmp(app, "get", [SYS_NAME], ADDRESS, **admin(password="adminpass2"))
    assert r.returncode != 0 and "Authentication failure" in r.stderr, r.stdout + r.stderr
    assert counter(app, USM_WRONG_DIGESTS) == digests + 1

    # The right password with a wrong pass phrase: the agent cannot decrypt.
    # AES in CFB mode decrypts to garbage rather than failing: the agent
    # drops the request as unparsable and counts it there.
    parse = counter(app, SNMP_IN_PARSE_ERRORS)
    r = snmp(app, "get", [SYS_NAME], ADDRESS, **admin(phrase="privpass13"))
    assert r.timed_out and r.values == [], r.stdout + r.stderr
    assert counter(app, SNMP_IN_PARSE_ERRORS) == parse + 1

    unknown = counter(app, USM_UNKNOWN_NAMES)
    r = snmp(app, "get", [SYS_NAME], ADDRESS, user="Admin2", **admin())
    assert r.returncode != 0 and "Unknown user name" in r.stderr, r.stdout + r.stderr
    assert counter(app, USM_UNKNOWN_NAMES) == unknown + 1

    # Once a password is set, less than authPriv reads nothing.
    for level in ({"version": "3"}, {"version": "3", "auth": PASSWORD, "auth_proto": "SHA"}):
        r = snmp(app, "get", [SYS_NAME], ADDRESS, **level)
        assert r.returncode != 0 or "No Such" in r.stdout or r.values == [], (level, r.stdout, r.stderr)
        assert "zeqhub-10417" not in r.stdout, (level, r.stdout)
    # The library said nothing about any of this on zeqd's output.
    assert "Warning" not in app.output() and "Error" not in app.output(), app.output()


# Every field the configuration file takes, and what would break its line:
# words (names, communities) no blank, quote, backslash or '#'; quoted
# fields (passwords, pass phrases) no quote or backslash; none a control
# character.
WORD_BREAKERS = ["\n", "\r", " ", "'", '"', "\\", "#", "\t"]
QUOTED_BREAKERS = ["\n", "\r", "'", '"', "\\", "\t"]
LINE_BREAKERS = ["\n", "\r", "\x01"]
INJECTION_FIELDS = [
    (SYS_DESCR, LINE_BREAKERS), (SYS_CONTACT, LINE_BREAKERS), (SYS_NAME_PARAM, LINE_BREAKERS),
    (COMMUNITY, WORD_BREAKERS), (ANY_NAME, WORD_BREAKERS), (ADMIN_NAME, WORD_BREAKERS),
    (ANY_PWD, QUOTED_BREAKERS), (ANY_PHRASE, QUOTED_BREAKERS), (ADMIN_PWD, QUOTED_BREAKERS),
    (ADMIN_PHRASE, QUOTED_BREAKERS),
]


def test_values_that_would_break_a_line_are_refused(agent):
    app = agent
    conf, stored = app.read_file("/var/snmpd.conf"), app.read_file("/etc/params.dat")
    for oid, breakers in INJECTION_FIELDS:
        for breaker in breakers:
            value = f"abcd{breaker}rwcommunity evil"
            r = snmp(app, "set", [oid, "s", value], ADDRESS, **admin())
            assert r.reason == "wrongValue", (oid, repr(value), r.stdout, r.stderr)
            assert app.read_file("/var/snmpd.conf") == conf, (oid, repr(value))
            assert app.read_file("/etc/params.dat") == stored, (oid, repr(value))
    # A blank and a '#' are safe inside a quoted field: such a password is
    # written and works.
    spaced = "pass word#9"
    r = snmp(app, "set", [ADMIN_PWD, "s", spaced], ADDRESS, **admin())
    assert r.returncode == 0, r.stdout + r.stderr
    # The agent rewrites its file after it answered the set.
    wait_until("the new password in the file", lambda: f"SHA '{spaced}' AES" in app.read_file("/var/snmpd.conf"))
    r = snmp(app, "get", [SYS_NAME], ADDRESS, **admin(password=spaced))
    assert r.returncode == 0, r.stdout + r.stderr
    r = snmp(app, "set", [ADMIN_PWD, "s", PASSWORD], ADDRESS, **admin(password=spaced))
    assert r.returncode == 0, r.stdout + r.stderr


def test_engine_boots_grow_with_every_start(agent):
    app = agent
    start(app)
    boots = counter(app, ENGINE_BOOTS)
    # A reconfiguration re-reads the file but is no new start.
    r = snmp(app, "set", [SYS_CONTACT, "s", "night desk"], ADDRESS, **admin())
    assert r.returncode == 0, r.stdout + r.stderr
    # The agent rewrites its file after it answered the set.
    wait_until("the rewritten file", lambda: "sysContact  night desk\n" in app.read_file("/var/snmpd.conf"))
    assert counter(app, ENGINE_BOOTS) == boots
    start(app)
    assert counter(app, ENGINE_BOOTS) == boots + 1
    r = snmp(app, "get", [SYS_NAME], ADDRESS, **admin())
    assert r.returncode == 0, r.stdout + r.stderr


def localized_key(password, engine_id):
    """The SHA key a USM user with |password| has at |engine_id| (the
    password-to-key algorithm of the user-based security model)."""
    word = password.encode()
    stretched = (word * (1048576 // len(word) + 1))[:1048576]
    ku = hashlib.sha1(stretched).digest()
    return hashlib.sha1(ku + engine_id + ku).hexdigest()


ENGINE_ID = b"\x80\x00\x1f\x88\x04" + b"ZEQ131904"


def persistent_text(app):
    text = ""
    for name in sorted(os.listdir(app.path("/var/net-snmp"))):
        path = os.path.join(app.path("/var/net-snmp"), name)
        if os.path.isfile(path):
            with open(path, errors="replace") as f:
                text += f.read()
    return text


def check_accounts(app, community, password, old_community, old_password):
    assert snmp(app, "get", [SYS_NAME], ADDRESS, community=community).returncode == 0
    assert snmp(app, "get", [SYS_NAME], ADDRESS, community=old_community, timeout=1).timed_out
    r = snmp(app, "get", [SYS_NAME], ADDRESS, **admin(password=password))
    assert r.returncode == 0, r.stdout + r.stderr
    r = snmp(app, "get", [SYS_NAME], ADDRESS, **admin(password=old_password))
    assert "Authentication failure" in r.stderr, r.stdout + r.stderr


def test_new_community_and_password_replace_the_old_ones(agent):
    app = agent
    r = snmp(app, "set", [COMMUNITY, "s", "rack7"], ADDRESS, **admin())
    assert r.returncode == 0, r.stdout + r.stderr
    r = snmp(app, "set", [ADMIN_PWD, "s", "second-pass"], ADDRESS, **admin())
    assert r.returncode == 0, r.stdout + r.stderr
    check_accounts(app, "rack7", "second-pass", "quorva", PASSWORD)
    start(app)
    check_accounts(app, "rack7", "second-pass", "quorva", PASSWORD)
    # The library's persistent state keeps the current key only.
    kept = persistent_text(app)
    assert localized_key("second-pass", ENGINE_ID) in kept, kept
    assert localized_key(PASSWORD, ENGINE_ID) not in kept, kept
    # Changed while the daemon is stopped (a restored parameter file): the
    # key the library stored for the last password is not taken back.
    assert app.stop() == 0
    start(app, admin_pwd="third-pass", snmpv1_community="rack8")
    check_accounts(app, "rack8", "third-pass", "rack7", "second-pass")
    assert app.stop() == 0
