"""The USB server under the fuzz client (usb_fuzz.py) for about a minute:
bad input and load from several connections at once, plain and TLS, while
owners keep transfers running and a device comes and goes. Afterwards the
daemon is alive and answers, its sanitizers reported nothing, and its
descriptors, threads and usbfs memory are back where they were.

ZEQ_FUZZ_SEED repeats the inputs of a run (its seed is printed);
ZEQ_FUZZ_SECONDS changes its length."""

import os
import random

import usb_fuzz


def test_bad_input_and_load_leave_the_daemon_sound(appliance_env, tmp_path):
    app = appliance_env
    seed = int(os.environ.get("ZEQ_FUZZ_SEED") or random.getrandbits(32))
    seconds = float(os.environ.get("ZEQ_FUZZ_SECONDS") or 60)
    fixture = usb_fuzz.prepare(app, tmp_path)
    run = usb_fuzz.FuzzRun(app, fixture, seconds, seed)
    try:
        run.run()
    except Exception:
        print(f"usb fuzz: seed {seed}; the output of zeqd:\n{app.output()[-20000:]}")
        raise
    failures = run.check()
    assert not failures, "\n".join(failures) + "\n" + app.output()[-20000:]
    counts = run.stats.counts
    # The run did what it is for.
    assert counts.get("messages", 0) > 500, counts
    assert counts.get("tls-connections", 0) > 5 and counts.get("plain-connections", 0) > 20, counts
    assert counts.get("owner-completions", 0) > 50, counts
    assert counts.get("unplugs", 0) >= 2, counts
