"""Heat control of a running daemon, watched from outside: the product's
sensor files (on the simulated board below the root) going past their limits
produce the overheating and cool-down lines in the monitor log, in the
language the daemon runs in, through the message catalogue the build
compiled."""

import os
import re
import time

PRODUCT = "p319"  # sensors: eth0 PHY (degrees, limit 100), hwmon0 (millidegrees, limit 70)
NAME = "zeqhub-10417"
HWMON0 = "/sys/class/hwmon/hwmon0/temp1_input"
PHY = "/sys/class/net/eth0/phydev/zeq_gpy211_temp"
LOG = f"/var/moni/monitor/{NAME}_00.log"

HEAT_LINE = re.compile(r"^ \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d \| ERR     \| Heat control: (.*)\r$",
                       re.M)


def heat_messages(app):
    try:
        with open(app.path(LOG), "rb") as f:
            text = f.read().decode("utf-8")
    except FileNotFoundError:
        return []
    return HEAT_LINE.findall(text)


def wait_for_messages(app, count, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        messages = heat_messages(app)
        if len(messages) >= count:
            return messages
        if time.monotonic() > deadline:
            raise AssertionError(f"{count} heat lines expected, have {messages}; "
                                 f"zeqd output:\n{app.output()}")
        time.sleep(0.1)


def run(app, language):
    app.write_file("/etc/params.dat", " monitoring = on\n  moniflags = 1\n")
    app.write_file(HWMON0, "70000\n")  # exactly at the limit: not overheated
    app.write_file(PHY, "45\n")
    env = {"TZ": "UTC"}
    env["LANGUAGE"] = language
    app.start(env=env)
    app.wait_for_banner()


def walk_the_limit(app):
    """Above, at, below the hwmon0 limit; returns the heat lines."""
    app.write_file(HWMON0, "71400\n")  # rounds to 71
    wait_for_messages(app, 1)
    # Back at the limit the sensor stays overheated; the cool-down line
    # shows the value that ended it, so a round that took 70 as cool would
    # show here.
    app.write_file(HWMON0, "70499\n")  # rounds to 70
    time.sleep(2.5)  # more than two rounds of the once-a-second check
    app.write_file(HWMON0, "69000\n")
    messages = wait_for_messages(app, 2)
    # The PHY sensor reports in degrees: 101 is above its limit of 100.
    app.write_file(PHY, "101\n")
    messages = wait_for_messages(app, 3)
    assert app.stop() == 0, app.output()
    return heat_messages(app)


def test_overheating_and_cool_down_in_german(appliance_env):
    app = appliance_env
    run(app, "de_DE.UTF-8")
    assert os.path.isfile(app.path("/romfs/locale/de/LC_MESSAGES/ozt.mo"))
    assert walk_the_limit(app) == [
        "Gerätewarnung Überhitzung 71°C Grenze:70°C",
        "Gerät abgekühlt, jetzt 69°C Grenze:70°C",
        "Gerätewarnung Überhitzung 101°C Grenze:100°C",
    ]


def test_without_a_catalogue_for_the_language_the_texts_stay_english(make_appliance):
    app = make_appliance(PRODUCT)
    run(app, "fr_FR.UTF-8")
    assert walk_the_limit(app) == [
        "Device warning overheating 71°C limit:70°C",
        "Device cool down, now 69°C limit:70°C",
        "Device warning overheating 101°C limit:100°C",
    ]
