"""The web interface as an administrator sees it in a real browser: headless
Chromium in the peer's namespace, logged in (sessKeys on, passwords set),
opens every page of the table below in English and in German in a window
390 px wide. Each must load with no SEVERE console entry (a failed load
among them), show no raw template tag, "ML(" or "ERROR BUFFER OVERRUN",
on the German side no English text po/de.po translates, give every visible
control a <label> and not scroll sideways. One page of each class is kept
as a screenshot at 390 and 1280 px (artefacts/web-<class>-<width>.png).
The DNS form stores a search domain through its labelled field, with
scripts on and off, and shows a refused server address beside its field."""

import os
import re
from collections import namedtuple
from urllib.parse import urlparse

import pytest

from appliance import set_params
from browser import report_faults, run_browser, screenshot_faults
from page_fixtures import SPECIAL_TREE, write_monitor_ring, write_special_tree
from web import curl
from waiting import wait_for

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
BASE = f"http://{ADDRESS}"
PASSWORD = "admin-pw1"
ARTEFACTS = os.path.join(os.getcwd(), "artefacts")
SOURCE_DIR = os.environ.get("ZEQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
NARROW, WIDE = 390, 1280
MONITOR_NAME = "zeqhub-10417"  # default_name of the p319 fixture

# The information box has its stream: filled, no longer loading.
BOX_FILLED = ("var b = document.getElementById('infobox');"
              "return b !== null && !b.hasAttribute('aria-busy') && b.textContent.trim().length > 0;")

# The login page says why it refused.
LOGIN_REFUSED = ("var e = document.getElementById('error');"
                 "return e !== null && !e.hidden && e.textContent.trim().length > 0;")


def page_handler_wired(path):
    """Whether the page table gives |path|'s row a handler."""
    with open(os.path.join(SOURCE_DIR, "web", "page_table.cc")) as f:
        for line in f:
            if f'{{"{path}",' in line:
                return line.split(",")[3].strip() != "nullptr"
    return False


# The pages, one a line: the address ("{lang}" the language's suffix; a
# fragment tells apart two states of one page), the class its screenshot
# stands for (None: checked, no screenshot), the steps that bring it to the
# state shown (after it is opened), and the rows whose handlers it needs
# beyond its template (until they are built, its check is an expected failure).
Page = namedtuple("Page", "path page_class ready needs", defaults=(None, (), ()))
PAGES = [
    Page("/start_{lang}.html"),
    Page("/network/ipv4_{lang}.html"),
    Page("/network/ipv6_{lang}.html"),
    Page("/network/ipvlan_{lang}.html"),
    Page("/network/dns_{lang}.html", "settings"),
    Page("/network/wifi_{lang}.html"),
    Page("/network/bonjour_{lang}.html"),
    Page("/network/servers_{lang}.html"),
    Page("/network/email_{lang}.html"),
    Page("/device/description_{lang}.html"),
    Page("/device/port_{lang}.html"),
    Page("/device/time_{lang}.html"),
    Page("/device/notify_{lang}.html"),
    Page("/device/monitor_{lang}.html"),
    # No "/device/relay.html": this product has no relay (the page answers 500).
    Page("/device/rs485_{lang}.html"),
    Page("/security/ssl_{lang}.html"),
    Page("/security/details_{lang}.html"),
    Page("/security/http_{lang}.html"),
    Page("/security/snmp_{lang}.html"),
    Page("/security/port_access_{lang}.html"),
    Page("/security/authentication_{lang}.html"),
    Page("/maintenance/backup_{lang}.html"),
    Page("/maintenance/showparams_{lang}.html"),
    Page("/info/index_{lang}.html", "info", [{"click": "a[data-filler='/info/threads']"},
                                             {"wait_script": BOX_FILLED}], ["/info/threads"]),
    Page("/info/index_{lang}.html#monilog", "monilog", [{"click": "a[data-filler='/txt/monilog']"},
                                                        {"wait_script": BOX_FILLED}], ["/txt/monilog"]),
    Page("/info/index_{lang}.html#tree", None, [{"script": f"return filler('/info/dir?{SPECIAL_TREE}', '{{lang}}');"},
                                                {"wait_script": BOX_FILLED}], ["/info/dir"]),
    Page("/info/wload", None, [{"wait_script": BOX_FILLED}]),
    Page("/info/workload_{lang}.html"),
    Page("/sitemap_{lang}.html"),
    Page("/contact_{lang}.html"),
    Page("/opensrc_{lang}.html"),
    Page("/help/help{lang}.html", "help"),
    # The port and maintenance pages.
    Page("/security/usb_{lang}.html"),
    Page("/security/usbport1_{lang}.html"),
    Page("/maintenance/restart_{lang}.html"),
    Page("/maintenance/reset_{lang}.html"),
    Page("/maintenance/purge_{lang}.html"),
    Page("/maintenance/update_{lang}.html"),
    # The certificate pages.
    Page("/security/certificate_{lang}.html"),
    Page("/security/sscert_{lang}.html"),
    Page("/security/rqcert_{lang}.html"),
    Page("/security/pkcs12_{lang}.html"),
    Page("/security/ca_{lang}.html"),
    Page("/security/mime_{lang}.html"),
    Page("/security/request_{lang}.html"),
    Page("/security/showcert_{lang}.html"),
]
# Pages seen before logging in.
LOGIN_PAGES = [
    Page("/index_{lang}.html", "login"),
    Page("/index_{lang}.html#refused", None, [{"type": ["#name", "Admin"]}, {"type": ["#pwd", "not-the-password"]},
                                              {"click": "#submit"}, {"wait_script": LOGIN_REFUSED}]),
]
LANGUAGES = ("en", "de")

# The DNS form: what its labels say, by language.
SEARCH_DOMAIN = {"en": "Search domain", "de": "Suchdomäne"}
FIRST_SERVER = {"en": "First name server", "de": "Erster Namensserver"}
PREFER_IPV4 = {"en": "Prefer IPv4 addresses", "de": "IPv4-Adressen bevorzugen"}
CHANGED = {"en": "Parameters have been changed.", "de": "Die Parameter wurden geändert."}


DNS_FORM = pytest.mark.xfail(not page_handler_wired("/network/dns.html"),
                             reason="the DNS row has no form handler (paramFormPage) yet", strict=True)


def shot(page_class, width, lang="en"):
    suffix = "" if lang == "en" else f"-{lang}"
    return os.path.join(ARTEFACTS, f"web-{page_class}{suffix}-{width}.png")


def params_file(app):
    return app.read_file("/etc/params.dat")


@pytest.fixture(scope="module")
def web(appliance_env):
    app = appliance_env
    app.install_romfs()
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on",
               sessKeys="on", admin_pwd=PASSWORD, usbMg_pwd="usbmg-pw1", any_pwd="user-pw01")
    write_monitor_ring(app, MONITOR_NAME)
    write_special_tree(app)
    app.start(env=app.default_env)
    app.wait_for_banner()
    wait_for(lambda: curl(app, ["-s", "-o", "/dev/null", "-w", "%{http_code}",
                                f"{BASE}/index.html"]).stdout == b"200", 60, "the login page")
    yield app


