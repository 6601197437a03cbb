"""The monitor log and the system-monitor CSV of a running daemon, read from
outside: the exact line layout, file names and modes, the ring of 11 monitor
files with its gap after the newest file (continued across starts from the
files a previous run left), and the ring of 4 CSV files that moves on once
the newest file passes 1 MiB.

Rotation is reached by laying out the files a long-running appliance would
have left before the daemon starts, not by waiting."""

import calendar
import os
import re
import stat
import time

import pytest

PRODUCT = "p319"
ZEQD_ENV = {"TZ": "UTC"}

NAME = "zeqhub-10417"  # default_name of the p319 fixture
MONITOR_DIR = "/var/moni/monitor"
SYS_DIR = "/var/moni/sys"
MONITOR_FILES = 11
CSV_FILES = 4
CSV_LIMIT = 0x100000

TAGS = ["ERR", "STA", "PAR", "UPO", "ACC"]
MONITOR_LINE = re.compile(
    rb"^ (\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d):(\d\d) \|((?: [A-Z]{3})+)( *) \| ([^\r\n]*)\r\n$")
CSV_UP = re.compile(
    r"^InfoUp__2;" + NAME + r";0x[0-9a-f]{2,8};0x[0-9a-f]{2,8};"
    r"(\d\d)\.(\d\d)\.(\d\d) (\d\d):(\d\d):(\d\d);0;(\d+);HW:2\.1;FW:(\d+);"
    r"SW:(\d+)\.(\d+)\.(\d+) \[(\d+)\]\r\n$")
CSV_DOWN = re.compile(
    r"^InfoDown2;" + NAME + r";0x[0-9a-f]{2,8};0x[0-9a-f]{2,8};"
    r"(\d\d)\.(\d\d)\.(\d\d) (\d\d):(\d\d):(\d\d);(\d+)\r\n$")


def monitor_path(app, index):
    return app.path(f"{MONITOR_DIR}/{NAME}_{index:02d}.log")


def csv_path(app, index):
    return app.path(f"{SYS_DIR}/Sys{NAME}_{index}.csv")


def write_params(app, monitoring):
    # The loader takes the stored line format; everything else keeps its
    # default but SNTP: while it is on, the stamps follow its time zone
    # (test_ntp), and these tests read them as UTC.
    app.write_file("/etc/params.dat",
                   f" monitoring = {'on' if monitoring else 'off'}\n  moniflags = 31\n"
                   "        ntp = off\n")


def start(app, monitoring=True):
    write_params(app, monitoring)
    app.start(env=ZEQD_ENV)
    app.wait_for_banner()


def stop(app):
    assert app.stop() == 0, app.output()


def wait_for_file_text(path, needle, app, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(path, "rb") as f:
                data = f.read()
            if needle in data:
                return data
        except FileNotFoundError:
            pass
        if time.monotonic() > deadline:
            raise AssertionError(f"{needle!r} not in {path} within {timeout} s; "
                                 f"zeqd output:\n{app.output()}")
        time.sleep(0.05)


def existing_monitor_files(app):
    return [i for i in range(MONITOR_FILES) if os.path.exists(monitor_path(app, i))]


def clear_dirs(app):
    for d in (MONITOR_DIR, SYS_DIR):
        path = app.path(d)
        if os.path.isdir(path):
            for name in os.listdir(path):
                os.unlink(os.path.join(path, name))
        else:
            os.makedirs(path, exist_ok=True)


def check_monitor_lines(data, earliest, latest):
    """Every line of |data| in the exact layout; returns [(tags, message)]."""
    assert data.endswith(b"\r\n")
    lines = data.split(b"\n")[:-1]
    result = []
    for raw in lines:
        line = raw + b"\n"
        assert len(line) <= 511, line
        m = MONITOR_LINE.match(line)
        assert m, line
        day, month, year, hour, minute, second = (int(g) for g in m.groups()[:6])
        stamp = calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))  # TZ=UTC
        assert earliest - 2 <= stamp <= latest + 2, line
        tags = m.group(7).decode().split()
        assert tags == [t for t in TAGS if t in tags], line  # in bit order, each once
        # Four blanks for each tag missing up to two tags, nothing beyond.
        assert m.group(8) == b" " * (4 * max(0, 2 - len(tags))), line
        message = m.group(9)
        assert all(c >= 0x20 and c != 0x7f for c in message), line
        result.append((tags, message.decode("utf-8")))
    return result


