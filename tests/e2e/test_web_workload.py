"""The load chart over the network: with CPU 0 kept busy by a bounded busy
loop (taskset and timeout) in the appliance's namespace, the chart
"/bin/workload.bmp" fetched with curl from the peer decodes with Pillow as
the 768 x 128, 16-colour picture whose newest columns show the CPU bar; the
state line carries the newest sample; headless Chromium shows the chart on
its page, in English and German. Screenshots are kept in artefacts/."""

import io
import re
import os
import signal
import struct
import subprocess

import pytest
from PIL import Image

from appliance import set_params
from browser import run_steps
from web import curl, split_answers
from waiting import wait_for

PRODUCT = "p319"
ADDRESS = "192.168.77.2"
PASSWORD = "admin-pw1"
ARTEFACTS = os.path.join(os.getcwd(), "artefacts")
# The palette by index, RGB.
PALETTE = [0x000040, 0xffffa2, 0xffd700, 0xd2691e, 0xff8c00, 0xe5c504, 0xff0305, 0x99ff66,
           0x50bb11, 0x068c32, 0x006622, 0x9400d3, 0x000080, 0xbebebe, 0x696969, 0xdda0dd]
CPU0_COLOUR = 1


@pytest.fixture(scope="module")
def web(appliance_env):
    app = appliance_env
    app.install_romfs()
    # A sample every second; the curve of CPU 0 alone, so that its bar stands alone.
    set_params(app, ip_addr=ADDRESS, ip_pfxlen="24", ip_router="0.0.0.0", http_allowed="on",
               sessKeys="on", admin_pwd=PASSWORD, usbMg_pwd="usbmg-pw1", any_pwd="user-pw01",
               deltaload="10m", wl_filter="1")
    app.start(env=app.default_env)
    app.wait_for_banner()
    wait_for(lambda: curl(app, ["-s", "-o", "/dev/null", "-w", "%{http_code}",
                                f"http://{ADDRESS}/style.css"]).stdout == b"200", 60, "the web server")
    yield app


@pytest.fixture
def busy_cpu0(web):
    """CPU 0 kept busy from the appliance's namespace, for at most 90 s."""
    # In a process group of its own: killing only the first process would
    # leave the shell spinning for ever.
    loop = subprocess.Popen(["ip", "netns", "exec", web.ns, "taskset", "-c", "0", "timeout", "90",
                             "sh", "-c", "while :; do :; done"], start_new_session=True)
    yield loop
    os.killpg(loop.pid, signal.SIGKILL)
    loop.wait()


def get(app, path, cookie=None):
    args = ["-si", "--max-time", "20"]
    if cookie:
        args += ["-H", f"Cookie: {cookie}"]
    out = curl(app, args + [f"http://{ADDRESS}{path}"])
    answers = split_answers(out.stdout)
    assert answers, (path, out.stdout, out.stderr)
    return answers[0]


def login(app):
    out = curl(app, ["-si", "--max-time", "20", "--data-urlencode", "action=set", "--data-urlencode",
                     "name=Admin", "--data-urlencode", f"pwd={PASSWORD}", f"http://{ADDRESS}/index.html"])
    cookie = split_answers(out.stdout)[0].header("Set-Cookie") or ""
    assert cookie.startswith("SessKey="), out.stdout
    return cookie.split(";")[0]


def default_name(app):
    with open(app.path("/proc/product_params")) as f:
        for line in f:
            if line.startswith("default_name="):
                return line.strip().split("=", 1)[1]
    raise AssertionError("no default name")


def cpu0_bar_height(image, x):
    """Pixels of CPU 0's bar in column x (bars rise from the bottom row)."""
    return sum(1 for y in range(image.height) if image.getpixel((x, y)) == CPU0_COLOUR)


