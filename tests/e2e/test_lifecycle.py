"""The daemon's life cycle on the simulated board: the console banner and the
start-up status line, the orderly stop with the shutdown type as exit status,
crash accounting across runs of one boot, the daily restart, stop requests
during the wait for the wired link, thread names, the GPIO start-up as the
board sees it, and the old root-certificate link."""

import datetime
import os
import re
import signal
import subprocess
import time

from appliance import monitor_text, set_params
from appliance import stored_params as params
from start_script import StartScript

PRODUCT = "p319"
DEVICE_NAME = "zeqhub-10417"  # default_name of the p319 product record

BANNER_LINE = re.compile(
    r"^#### (?P<name>\S+) ozt alive on eth0 ip:(?P<ip>\S*)/(?P<pfx>\d+)  wifi:0 "
    r"HTTP:80 HTTPS:443 IPP:631 LPD:515 alive:(?P<life>\d+):(?P<warm>-?\d+) "
    r"crash\(es\):(?P<crashed>\d+)\((?P<crashes>\d+)\) pid:(?P<pid>\d+) ####\r?$", re.M)

# The uptime before the daily jobs may fire is 61 minutes (366000 ticks).
PAST_FIRST_HOUR = 366100


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, f"no {what} within {timeout} s"
        time.sleep(0.05)


def banner(app):
    app.wait_for_banner()
    m = BANNER_LINE.search(app.output())
    assert m, app.output()
    return m


def task_threads(app):
    """{task name as the kernel keeps it: slot} of the daemon's task threads."""
    tasks = {}
    for name in app.thread_names():
        m = re.fullmatch(r"(\d+):(.+)", name)
        if m:
            tasks[m.group(2)] = int(m.group(1))
    return tasks


def wait_for_task(app, name, timeout=30.0):
    # The kernel keeps 15 characters of "<slot>:<name>": a long name is cut
    # shorter once a task's slot has two digits.
    def present():
        return any(t == name or (len(t) >= 12 and (name.startswith(t) or t.startswith(name)))
                   for t in task_threads(app))
    wait_until(lambda: app.running() and present(), timeout, f"task {name}")


def take_link_down(app):
    """Takes the peer's end down and waits until the appliance's eth0 has
    seen it (the kernel reports a lost carrier with a delay of up to 1 s)."""
    app.run_in_peer(["ip", "link", "set", app.peer_ifname, "down"], check=True)

    def eth0_down():
        out = app.run_in_appliance(["cat", "/sys/class/net/eth0/operstate"]).stdout
        return out.strip() != "up"

    wait_until(eth0_down, 10, "eth0 without carrier")


def tz_with_local_hour(hour):
    """A TZ value under which the local time is now about |hour|:30, so that
    the hour cannot change during a test of a few minutes. It holds only
    while `ntp` is off: SNTP sets the zone of `ntp_tzone`."""
    now = datetime.datetime.now(datetime.timezone.utc)
    east = (hour * 60 + 30 - (now.hour * 60 + now.minute)) % (24 * 60)
    # POSIX TZ: the offset is what takes local time to UTC, so east is negative.
    tz = f"ZQT-{east // 60:02d}:{east % 60:02d}"
    shown = subprocess.run(["date", "+%H"], env={"TZ": tz}, capture_output=True, text=True,
                           check=True).stdout.strip()
    assert int(shown) == hour, (tz, shown)
    return tz


