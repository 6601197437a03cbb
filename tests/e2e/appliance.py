"""One appliance under test: zeqd on the simulated board in network namespaces.

An Appliance owns
  - a fresh root laid out by sim/mkroot for a product fixture,
  - two network namespaces with unique names: the appliance's, holding the
    veth end "eth0", and the peer's, holding the other end ("peer0") with
    the address PEER_ADDRESS, for clients and servers the tests run,
  - the zeqd process started inside the appliance's namespace with ZEQ_ROOT
    naming the root; its standard output and error go to <root>/zeqd.out.

Everything is torn down by close(), also when a test failed halfway. Names
carry the process id and a counter, so that test modules may run in
parallel. Traffic stays between the two namespaces.

Typical use (the conftest fixtures do this):

    with Appliance("p295") as app:
        app.start()
        app.wait_for_banner()
        app.run_in_peer(["ping", "-c1", ...])
        assert app.stop() == 0
"""

import atexit
import glob
import itertools
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import weakref

from waiting import waiting_on

SOURCE_DIR = os.environ.get(
    "ZEQ_SOURCE_DIR",
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
MKROOT = os.path.join(SOURCE_DIR, "sim", "mkroot")
NS_PREFIX = "zeqt"
PEER_IFNAME = "peer0"
PEER_ADDRESS = "192.168.77.1"
PEER_PREFIX = 24
BANNER = re.compile(r"^.* alive on .*$", re.M)

# The daemon may leave memory behind at exit by design (tasks delete
# themselves; process-wide objects live until exit), so leak reports are off
# for it; every other sanitizer finding stops it with a non-zero status.
SANITIZER_ENV = {
    "ASAN_OPTIONS": "halt_on_error=1:detect_leaks=0:abort_on_error=0",
    "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1",
}
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Thread)Sanitizer|runtime error:")

_counter = itertools.count()


class ApplianceError(Exception):
    pass


def zeqd_path():
    """The daemon under test: $ZEQD, else <repo>/build/zeqd."""
    return os.environ.get("ZEQD") or os.path.join(SOURCE_DIR, "build", "zeqd")


def products():
    """The product fixture names sim/mkroot knows (e.g. "p319")."""
    out = subprocess.run([MKROOT, "--list"], check=True, capture_output=True, text=True)
    return out.stdout.split()


