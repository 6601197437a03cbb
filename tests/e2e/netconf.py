"""Helpers of the end-to-end tests that configure the appliance's network:
parameters written into "/etc/params.dat" while the daemon is stopped, and
what the appliance's and the peer's namespaces show."""

import re
import time


def set_params(app, **values):
    """Stops the daemon and sets parameters in its "/etc/params.dat"."""
    if app.running():
        assert app.stop() == 0, app.output()
    try:
        text = app.read_file("/etc/params.dat")
    except FileNotFoundError:
        text = ""  # a fresh root: the rest keep their defaults
    for name, value in values.items():
        line = f" {name} = {value}"
        text, n = re.subn(rf"(?m)^ *{re.escape(name)} = .*$", line, text)
        if n == 0:
            text += line + "\n"
    app.write_file("/etc/params.dat", text)


def stored(app):
    values = {}
    for line in app.read_file("/etc/params.dat").splitlines():
        name, sep, value = line.strip().partition(" = ")
        if sep:
            values[name] = value
    return values


def ipv4_addresses(app, dev="eth0"):
    out = app.run_in_appliance(["ip", "-4", "-o", "addr", "show", "dev", dev]).stdout
    return re.findall(r"inet (\S+)", out)


def default_routes(app):
    out = app.run_in_appliance(["ip", "-4", "route", "show", "default"]).stdout
    return [line.strip() for line in out.splitlines() if line.strip()]


def eth0_mac(app):
    out = app.run_in_appliance(["ip", "-o", "link", "show", "eth0"], check=True).stdout
    return re.search(r"link/ether (\S+)", out).group(1)


def wait_until(what, check, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def start_and_wait_for(app, address_with_prefix):
    app.start()
    app.wait_for_banner()
    wait_until(f"{address_with_prefix} on eth0",
               lambda: address_with_prefix in ipv4_addresses(app))


def peer_pings(app, address, tries=5):
    for _ in range(tries):
        if app.run_in_peer(["ping", "-c", "1", "-W", "2", address]).returncode == 0:
            return True
    return False


def peer_neighbour(app, address):
    out = app.run_in_peer(["ip", "neigh", "show", address, "dev", app.peer_ifname]).stdout
    m = re.search(r"lladdr (\S+)", out)
    return m.group(1) if m else None