def test_banner_status_lines_and_orderly_stop(make_appliance):
    app = make_appliance(PRODUCT)
    set_params(app, monitoring="on", moniflags="7")
    app.start(kickoff=3)
    m = banner(app)
    assert m["name"] == DEVICE_NAME
    assert int(m["pid"]) == app.pid
    assert (m["life"], m["warm"], m["crashed"], m["crashes"]) == ("1", "3", "0", "0")
    assert app.read_file("/var/alive") == "1"

    status = re.compile(
        r"System status: device " + DEVICE_NAME + r" \(IP address \S*/\d+, SW:\d+,\d+\) wifi:0 "
        r"is up and running\. Restarts: 1 \(warm = 3, crashed/s:0/0\)\.")
    wait_until(lambda: status.search(monitor_text(app)), 10, "start-up status line")
    # The loop's first look at the link differs from its initial value.
    wait_until(lambda: "System status: network link is up." in monitor_text(app), 10,
               "link status line")
    # The kernel tuning files of the root, not the host's.
    assert app.read_file("/proc/sys/vm/dirty_expire_centisecs") == "100"
    assert app.read_file("/proc/sys/vm/dirty_writeback_centisecs") == "100"
    assert app.read_file("/sys/module/usbcore/parameters/usbfs_memory_mb") == "512"

    # Every 30 s (fast-forwarded here) the loop reports the tasks alive.
    app.advance_ticks(3100)
    alive = re.compile(r"System status: (\d+) threads are alive\. Loop: (\d+)\. "
                       r"Shutdowns: 0 \((\d+),(\d+),100\) (\d+)\.")
    wait_until(lambda: alive.search(monitor_text(app)), 10, "threads-alive status line")
    m = alive.search(monitor_text(app))
    assert int(m.group(1)) >= 2  # at least "GPio" and "LazyHubWatcher"
    assert int(m.group(2)) > 0 and int(m.group(4)) > 3000

    assert app.stop(signal.SIGTERM) == 0
    out = app.output()
    assert re.search(r"^sigXXX\(15\) \S+:-?\d+ shutdowns:1 sigInts:0$", out, re.M), out
    assert re.search(r"^done 0\.$", out, re.M), out
    assert out.index("done 0.") > out.index(" alive on ")
    assert "System status: " + DEVICE_NAME + " has shut down (type of shutdown = 0)." \
        in monitor_text(app)
    assert not os.path.exists(app.path("/var/alive"))
    # The stop switched the port lines off and left the LEDs blinking.
    assert app.gpio_lines() & 0xf == 0


def test_a_killed_run_is_counted_at_the_next_start(make_appliance):
    app = make_appliance(PRODUCT)
    app.start(kickoff=None)
    m = banner(app)
    assert (m["warm"], m["crashed"], m["crashes"]) == ("-1", "0", "0")
    assert not os.path.exists(app.path("/var/crashes"))
    counted = int(params(app)["crashes"])

    assert app.stop(signal.SIGKILL, check_sanitizers=False) == -signal.SIGKILL
    assert os.path.exists(app.path("/var/alive"))

    app.start(kickoff=1)
    m = banner(app)
    assert (m["warm"], m["crashed"], m["crashes"]) == ("1", "1", "1")
    assert app.read_file("/var/crashes") == "1"
    assert int(params(app)["crashes"]) == counted + 1
    assert app.stop() == 0
    assert not os.path.exists(app.path("/var/alive"))

    # A start after an orderly stop is no crash, yet the boot's count stays
    # and the parameter counts every start that finds it.
    app.start(kickoff=2)
    m = banner(app)
    assert (m["warm"], m["crashed"], m["crashes"]) == ("2", "0", "1")
    assert app.read_file("/var/crashes") == "1"
    assert int(params(app)["crashes"]) == counted + 2
    assert app.stop() == 0


def test_fatal_signals_end_the_run_and_count_as_crashes(make_appliance):
    app = make_appliance(PRODUCT)
    # Before the link is up a fatal signal ends the process at once with
    # status 0 and no orderly stop.
    take_link_down(app)
    app.start()
    wait_for_task(app, "GPio")
    assert app.stop(signal.SIGSEGV, timeout=30, check_sanitizers=False) == 0
    out = app.output()
    assert re.search(r"^Signal:11, errno:0, code:0, addr:\S+$", out, re.M), out
    assert "done " not in out
    assert os.path.exists(app.path("/var/alive"))

    # Once running, a fault ends the process by the signal itself.
    app.run_in_peer(["ip", "link", "set", app.peer_ifname, "up"], check=True)
    app.start()
    m = banner(app)
    assert (m["crashed"], m["crashes"]) == ("1", "1")
    assert app.stop(signal.SIGBUS, timeout=30, check_sanitizers=False) == -signal.SIGBUS
    assert "done " not in app.output()

    app.start()
    m = banner(app)
    assert (m["crashed"], m["crashes"]) == ("1", "2")
    assert app.stop(signal.SIGSEGV, timeout=30, check_sanitizers=False) == -signal.SIGSEGV
    assert re.search(r"^sigXXX SIGSEGV from:\S+ deinstall myself\.\.\.$", app.output(), re.M)
    assert app.read_file("/var/crashes") == "2"


