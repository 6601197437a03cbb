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
"""

import pytest

import appliance as appliance_mod


def pytest_sessionstart(session):
    appliance_mod.remove_stale_namespaces()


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