def page_steps(pages, lang):
    """Each page opened, brought to its state and reported at 390 px."""
    steps = [{"width": NARROW}]
    for path, _, ready, _ in pages:
        steps += [{"open": BASE + path.format(lang=lang)}] + list(ready) + [{"report": path.format(lang=lang)}]
    return steps


def screenshot_steps(pages, lang):
    steps = []
    for path, page_class, ready, _ in pages:
        if page_class is None:
            continue
        for width in (NARROW, WIDE):
            steps += [{"width": width}, {"open": BASE + path.format(lang=lang)}] + list(ready) + \
                     [{"screenshot": shot(page_class, width, lang)}]
    return steps


@pytest.fixture(scope="module")
def tour(web):
    """Every page in both languages, one browser run a language: the page
    reports by (language, path)."""
    reports = {}
    for lang in LANGUAGES:
        steps = page_steps(LOGIN_PAGES, lang) + screenshot_steps(LOGIN_PAGES, lang) + \
                [{"login": [BASE, "Admin", PASSWORD]}] + page_steps(PAGES, lang)
        if lang == "en":
            steps += screenshot_steps(PAGES, lang)
        run = run_browser(web, steps)
        for page in run.pages:
            if not page["screenshot"]:
                reports[(lang, page["name"])] = page
    return reports


def page_case(page):
    missing = [row for row in page.needs if not page_handler_wired(row)]
    marks = [pytest.mark.xfail(reason=f"no handler yet on {', '.join(missing)}", strict=True)] if missing else []
    return pytest.param(page.path, marks=marks, id=page.path)