def test_daily_restart_fires_at_its_hour_past_the_first_hour(make_appliance):
    app = make_appliance(PRODUCT)
    set_params(app, monitoring="on", moniflags="7", dailyrestart="3", ntp="off")
    app.start(env={"TZ": tz_with_local_hour(3)})
    banner(app)
    wait_for_task(app, "LazyHubWatche")
    # The timer looks every 5 s; within the first hour of uptime it does not
    # restart, even at the configured hour.
    time.sleep(7)
    assert app.running()
    assert "System will reboot" not in monitor_text(app)

    app.advance_ticks(PAST_FIRST_HOUR)
    try:
        status = app.proc.wait(30)
    finally:
        app.check_sanitizers()
    assert status == 2, app.output()
    assert re.search(r"^done 2\.$", app.output(), re.M)
    log = monitor_text(app)
    assert "System will reboot initialized by dailyrestart (=3) parameter..." in log
    assert "System status: " + DEVICE_NAME + " has shut down (type of shutdown = 2)." in log
    assert not os.path.exists(app.path("/var/alive"))


def test_daily_restart_waits_for_its_hour(make_appliance):
    app = make_appliance(PRODUCT)
    set_params(app, monitoring="on", moniflags="7", dailyrestart="4", ntp="off")
    app.start(env={"TZ": tz_with_local_hour(3)})
    banner(app)
    wait_for_task(app, "LazyHubWatche")
    app.advance_ticks(PAST_FIRST_HOUR)
    time.sleep(7)  # a pass or more of the timer past the first hour
    assert app.running()
    assert "System will reboot" not in monitor_text(app)
    assert app.stop() == 0


def test_start_script_boots_again_after_the_daily_restart(make_appliance):
    # The board's start script (sim/zq-start) answers the daily restart's
    # status 2 with a new boot: KickOff 0, one more life.
    app = make_appliance(PRODUCT)
    set_params(app, monitoring="on", moniflags="7", dailyrestart="3", ntp="off")
    script = StartScript(app).start(env={"TZ": tz_with_local_hour(3)})
    try:
        first = script.wait_for_banner(1, 60)
        assert first["warm"] == "0"
        time.sleep(1)
        app.advance_ticks(PAST_FIRST_HOUR)
        script.wait_for(lambda out: "zeqd ended with status 2: cold restart" in out, 60,
                        "the daily restart's exit")
        # The new boot's counter starts afresh (the start script drops the
        # fast-forward before it starts zeqd again), so that its own timer
        # does not find the first hour past at once.
        second = script.wait_for_banner(2, 60)
        assert second["warm"] == "0" and second["crashed"] == "0"
        assert int(second["life"]) == int(first["life"]) + 1
        assert script.stop() == 0
    finally:
        script.close()
    out = script.output()
    assert [line for line in out.splitlines() if line.startswith("done ")] == ["done 2.", "done 0."]
    script.check_sanitizers()


# Product 294 powers itself off after 78000 ticks (13 minutes) without its
# wired link; the simulated board records the pulse on line 31 and stays on,
# and the exit status tells the start script to power off.
POWER_OFF_PRODUCT = "p294"
LINK_LOSS_TICKS = 78100


def power_off_pulses(app):
    log = [change for _, change in app.gpio_log() if change.startswith("lines ")]
    ons = [i for i, c in enumerate(log) if c.startswith("lines on 0x80000000")]
    return [i for i in ons if i + 1 < len(log) and log[i + 1].startswith("lines off 0x80000000")]


def eth0_flags(app):
    out = app.run_in_appliance(["ip", "-o", "link", "show", "eth0"], check=True).stdout
    return re.search(r"<([^>]*)>", out).group(1).split(",")


