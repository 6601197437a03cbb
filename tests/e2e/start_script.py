"""The board's start script (sim/zq-start) run in an Appliance's namespaces
on its root, in place of Appliance.start(): it starts zeqd, and starts it
again as each exit status asks.

Its output and zeqd's go to <root>/start-script.out (outside what a purge
removes). close() leaves nothing behind: the script is asked to stop and,
when it does not within the time limit, its process group is killed; zeqd
is killed by the kernel when the script dies, and the script is sent
SIGTERM when the test process dies."""

import ctypes
import os
import re
import signal
import subprocess
import time

from appliance import SANITIZER_ENV, SANITIZER_REPORT, SOURCE_DIR

ZQ_START = os.path.join(SOURCE_DIR, "sim", "zq-start")
BANNER_LINE = re.compile(
    r"^#### (?P<name>\S+) ozt alive on (?P<ifname>\S+) ip:(?P<ip>\S*)/(?P<pfx>\d+)  wifi:\d "
    r"HTTP:80 HTTPS:443 IPP:631 LPD:515 alive:(?P<life>\d+):(?P<warm>-?\d+) "
    r"crash\(es\):(?P<crashed>\d+)\((?P<crashes>\d+)\) pid:(?P<pid>\d+) ####\r?$", re.M)
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, int(signal.SIGTERM), 0, 0, 0)


class StartScript:
    def __init__(self, app):
        self.app = app
        self.output_path = os.path.join(app.root, "start-script.out")
        self.proc = None

    def start(self, env=None):
        """Starts the script; |env| adds to the environment it and zeqd get."""
        extra = env or {}
        env = dict(os.environ)
        env.update(SANITIZER_ENV)
        env.pop("KickOff", None)
        env.update(extra)
        with open(self.output_path, "ab") as out:
            self.proc = subprocess.Popen(
                [ZQ_START, "--root", self.app.root, "--netns", self.app.ns, "--zeqd", self.app.zeqd],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env,
                start_new_session=True, preexec_fn=_die_with_parent)
        return self

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def output(self):
        try:
            with open(self.output_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def banners(self):
        """The console banners of every run so far, as dicts of their fields."""
        return [m.groupdict() for m in BANNER_LINE.finditer(self.output())]

    def wait_for(self, predicate, timeout, what):
        """Polls |predicate| (given the output) until it gives a true value;
        fails naming |what| with the output when the time passes or the
        script ends first."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate(self.output())
            if value:
                return value
            if not self.running():
                raise AssertionError(f"the start script ended (status {self.proc.returncode}) "
                                     f"while waiting for {what}; output:\n{self.output()}")
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout} s waiting for {what}; "
                                     f"output:\n{self.output()}")
            time.sleep(0.1)

    def wait_for_banner(self, count, timeout=120):
        """The |count|-th banner (1 = the first run's)."""
        return self.wait_for(lambda _: len(self.banners()) >= count and self.banners()[count - 1],
                             timeout, f"banner {count} of zeqd")

    def wait_ended(self, timeout, what):
        """The script's exit status once it ended by itself."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the start script did not end within {timeout} s ({what}); "
                                 f"output:\n{self.output()}") from None

    def stop(self, sig=signal.SIGTERM, timeout=90):
        """Sends |sig| to the script; its exit status."""
        self.proc.send_signal(sig)
        return self.wait_ended(timeout, f"after {signal.Signals(sig).name}")

    def check_sanitizers(self):
        assert not SANITIZER_REPORT.search(self.output()), self.output()

    def close(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
