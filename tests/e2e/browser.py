"""A headless Chromium for the end-to-end tests, driven through Debian's
chromium-driver with selenium. Run it inside the peer's namespace (the
browser then reaches the appliance like a computer on its network):

    ip netns exec <peer> python3 browser.py steps.json

The steps are a JSON list; each is an object with one action:

    {"open": url}                  load a page
    {"login": [base, name, pwd]}   log in through base/index.html's form
    {"type": [css, text]}          type into the element
    {"fill": [label, text]}        type into the control of the <label> whose
                                   text is label (a trailing ':' or '*' aside)
    {"tick": label}                tick the check box of label ({"tick":
                                   [label, false]} clears it)
    {"choose": [label, text]}      select the option showing text in the list
                                   of label
    {"upload": [label, path]}      give label's file field the file at path
    {"submit": true}               press the submit button of the form of the
                                   control filled or ticked last ({"submit":
                                   text}: the button showing text)
    {"click": css}                 click it (a submit button submits its form)
    {"click_through": css}         click it and wait until the page it leads
                                   to has replaced this one
    {"wait_url": text}             wait until the address holds text
    {"wait_text": text}            wait until the page's visible text holds it
    {"wait_script": js}            wait until the function body js returns true
    {"scripts": false}             pages loaded from now on run no script
                                   (true: they do again)
    {"width": px}                  the window's width (the height stays)
    {"text": css}                  -> the element's visible text
    {"value": label}               -> the value of label's control (checked
                                   for a check box)
    {"url": true}                  -> the current address
    {"cookie": true}               -> document.cookie
    {"script": js}                 -> what the function body js returns
    {"report": name}               a page report of the page now shown
    {"screenshot": path}           save a PNG of the whole page and make a
                                   page report (named for the file)

A page report holds the address, title, language, visible text and text
pieces of the page now shown, the console's SEVERE entries since the last
report (failed loads among them), the controls no <label> names and whether
the page is wider than the window. The program prints one JSON object: the
answers of the steps that answer ("answers"), the page reports ("pages") and
a report of the last page shown ("final").

Tests use run_steps() (the answers) or run_browser() (a BrowserRun) below,
which run this file in the namespace for them. Both fail when a screenshot
shows a raw template marker, or an English text po/de.po translates on a
German page; report_faults() gives the faults of any page report."""

import json
import os
import re
import subprocess
import sys
import tempfile

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WINDOW = (1024, 768)
WAIT = 30  # seconds any wait step gives its condition
TALLEST_SHOT = 6000
GERMAN_PO = os.path.join(os.environ.get("ZEQ_SOURCE_DIR", os.path.join(os.path.dirname(
    os.path.abspath(__file__)), "..", "..")), "po", "de.po")

# Template markers that only an unexpanded template shows.
MARKERS = ("ML(", "Ml(", "ERROR BUFFER OVERRUN")
TAG = re.compile(r"\{[A-Za-z_][A-Za-z0-9_]*[}?=|]")


class BrowserRun:
    """What one browser run gave: answers, page reports and the last page."""

    def __init__(self, out):
        self.answers = out["answers"]
        self.pages = out["pages"]
        self.final = out["final"]

    def page(self, name):
        for page in self.pages:
            if page["name"] == name:
                return page
        raise KeyError(name)


def run_browser(app, steps, timeout=300):
    """Runs |steps| in a browser in the peer's namespace: a BrowserRun.
    Fails on the faults of every screenshot's page."""
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(steps, f)
        name = f.name
    try:
        out = subprocess.run(["ip", "netns", "exec", app.peer_ns, sys.executable or "python3",
                              os.path.abspath(__file__), name],
                             capture_output=True, text=True, timeout=timeout)
    finally:
        os.unlink(name)
    if out.returncode != 0:
        raise RuntimeError(f"browser failed ({out.returncode}):\n{out.stdout}\n{out.stderr}")
    run = BrowserRun(json.loads(out.stdout.strip().splitlines()[-1]))
    faults = [f"{page['name']}: {fault}" for page in run.pages if page["screenshot"]
              for fault in screenshot_faults(page)]
    assert not faults, "screenshots show faults:\n" + "\n".join(faults)
    return run