def test_link_lost_for_long_powers_off(make_appliance):
    app = make_appliance(POWER_OFF_PRODUCT)
    set_params(app, monitoring="on", moniflags="7")
    app.start()
    banner(app)
    wait_until(lambda: "System status: network link is up." in monitor_text(app), 10,
               "link up line")
    take_link_down(app)
    wait_until(lambda: "System status: network link is down." in monitor_text(app), 10,
               "link down line")
    assert app.running()
    out = power_off_after_link_loss(app)
    assert "+++ GlobalReturnPOff never reached!+++" in out
    assert "has shut down (type of shutdown = 3)." in monitor_text(app)
    assert power_off_pulses(app)
    assert "UP" in eth0_flags(app)  # the interface is left as it was
    assert not os.path.exists(app.path("/var/alive"))


def power_off_after_link_loss(app):
    """Moves the board's counter past the link-loss time; the daemon must end
    with status 3 and "done 3."; returns its output."""
    app.advance_ticks(LINK_LOSS_TICKS)
    try:
        status = app.proc.wait(60)
    finally:
        app.check_sanitizers()
    assert status == 3, app.output()
    out = app.output()
    assert re.search(r"^done 3\.$", out, re.M)
    return out


def test_no_link_at_start_powers_off(make_appliance):
    app = make_appliance(POWER_OFF_PRODUCT)
    take_link_down(app)
    app.start()
    wait_for_task(app, "GPio")
    time.sleep(1)  # the link wait has begun
    assert power_off_pulses(app) == []
    out = power_off_after_link_loss(app)
    assert " alive on " not in out
    assert power_off_pulses(app)


# Threads of the simulated board stand in for the kernel's drivers, not for
# tasks of the daemon, and carry names of their own.
SIMULATED_BOARD_THREADS = {"usbsim"}
# A finished request's thread waiting for the next request belongs to no task.
PARKED_THREAD = "parked"


def thread_name_faults(app):
    """What breaks the naming rules in one reading of the daemon's threads,
    with the names read (empty: none)."""
    names = []
    task_dir = f"/proc/{app.pid}/task"
    for tid in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{tid}/comm") as f:
                names.append((int(tid), f.read().rstrip("\n")))
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended meanwhile
    faults = []
    slots = {}
    for tid, name in names:
        if tid == app.pid:
            if name != "zeqd":  # the main thread is no task
                faults.append(f"the main thread is named {name!r}")
            continue
        if name in SIMULATED_BOARD_THREADS or name == PARKED_THREAD:
            continue
        m = re.fullmatch(r"(\d+):(.+)", name)
        if not m or not 0 <= int(m.group(1)) < 64:
            faults.append(f"thread {tid} is named {name!r}")
            continue
        slots.setdefault(int(m.group(1)), set()).add(m.group(2))
    # One task a slot (a task's helper thread inherits its task's name).
    faults += [f"slot {slot} holds {tasks}" for slot, tasks in slots.items() if len(tasks) > 1]
    return faults + [f"names: {names}"] if faults else []


def test_thread_names_carry_slot_and_task_name(appliance):
    wait_for_task(appliance, "LazyHubWatche")
    # A thread is named by its task once it runs, and keeps the name of the
    # one that started it until then; a slot's next task may be named while
    # its last task's thread is still ending. Only a lasting fault counts:
    # the rules must hold in one of the readings of a few seconds.
    faults = thread_name_faults(appliance)
    deadline = time.monotonic() + 10
    while faults and time.monotonic() < deadline:
        time.sleep(0.2)
        faults = thread_name_faults(appliance)
    assert not faults, faults
    tasks = task_threads(appliance)
    # The kernel keeps 15 characters of a thread's name.
    assert "GPio" in tasks and any(t.startswith("LazyHubWatch") for t in tasks), tasks


def test_stop_request_during_the_link_wait(make_appliance):
    app = make_appliance(PRODUCT)
    take_link_down(app)
    app.start()
    wait_for_task(app, "GPio")
    time.sleep(1.5)
    assert " alive on " not in app.output()
    assert app.stop(signal.SIGTERM, timeout=30) == 0
    out = app.output()
    assert " alive on " not in out and re.search(r"^done 0\.$", out, re.M), out
    assert not os.path.exists(app.path("/var/alive"))

    # SIGINT, too, is a stop request from the start on.
    app.start()
    wait_for_task(app, "GPio")
    assert app.stop(signal.SIGINT, timeout=30) == 0
    out = app.output()
    assert " alive on " not in out and re.search(r"^done 0\.$", out, re.M), out

    # The wait ends as soon as the link comes.
    app.start()
    wait_for_task(app, "GPio")
    time.sleep(1.5)
    assert " alive on " not in app.output()
    app.run_in_peer(["ip", "link", "set", app.peer_ifname, "up"], check=True)
    app.wait_for_banner(timeout=30)
    assert app.stop(signal.SIGINT) == 0