def _run(args, check=True, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    result = subprocess.run(args, **kwargs)
    if check and result.returncode != 0:
        raise ApplianceError(f"{' '.join(args)} failed ({result.returncode}): "
                             f"{result.stderr or ''}{result.stdout or ''}")
    return result


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _namespace_inode(name):
    """The identity (device, inode) of the network namespace |name|; None
    when it is gone."""
    try:
        st = os.stat(f"/run/netns/{name}")
    except OSError:
        return None
    return (st.st_dev, st.st_ino)


def _processes():
    """The pids of every process but this one."""
    own = os.getpid()
    return [int(d) for d in os.listdir("/proc") if d.isdigit() and int(d) != own]


def _kill_all(pids, what, timeout=10.0):
    """SIGKILLs |pids| and waits (bounded) until each is gone or a zombie
    (a zombie holds no namespace, mount or file)."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    deadline = time.monotonic() + timeout
    left = list(pids)
    while left:
        left = [pid for pid in left if _process_lives(pid)]
        if left and time.monotonic() > deadline:
            raise ApplianceError(f"processes {left} of {what} did not end within {timeout} s")
        if left:
            time.sleep(0.05)


def _process_lives(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def processes_in_namespaces(names):
    """The processes (but this one) whose network namespace is one of
    |names| (namespace names under /run/netns)."""
    wanted = {inode for inode in map(_namespace_inode, names) if inode}
    found = []
    for pid in _processes():
        try:
            st = os.stat(f"/proc/{pid}/ns/net")
        except OSError:
            continue  # gone meanwhile, or a kernel thread
        if (st.st_dev, st.st_ino) in wanted:
            found.append(pid)
    return found


def _harness_pid_of_root(path):
    m = re.search(r"zeq-root-" + NS_PREFIX + r"(\d+)-\d+-", path)
    return int(m.group(1)) if m else None


def remove_stale_leftovers():
    """Removes what runs of this harness whose process is gone (killed from
    outside, say) left behind: the processes inside their namespaces (the
    daemon, peers, fuse helpers), the namespaces, mounts below their roots,
    other processes still working in such a root, and the roots."""
    listing = _run(["ip", "netns", "list"], check=False).stdout
    stale = []
    for line in listing.splitlines():
        name = line.split()[0] if line.strip() else ""
        m = re.fullmatch(NS_PREFIX + r"(\d+)-\d+(a|p|v\d+|w)", name)
        if m and not _pid_alive(int(m.group(1))):
            stale.append(name)
    if stale:
        _kill_all(processes_in_namespaces(stale), "stale namespaces " + " ".join(stale))
        for name in stale:
            _run(["ip", "netns", "del", name], check=False)
    tmp = tempfile.gettempdir()
    roots = [path for path in glob.glob(os.path.join(tmp, f"zeq-root-{NS_PREFIX}*"))
             if (pid := _harness_pid_of_root(path)) is not None and not _pid_alive(pid)]
    if not roots:
        return
    # A process that still works in such a root (its directory, its
    # daemon's ZEQ_ROOT, or a path below it on its command line, as the
    # SD card's FUSE helper has) belongs to the dead run.
    owners = []
    for pid in _processes():
        try:
            cwd = os.readlink(f"/proc/{pid}/cwd")
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if any(cwd == r or cwd.startswith(r + "/") or b"ZEQ_ROOT=" + r.encode() + b"\0" in env
               or any(a == r.encode() or a.startswith(r.encode() + b"/") for a in args)
               for r in roots):
            owners.append(pid)
    _kill_all(owners, "stale roots")
    # Mounts below a root (none are made in this mount namespace by the
    # tests, but a run stopped halfway must not leave one), deepest first.
    with open("/proc/self/mountinfo") as f:
        points = [line.split()[4] for line in f]
    for point in sorted(points, key=len, reverse=True):
        if any(point == r or point.startswith(r + "/") for r in roots):
            _run(["umount", "-l", point], check=False)
    for r in roots:
        shutil.rmtree(r, ignore_errors=True)


# Appliances set up and not yet closed: closed at the latest when the
# process exits.
_open_appliances = weakref.WeakSet()


@atexit.register
def _close_open_appliances():
    for app in list(_open_appliances):
        app.close()


class Appliance:
    """See the module text. Not started until start() is called."""

    def __init__(self, product="p319", root=None, zeqd=None):
        self.product = product
        self.zeqd = zeqd or zeqd_path()
        tag = f"{NS_PREFIX}{os.getpid()}-{next(_counter)}"
        self.ns = tag + "a"
        self.peer_ns = tag + "p"
        self.peer_ifname = PEER_IFNAME
        self.peer_address = PEER_ADDRESS
        self._own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix=f"zeq-root-{tag}-")
        self.output_path = os.path.join(self.root, "zeqd.out")
        self.proc = None
        self._output_file = None
        self._namespaces = []

    # ---- set-up and tear-down -------------------------------------------

    def __enter__(self):
        try:
            self.setup()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def setup(self):
        """Lays out the root and creates the namespaces."""
        _open_appliances.add(self)
        if self.product is not None:
            _run([MKROOT, "--force", "--product", self.product, self.root])
            self.install_romfs()
        self._create_namespaces()

    def install_romfs(self):
        """Copies what the build made for "/romfs" (the compiled message
        catalogues under locale/) from beside the daemon into the root."""
        built = os.path.join(os.path.dirname(os.path.abspath(self.zeqd)), "romfs")
        if os.path.isdir(built):
            shutil.copytree(built, os.path.join(self.root, "romfs"), dirs_exist_ok=True)

    def install_templates(self, only=()):
        """Copies the web server's fixture pages (tests/fixtures/romfs/
        templates) into the root's "/romfs/templates"; with |only| just those
        files (paths from the template root)."""
        fixtures = os.path.join(SOURCE_DIR, "tests", "fixtures", "romfs", "templates")
        for relative in only:
            target = os.path.join(self.root, "romfs", "templates", relative.lstrip("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.join(fixtures, relative.lstrip("/")), target)
        if only:
            return
        shutil.copytree(fixtures, os.path.join(self.root, "romfs", "templates"),
                        dirs_exist_ok=True)

    def _create_namespaces(self):
        for ns in (self.ns, self.peer_ns):
            _run(["ip", "netns", "add", ns])
            self._namespaces.append(ns)
        # Created inside the peer's namespace and moved straight on, so that
        # no interface ever appears among the host's.
        _run(["ip", "netns", "exec", self.peer_ns, "ip", "link", "add", self.peer_ifname,
              "type", "veth", "peer", "name", "eth0", "netns", self.ns])
        _run(["ip", "-n", self.peer_ns, "link", "set", "lo", "up"])
        _run(["ip", "-n", self.peer_ns, "addr", "add",
              f"{self.peer_address}/{PEER_PREFIX}", "dev", self.peer_ifname])
        _run(["ip", "-n", self.peer_ns, "link", "set", self.peer_ifname, "up"])
        _run(["ip", "-n", self.ns, "link", "set", "lo", "up"])
        _run(["ip", "-n", self.ns, "link", "set", "eth0", "up"])

    def close(self):
        """Kills the daemon if it still runs, and every other process left in
        the namespaces (peers a test started), deletes namespaces and root.
        A test's time limit that passes meanwhile takes effect only after
        it, so that a limit never leaves half of them behind."""
        blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM, signal.SIGTERM})
        try:
            if self.running():
                self.proc.kill()
                # Killed together with the rest of the namespaces: a thread
                # of the daemon blocked in a request to a stuck helper of
                # its own (the SD card's FUSE helper) keeps it from ending
                # until that helper ends.
                if self._namespaces:
                    _kill_all(processes_in_namespaces(self._namespaces), f"namespaces {self._namespaces}")
                self.proc.wait()
            if self._output_file:
                self._output_file.close()
                self._output_file = None
            if self._namespaces:
                _kill_all(processes_in_namespaces(self._namespaces), f"namespaces {self._namespaces}")
            for ns in reversed(self._namespaces):
                _run(["ip", "netns", "del", ns], check=False)
            self._namespaces = []
            if self._own_root:
                shutil.rmtree(self.root, ignore_errors=True)
            _open_appliances.discard(self)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, blocked)

    # ---- the daemon --------------------------------------------------------

    def start(self, env=None, kickoff=0):
        """Starts zeqd in the appliance namespace. |env| adds to or replaces
        variables of its environment; a value of None removes one. |kickoff|
        is the warm-start count (None: no KickOff variable)."""
        if self.running():
            raise ApplianceError("zeqd is already running")
        if not os.access(self.zeqd, os.X_OK):
            raise ApplianceError(f"no daemon at {self.zeqd} (build it, or set ZEQD)")
        full_env = dict(os.environ)
        full_env.update(SANITIZER_ENV)
        full_env["ZEQ_ROOT"] = self.root
        if kickoff is None:
            full_env.pop("KickOff", None)
        else:
            full_env["KickOff"] = str(kickoff)
        for key, value in (env or {}).items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
        if self._output_file:
            self._output_file.close()
        # Appended to, so that the output of earlier runs on this root stays.
        self._output_file = open(self.output_path, "ab")
        self._output_start = self._output_file.tell()
        # "ip netns exec" enters the namespace (and a mount namespace of its
        # own) and executes the daemon in its own process: proc.pid is the
        # daemon's pid. There the root's resolver file, which the daemon
        # writes, is bound over the machine's, so that name lookups go
        # where the daemon's settings say and stay inside the namespaces.
        resolver = self.path("/etc/resolv.conf")
        os.makedirs(os.path.dirname(resolver), exist_ok=True)
        if not os.path.exists(resolver):
            open(resolver, "w").close()
        self.proc = subprocess.Popen(["ip", "netns", "exec", self.ns, "sh", "-c",
                                      'mount --bind "$1" /etc/resolv.conf && exec "$2"',
                                      "zeqd", resolver, self.zeqd],
                                     stdin=subprocess.DEVNULL, stdout=self._output_file,
                                     stderr=subprocess.STDOUT, env=full_env, cwd=self.root)
        return self.proc.pid

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    def output(self):
        """Everything the current (or last) run printed so far."""
        try:
            with open(self.output_path, "rb") as f:
                f.seek(getattr(self, "_output_start", 0))
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def wait_for_output(self, pattern, timeout=30.0):
        """Waits until the current run's output matches |pattern| (a regex,
        multi-line mode) and returns the match. Fails with the output when
        the time-out passes or the daemon ends first."""
        regex = re.compile(pattern, re.M) if isinstance(pattern, str) else pattern
        deadline = time.monotonic() + timeout
        with waiting_on(f"/{regex.pattern}/ in the output of zeqd"):
            return self._wait_for_output(regex, deadline, timeout)

    def _wait_for_output(self, regex, deadline, timeout):
        while True:
            text = self.output()
            m = regex.search(text)
            if m:
                return m
            if not self.running():
                raise ApplianceError(
                    f"zeqd ended (status {self.proc.returncode if self.proc else None}) "
                    f"before printing /{regex.pattern}/; its output:\n{text}")
            if time.monotonic() > deadline:
                raise ApplianceError(
                    f"no /{regex.pattern}/ from zeqd within {timeout} s; its output:\n{text}")
            time.sleep(0.05)

    def wait_for_banner(self, timeout=60.0):
        """Waits for the console banner line (" alive on ") and returns it."""
        return self.wait_for_output(BANNER, timeout).group(0).strip()

    def stop(self, sig=signal.SIGTERM, timeout=60.0, check_sanitizers=True):
        """Sends |sig| and returns the exit status (negative: killed by that
        signal). Kills the daemon and fails when it does not end in time."""
        if self.proc is None:
            raise ApplianceError("zeqd was not started")
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                if self._namespaces:  # see close()
                    _kill_all(processes_in_namespaces(self._namespaces), f"namespaces {self._namespaces}")
                self.proc.wait()
                raise ApplianceError(f"zeqd did not stop within {timeout} s after "
                                     f"{signal.Signals(sig).name}; its output:\n{self.output()}")
        if check_sanitizers:
            self.check_sanitizers()
        return self.proc.returncode

    def check_sanitizers(self):
        text = self.output()
        if SANITIZER_REPORT.search(text):
            raise ApplianceError(f"sanitizer report in the output of zeqd:\n{text}")

    def ensure_running(self, timeout=60.0):
        """Starts the daemon (and waits for its banner) unless it runs."""
        if not self.running():
            self.start()
            self.wait_for_banner(timeout)
        return self

    def thread_names(self):
        """The names of the daemon's threads as the kernel shows them."""
        names = []
        task_dir = f"/proc/{self.pid}/task"
        for tid in os.listdir(task_dir):
            try:
                with open(f"{task_dir}/{tid}/comm") as f:
                    names.append(f.read().rstrip("\n"))
            except (FileNotFoundError, ProcessLookupError):
                pass  # the thread ended meanwhile (its entry gone, or read as it went)
        return names

    # ---- the namespaces ------------------------------------------------------

    def run_in_peer(self, args, check=False, **kwargs):
        """Runs |args| in the peer's namespace; a CompletedProcess (text)."""
        return _run(["ip", "netns", "exec", self.peer_ns] + list(args), check=check, **kwargs)

    def run_in_appliance(self, args, check=False, **kwargs):
        """Runs |args| in the appliance's namespace; a CompletedProcess."""
        return _run(["ip", "netns", "exec", self.ns] + list(args), check=check, **kwargs)

    def run_in(self, ns, args, check=False, **kwargs):
        """Runs |args| in the namespace |ns| (one of this appliance's)."""
        return _run(["ip", "netns", "exec", ns] + list(args), check=check, **kwargs)

    def add_vlan_link(self, vlan_id, peer_address=None):
        """Provides the VLAN device "eth0.<vlan_id>" in the appliance's
        namespace as a veth whose other end ("peer0", up, with
        |peer_address| such as "10.0.5.1/24" when given) sits in a namespace
        of its own, so that the VLAN's traffic is isolated for real. Returns
        that namespace's name; it is removed by close()."""
        ns = f"{self.ns[:-1]}v{int(vlan_id)}"
        _run(["ip", "netns", "add", ns])
        self._namespaces.append(ns)
        _run(["ip", "netns", "exec", ns, "ip", "link", "add", self.peer_ifname,
              "type", "veth", "peer", "name", f"eth0.{int(vlan_id)}", "netns", self.ns])
        _run(["ip", "-n", ns, "link", "set", "lo", "up"])
        if peer_address:
            _run(["ip", "-n", ns, "addr", "add", peer_address, "dev", self.peer_ifname])
        _run(["ip", "-n", ns, "link", "set", self.peer_ifname, "up"])
        return ns

    def add_wlan_link(self, client_address=None):
        """Provides "wlan0" in the appliance's namespace (the radio's
        interface on the simulated board) as a veth whose other end
        ("peer0", up, with |client_address| such as "192.168.8.1/24" when
        given) sits in a client namespace of its own: a station of the
        appliance's Wi-Fi. Returns that namespace's name; it is removed by
        close()."""
        ns = f"{self.ns[:-1]}w"
        _run(["ip", "netns", "add", ns])
        self._namespaces.append(ns)
        _run(["ip", "netns", "exec", ns, "ip", "link", "add", self.peer_ifname,
              "type", "veth", "peer", "name", "wlan0", "netns", self.ns])
        _run(["ip", "-n", ns, "link", "set", "lo", "up"])
        if client_address:
            _run(["ip", "-n", ns, "addr", "add", client_address, "dev", self.peer_ifname])
        _run(["ip", "-n", ns, "link", "set", self.peer_ifname, "up"])
        _run(["ip", "-n", self.ns, "link", "set", "wlan0", "up"])
        return ns

    def add_peer_address(self, address):
        """Gives the peer's "peer0" the further address |address| (in the
        peer's subnet), so that one namespace can act as several hosts: a
        client binds to it before it connects (peer.Peer.connect's
        |source|, curl's --interface)."""
        _run(["ip", "-n", self.peer_ns, "addr", "replace", f"{address}/{PEER_PREFIX}",
              "dev", self.peer_ifname])

    def popen_in_peer(self, args, **kwargs):
        """Starts |args| in the peer's namespace (a server, say); the caller
        ends it."""
        return subprocess.Popen(["ip", "netns", "exec", self.peer_ns] + list(args), **kwargs)

    # ---- the simulated board ---------------------------------------------------

    def path(self, fixed):
        """Where the appliance's fixed path |fixed| ("/etc/params.dat") lies."""
        return os.path.join(self.root, fixed.lstrip("/"))

    def read_file(self, fixed):
        with open(self.path(fixed), encoding="utf-8", errors="replace") as f:
            return f.read()

    def write_file(self, fixed, text):
        path = self.path(fixed)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, path)

    def gpio_state(self):
        """sim/gpio.state as a dict of texts ("lines": "0x0000000f", ...)."""
        state = {}
        for line in self.read_file("/sim/gpio.state").splitlines():
            key, sep, value = line.partition("=")
            if sep:
                state[key] = value
        return state

    def gpio_lines(self):
        """The GPIO output lines now, as a number."""
        return int(self.gpio_state()["lines"], 16)

    def gpio_log(self):
        """sim/gpio.log as a list of (ticks, change text)."""
        try:
            text = self.read_file("/sim/gpio.log")
        except FileNotFoundError:
            return []
        entries = []
        for line in text.splitlines():
            ticks, _, change = line.partition(" ")
            entries.append((int(ticks), change))
        return entries

    def set_inputs(self, word):
        """Sets the GPIO input word (power supplies, fan, relay inputs)."""
        self.write_file("/sim/inputs", f"0x{word:x}\n")

    def set_tick_offset(self, ticks, timeout=30.0):
        """Moves the board's 1/100 s counter |ticks| ahead of real time and,
        while the daemon runs, returns once its counter has taken the jump
        (the board says so in sim/tick_offset.taken): whatever the test does
        next happens at the new time."""
        self.write_file("/sim/tick_offset", f"{int(ticks)}\n")
        if not self.running():
            return

        def taken():
            try:
                return int(self.read_file("/sim/tick_offset.taken").strip() or "0", 0)
            except (FileNotFoundError, ValueError):
                return 0  # the board's offset before it ever took one

        deadline = time.monotonic() + timeout
        with waiting_on(f"the daemon's tick counter taking the offset {int(ticks)}"):
            while taken() != int(ticks):
                if not self.running():
                    return
                if time.monotonic() > deadline:
                    raise ApplianceError(f"the daemon did not take the tick offset {int(ticks)} "
                                         f"within {timeout} s (it has {taken()})")
                time.sleep(0.01)

    def advance_ticks(self, ticks):
        """Adds |ticks| to the counter's current fast-forward offset."""
        try:
            now = int(self.read_file("/sim/tick_offset").strip() or "0", 0)
        except FileNotFoundError:
            now = 0
        self.set_tick_offset(now + ticks)

    def press_button(self, index=0, long=False):
        """One button event: a short ('0') or long ('1') press of button
        |index|. The daemon must have opened the button (the FIFO exists)."""
        path = self.path(f"/dev/button{index}")
        if not os.path.exists(path):
            raise ApplianceError(f"button {index} is not open in the daemon ({path} missing)")
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fd, b"1" if long else b"0")
        finally:
            os.close(fd)


