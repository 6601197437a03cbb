"""The login page in a real browser: headless Chromium in the peer's
namespace fills in the administrator's name and password and submits the
page's own form. Screenshots of each page are kept beside the test's
output (artefacts/)."""

import os
import time

import pytest

from appliance import set_params
from browser import run_steps
from web import curl

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
ARTEFACTS = os.path.join(os.getcwd(), "artefacts")


@pytest.fixture(scope="module")
def web(appliance_env):
    app = appliance_env
    app.install_romfs()
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on",
               sessKeys="on", admin_pwd="admin-pw1", usbMg_pwd="usbmg-pw1", any_pwd="user-pw01")
    app.start(env=app.default_env)
    app.wait_for_banner()
    deadline = time.monotonic() + 60
    while curl(app, ["-s", "-o", "/dev/null", "-w", "%{http_code}",
                     f"http://{ADDRESS}/index.html"]).stdout != b"200":
        assert time.monotonic() < deadline, "no login page"
        time.sleep(0.3)
    yield app


def shot(name):
    return os.path.join(ARTEFACTS, f"web-{name}.png")


def test_the_administrator_logs_in_through_the_form(web):
    results = run_steps(web, [
        {"open": f"http://{ADDRESS}/index.html"},
        {"screenshot": shot("login")},
        {"type": ["#name", "Admin"]},
        {"type": ["#pwd", "admin-pw1"]},
        {"click": "#submit"},
        {"wait_url": "start_"},
        {"url": True},
        {"text": "#user"},
        {"cookie": True},
        {"screenshot": shot("start")},
    ])
    url, user, cookie = results
    assert url == f"http://{ADDRESS}/start_en.html"
    assert user == "Admin"
    assert "SessKey" not in cookie  # HttpOnly
    for name in ("login", "start"):
        assert os.path.getsize(shot(name)) > 1000


def test_a_wrong_password_shows_the_error(web):
    results = run_steps(web, [
        {"open": f"http://{ADDRESS}/index.html"},
        {"type": ["#name", "Admin"]},
        {"type": ["#pwd", "not-the-password"]},
        {"click_through": "#submit"},
        {"text": "#error"},
        {"url": True},
        {"screenshot": shot("wrong-password")},
    ])
    error, url = results
    assert error == "The password is incorrect. Check your user name, then type your password again."
    assert url.startswith(f"http://{ADDRESS}/index")
