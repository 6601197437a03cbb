"""The alarm relay follows real changes of the wired link (the peer takes its
end of the veth down and up): in status mode it shows the link state, and
the monitor log has a line for every change."""

import glob

from netconf import set_params, start_and_wait_for, wait_until

PRODUCT = "p287"  # has the relay; its link is the carrier of eth0

RELAY_LINE = 1 << 29  # active low: clear while the relay is on


def relay_on(app):
    return not app.gpio_lines() & RELAY_LINE


def link_lines(app, state):
    """How often the monitor log says the link went |state|."""
    count = 0
    for path in glob.glob(app.path("/var/moni/monitor") + "/*.log"):
        with open(path, encoding="utf-8", errors="replace") as f:
            count += f.read().count(f"System status: network link is {state}.")
    return count


def flip_link(app, up):
    app.run_in_peer(["ip", "link", "set", app.peer_ifname, "up" if up else "down"], check=True)


def test_status_mode_shows_the_link(appliance_env):
    app = appliance_env
    set_params(app, ip_addr="192.168.77.20", ip_pfxlen="24", relay_ctrl="stat",
               relay_stat_net="netoff", monitoring="on", moniflags="2")
    start_and_wait_for(app, "192.168.77.20/24")
    wait_until("the relay off while the link is up", lambda: not relay_on(app))
    wait_until("the link seen up", lambda: link_lines(app, "up") == 1)
    for n in (1, 2):
        flip_link(app, False)
        wait_until("the relay on after the link went", lambda: relay_on(app))
        wait_until("the loss logged", lambda: link_lines(app, "down") == n)
        flip_link(app, True)
        wait_until("the relay off after the link came back", lambda: not relay_on(app))
        wait_until("the link logged up again", lambda: link_lines(app, "up") == n + 1)
    assert app.stop() == 0