def set_params(app, **values):
    """Sets stored parameters in /etc/params.dat while the daemon is stopped."""
    try:
        text = app.read_file("/etc/params.dat")
    except FileNotFoundError:
        text = ""
    lines = [line for line in text.splitlines() if line.partition(" = ")[0].strip() not in values]
    lines += [f" {name} = {value}" for name, value in values.items()]
    app.write_file("/etc/params.dat", "\n".join(lines) + "\n")


def stored_params(app):
    """The parameters /etc/params.dat holds, by name."""
    values = {}
    for line in app.read_file("/etc/params.dat").splitlines():
        name, sep, value = line.partition(" = ")
        if sep:
            values[name.strip()] = value
    return values


DISPLAY_CODE = re.compile(r'^display "([^"]*)" (0x[0-9a-f]+) ')


def display_codes(app, points=False):
    """The codes the daemon sent to the board's display (sim/gpio.log), in
    order, each as (text, blinking). A decimal point after a character
    shows the state word of that instant (a power supply present, say), not
    the code: unless |points| is true the points are left out, so that a
    test compares the characters ("DL" whether the board showed "D.L." or
    "DL")."""
    codes = []
    for _, change in app.gpio_log():
        m = DISPLAY_CODE.match(change)
        if m:
            text = m.group(1) if points else m.group(1).replace(".", "")
            codes.append((text, m.group(2) != "0x00000000"))
    return codes


def monitor_text(app):
    """Every line of the monitor log files so far."""
    text = ""
    for path in sorted(glob.glob(app.path("/var/moni/monitor") + "/*.log")):
        with open(path, encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text