def screenshots(path, widths=(390, 1280)):
    """Steps that save the current page at each of |widths| (a phone's and a
    desktop's) as |path| with "-<width>" before its extension, then leave
    the window as wide as before."""
    stem, ext = os.path.splitext(path)
    steps = []
    for width in widths:
        steps += [{"width": width}, {"screenshot": f"{stem}-{width}{ext}"}]
    return steps + [{"width": 1024}]


def screenshot_paths(path, widths=(390, 1280)):
    stem, ext = os.path.splitext(path)
    return [f"{stem}-{width}{ext}" for width in widths]


def run_steps(app, steps, timeout=300):
    """Runs |steps| in a browser in the peer's namespace: their answers."""
    return run_browser(app, steps, timeout).answers


_german = None


def german_catalogue():
    """{English: German} of po/de.po, the entries whose German differs."""
    global _german
    if _german is None:
        _german = {}
        msgid = msgstr = None
        target = None

        def body(line):
            return json.loads(line) if line.startswith('"') else ""

        def keep():
            if msgid and msgstr and msgid != msgstr and "%" not in msgid:
                _german[msgid] = msgstr

        with open(GERMAN_PO, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line.startswith("msgid "):
                    keep()
                    msgid, msgstr, target = body(line[6:]), None, "id"
                elif line.startswith("msgstr "):
                    msgstr, target = body(line[7:]), "str"
                elif line.startswith('"'):
                    if target == "id":
                        msgid += body(line)
                    elif target == "str":
                        msgstr += body(line)
        keep()
    return _german


def untranslated(pieces):
    """The English texts with a German entry among the text |pieces| of a
    page: a piece that is such a text (its trailing ':' or '*' aside) and no
    German text of the catalogue, or one holding such a text of two words
    or more as whole words. Data a page shows as it is (names, values,
    the streams' fixed English) is marked translate="no" and not given."""
    found = []
    catalogue = german_catalogue()
    german = set(catalogue.values())
    phrases = [text for text in catalogue if " " in text.strip() and len(text) >= 10]
    for piece in pieces:
        bare = piece.strip().rstrip(":*").strip()
        # "Tag" is German for "Day" as well as an English text.
        if bare in catalogue and catalogue[bare] not in piece and bare not in german:
            found.append(bare)
            continue
        for text in phrases:
            if text in piece and catalogue[text] not in piece and \
                    re.search(r"(?<!\w)" + re.escape(text) + r"(?!\w)", piece):
                found.append(text)
    return found


def screenshot_faults(page):
    """What a page must not show: raw template markers in its visible text
    or title, and on a German page English texts po/de.po translates."""
    faults = []
    for where, text in (("title", page["title"]), ("text", page["text"])):
        for marker in MARKERS:
            if marker in text:
                faults.append(f"{marker!r} in the {where}")
        tag = TAG.search(text)
        if tag:
            faults.append(f"template tag {tag.group(0)!r} in the {where}")
    if page["lang"].lower().startswith("de"):
        for text in untranslated(page["pieces"] + [page["title"]]):
            faults.append(f"untranslated {text!r}")
    return faults


def report_faults(page, console=True, labels=True, width=True):
    """The faults of a page report: the screenshot's, SEVERE console entries,
    controls without a label and a page wider than its window."""
    faults = screenshot_faults(page)
    if console:
        faults += [f"console: {entry}" for entry in page["severe"]]
    if labels:
        faults += [f"control without a label: {control}" for control in page["unlabelled"]]
    if width and page["wide"]:
        faults.append(f"wider than the window ({page['scroll_width']} > {page['window_width']} px)")
    return faults


# The page's facts for a report, run in the page.
PAGE_FACTS = r"""
function shown(e) {
  if (!e.getClientRects().length) return false;
  var style = getComputedStyle(e);
  return style.visibility !== 'hidden';
}
var skip = {SCRIPT: 1, STYLE: 1, PRE: 1, CODE: 1, KBD: 1, SAMP: 1, TEMPLATE: 1};
var pieces = [];
var walker = document.createTreeWalker(document.body || document.documentElement, NodeFilter.SHOW_TEXT);
for (var node = walker.nextNode(); node; node = walker.nextNode()) {
  var text = node.nodeValue.replace(/\s+/g, ' ').trim();
  var parent = node.parentElement;
  if (!text || !parent || skip[parent.tagName] || parent.closest('[translate="no"]') || !shown(parent)) continue;
  pieces.push(text);
}
var unlabelled = [];
document.querySelectorAll('input, select, textarea').forEach(function (e) {
  var type = (e.getAttribute('type') || '').toLowerCase();
  if (e.tagName === 'INPUT' && ['hidden', 'submit', 'button', 'reset', 'image'].indexOf(type) >= 0) return;
  if (!shown(e) || (e.labels && e.labels.length)) return;
  unlabelled.push(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.name ? '[name=' + e.name + ']' : ''));
});
var root = document.documentElement;
return {url: location.href, title: document.title, lang: root.lang || '',
        text: document.body ? document.body.innerText : '', pieces: pieces, unlabelled: unlabelled,
        scroll_width: root.scrollWidth, window_width: root.clientWidth};
"""

# The control a <label> names, by the label's text; null when none.
LABELLED = r"""
var want = arguments[0];
function bare(t) { return t.replace(/\s+/g, ' ').trim().replace(/[:*]+$/, '').trim(); }
var labels = document.querySelectorAll('label');
for (var i = 0; i < labels.length; i++) {
  if (bare(labels[i].innerText || labels[i].textContent) === bare(want) && labels[i].control) return labels[i].control;
}
return null;
"""


def _driver(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", f"--window-size={WINDOW[0]},{WINDOW[1]}",
                     "--hide-scrollbars", f"--user-data-dir={profile}"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


class Session:
    def __init__(self, driver):
        self.driver = driver
        self.control = None  # the control filled or ticked last
        self.severe = []  # SEVERE console entries not reported yet

    def drain_console(self):
        for entry in self.driver.get_log("browser"):
            if entry.get("level") == "SEVERE":
                self.severe.append(entry["message"])

    def report(self, name, screenshot=False):
        self.drain_console()
        facts = self.driver.execute_script(PAGE_FACTS)
        facts.update(name=name, screenshot=screenshot, severe=self.severe,
                     wide=facts["scroll_width"] > facts["window_width"])
        self.severe = []
        return facts

    def labelled(self, label):
        control = self.driver.execute_script(LABELLED, label)
        if control is None:
            raise ValueError(f"no control labelled {label!r} on {self.driver.current_url}")
        self.control = control
        return control

    def wait(self, condition):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.driver, WAIT).until(condition)

    def screenshot(self, path):
        import base64
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        metrics = self.driver.execute_cdp_cmd("Page.getLayoutMetrics", {})
        size = metrics.get("cssContentSize") or metrics["contentSize"]
        width = self.driver.execute_script("return document.documentElement.clientWidth;")
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": max(width, size["width"]),
                     "height": min(size["height"], TALLEST_SHOT), "scale": 1}})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def submit(self, which):
        from selenium.webdriver.common.by import By
        if which is True:
            if self.control is None:
                raise ValueError("submit without a filled control")
            form = self.driver.execute_script("return arguments[0].form;", self.control)
            buttons = form.find_elements(By.CSS_SELECTOR, "button:not([type]), [type=submit]")
        else:
            buttons = [b for b in self.driver.find_elements(By.CSS_SELECTOR, "button, [type=submit]")
                       if (b.text or b.get_attribute("value") or "").strip() == which]
        if not buttons:
            raise ValueError(f"no submit button ({which!r}) on {self.driver.current_url}")
        self.click_through(buttons[0])
        self.control = None

    def click_through(self, element):
        from selenium.webdriver.common.by import By

        old = self.driver.find_element(By.TAG_NAME, "html")
        element.click()
        # The next page has replaced this one.
        self.wait(lambda d: _stale(old) and d.execute_script("return document.readyState;") == "complete")