def led_records(app):
    """The LED records the daemon sent, in order, as tuples of five words."""
    return [tuple(int(w, 16) for w in change.split()[1:])
            for _, change in app.gpio_log() if change.startswith("leds ")]


def test_gpio_start_up_as_the_board_sees_it(make_appliance):
    appliance = make_appliance(PRODUCT)
    appliance.start()
    appliance.wait_for_output(r"^A3700_BOARDS don't Reset USB HUBs", timeout=30)
    records = led_records(appliance)
    # The chase lights the first colour from the middle outwards (ports 1
    # and 2, then 0 and 3), every port's second colour from the highest
    # down, and switches them off again from the middle.
    steady = [r for r in records if r[2] == 0 and r[0] & 0xffff00 and r[1]]
    first = [r[1] for r in steady if r[1] & 0xff00]
    assert first[:4] == [0x200, 0x400, 0x100, 0x800], records
    second = [r[1] for r in steady if r[1] & 0xff0000]
    assert second[:4] == [0x80000, 0x40000, 0x20000, 0x10000], records
    # The status LED: wired network, searching pattern (no address yet).
    wait_until(lambda: any(r[0] == 2 and r[2:] == (1023, 1, 250) for r in led_records(appliance)),
               10, "status LED record")

    # The USB device layer asks for the ports at start; the GPIO task
    # switches them on after its own start-up, one port per group, half a
    # second apart.
    def port_ons(log):
        return [(i, t, int(change.split()[2], 16)) for i, (t, change) in enumerate(log)
                if change.startswith("lines on ") and int(change.split()[2], 16) & 0xf]

    # The board writes its state file before its log line.
    wait_until(lambda: len(port_ons(appliance.gpio_log())) >= 4, 30, "port lines on")
    assert appliance.gpio_lines() & 0xf == 0xf
    log = appliance.gpio_log()
    # The status LED is set once the start-up of the outputs is over.
    status_led = min(i for i, (_, change) in enumerate(log) if change.startswith("leds ")
                     and change.split()[1:] == ["0x00000002", "0x00000015", "0x000003ff",
                                                "0x00000001", "0x000000fa"])
    ons = port_ons(log)
    assert [mask for _, _, mask in ons[:4]] == [0x1, 0x2, 0x4, 0x8], log
    assert ons[0][0] > status_led
    gaps = [b[1] - a[1] for a, b in zip(ons[:4], ons[1:4])]
    assert all(g >= 45 for g in gaps), gaps
    assert appliance.stop() == 0


def test_root_certificate_file_stays_and_an_old_link_moves(make_appliance):
    app = make_appliance(PRODUCT)
    app.write_file("/etc/certs/cert_root.pem", "plain root certificate\n")
    app.start()
    banner(app)
    assert app.read_file("/etc/certs/cert_root.pem") == "plain root certificate\n"
    assert os.path.isdir(app.path("/etc/certs/802.1x"))
    assert app.stop() == 0

    # An older release kept the root certificate elsewhere behind a link:
    # the link moves to the 802.1X folder under the certificate's own name.
    target = app.path("/etc/ca/chain.pem")
    app.write_file("/etc/ca/chain.pem", "x" * 600)
    os.unlink(app.path("/etc/certs/cert_root.pem"))
    os.symlink(target, app.path("/etc/certs/cert_root.pem"))
    app.start()
    banner(app)
    assert not os.path.lexists(app.path("/etc/certs/cert_root.pem"))
    moved = app.path("/etc/certs/802.1x/chain.pem")
    assert os.path.islink(moved) and os.path.realpath(moved) == os.path.realpath(target)
    assert app.stop() == 0