def test_the_chart_shows_the_loaded_cpu(web, busy_cpu0):
    def busy_chart():
        answer = get(web, "/bin/workload.bmp")
        assert answer.status_line.split()[1] == "200", answer.status_line
        image = Image.open(io.BytesIO(answer.body))
        image.load()
        # The newest samples are on the right: a full-height bar means CPU 0
        # was busy for nearly the whole interval.
        tall = [x for x in range(image.width - 20, image.width) if cpu0_bar_height(image, x) >= 100]
        return (answer, image) if tall else None

    answer, image = wait_for(busy_chart, 60, "CPU 0's bar in the chart")
    assert image.format == "BMP" and image.size == (768, 128) and image.mode == "P"
    palette = image.getpalette()[:48]
    assert [(palette[3 * i] << 16) | (palette[3 * i + 1] << 8) | palette[3 * i + 2]
            for i in range(16)] == PALETTE
    body = answer.body
    # RLE4, 4 bits a pixel, 16 colours; the sizes hold the encoded file.
    size, offset = struct.unpack_from("<I4xI", body, 2)
    bits, compression, image_size = struct.unpack_from("<HII", body, 28)
    colours = struct.unpack_from("<I", body, 46)[0]
    assert (body[:2], size, offset, bits, compression, colours) == (b"BM", len(body), 118, 4, 2, 16)
    assert image_size == len(body) - 118
    assert set(image.getdata()) <= set(range(16))
    # The grid stays visible: the middle row is colour 12 where no bar is.
    assert 12 in [image.getpixel((x, 64)) for x in range(0, 768)]
    assert answer.header("Content-Type").startswith("application/octet-stream")
    assert f"filename={default_name(web)}_workload.bmp" in answer.header("Content-disposition")


def test_the_state_line_holds_the_newest_sample(web, busy_cpu0):
    cookie = login(web)
    refused = get(web, "/info/wloadstate.html")
    assert b"|" not in refused.body

    def busy_line():
        answer = get(web, "/info/wloadstate.html", cookie)
        fields = answer.body.decode().strip().split("|")
        assert len(fields) == 18, answer.body
        return fields if int(fields[0]) <= 25 else None

    fields = wait_for(busy_line, 60, "CPU 0 busy in the state line")
    idle0, idle1, mfree, mavail = map(int, fields[:4])
    assert 0 <= idle0 <= 25 and -1 <= idle1 <= 100
    assert 0 <= mfree <= 100 and 0 <= mavail <= 100 and mfree <= mavail
    assert fields[17] == "fan is stopped"  # no fan on this product
    assert int(fields[14]) >= 0  # the CPU clock


def test_the_browser_shows_the_chart_on_its_page(web, busy_cpu0):
    login_steps = [
        {"open": f"http://{ADDRESS}/index.html"},
        {"type": ["#name", "Admin"]},
        {"type": ["#pwd", PASSWORD]},
        {"click": "#submit"},
        {"wait_url": "start_"},
    ]
    chart = ("var i = document.getElementById('chart');"
             "return i.complete ? [i.naturalWidth, i.naturalHeight] : [0, 0];")
    text = "return document.getElementById('content').innerText;"
    results = run_steps(web, login_steps + [
        {"open": f"http://{ADDRESS}/info/workload_en.html"},
        {"text": "h1"},
        {"script": chart},
        {"script": text},
        {"screenshot": os.path.join(ARTEFACTS, "web-workload.png")},
        {"open": f"http://{ADDRESS}/info/workload_de.html"},
        {"text": "h1"},
        {"script": chart},
        {"text": "#Idle0"},
        {"screenshot": os.path.join(ARTEFACTS, "web-workload-de.png")},
        # The information index with the chart page in its box.
        {"open": f"http://{ADDRESS}/info/wload"},
        {"wait_script": "var i = document.querySelector('#infobox #chart');"
                        "return i !== null && i.complete && i.naturalWidth > 0;"},
        {"script": "var i = document.querySelector('#infobox #chart');"
                   "return [i.naturalWidth, document.querySelectorAll('header.top').length];"},
        {"text": "#Kickoffs"},
        {"screenshot": os.path.join(ARTEFACTS, "web-workload-index.png")},
    ])
    title, size, content, title_de, size_de, idle0, boxed, kickoffs = results
    assert boxed == [768, 1]  # the chart in the box, the page's frame once
    assert kickoffs.isdigit()
    assert title == "Load chart" and title_de == "Lastdiagramm"
    assert size == [768, 128] and size_de == [768, 128]  # Chromium decoded the bitmap
    for marker in ("Ml(", "{", "}"):
        assert marker not in content, content
    assert "CPU 0 idle" in content and "%" in idle0
    for name in ("web-workload.png", "web-workload-de.png", "web-workload-index.png"):
        assert os.path.getsize(os.path.join(ARTEFACTS, name)) > 1000


