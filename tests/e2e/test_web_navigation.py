"""The navigation and the site map link only the pages a product has: on
every product each of their links answers 200, the relay page is linked
only where the product has the relay, RS-485 only where it has the port.
The certificate page offers "Show" only for a certificate the show page can
read: every link it offers answers 200, before and after a request is
stored, and a damaged request file gets no "Show"."""

import re
import subprocess

import pytest

from appliance import Appliance, products, set_params
from waiting import wait_for
from web import curl

ADDRESS = "192.168.77.2"
# One page of each section: the navigation shows a section's entries on its
# own pages only.
SECTION_PAGES = ("/start_en.html", "/network/ipv4_en.html", "/device/description_en.html",
                 "/security/ssl_en.html", "/maintenance/backup_en.html", "/info/index_en.html",
                 "/sitemap_en.html")
# Which of the optional pages each product has.
HAS = {
    "p287": {"relay"},
    "p294": set(),
    "p295": set(),
    "p297": set(),
    "p319": {"rs485"},
}
OPTIONAL = {"relay": "/device/relay_en.html", "rs485": "/device/rs485_en.html"}
HREF = re.compile(r'href="(/[^"#?]*)"')


def get(app, path, timeout=30):
    """(status code, body text) of a GET over plain HTTP."""
    out = curl(app, ["-s", "--max-time", str(timeout), "-o", "-", "-w", "\n%{http_code}",
                     f"http://{ADDRESS}{path}"], timeout=timeout + 10)
    body, _, code = out.stdout.decode("utf-8", "replace").rpartition("\n")
    return int(code or 0), body


def block(page, start, end):
    at = page.find(start)
    assert at >= 0, f"no {start} in the page"
    return page[at:page.index(end, at)]


def started(product):
    app = Appliance(product)
    try:
        app.setup()
        set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on")
        app.start()
        app.wait_for_banner()
        wait_for(lambda: ":80 " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ",
                 timeout=60, what="the web server's port 80")
    except BaseException:
        app.close()
        raise
    return app


@pytest.fixture(params=products())
def product_app(request):
    app = started(request.param)
    yield request.param, app
    try:
        if app.running():
            assert app.stop() == 0, app.output()
    finally:
        app.close()


@pytest.mark.timeout(600)
def test_every_link_of_the_navigation_and_the_site_map_answers(product_app):
    product, app = product_app
    links = set()
    navigations = {}
    for page_path in SECTION_PAGES:
        code, page = get(app, page_path)
        assert code == 200, (product, page_path, page[:400])
        nav = block(page, "<nav", "</nav>")
        navigations[page_path] = nav
        links.update(HREF.findall(nav))
        if page_path.startswith("/sitemap"):
            links.update(HREF.findall(block(page, "<h1>", "</main>")))
    device_nav = navigations["/device/description_en.html"]
    for name, path in OPTIONAL.items():
        linked = f'href="{path}"' in device_nav
        assert linked == (name in HAS[product]), (product, name, device_nav)
    assert "/network/ipv4_en.html" in links and "/maintenance/purge_en.html" in links, links
    failed = {}
    for path in sorted(links):
        code, body = get(app, path)
        if code != 200:
            failed[path] = (code, body[:200])
    assert not failed, (product, failed)


def offered(app):
    """The links of the certificate page's content and their answers."""
    code, page = get(app, "/security/certificate_en.html")
    assert code == 200, page[:400]
    links = set(HREF.findall(block(page, "<h1>", "</main>")))
    return links, {path: get(app, path)[0] for path in links}


@pytest.mark.timeout(300)
def test_the_certificate_page_offers_show_only_for_what_it_can_show(make_appliance, tmp_path):
    app = make_appliance("p319")
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on")
    app.start()
    app.wait_for_banner()
    wait_for(lambda: ":80 " in app.run_in_appliance(["ss", "-Hltn"]).stdout + " ",
             timeout=60, what="the web server's port 80")
    links, answers = offered(app)
    assert "/security/showrequ_en.html" not in links and "/security/showmime_en.html" not in links
    assert not any(link.startswith("/security/showforg") for link in links), links
    assert all(code == 200 for code in answers.values()), answers
    # A stored request gets its "Show", which answers.
    key, request = tmp_path / "req.key", tmp_path / "req.pem"
    subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=nav-test",
                    "-keyout", str(key), "-out", str(request)], check=True, capture_output=True, timeout=120)
    app.write_file("/etc/certs/cert_req.pem", request.read_text())
    links, answers = offered(app)
    assert "/security/showrequ_en.html" in links, links
    assert all(code == 200 for code in answers.values()), answers
    # A request file that does not parse is not offered to be shown (its
    # show page would answer 500).
    app.write_file("/etc/certs/cert_req.pem", "-----BEGIN CERTIFICATE REQUEST-----\nbroken\n")
    assert get(app, "/security/showrequ_en.html")[0] == 500
    links, answers = offered(app)
    assert "/security/showrequ_en.html" not in links, links
    assert all(code == 200 for code in answers.values()), answers
    assert app.stop() == 0