@pytest.mark.parametrize("lang", LANGUAGES)
@pytest.mark.parametrize("path", [page_case(page) for page in LOGIN_PAGES + PAGES])
def test_the_page_passes_the_checks(tour, lang, path):
    page = tour[(lang, path.format(lang=lang))]
    # Not the login page instead (a refused page sends the browser there).
    if path not in [page.path for page in LOGIN_PAGES]:
        assert not urlparse(page["url"]).path.startswith("/index"), page["url"]
    assert page["lang"] == lang, (page["url"], page["lang"])
    assert page["text"].strip(), page["url"]
    faults = report_faults(page)
    assert not faults, f"{page['url']}:\n" + "\n".join(faults)


def test_every_page_class_has_its_screenshots(tour):
    classes = {page.page_class for page in LOGIN_PAGES + PAGES if page.page_class}
    for page_class in classes:
        for width in (NARROW, WIDE):
            assert os.path.getsize(shot(page_class, width)) > 2000, (page_class, width)


@pytest.mark.parametrize("page,fault", [
    ({"title": "{ChopProd}", "text": "", "lang": "en", "pieces": []}, "template tag"),
    ({"title": "", "text": "a Ml(\"Save\")", "lang": "en", "pieces": []}, "'Ml('"),
    ({"title": "", "text": "ERROR BUFFER OVERRUN", "lang": "en", "pieces": []}, "OVERRUN"),
    ({"title": "", "text": "Speichern", "lang": "de", "pieces": ["Search domain:"]}, "'Search domain'"),
    ({"title": "", "text": "", "lang": "de", "pieces": ["Note: Parameters have been changed. Now"]},
     "'Parameters have been changed.'"),
    ({"title": "", "text": "", "lang": "de", "pieces": ["Tag", "State"]}, "'State'"),
])
def test_the_screenshot_check_finds_each_fault(page, fault):
    faults = screenshot_faults(page)
    assert any(fault in text for text in faults), faults


def test_the_page_check_finds_console_errors_unlabelled_controls_and_width():
    clean = {"title": "DNS", "text": "DNS", "lang": "en", "pieces": ["DNS"], "severe": [],
             "unlabelled": [], "wide": False, "scroll_width": 390, "window_width": 390}
    assert report_faults(clean) == []
    faults = report_faults(dict(clean, severe=["/x.png - Failed to load resource: 404"],
                                unlabelled=["input#a[name=a]"], wide=True, scroll_width=600))
    assert len(faults) == 3, faults
    assert "404" in faults[0] and "input#a" in faults[1] and "600 > 390" in faults[2]
    assert report_faults(dict(clean, wide=True), width=False) == []


def test_the_screenshot_check_passes_a_clean_german_page():
    page = {"title": "DNS - zeqhub", "text": "Suchdomäne Speichern", "lang": "de",
            "pieces": ["Suchdomäne", "Speichern", "DNS", "Die Parameter wurden geändert.", "Tag"]}
    assert screenshot_faults(page) == []


def test_the_browser_steps_drive_a_live_form(web, tmp_path):
    # Nothing is submitted: the steps act on the page in the browser only.
    scan_shown = "return !document.getElementById('wifiscan').hidden;"
    upload = tmp_path / "params-upload.txt"
    upload.write_text(" dns_domain = up.test\n")
    run = run_browser(web, [
        {"login": [BASE, "Admin", PASSWORD]},
        {"open": f"{BASE}/network/dns_de.html"},
        {"fill": [SEARCH_DOMAIN["de"] + ":", "x.test"]},
        {"value": SEARCH_DOMAIN["de"]},
        {"tick": [PREFER_IPV4["de"], False]},
        {"value": PREFER_IPV4["de"]},
        {"tick": PREFER_IPV4["de"]},
        {"value": PREFER_IPV4["de"]},
        {"width": NARROW},
        {"script": "return document.documentElement.clientWidth;"},
        {"open": f"{BASE}/device/rs485_en.html"},
        {"choose": ["Mode", "RS485 half duplex"]},
        {"script": "var s = document.getElementById('rs485'); return s.options[s.selectedIndex].text;"},
        {"open": f"{BASE}/maintenance/backup_en.html"},
        {"upload": ["Parameter file", str(upload)]},
        {"script": "return document.getElementById('paramfile').files[0].name;"},
        {"open": f"{BASE}/network/wifi_en.html"},
        {"wait_text": "Networks in range"},
        {"script": scan_shown},
        {"scripts": False},
        {"open": f"{BASE}/network/wifi_en.html"},
        {"script": scan_shown},
    ])
    assert run.answers == ["x.test", False, True, NARROW, "RS485 half duplex", upload.name, True, False]
    assert run.final["url"] == f"{BASE}/network/wifi_en.html"
    assert run.final["lang"] == "en" and "Networks in range" in run.final["text"]
    assert run.final["severe"] == [] and run.final["unlabelled"] == [] and not run.final["wide"]


