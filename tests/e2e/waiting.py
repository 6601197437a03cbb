"""Waiting for a condition, as every end-to-end test must on a loaded
machine instead of sleeping a fixed time.

Every wait says what it waits for: wait_for's |what|, or a block in
waiting_on(...). When a test's time limit passes (see conftest.py), the
report names the waits open at that instant, so that a stall says what it
stalled on."""

import contextlib
import threading
import time

# The waits open now, per thread (innermost last).
_open = {}
_lock = threading.Lock()


@contextlib.contextmanager
def waiting_on(what):
    """Names the wait the block does, for the report of a test whose time
    limit passes inside it."""
    ident = threading.get_ident()
    with _lock:
        _open.setdefault(ident, []).append(what)
    try:
        yield
    finally:
        with _lock:
            stack = _open.get(ident)
            if stack:
                stack.pop()
                if not stack:
                    del _open[ident]


def open_waits():
    """The waits open now: (thread name, [what, ...] innermost last), the
    calling thread's first."""
    names = {t.ident: t.name for t in threading.enumerate()}
    own = threading.get_ident()
    with _lock:
        items = [(ident, list(stack)) for ident, stack in _open.items()]
    items.sort(key=lambda item: item[0] != own)
    return [(names.get(ident, str(ident)), stack) for ident, stack in items]


def wait_for(predicate, timeout=30, what="condition", interval=0.2, between=None):
    """Polls |predicate| until it gives a true value, which is returned;
    fails the test after |timeout| seconds. |between|, when given, is
    called after every look that found nothing."""
    deadline = time.monotonic() + timeout
    with waiting_on(what):
        while True:
            value = predicate()
            if value:
                return value
            assert time.monotonic() < deadline, f"timed out waiting for {what}"
            if between is not None:
                between()
            time.sleep(interval)


# The daemon counts its intervals (a task's turns, retries, polls) on the
# board's tick counter, which a test may move on (Appliance.advance_ticks).
# The waits below move it 10 s every half second of real time: a wait of
# the daemon's ends within about a second of real time, whatever the
# machine's speed, and an hour of ticks (after which daily jobs run) is
# 3 minutes away. Socket time-outs count real time: moving the counter on
# cuts no exchange with a slow peer short.
TICK_STEP = 1000
TICK_INTERVAL = 0.5


def wait_ticking(app, predicate, timeout, what, step=TICK_STEP):
    """As wait_for, moving |app|'s tick counter on |step| ticks at every
    look: for what comes on one of the daemon's schedules."""
    return wait_for(predicate, timeout, what, TICK_INTERVAL, between=lambda: app.advance_ticks(step))


def tick_through(app, seconds, step=TICK_STEP):
    """Moves |app|'s tick counter on for |seconds| of real time, |step|
    ticks every half second: a check that nothing more comes then spans
    that many turns of a task that waits on the counter."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        app.advance_ticks(step)
        time.sleep(TICK_INTERVAL)
