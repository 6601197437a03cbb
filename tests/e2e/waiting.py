"""Waiting for a condition, as every end-to-end test must on a loaded
machine instead of sleeping a fixed time."""

import time


def wait_for(predicate, timeout=30, what="condition", interval=0.2):
    """Polls |predicate| until it gives a true value, which is returned;
    fails the test after |timeout| seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(interval)