def dns_form_steps(lang, domain, scripts):
    return [
        {"login": [BASE, "Admin", PASSWORD]},
        {"scripts": scripts},
        {"open": f"{BASE}/network/dns_{lang}.html"},
        {"fill": [SEARCH_DOMAIN[lang], domain]},
        {"submit": True},
        {"wait_text": CHANGED[lang]},
        {"value": SEARCH_DOMAIN[lang]},
        {"report": "stored"},
    ]


@DNS_FORM
@pytest.mark.parametrize("lang,domain,scripts", [
    ("en", "lab.test", True),
    ("de", "nolab.test", False),
])
def test_the_dns_form_stores_the_search_domain(web, lang, domain, scripts):
    run = run_browser(web, dns_form_steps(lang, domain, scripts))
    assert run.answers == [domain]
    assert re.search(rf"^ *dns_domain = {re.escape(domain)}\r?$", params_file(web), re.M), params_file(web)
    page = run.page("stored")
    assert CHANGED[lang] in page["text"]
    assert not report_faults(page), report_faults(page)


@DNS_FORM
def test_the_dns_form_shows_a_refused_address_beside_its_field(web):
    before = params_file(web)
    steps = [{"login": [BASE, "Admin", PASSWORD]}]
    for width in (NARROW, WIDE):
        steps += [
            {"width": width},
            {"open": f"{BASE}/network/dns_en.html"},
            {"fill": [FIRST_SERVER["en"], "not-an-address"]},
            {"tick": [PREFER_IPV4["en"], False]},
            {"submit": True},
            {"wait_script": "return document.getElementById('Err_dns_primary') !== null;"},
            {"text": "#Err_dns_primary"},
            {"screenshot": shot("refused", width)},
        ]
    run = run_browser(web, steps)
    for error in run.answers:
        assert "not-an-address" in error, error
    # The refused field keeps its value; the rest of the form is stored.
    assert re.findall(r"^ *dns_primary = .*$", params_file(web), re.M) == \
        re.findall(r"^ *dns_primary = .*$", before, re.M)
    assert re.search(r"^ *dns_1st4 = off\r?$", params_file(web), re.M), params_file(web)
    assert not report_faults(run.page(os.path.basename(shot("refused", NARROW))))


# Last: the restart ends the daemon.
@pytest.mark.xfail(not page_handler_wired("/maintenance/restart.cgi"),
                   reason="the restart row has no handler (restartCgi) yet", strict=True)
def test_the_wait_page_counts_down_the_restart(web):
    steps = [{"login": [BASE, "Admin", PASSWORD]}, {"open": f"{BASE}/maintenance/restart_en.html"},
             {"width": NARROW}, {"submit": "Restart now"},
             {"wait_script": "return document.getElementById('seconds') !== null;"},
             {"url": True}, {"text": "#message"}, {"text": "#seconds"},
             # Both before the page refreshes itself (10 s at the least).
             {"screenshot": shot("wait", NARROW)}, {"width": WIDE}, {"screenshot": shot("wait", WIDE)}]
    run = run_browser(web, steps)
    url, message, seconds = run.answers
    assert "/maintenance/restart.cgi" in url
    # A path without a language code speaks the device's stored language
    # (German once the German pages were seen), texts and "lang" alike.
    lang = run.page(os.path.basename(shot("wait", NARROW)))["lang"]
    assert message == {"en": "The device is restarting.", "de": "Das Gerät wird neu gestartet."}[lang]
    assert int(seconds) >= 10
    for width in (NARROW, WIDE):
        assert not report_faults(run.page(os.path.basename(shot("wait", width)))), width
    # The restart ends this daemon.
    wait_for(lambda: not web.running(), 60, "the daemon to restart")
