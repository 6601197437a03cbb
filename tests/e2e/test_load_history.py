"""The main loop's load sampling on a running daemon: with CPU 0 kept busy
by a bounded busy loop (taskset and timeout), the sampler's status lines in
the monitor log show CPU 0 busy and the memory use. The status line comes
once 6000 ticks have passed, which the test brings about by moving the
board's counter forward instead of waiting a minute."""

import os
import re
import signal
import subprocess
import time

from appliance import Appliance, monitor_text, set_params

CPU_LINE = re.compile(r"System Status: CPU is (-?\d+)%,(-?\d+)% busy at (-?\d+)\.(\d) degrees C\.")
MEM_LINE = re.compile(r"System Status: memory usage is (\d+)%\. Total:(\d+)kB Free:(\d+)kB Available:(\d+)kB\.")


def test_cpu_load_reaches_the_samples():
    with Appliance("p319") as app:
        set_params(app, monitoring="on", moniflags="31", deltaload="10m")
        app.start()
        app.wait_for_banner()
        # In a process group of its own: killing only "timeout" would leave
        # its shell spinning for ever.
        busy = subprocess.Popen(["taskset", "-c", "0", "timeout", "30", "sh", "-c", "while :; do :; done"],
                                start_new_session=True)
        try:
            # Samples every second block; after a few of them under load the
            # counter jumps past the status line's 6000 ticks.
            time.sleep(5)
            lines = []
            deadline = time.monotonic() + 20
            while not lines and time.monotonic() < deadline:
                app.advance_ticks(6100)
                time.sleep(3)
                lines = CPU_LINE.findall(monitor_text(app))
            assert lines, monitor_text(app)
        finally:
            os.killpg(busy.pid, signal.SIGKILL)
            busy.wait()
        cpu0, cpu1 = int(lines[-1][0]), int(lines[-1][1])
        assert cpu0 >= 50, lines
        assert -1 <= cpu1 <= 100
        mem = MEM_LINE.findall(monitor_text(app))
        assert mem, monitor_text(app)
        usage, total, free, available = map(int, mem[-1])
        assert total > 0 and 0 <= usage <= 100 and free <= total and available <= total
        assert app.stop() == 0
