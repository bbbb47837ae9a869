#!/usr/bin/env python3
"""Connection monitor: kovalix.exe watches a host of its own network come and go.

The program runs in its own namespace, prefix and Xvfb; the far namespace's kernel answers its echo
requests. The monitor pings the far host (UptimeTargets, stored where no dialog sets it) and starts
switched off. The tray menu's Connection Monitor opens the window with the empty status box; ticking
its check box stores EnableUptime 1 and within one cycle the box shows the online picture and today's
UPTIME row exists. The far namespace then ignores echo requests for 30 seconds (wine's IcmpSendEcho
times out with 11010): the box turns to the offline picture, and once the host answers again one
DOWNTIME row of about 30 seconds is stored within a cycle; a double click on the day opens its details.
Unticking during a second outage returns within one ping's time-out, stores 0 and the far host sees no
more echo requests. Tray click 9 brings the same window forward instead of opening another. Pictures of
the window in each state and of the details go to the results folder.

    tests/e2e/connection_monitor.py [--build build/win64] [--out DIR]
"""
import contextlib
import datetime
import os
import sqlite3
import time

import e2e_lib as e2e
from e2e_lib import check, log

TITLE = "Connection Monitor"
CLIENT_HEIGHT = 430  # the window's client area at 96 dpi
# The tray menu as this scenario's program shows it.
MENU = list(e2e.TRAY_MENU)
# The status box's badges: green in the online picture, red in the offline one.
ONLINE_GREEN, OFFLINE_RED = (0x2F, 0xA8, 0x4F), (0xD9, 0x26, 0x26)


class MonitorScenario(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--out", help="folder for the window pictures (default: the results folder)")


def rows(db_path, sql):
    with contextlib.closing(sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=10)) as con:
        return con.execute(sql).fetchall()


def stored(wine, name):
    """A setting as text, however SQLite typed it."""
    value = e2e.config_value(wine.db_path, name)
    return value.decode() if isinstance(value, bytes) else None if value is None else str(value)


def echo_requests(net):
    """How many echo requests the far namespace's kernel has received (answered or ignored)."""
    text = e2e.run(["ip", "netns", "exec", net.far, "cat", "/proc/net/snmp"]).stdout
    lines = [line.split() for line in text.splitlines() if line.startswith("IcmpMsg:")]
    if len(lines) < 2:
        return 0
    values = dict(zip(lines[0][1:], lines[1][1:]))
    return int(values.get("InType8", 0))


def ignore_echo(net, on):
    e2e.run(["ip", "netns", "exec", net.far, "sysctl", "-q", "-w", f"net.ipv4.icmp_echo_ignore_all={int(on)}"])


