#!/usr/bin/env python3
"""Quota: kovalix.exe shows a month of usage against the quota the user sets up in its windows.

The program runs in its own namespace, prefix and Xvfb, on a database that holds a month of usage up to
today (45 GiB on-peak and 1 GiB off-peak a day's worth, spread over the month's days so far). The tray
menu's Quota... opens "My Quota" with a daily flat quota; Settings... opens the editor, which is set to
per month, on/off-peak, total traffic, GB, 50 and 100. At OK the summary and the picture change; the
reminder is ticked at the default 75 %. Closing the window stores all eight values in CONFIG, and the
next minute's reminder appears, since the on-peak usage is 90 % of its allowance. Pictures of the window
before and after and of the editor go to the results folder.

    tests/e2e/quota.py [--build build/win64] [--out DIR]
"""
import contextlib
import datetime
import os
import sqlite3
import time

import e2e_lib as e2e
from e2e_lib import check, log

TITLE = "My Quota"
EDITOR = "Setup Quota"
REMINDER_TITLE = "Kovalix Notification"
MENU = list(e2e.TRAY_MENU)
GiB = 1 << 30


class QuotaScenario(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--out", help="folder for the window pictures (default: the results folder)")


def stored(wine, name):
    value = e2e.config_value(wine.db_path, name)
    return value.decode() if isinstance(value, bytes) else None if value is None else str(value)


def seed_month(db_path, adapter_id):
    """45 GiB at noon (on-peak) and 1 GiB at 3 o'clock (off-peak) over this month's days up to today."""
    today = datetime.date.today()
    days = today.day
    with contextlib.closing(sqlite3.connect(db_path)) as con, con:
        con.execute("INSERT OR IGNORE INTO USER (NAME) VALUES ('fixture')")
        user = con.execute("SELECT ID FROM USER WHERE NAME = 'fixture'").fetchone()[0]
        for day in range(1, days + 1):
            date = today.replace(day=day).isoformat()
            peak = 45 * GiB // days + (1 if day <= 45 * GiB % days else 0)
            con.execute("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                        "(?, ?, ?, 12, ?, 0), (?, ?, ?, 3, ?, 0)",
                        (adapter_id, user, date, peak, adapter_id, user, date, GiB // days))


def main():
    with QuotaScenario("quota", time_limit_s=900) as scenario:
        build = os.path.abspath(scenario.args.build)
        out = os.path.abspath(scenario.args.out or os.path.join(build, "e2e-results"))
        os.makedirs(out, exist_ok=True)
        tool = os.path.join(build, "tests", "window_texts.exe")
        check(os.path.isfile(tool), f"no {tool}: build the win64 target window_texts first")
        net, _traffic, wine = scenario.private_network("quota")

        # The first run stores the adapter and every setting; then the month's usage and a daily quota.
        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        row = e2e.wait_adapter_row(wine.db_path, net.near_link)
        wine.close_politely()
        program.wait_exit(30)
        seed_month(wine.db_path, row["id"])
        e2e.set_config(wine.db_path, QuotaKind=0, QuotaHours=0, QuotaTraffic=2, QuotaUnit=0, QuotaOnPeakAllowance=1,
                       QuotaOffPeakAllowance=2, QuotaNotifyEnabled=0, QuotaNotifyThreshold=75,
                       QuotaNextNotify="2020-01-01 00:00:00")
        MENU[0] = row["desc"]

        program = wine.start(scenario.exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon")
        e2e.click_tray_menu(wine, MENU, "Quota...")
        window = e2e.wait_until(lambda: e2e.find_window(wine, TITLE), 20, "the quota window")
        shot = lambda name: os.path.join(out, f"quota-{name}.png")  # noqa: E731
        time.sleep(1)
        e2e.save_picture(wine, window, shot("flat"))
        texts = e2e.window_control(wine, tool, TITLE)
        check("Type: Per Day, Hours: Flat rate, Traffic: Uploads only, 1 MB" in texts, f"the summary: {texts}")

        # The editor, set up as the user would and confirmed.
        e2e.window_control(wine, tool, "--click", TITLE, "Settings...")
        editor = e2e.wait_until(lambda: e2e.find_window(wine, EDITOR), 20, "the quota editor")
        for item in ("Per Month", "On/Off-peak", "Total", "GB"):
            e2e.window_control(wine, tool, "--select", EDITOR, item)
        e2e.window_control(wine, tool, "--set", EDITOR, "1", "50")
        e2e.window_control(wine, tool, "--set", EDITOR, "2", "100")
        time.sleep(0.5)
        e2e.save_picture(wine, editor, shot("editor"))
        e2e.window_control(wine, tool, "--click", EDITOR, "OK")
        e2e.wait_until(lambda: e2e.find_window(wine, EDITOR) is None, 10, "the editor to close")
        summary = "Type: Per Month, Hours: On/Off-peak, Traffic: All traffic, 50/100 GB"
        e2e.wait_until(lambda: summary in e2e.window_control(wine, tool, TITLE), 10, "the new summary")
        time.sleep(1)
        e2e.save_picture(wine, window, shot("separate"))
        with open(shot("flat"), "rb") as before, open(shot("separate"), "rb") as after:
            check(before.read() != after.read(), "the picture did not change")

        # The reminder at the default threshold; stored only when the window goes.
        e2e.window_control(wine, tool, "--click", TITLE, "Display a message when the quota is used up by, %")
        time.sleep(1)
        check(stored(wine, "QuotaNotifyEnabled") == "0", "the reminder was stored before the window went")
        wid = wine.x("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$").stdout.split()[0]
        wine.x("xdotool", "windowfocus", "--sync", wid, check_rc=True)
        wine.x("xdotool", "key", "alt+F4", check_rc=True)
        e2e.wait_until(lambda: e2e.find_window(wine, TITLE) is None, 10, "the quota window to close")
        expected = {"QuotaKind": "2", "QuotaHours": "1", "QuotaTraffic": "0", "QuotaUnit": "1",
                    "QuotaOnPeakAllowance": "50", "QuotaOffPeakAllowance": "100", "QuotaNotifyEnabled": "1",
                    "QuotaNotifyThreshold": "75"}
        e2e.wait_until(lambda: all(stored(wine, k) == v for k, v in expected.items()), 10, "the eight values")
        log("stored: " + ", ".join(f"{k}={stored(wine, k)}" for k in expected))

        # The minute's check finds 90 % of the on-peak allowance used.
        reminder = e2e.wait_until(lambda: e2e.find_window(wine, REMINDER_TITLE), 75, "the quota reminder")
        e2e.save_picture(wine, reminder, shot("reminder"))
        texts = e2e.window_control(wine, tool, REMINDER_TITLE)
        check(any(t.startswith("Your quota has been used by 90% peak") for t in texts), f"the reminder: {texts}")
        wine.close_politely()
        program.wait_exit(30)


if __name__ == "__main__":
    main()