def post(app, path, cookie, fields):
    args = ["-si", "--max-time", "20", "-H", f"Cookie: {cookie}"]
    for field in fields:
        args += ["--data-urlencode", field]
    out = curl(app, args + [f"http://{ADDRESS}{path}"])
    answers = split_answers(out.stdout)
    assert answers, (path, out.stdout, out.stderr)
    return answers[0]


def chart_form(app, cookie, language="en"):
    """The chart page's form as it shows: the selected period and the
    ticked curve boxes."""
    answer = get(app, f"/info/workload_{language}.html", cookie)
    assert answer.status_line == "HTTP/1.1 200 OK", answer.status_line
    body = answer.body.decode()
    selected = re.findall(r'<option value="([^"]*)" selected>([^<]*)</option>', body)
    ticked = sorted(int(n) for n in re.findall(r'name="WlCurve_(\d+)" value="on" checked', body))
    boxes = len(re.findall(r'name="WlCurve_\d+"', body))
    return selected, ticked, boxes, body


def test_the_chart_form_stores_the_period_and_the_curves(web):
    """The load chart's form (posted to the information index's chart page):
    the period is stored in the parameter file, the curves (`wl_filter`,
    volatile) only in memory, each shown back on the page; a period the
    list does not have is refused beside its field."""
    from appliance import stored_params
    cookie = login(web)
    # As the module's fixture stored them: ten minutes, CPU 0 alone.
    selected, ticked, boxes, _ = chart_form(web, cookie)
    assert selected == [("10m", "ten minutes")] and ticked == [0] and boxes == 16
    try:
        answer = post(web, "/info/wload", cookie, ["action=set", "WlCurves=1", "deltaload=1h", "WlCurve_0=on",
                                                     "WlCurve_1=on", "WlCurve_14=on", "WlCurve_15=on"])
        assert answer.status_line == "HTTP/1.1 200 OK", answer.status_line
        assert 'id="HeadInfo"' in answer.body.decode()  # the index says the change was stored
        stored = stored_params(web)
        assert stored["deltaload"] == "1h"
        assert "wl_filter" not in stored  # volatile: never written
        selected, ticked, _, _ = chart_form(web, cookie)
        assert selected == [("1h", "one hour")] and ticked == [0, 1, 14, 15]
        # The same form in German.
        selected, ticked, _, body = chart_form(web, cookie, "de")
        assert selected == [("1h", "eine Stunde")] and ticked == [0, 1, 14, 15]
        for text in ("Diagrammeinstellungen", "Messzeitraum", "Kurven", "USB-Eingang", "Temperatur 1", "Speichern"):
            assert text in body, text
        assert "Ml(" not in body

        # No box ticked: no curve at all.
        post(web, "/info/wload", cookie, ["action=set", "WlCurves=1", "deltaload=1h"])
        assert chart_form(web, cookie)[1] == []
        # A period the list does not have: refused beside its field, the
        # stored one stays.
        answer = post(web, "/info/wload", cookie, ["action=set", "WlCurves=1", "deltaload=2h", "WlCurve_3=on"])
        assert answer.status_line == "HTTP/1.1 200 OK"
        refused = answer.body.decode()
        assert re.search(r'<span class="err" id="Err_deltaload" role="alert">[^<]+ &ndash; [^<]+<q>2h</q>',
                         refused), refused
        assert stored_params(web)["deltaload"] == "1h"
        selected, ticked, _, body = chart_form(web, cookie)
        assert selected == [("1h", "one hour")] and ticked == [3]
    finally:
        post(web, "/info/wload", cookie, ["action=set", "WlCurves=1", "deltaload=10m", "WlCurve_0=on"])
    assert stored_params(web)["deltaload"] == "10m"
    assert chart_form(web, cookie)[1] == [0]
