"""Every text the daemon translates with getmuText("...") has its German
entry in po/de.po: a message written as a literal (or as a named constant
of the same file, or either side of a choice) in the sources of the web
pages and of the units whose texts the pages and mails show. A new message
without its entry fails here, before a German page shows it in English.
The templates' Ml()/ML() texts are checked by web/templates_parse_test.cc."""

import os
import re

import pytest

SOURCE_DIR = os.environ.get("ZEQ_SOURCE_DIR", os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))
# The directories whose texts reach pages, mails or the user's log.
SOURCE_DIRS = ("web", "core", "params", "services", "usbserver", "snmp")

STRING = r'"(?:[^"\\\n]|\\.)*"'
# Adjacent literals ("a" "b") are one text to the compiler.
LITERALS = re.compile(rf'{STRING}(?:\s*{STRING})*')
CONSTANT = re.compile(rf'\bconst\s+char\s*(?:\*\s*const\s+)?(\w+)\s*\[?\]?\s*=\s*((?:{STRING}\s*)+);')
# A table of texts: "name[] = {"a", "b"}" (one of them chosen by index).
TABLE = re.compile(rf'\bconst\s+char\s*\*\s*(?:const\s+)?(\w+)\s*\[\w*\]\s*=\s*\{{([^}}]*)\}}')
CALL = re.compile(r'\bgetmuText\s*\(')


def unescape(text):
    """The C text of a literal's body: the escapes the sources use."""
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), text)


def literal_text(literals):
    return "".join(unescape(part[1:-1]) for part in re.findall(STRING, literals))


def po_entries(path):
    """The msgids of |path| that have a non-empty msgstr."""
    entries = {}
    msgid = msgstr = None
    target = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("msgid "):
                if msgid is not None:
                    entries[msgid] = msgstr
                msgid, msgstr, target = literal_text(line[6:]), None, "id"
            elif line.startswith("msgstr "):
                msgstr, target = literal_text(line[7:]), "str"
            elif line.startswith('"') and target == "id":
                msgid += literal_text(line)
            elif line.startswith('"') and target == "str":
                msgstr += literal_text(line)
    if msgid is not None:
        entries[msgid] = msgstr
    return {key: value for key, value in entries.items() if key and value}


def argument(source, start):
    """The text between the parenthesis at |start| - 1 and its partner."""
    depth, at = 1, start
    while at < len(source) and depth:
        if source[at] == '"':
            at = re.compile(STRING).match(source, at).end()
            continue
        depth += {"(": 1, ")": -1}.get(source[at], 0)
        at += 1
    return source[start:at - 1]


def message_literals(inner):
    """The literals of a call's argument that can be the message: those
    outside any inner call's parentheses and not compared with something."""
    found = []
    depth, at = 0, 0
    while at < len(inner):
        if inner[at] == '"':
            run = LITERALS.match(inner, at)
            before = inner[:at].rstrip()[-2:]
            after = inner[run.end():].lstrip()[:2]
            if depth == 0 and "==" not in (before, after) and "!=" not in (before, after):
                found.append(run.group(0))
            at = run.end()
            continue
        depth += {"(": 1, ")": -1}.get(inner[at], 0)
        at += 1
    return found


def translated_messages():
    """(file:line, message) for every text a getmuText call is given."""
    found = []
    for directory in SOURCE_DIRS:
        root = os.path.join(SOURCE_DIR, directory)
        for name in sorted(os.listdir(root)):
            if not name.endswith(".cc") or name.endswith("_test.cc") or name.endswith("_fuzz.cc"):
                continue
            with open(os.path.join(root, name), encoding="utf-8") as f:
                source = f.read()
            constants = {m.group(1): [literal_text(m.group(2))] for m in CONSTANT.finditer(source)}
            constants.update({m.group(1): [literal_text(t.group(0)) for t in LITERALS.finditer(m.group(2))]
                              for m in TABLE.finditer(source)})
            for call in CALL.finditer(source):
                inner = argument(source, call.end())
                where = f"{directory}/{name}:{source.count(chr(10), 0, call.start()) + 1}"
                texts = [literal_text(literals) for literals in message_literals(inner)]
                for word in re.findall(r'\b\w+\b', inner):
                    texts += constants.get(word, [])
                found += [(where, text) for text in texts]
    return found


def test_the_sources_translate_known_texts():
    # Guards the scanner itself: the login page's messages are literals.
    messages = translated_messages()
    assert ("The password is incorrect. Check your user name, then type your password again."
            in [text for _, text in messages])
    assert any(where.startswith("web/param_form_page.cc") and text.startswith("The parameters could not")
               for where, text in messages), "named constants are followed"
    assert any(where.startswith("services/mail_status.cc") for where, _ in messages), "tables are followed"
    assert len(messages) >= 10


def test_every_translated_text_has_a_german_entry():
    german = po_entries(os.path.join(SOURCE_DIR, "po", "de.po"))
    missing = sorted({f"{where}: {text!r}" for where, text in translated_messages() if text not in german})
    assert not missing, "no German entry in po/de.po for:\n" + "\n".join(missing)


@pytest.mark.parametrize("source,expected", [
    ('getmuText("a" "b")', ["ab"]),
    ('getmuText(x ? "yes" : "no")', ["yes", "no"]),
    ('getmuText("say \\"hi\\" (now)")', ['say "hi" (now)']),
    ('getmuText(on("monitoring") ? "still on" : "off")', ["still on", "off"]),
    ('getmuText(s.text("mode") == "stat" ? "Status" : "Event")', ["Status", "Event"]),
])
def test_the_scanner_reads_literals_as_the_compiler_does(source, expected):
    call = CALL.search(source)
    inner = argument(source, call.end())
    assert [literal_text(literals) for literals in message_literals(inner)] == expected
