#!/usr/bin/env python3
"""Report failure: a scheduled report that cannot be sent says why in words, in front of the settings
dialog the user has open, and stays in front when the user clicks into the dialog.

The program runs in its own namespace, prefix and Xvfb. The namespace's name server is its own loopback,
where nothing answers (a resolv.conf in /etc/netns/NS, which ip netns exec puts in place of
/etc/resolv.conf): a name is not found at once and no query leaves. A first run makes the database; then
the scenario stores an SMTP server by a name that nobody resolves and a daily report by e-mail that last
ran in yesterday's period. At the second start the tray menu's Settings... opens the settings dialog; at
the first minute check the report fails and its timed message comes up over the dialog, naming the report
and saying that the server could not be found, with the system's code. A click on the dialog's title bar
(beside the message) activates the dialog: the message stays above it on the screen, in X's stacking
order, which is what the user sees (wine's own z-order keeps a stay-on-top window first either way; its
X11 driver without a window manager raised the activated window over it). Pictures of both moments go
to the results folder.

    tests/e2e/report_failure.py [--build build/win64] [--out DIR]
"""
import contextlib
import datetime
import os
import re
import shutil
import sqlite3

import e2e_lib as e2e
from e2e_lib import check, log

SETTINGS, MESSAGE = "Settings", "Kovalix Notification"
SMTP_HOST = "smtp.example.test"
REPORTS_TO = "reports@example.test"
REPORT_GUID = "{5C2B7E14-93A6-4F0D-8E21-6B4A0C9D7F13}"


class ReportScenario(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--out", help="folder for the pictures (default: the results folder)")


def stacking(wine):
    """The titles of the top-level X windows, top first (xwininfo lists the root's children so)."""
    tree = wine.x("xwininfo", "-root", "-children").stdout
    return re.findall(r'^\s+0x[0-9a-f]+ "([^"]*)":', tree, re.M)


def on_top(wine, title, other):
    titles = stacking(wine)
    return title in titles and other in titles and titles.index(title) < titles.index(other)


def store_report(db_path):
    """A daily CSV report by e-mail that last ran in yesterday's period: today's is due."""
    yesterday = (datetime.date.today() - datetime.timedelta(days=1)).isoformat()
    with contextlib.closing(sqlite3.connect(db_path)) as con, con:
        con.execute("INSERT INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, TARGET, LAST_RUN, CONTENT) "
                    "VALUES (?, 0, 0, 1, ?, ?, 1)", (REPORT_GUID, REPORTS_TO, yesterday))


def main():
    with ReportScenario("report_failure", time_limit_s=600) as scenario:
        build = os.path.abspath(scenario.args.build)
        out = os.path.abspath(scenario.args.out or os.path.join(build, "e2e-results"))
        os.makedirs(out, exist_ok=True)
        tool = os.path.join(build, "tests", "window_texts.exe")
        check(os.path.isfile(tool), f"no {tool}: build the win64 target window_texts first")
        net, _traffic, wine = scenario.private_network("rpf", prime=False, ipv6=False)
        netns_etc = os.path.join("/etc/netns", net.near)
        os.makedirs(netns_etc, exist_ok=True)
        scenario.stack.callback(lambda: shutil.rmtree(netns_etc, ignore_errors=True))
        with open(os.path.join(netns_etc, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\n")

        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        row = e2e.wait_adapter_row(wine.db_path, net.near_link)
        wine.close_politely()
        program.wait_exit(30)
        store_report(wine.db_path)
        e2e.set_config(wine.db_path, SmtpAuto=0, SmtpHost=f"{SMTP_HOST}:25", SmtpConn=0)
        menu = list(e2e.TRAY_MENU)
        menu[0] = row["desc"]

        program = wine.start(scenario.exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon")
        e2e.click_tray_menu(wine, menu, "Settings...")
        dialog = e2e.wait_until(lambda: e2e.find_window(wine, SETTINGS), 30, "the settings dialog")
        log("the settings dialog is open; waiting for the minute check's report")

        e2e.wait_until(lambda: e2e.find_window(wine, MESSAGE), 120, "the report's failure message")
        texts = "\n".join(e2e.window_control(wine, tool, MESSAGE))
        check("Error running this report" in texts and f"Daily, E-mail: {REPORTS_TO}" in texts,
              f"the message names no report: {texts}")
        check(re.search(rf"The server {re.escape(SMTP_HOST)} could not be found \(error 1100[12]\)", texts),
              f"the message does not say the server was not found: {texts}")
        e2e.wait_until(lambda: on_top(wine, MESSAGE, SETTINGS), 10, "the message above the settings dialog")
        e2e.save_picture(wine, dialog, os.path.join(out, "report-failure.png"))

        # The user goes back to the dialog: a click on its title bar, left of the centred message. Once the
        # dialog has the keyboard it is the active window.
        settings_id = int(wine.x("xdotool", "search", "--onlyvisible", "--name", f"^{SETTINGS}$").stdout.split()[0])
        x, y, _width, _height = dialog
        wine.x("xdotool", "mousemove", str(x + 60), str(y + 10), "click", "1", check_rc=True)
        e2e.wait_until(lambda: wine.x("xdotool", "getwindowfocus").stdout.strip() == str(settings_id), 10,
                       "the dialog to take the keyboard")
        try:
            e2e.wait_until(lambda: on_top(wine, MESSAGE, SETTINGS), 10, "the message back above the dialog")
        finally:
            e2e.save_picture(wine, dialog, os.path.join(out, "report-failure-dialog-clicked.png"))
        log(f"stacking after the click, top first: {[t for t in stacking(wine) if t in (MESSAGE, SETTINGS)]}")
        wine.close_politely()
        program.wait_exit(30)


if __name__ == "__main__":
    main()
