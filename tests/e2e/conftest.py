"""Fixtures of the end-to-end tests.

A test module names its product with a module-level PRODUCT (default
"p319", the plain 4-port product; see sim/products) and may add variables
to the daemon's environment with a module-level ZEQD_ENV dict.

  appliance_env  (module)   namespaces and a fresh root; the daemon is not
                            started (Appliance, see appliance.py); one still
                            running at the end is stopped by SIGTERM and must
                            end with status 0
  appliance      (function) the same Appliance with the daemon running and
                            its banner seen; a test may stop it, the next
                            test of the module gets it started again
  make_appliance (function) builds further Appliances (product, root=...)
                            that are closed after the test

Time limits: every test has one of its own (pytest-timeout's
`pytest.mark.timeout(seconds)`, TEST_LIMIT when it names none), counted over
its set-up, call and tear-down. When ZEQ_E2E_BUDGET gives the seconds the
whole module may take (ctest sets it below its own time-out), no test's
limit reaches past that budget, so that a module that stalls or crawls is
stopped by its own harness, which names the test and what it waited for and
tears its appliances down, instead of being killed from outside.

What a killed run left behind (namespaces, their processes, mounts and roots
of a harness process that is gone) is removed when the next one starts.
"""

import os
import signal
import sys
import threading
import time

import pytest

import appliance as appliance_mod
import waiting

# A test's own limit when it names none: far above what any test takes on a
# loaded machine, far below the module's budget.
TEST_LIMIT = 300.0
# No test gets less than this of a spent budget: it fails at once, named.
LEAST_LIMIT = 1.0

_budget_end = None


def pytest_configure(config):
    if not config.pluginmanager.hasplugin("timeout"):
        raise pytest.UsageError("the end-to-end tests need pytest-timeout "
                                "(Debian's python3-pytest-timeout; scripts/deps installs it)")
    global _budget_end
    budget = os.environ.get("ZEQ_E2E_BUDGET")
    if budget:
        _budget_end = time.monotonic() + float(budget)
    # A run ended by SIGTERM tears its fixtures down like an interrupted one.
    if threading.current_thread() is threading.main_thread():
        signal.signal(signal.SIGTERM, _interrupt)


def _interrupt(signum, frame):
    raise KeyboardInterrupt(f"signal {signal.Signals(signum).name}")


def pytest_sessionstart(session):
    appliance_mod.remove_stale_leftovers()


def pytest_collection_modifyitems(items):
    for item in items:
        if item.get_closest_marker("timeout") is None:
            item.add_marker(pytest.mark.timeout(TEST_LIMIT))


def _interrupted_at(frame):
    """The lines of test code (innermost first) the frame stack runs, and
    the |what| texts its waits name."""
    tests_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    places, whats = [], []
    while frame is not None:
        code = frame.f_code
        if (not code.co_filename.startswith("<")
                and os.path.abspath(code.co_filename).startswith(tests_dir + os.sep)):
            places.append(f"{os.path.relpath(code.co_filename, tests_dir)}:{frame.f_lineno} "
                          f"in {code.co_name}")
            what = frame.f_locals.get("what")
            if isinstance(what, str) and what not in whats:
                whats.append(what)
        frame = frame.f_back
    return places, whats


def timeout_report(item, limit, whose, frame):
    """The text that names a test whose limit passed and what it waited for."""
    places, whats = _interrupted_at(frame)
    lines = [f"{item.nodeid}: {whose} of {limit:.0f} s passed"]
    for thread, stack in waiting.open_waits():
        lines.append(f"  waiting ({thread}) for: " + " / ".join(stack))
    for what in whats:
        lines.append(f"  waiting for: {what}")
    if places:
        lines.append("  at " + places[0])
        lines += [f"     {place}" for place in places[1:6]]
    return "\n".join(lines)


@pytest.hookimpl(tryfirst=True)
def pytest_timeout_set_timer(item, settings):
    """pytest-timeout's signal method, with the module's budget as a cap
    and a report that says what the test waited for."""
    if threading.current_thread() is not threading.main_thread():
        return None  # the plugin's thread method
    limit, whose = float(settings.timeout), "the test's own limit"
    if _budget_end is not None:
        left = _budget_end - time.monotonic()
        if left < limit:
            limit, whose = max(left, LEAST_LIMIT), "what was left of the module's time budget"

    def expired(signum, frame):
        __tracebackhide__ = True
        report = timeout_report(item, limit, whose, frame)
        sys.stderr.write(f"\n+++ time limit +++\n{report}\n")
        import pytest_timeout
        pytest_timeout.dump_stacks()  # the other threads, if any
        pytest.fail(report, pytrace=True)

    def cancel():
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, signal.SIG_DFL)

    item.cancel_timeout = cancel
    signal.signal(signal.SIGALRM, expired)
    signal.setitimer(signal.ITIMER_REAL, limit)
    return True


@pytest.fixture(scope="module")
def appliance_env(request):
    product = getattr(request.module, "PRODUCT", "p319")
    with appliance_mod.Appliance(product) as app:
        app.default_env = dict(getattr(request.module, "ZEQD_ENV", {}))
        yield app
        # A daemon still running at the end stops the orderly way, so that a
        # fault on the way out (or a sanitizer report) fails the module.
        if app.running():
            status = app.stop()
            assert status == 0, f"zeqd ended with {status}; its output:\n{app.output()}"


@pytest.fixture
def appliance(appliance_env):
    app = appliance_env
    if not app.running():
        app.start(env=app.default_env)
        app.wait_for_banner()
    return app


@pytest.fixture
def make_appliance():
    made = []

    def make(product="p319", **kwargs):
        app = appliance_mod.Appliance(product, **kwargs)
        made.append(app)
        app.setup()
        return app

    yield make
    for app in made:
        app.close()


@pytest.fixture
def peers():
    """Peer daemons (dnsmasq, chronyd, ...) a test starts, stopped after it
    in the reverse order."""
    started = []
    yield started
    for peer in reversed(started):
        peer.stop()
