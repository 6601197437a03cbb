"""The start script's protocol (sim/zq-start), with a stand-in for zeqd
that exits with the statuses a test lists and records the KickOff it got:
warm restarts count KickOff up, a cold restart and a purge boot again with
KickOff 0 (a purge empties etc/, var/ and tmp/ first and keeps the product,
the board and the flash), a power-off ends the script with 0, a crash or a
status outside the protocol ends it with that status, and a boot loader
that finds no image starts nothing. The e2e test test_start_script runs the
real daemon under it."""

import importlib.machinery
import importlib.util
import os
import subprocess

import pytest

SOURCE_DIR = os.environ.get("ZEQ_SOURCE_DIR", os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))
ZQ_START = os.path.join(SOURCE_DIR, "sim", "zq-start")
MKROOT = os.path.join(SOURCE_DIR, "sim", "mkroot")

# Records KickOff and the board's tick fast-forward it starts with, leaves a
# file named after the run in every directory a purge empties, and exits with
# the next status of the list ("segv": killed by SIGSEGV).
STAND_IN = r'''
echo "$KickOff" >>"$ZEQ_ROOT/kickoffs"
cat "$ZEQ_ROOT/sim/tick_offset" 2>/dev/null >>"$ZEQ_ROOT/offsets" || echo none >>"$ZEQ_ROOT/offsets"
run=$(wc -l <"$ZEQ_ROOT/kickoffs")
for d in etc var tmp; do : >"$ZEQ_ROOT/$d/left-by-run-$run"; done
next=$(head -n1 "$ZEQ_ROOT/statuses"); sed -i 1d "$ZEQ_ROOT/statuses"
[ "$next" = segv ] && kill -SEGV $$
exit "$next"
'''


def load():
    loader = importlib.machinery.SourceFileLoader("zq_start", ZQ_START)
    spec = importlib.util.spec_from_loader("zq_start", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


zq_start = load()


class StandIn(zq_start.StartScript):
    def zeqd_command(self, resolver):
        return ["sh", "-c", STAND_IN]


@pytest.fixture
def root(tmp_path):
    path = tmp_path / "root"
    subprocess.run([MKROOT, "--product", "p319", str(path)], check=True, timeout=60)
    return path


def run(root, statuses):
    (root / "statuses").write_text("".join(f"{s}\n" for s in statuses))
    status = StandIn(str(root), "unused", "unused", env={}).run()
    kickoffs = (root / "kickoffs").read_text().split() if (root / "kickoffs").exists() else []
    return status, [int(k) for k in kickoffs]


@pytest.mark.parametrize("statuses, status, kickoffs", [
    ([0, 1, 0, 3], 0, [0, 1, 2, 3]),  # warm restarts, then power off
    ([0, 2, 0, 3], 0, [0, 1, 0, 1]),  # a cold restart is a new boot
    ([0, 9, 3], 0, [0, 1, 0]),        # so is a purge
    ([0, 5], 5, [0, 1]),              # a status outside the protocol
    ([0, "segv"], 139, [0, 1]),       # a crash
])
def test_each_status_leads_to_what_the_protocol_says(root, capsys, statuses, status, kickoffs):
    assert run(root, statuses) == (status, kickoffs)
    out = capsys.readouterr().out
    boots = 1 + sum(1 for s in statuses if s in (2, 9))
    assert out.count("boot: the loader starts the primary image") == boots, out


def test_a_purge_empties_the_writable_state_and_keeps_the_board(root):
    (root / "etc" / "params.dat").write_text(" sys_name = mine\n")
    (root / "var" / "moni").mkdir()
    assert run(root, [9, 3]) == (0, [0, 0])
    # Only what the run after the purge left (and the empty resolver file
    # the script binds over the daemon's /etc/resolv.conf).
    for d in ("etc", "var", "tmp"):
        assert sorted(os.listdir(root / d)) == ["left-by-run-2"] + (["resolv.conf"] if d == "etc" else []), d
    assert (root / "etc" / "resolv.conf").read_text() == ""
    for kept in ("proc/product_params", "sim/board.conf", "sim/usb_ports", "dev/mtdblock0",
                 "dev/mtdblock1", "sys/class/net/eth0/speed"):
        assert (root / kept).exists(), kept


@pytest.mark.parametrize("statuses, offsets", [
    ([0, 1, 3], ["360500", "360500", "360500"]),  # a warm restart keeps the board's counter
    ([0, 2, 3], ["360500", "360500", "none"]),    # a new boot starts it afresh
    ([9, 3], ["360500", "none"]),                 # so does a purge's
])
def test_a_new_boot_drops_the_tick_fast_forward(root, statuses, offsets):
    (root / "sim" / "tick_offset").write_text("360500\n")
    (root / "sim" / "tick_offset.taken").write_text("360500\n")
    assert run(root, statuses)[0] == 0
    assert (root / "offsets").read_text().split() == offsets
    assert (root / "sim" / "tick_offset.taken").exists() == (offsets[-1] != "none")


def test_no_image_to_boot_starts_nothing(root, capsys):
    (root / "dev" / "mtdblock0").write_bytes(b"\xff" * 4)
    assert run(root, [3]) == (1, [])
    assert "the boot loader starts nothing (none)" in capsys.readouterr().out


def test_a_stop_asked_for_before_a_start_starts_nothing_more(root):
    (root / "statuses").write_text("0\n")
    script = StandIn(str(root), "unused", "unused", env={})
    script.request_stop(15)
    assert script.run() == 0
    assert not (root / "kickoffs").exists()