def main():
    with MonitorScenario("connection_monitor", time_limit_s=900) as scenario:
        build = os.path.abspath(scenario.args.build)
        out = os.path.abspath(scenario.args.out or os.path.join(build, "e2e-results"))
        os.makedirs(out, exist_ok=True)
        net, _traffic, wine = scenario.private_network("uptime")
        scenario.stack.callback(lambda: ignore_echo(net, False) if net.created else None)

        # The first run stores the adapter and every setting; then the monitor's target and switch.
        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        row = e2e.wait_adapter_row(wine.db_path, net.near_link)
        wine.close_politely()
        program.wait_exit(30)
        e2e.set_config(wine.db_path, UptimeTargets=e2e.FAR_V4, EnableUptime=0, TrayClick=9)
        MENU[0] = row["desc"]

        program = wine.start(scenario.exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon")
        e2e.click_tray_menu(wine, MENU, TITLE)
        window = e2e.wait_until(lambda: e2e.find_window(wine, TITLE), 20, "the connection monitor")
        shot = lambda name: os.path.join(out, f"uptime-{name}.png")  # noqa: E731
        e2e.save_picture(wine, window, shot("off"))
        check(e2e.pixels_near(wine, shot("off"), ONLINE_GREEN, 30) == 0, "the box shows a picture while off")

        # Ticked: stored, and the first cycle's reply turns the box online and writes today's row.
        x, y = e2e.client_origin(window, CLIENT_HEIGHT)

        def click_switch():
            wine.x("xdotool", "mousemove", str(x + 15 + 6), str(y + 15 + 8), "click", "1", check_rc=True)
        click_switch()
        e2e.wait_until(lambda: stored(wine, "EnableUptime") == "1", 10, "EnableUptime 1 stored")
        today = datetime.date.today().isoformat()
        e2e.wait_until(lambda: rows(wine.db_path, f"SELECT * FROM UPTIME WHERE DAY = '{today}'"), 15,
                       "today's UPTIME row")

        def shows(name, colour):
            e2e.save_picture(wine, window, shot(name))
            return e2e.pixels_near(wine, shot(name), colour, 30) > 20
        e2e.wait_until(lambda: shows("online", ONLINE_GREEN), 10, "the online picture")
        log("online: " + str(rows(wine.db_path, "SELECT * FROM UPTIME")))

        # Thirty seconds (or however long a busy machine takes to show it) without answers: offline, then one
        # outage as long as the answers really stayed away, give or take the detection's 12 s.
        ignore_echo(net, True)
        ignored = time.monotonic()
        e2e.wait_until(lambda: shows("offline", OFFLINE_RED), 25, "the offline picture")
        time.sleep(max(0.0, 30 - (time.monotonic() - ignored)))
        ignore_echo(net, False)
        silent = time.monotonic() - ignored
        outage = e2e.wait_until(lambda: rows(wine.db_path, "SELECT DAY, STARTED, DURATION FROM DOWNTIME"), 15,
                                "the DOWNTIME row")
        log(f"outage stored: {outage}; the answers stayed away {silent:.1f} s")
        check(len(outage) == 1 and silent - 12 <= outage[0][2] <= silent + 12,
              f"not one outage of about {silent:.0f} s: {outage}")
        e2e.wait_until(lambda: shows("online-again", ONLINE_GREEN), 15, "the online picture again")

        # The day's details: a double click on the log's first row (today, the newest).
        first_row_y = y + 15 + 17 + 10 + 66 + 15 + 29 + 9
        wine.x("xdotool", "mousemove", str(x + 80), str(first_row_y), "click", "--repeat", "2", "1", check_rc=True)
        details = e2e.wait_until(lambda: e2e.find_window(wine, "Downtime"), 15, "the day's details")
        e2e.save_picture(wine, details, shot("details"))
        wid = wine.x("xdotool", "search", "--onlyvisible", "--name", "^Downtime$").stdout.split()[0]
        wine.x("xdotool", "windowfocus", "--sync", wid, check_rc=True)
        wine.x("xdotool", "key", "alt+F4", check_rc=True)
        e2e.wait_until(lambda: e2e.find_window(wine, "Downtime") is None, 10, "the details to close")

        # Unticked during an outage: back within one ping's time-out, stored, and no more echo requests.
        ignore_echo(net, True)
        e2e.wait_until(lambda: shows("offline-again", OFFLINE_RED), 25, "the offline picture again")
        started = time.monotonic()
        click_switch()
        e2e.wait_until(lambda: stored(wine, "EnableUptime") == "0", 5, "EnableUptime 0 stored")
        took = time.monotonic() - started
        log(f"switched off in {took:.1f} s")
        # The switch never waits for the monitor: well inside one cycle (10 s), however busy the machine.
        check(took < 8, f"switching off took {took:.1f} s: it waited for the monitor")
        before = echo_requests(net)
        time.sleep(12)
        check(echo_requests(net) == before, "echo requests still reach the far host after switching off")
        check(len(rows(wine.db_path, "SELECT * FROM DOWNTIME")) == 1, "an outage under way was stored")
        ignore_echo(net, False)

        # The tray click brings the same window forward.
        tray = e2e.wait_until(wine.tray_window, 30, "wine's tray window")
        time.sleep(0.7)
        wine.x("xdotool", "mousemove", str(tray[0] + e2e.TRAY_ICON[0]), str(tray[1] + e2e.TRAY_ICON[1]), "click",
               "1", check_rc=True)
        time.sleep(2)
        count = len(wine.x("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$").stdout.split())
        check(count == 1, f"{count} connection monitor windows after the tray click")
        wine.close_politely()
        program.wait_exit(30)


if __name__ == "__main__":
    main()