def test_monitor_lines_have_the_exact_layout(appliance_env):
    app = appliance_env
    clear_dirs(app)
    earliest = time.time()
    start(app)
    path = monitor_path(app, 0)
    wait_for_file_text(path, b"is up and running", app)
    stop(app)
    latest = time.time()
    with open(path, "rb") as f:
        data = f.read()
    lines = check_monitor_lines(data, earliest, latest)
    messages = [m for _, m in lines]
    up = [m for tags, m in lines if "is up and running" in m]
    assert len(up) == 1 and up[0].startswith(f"System status: device {NAME} (IP address ")
    assert [tags for tags, m in lines if m == up[0]] == [["STA"]]
    assert messages[-1] == (f"System status: {NAME} has shut down (type of shutdown = 0).")
    # Only the first file of the ring, readable by all, writable by the
    # daemon alone; directories 0755.
    assert existing_monitor_files(app) == [0]
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o644
    for d in (MONITOR_DIR, SYS_DIR):
        assert stat.S_IMODE(os.stat(app.path(d)).st_mode) == 0o755


def test_monitoring_off_writes_no_monitor_file(appliance_env):
    app = appliance_env
    clear_dirs(app)
    start(app, monitoring=False)
    # The start entry of the CSV is written whatever the parameters say.
    wait_for_file_text(csv_path(app, 0), b"InfoUp__2;", app)
    stop(app)
    assert existing_monitor_files(app) == []


# The ring of monitor files by what a previous run left behind: (files
# present and not empty, empty files) -> (the file the new run writes, the
# file deleted to keep the gap).
RING_CASES = [
    ((), (), 0, 1),
    ((0, 1, 2, 3, 4, 6), (), 5, 6),
    (tuple(range(MONITOR_FILES)), (), 0, 1),
    (tuple(range(10)), (), 10, 0),
    # The previous run ended in file 10 (the gap at 0): the ring wraps.
    (tuple(range(1, MONITOR_FILES)), (), 0, 1),
    # An empty file counts as missing: the new run takes it.
    ((0, 1, 2, 4, 5), (3,), 3, 4),
]


@pytest.mark.parametrize("present,empty,new,deleted", RING_CASES,
                         ids=[f"case{i}" for i in range(len(RING_CASES))])
def test_ring_continues_after_the_files_of_a_previous_run(appliance_env, present, empty, new,
                                                          deleted):
    app = appliance_env
    clear_dirs(app)
    old = {}
    for i in present:
        text = f" 01.01.2026 00:00:00 | STA     | old line of file {i}\r\n".encode()
        with open(monitor_path(app, i), "wb") as f:
            f.write(text)
        old[i] = text
    for i in empty:
        open(monitor_path(app, i), "wb").close()
    start(app)
    data = wait_for_file_text(monitor_path(app, new), b"is up and running", app)
    stop(app)
    assert b"old line" not in data
    assert not os.path.exists(monitor_path(app, deleted))
    for i, text in old.items():
        if i in (new, deleted):
            continue
        with open(monitor_path(app, i), "rb") as f:
            assert f.read() == text, i


def test_successive_runs_walk_the_whole_ring(appliance_env):
    # Each start begins a new file after the newest one; after eleven starts
    # the ring has wrapped and always keeps exactly one gap.
    app = appliance_env
    clear_dirs(app)
    for run in range(MONITOR_FILES + 2):
        start(app)
        index = run % MONITOR_FILES
        wait_for_file_text(monitor_path(app, index), b"is up and running", app)
        stop(app)
        expected = {(index - k) % MONITOR_FILES for k in range(min(run + 1, MONITOR_FILES - 1))}
        assert set(existing_monitor_files(app)) == expected, run


def csv_lines(app, index):
    with open(csv_path(app, index), newline="") as f:
        return f.read().splitlines(keepends=True)


