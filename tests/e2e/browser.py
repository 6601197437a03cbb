"""A headless Chromium for the end-to-end tests, driven through Debian's
chromium-driver with selenium. Run it inside the peer's namespace (the
browser then reaches the appliance like a computer on its network):

    ip netns exec <peer> python3 browser.py steps.json

The steps are a JSON list; each is an object with one action:

    {"open": url}                  load a page
    {"type": [css, text]}          type into the element
    {"click": css}                 click it (a submit button submits its form)
    {"wait_url": text}             wait until the address holds text
    {"wait_script": js}            wait until the function body js returns true
    {"text": css}                  -> the element's visible text
    {"url": true}                  -> the current address
    {"cookie": true}               -> document.cookie
    {"script": js}                 -> what the function body js returns
    {"screenshot": path}           save a PNG of the window

The results of the steps that answer are printed as one JSON list. Tests use
run_steps() below, which runs this file in the namespace for them."""

import json
import os
import subprocess
import sys
import tempfile

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def run_steps(app, steps, timeout=120):
    """Runs |steps| in a browser in the peer's namespace: their results."""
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
    return json.loads(out.stdout.strip().splitlines()[-1])


def _driver(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--window-size=1024,768", f"--user-data-dir={profile}"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def main(path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    with open(path) as f:
        steps = json.load(f)
    results = []
    with tempfile.TemporaryDirectory(prefix="zeq-browser-") as profile:
        driver = _driver(profile)
        try:
            driver.set_page_load_timeout(30)
            for step in steps:
                if "open" in step:
                    driver.get(step["open"])
                elif "type" in step:
                    css, text = step["type"]
                    element = driver.find_element(By.CSS_SELECTOR, css)
                    element.clear()
                    element.send_keys(text)
                elif "click" in step:
                    driver.find_element(By.CSS_SELECTOR, step["click"]).click()
                elif "wait_url" in step:
                    WebDriverWait(driver, 20).until(lambda d: step["wait_url"] in d.current_url)
                elif "wait_script" in step:
                    WebDriverWait(driver, 20).until(lambda d: d.execute_script(step["wait_script"]))
                elif "text" in step:
                    results.append(driver.find_element(By.CSS_SELECTOR, step["text"]).text)
                elif "url" in step:
                    results.append(driver.current_url)
                elif "cookie" in step:
                    results.append(driver.execute_script("return document.cookie;"))
                elif "script" in step:
                    results.append(driver.execute_script(step["script"]))
                elif "screenshot" in step:
                    os.makedirs(os.path.dirname(step["screenshot"]) or ".", exist_ok=True)
                    driver.save_screenshot(step["screenshot"])
                else:
                    raise ValueError(f"unknown step {step}")
        finally:
            driver.quit()
    print(json.dumps(results))


if __name__ == "__main__":
    main(sys.argv[1])