def _stale(element):
    from selenium.common.exceptions import StaleElementReferenceException
    try:
        element.is_enabled()
        return False
    except StaleElementReferenceException:
        return True


def run(driver, steps):
    from selenium.webdriver.common.by import By

    session = Session(driver)
    answers, pages = [], []
    for step in steps:
        if "open" in step:
            driver.get(step["open"])
        elif "login" in step:
            base, name, password = step["login"]
            driver.get(f"{base}/index.html")
            driver.find_element(By.CSS_SELECTOR, "#name").send_keys(name)
            driver.find_element(By.CSS_SELECTOR, "#pwd").send_keys(password)
            driver.find_element(By.CSS_SELECTOR, "#submit").click()
            session.wait(lambda d: "start_" in d.current_url)
        elif "type" in step:
            css, text = step["type"]
            element = driver.find_element(By.CSS_SELECTOR, css)
            element.clear()
            element.send_keys(text)
        elif "fill" in step:
            label, text = step["fill"]
            element = session.labelled(label)
            element.clear()
            element.send_keys(text)
        elif "tick" in step:
            label, on = (step["tick"], True) if isinstance(step["tick"], str) else step["tick"]
            element = session.labelled(label)
            if element.is_selected() != bool(on):
                element.click()
        elif "choose" in step:
            from selenium.webdriver.support.ui import Select
            label, text = step["choose"]
            Select(session.labelled(label)).select_by_visible_text(text)
        elif "upload" in step:
            label, path = step["upload"]
            session.labelled(label).send_keys(os.path.abspath(path))
        elif "submit" in step:
            session.submit(step["submit"])
        elif "click" in step:
            driver.find_element(By.CSS_SELECTOR, step["click"]).click()
        elif "click_through" in step:
            session.click_through(driver.find_element(By.CSS_SELECTOR, step["click_through"]))
        elif "wait_url" in step:
            session.wait(lambda d: step["wait_url"] in d.current_url)
        elif "wait_text" in step:
            session.wait(lambda d: step["wait_text"] in d.execute_script(
                "return document.body ? document.body.innerText : '';"))
        elif "wait_script" in step:
            session.wait(lambda d: d.execute_script(step["wait_script"]))
        elif "scripts" in step:
            driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": not step["scripts"]})
        elif "width" in step:
            height = driver.get_window_size()["height"]
            driver.set_window_size(int(step["width"]), height)
        elif "text" in step:
            answers.append(driver.find_element(By.CSS_SELECTOR, step["text"]).text)
        elif "value" in step:
            element = session.labelled(step["value"])
            checkable = element.get_attribute("type") in ("checkbox", "radio")
            answers.append(element.is_selected() if checkable else element.get_attribute("value"))
        elif "url" in step:
            answers.append(driver.current_url)
        elif "cookie" in step:
            answers.append(driver.execute_script("return document.cookie;"))
        elif "script" in step:
            answers.append(driver.execute_script(step["script"]))
        elif "report" in step:
            pages.append(session.report(step["report"]))
        elif "screenshot" in step:
            session.screenshot(step["screenshot"])
            pages.append(session.report(os.path.basename(step["screenshot"]), screenshot=True))
        else:
            raise ValueError(f"unknown step {step}")
    return {"answers": answers, "pages": pages, "final": session.report("final")}


def main(path):
    with open(path) as f:
        steps = json.load(f)
    with tempfile.TemporaryDirectory(prefix="zeq-browser-") as profile:
        driver = _driver(profile)
        try:
            driver.set_page_load_timeout(WAIT)
            out = run(driver, steps)
        finally:
            driver.quit()
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