def test_csv_start_and_stop_entries(appliance_env):
    app = appliance_env
    clear_dirs(app)
    start(app)
    wait_for_file_text(csv_path(app, 0), b"InfoUp__2;", app)
    stop(app)
    lines = csv_lines(app, 0)
    assert len(lines) == 2, lines
    up = CSV_UP.match(lines[0])
    assert up, lines[0]
    # Firmware 1, software 20.1.30, no crash before this start.
    assert up.group(8) == "1"
    assert (up.group(9), up.group(10), up.group(11), up.group(12)) == ("20", "1", "30", "0")
    assert int(up.group(7)) >= 1  # the start count `life`
    down = CSV_DOWN.match(lines[1])
    assert down, lines[1]
    # The stop entry sees the link of eth0 (its peer end is up): 0x01.
    assert lines[1].split(";")[3] == "0x01", lines[1]
    assert stat.S_IMODE(os.stat(csv_path(app, 0)).st_mode) == 0o644
    assert [i for i in range(CSV_FILES) if os.path.exists(csv_path(app, i))] == [0]


CSV_FILL_LINE = ("InfoSys_3;" + NAME +
                 ";0x00;0x01;01.01.26 00:00:00;0;0;0;0;40,0;0,0;0,0;0,0;1;2;3;4;0\r\n")


def csv_text_before(size):
    """Exactly |size| bytes of older entries that end with a whole line."""
    return (CSV_FILL_LINE * (size // len(CSV_FILL_LINE) + 1))[:size - 2] + "\r\n"


def fill_csv(app, index, size):
    with open(csv_path(app, index), "w", newline="") as f:
        f.write(csv_text_before(size))
    time.sleep(0.01)  # distinct change times, also on coarse clocks


# (files oldest first with their sizes) -> (the file the start entry goes
# to, whether that one was emptied first, the file the stop entry goes to).
CSV_CASES = [
    ([(0, 100), (1, 100), (2, 100)], 2, False, 2),            # the newest, not full
    ([(3, 100), (0, 100), (2, CSV_LIMIT + 1)], 3, True, 3),   # newest full: the next, emptied
    ([(0, 100), (3, CSV_LIMIT + 1)], 0, True, 0),             # after file 3 comes file 0
    ([(1, CSV_LIMIT + 1), (0, 100), (2, 100)], 2, False, 2),  # a full older file does not matter
    # Exactly 1 MiB is not more: the start entry still goes there, and takes
    # the file past the limit, so the stop entry begins the next file.
    ([(0, CSV_LIMIT)], 0, False, 1),
]


@pytest.mark.parametrize("files,up_file,up_fresh,down_file", CSV_CASES,
                         ids=[f"case{i}" for i in range(len(CSV_CASES))])
def test_csv_ring(appliance_env, files, up_file, up_fresh, down_file):
    app = appliance_env
    clear_dirs(app)
    sizes = {}
    for index, size in files:
        fill_csv(app, index, size)
        sizes[index] = os.path.getsize(csv_path(app, index))
        assert sizes[index] == size
    start(app)
    wait_for_file_text(csv_path(app, up_file), b"InfoUp__2;", app)
    stop(app)

    up_lines = csv_lines(app, up_file)
    up_index = [i for i, line in enumerate(up_lines) if line.startswith("InfoUp__2;")]
    assert len(up_index) == 1 and CSV_UP.match(up_lines[up_index[0]]), up_lines[-2:]
    if up_fresh:
        assert up_index == [0]
    else:
        assert up_index == [len(up_lines) - (2 if down_file == up_file else 1)]
        assert "".join(up_lines[:up_index[0]]) == csv_text_before(sizes[up_file])
    down_lines = csv_lines(app, down_file)
    assert CSV_DOWN.match(down_lines[-1]), down_lines[-1]
    if down_file != up_file:
        assert len(down_lines) == 1  # a file of its own, begun by this entry

    touched = {up_file, down_file}
    for index, size in sizes.items():
        if index not in touched:
            assert os.path.getsize(csv_path(app, index)) == size, index
    present = {i for i in range(CSV_FILES) if os.path.exists(csv_path(app, i))}
    assert present == set(sizes) | touched
