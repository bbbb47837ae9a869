#!/usr/bin/env python3
"""Settings dialog: a user sets up a router, a notification rule and a report through the windows alone,
and the running program uses all three at once.

    near (kovalix.exe in wine, 192.0.2.1) -- far: the router (192.0.2.2; snmpd on udp/161, SNMPv3 authPriv
    with SHA and AES only) -- wan (198.51.100.2)

Driven by xdotool and the window_texts tool only: the tray menu's Settings... opens the settings dialog;
the Main tab's Settings... opens "All Connections", whose Router Monitoring opens the router dialog with
the proposed address; its Settings takes SNMPv3 authPriv typed on the keyboard and Test asks the agent;
then the WAN interface, OK, OK. The Notifications tab takes "more than 2 MB downloaded in 1 min" with the
message and the graph; the Reports tab a daily CSV file report, run at once by Test; OK applies.

Then traffic over the router's WAN link: USAGE of the new source gains exactly the rise of the link's
counters, the message and the source's graph window appear, and CONFIG holds what was typed.
"""
import contextlib
import os
import sqlite3
import time

import e2e_lib as e2e
import routers
from e2e_lib import check, log

SETTINGS, ADAPTERS, ROUTER, EDITOR, BOX = "Settings", "All Connections", "Router", "Add/Edit", "Kovalix"
MESSAGE_TITLE = "Kovalix Notification"
TRAFFIC_S, RATE = 6, 1_000_000


class Ui:
    """The program's windows as the window_texts tool and xdotool reach them."""

    def __init__(self, wine, tool):
        self.wine, self.tool = wine, tool

    def run(self, *argv):
        return e2e.window_control(self.wine, self.tool, *argv)

    def texts(self, title):
        result = self.wine.tool(self.tool, title)
        return result.stdout.splitlines() if result.returncode == 0 else []

    def rects(self, title):
        """The visible controls of the window: dicts of x, y, w, h, cls, text."""
        rows = []
        for line in self.run("--rects", title):
            fields = line.split("\t")
            if len(fields) >= 6:
                x, y, w, h = map(int, fields[:4])
                rows.append({"x": x, "y": y, "w": w, "h": h, "cls": fields[4], "text": "\t".join(fields[5:])})
        return rows

    def field(self, title, label):
        """The edit field a label names: the nearest edit below or right of the label's corner."""
        rows = self.rects(title)
        found = [row for row in rows if row["text"] == label and
                 not any(kind in row["cls"].lower() for kind in ("edit", "combo", "button"))]
        check(found, f"no label {label!r} in {title}: {[row['text'] for row in rows]}")
        anchor = found[0]
        edits = [row for row in rows if "edit" in row["cls"].lower() and row["y"] >= anchor["y"] - 5 and
                 row["x"] >= anchor["x"] - 5]
        check(edits, f"no field after {label!r} in {title}")
        return min(edits, key=lambda row: (row["x"] - anchor["x"]) + (row["y"] - anchor["y"]))

    def click(self, rect, dx=None, dy=None):
        x = rect["x"] + (rect["w"] // 2 if dx is None else dx)
        y = rect["y"] + (rect["h"] // 2 if dy is None else dy)
        self.wine.x("xdotool", "mousemove", str(x), str(y), "click", "1", check_rc=True)
        time.sleep(0.3)

    def type_into(self, title, label, text):
        """Clicks the field, empties it and types text, as a user does."""
        self.click(self.field(title, label))
        self.wine.x("xdotool", "key", "--delay", "50", "End", "shift+Home", "BackSpace", check_rc=True)
        self.wine.x("xdotool", "type", "--delay", "60", text, check_rc=True)
        time.sleep(0.3)

    def wait(self, title, what, timeout=30, holding=None):
        """Until a window titled so shows (and, with holding, lists that text among its controls)."""
        def shown():
            if e2e.find_window(self.wine, title) is None:
                return False
            return holding is None or holding in self.texts(title)
        e2e.wait_until(shown, timeout, what, interval=0.2)

    def wait_gone(self, title, what, timeout=20, holding=None):
        e2e.wait_until(lambda: e2e.find_window(self.wine, title) is None or
                       (holding is not None and holding not in self.texts(title)), timeout, what, interval=0.2)

    def answer_box(self, expected, timeout=30):
        """Reads the message box's text, checks that one of its lines holds expected (a string, or a
        predicate of the lines) and closes it with the keyboard."""
        self.wait(BOX, "the message box", timeout)
        texts = self.texts(BOX)
        found = expected(texts) if callable(expected) else any(expected in text for text in texts)
        check(found, f"the message box says {texts}")
        log("the message box says " + " / ".join(text for text in texts if text.strip()))
        wid = self.wine.x("xdotool", "search", "--onlyvisible", "--name", f"^{BOX}$").stdout.split()[0]
        self.wine.x("xdotool", "windowfocus", "--sync", wid, check_rc=True)
        self.wine.x("xdotool", "key", "Return", check_rc=True)
        self.wait_gone(BOX, "the message box to close")


def adapter_rows(db_path):
    return {row["id"]: row for row in e2e.read_adapters(db_path)}


def reports(db_path):
    with contextlib.closing(sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=10)) as con:
        return con.execute("SELECT OUTPUT, PERIOD, FORMAT, TARGET FROM AUTOREPORT").fetchall()


def main():
    with e2e.Scenario("settings_dialog", time_limit_s=600) as scenario:
        for needed in ("snmpd", "snmpget"):
            if os.system(f"command -v {needed} >/dev/null") != 0:
                raise SystemExit(f"settings_dialog: {needed} is missing: tools/install-deps installs it")
        build = os.path.abspath(scenario.args.build)
        tool = os.path.join(build, "tests", "window_texts.exe")
        check(os.path.isfile(tool), f"no {tool}: build the win64 target window_texts first")
        net, _traffic, wine = scenario.private_network("setd", prime=False, ipv6=False)
        router = routers.Router(scenario, net)
        router.create()
        router.start_sink()
        router.start_agent()
        user, auth, priv = routers.AGENT_USER
        ui = Ui(wine, tool)

        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        row = e2e.wait_adapter_row(wine.db_path, net.near_link)
        wine.close_politely()
        program.wait_exit(30)
        before = set(adapter_rows(wine.db_path))
        menu = list(e2e.TRAY_MENU)
        menu[0] = row["desc"]

        program = wine.start(scenario.exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon")
        e2e.click_tray_menu(wine, menu, "Settings...")
        ui.wait(SETTINGS, "the settings dialog", holding="Dark mode")

        # Main: the sources' Settings... opens the adapters dialog; a router is added there.
        ui.run("--click", SETTINGS, "Settings...")
        ui.wait(ADAPTERS, "the adapters dialog")
        ui.run("--click", ADAPTERS, "Router Monitoring")
        ui.wait(ROUTER, "the router dialog", holding=e2e.FAR_V4)
        log(f"the router dialog proposes {e2e.FAR_V4}")
        ui.run("--click", ROUTER, "Settings")
        ui.wait(SETTINGS, "the SNMP settings dialog", holding="User Name")
        ui.run("--tab", SETTINGS, "2")
        ui.run("--select", SETTINGS, "authPriv")
        ui.type_into(SETTINGS, "User Name", user)
        ui.type_into(SETTINGS, "Auth password", auth)
        ui.run("--select", SETTINGS, "SHA1")
        ui.type_into(SETTINGS, "Priv password", priv)
        ui.run("--select", SETTINGS, "AES")
        ui.run("--click", SETTINGS, "Test")
        # The agent's system information: its name, description and contact, no connection error.
        ui.answer_box(lambda texts: any(text.startswith("Linux") for text in texts) and
                      not any("error" in text for text in texts))
        ui.run("--click", SETTINGS, "OK")
        ui.wait_gone(SETTINGS, "the SNMP settings dialog to close", holding="User Name")
        # OK reads the interfaces with the new settings.
        e2e.wait_until(lambda: ui.wine.tool(tool, "--select", ROUTER, router.wan_link).returncode == 0, 20,
                       "the router's interfaces", interval=0.5)
        ui.run("--click", ROUTER, "OK")
        ui.wait_gone(ROUTER, "the router dialog to close")
        ui.run("--click", ADAPTERS, "OK")
        ui.wait_gone(ADAPTERS, "the adapters dialog to close")

        # Notifications: more than 2 MB downloaded within 1 minute, a message and the graph.
        ui.run("--tab", SETTINGS, "4")
        ui.wait(SETTINGS, "the notifications tab", holding="Enable notifications")
        ui.run("--click", SETTINGS, "Enable notifications")
        ui.run("--select", SETTINGS, "\u25bc Downloaded")
        ui.run("--select", SETTINGS, "More than")
        ui.type_into(SETTINGS, "Size", "2")
        ui.run("--select", SETTINGS, "MB")
        ui.type_into(SETTINGS, "Time period", "1")
        ui.run("--select", SETTINGS, "min")
        ui.run("--click", SETTINGS, "Display message")
        ui.run("--click", SETTINGS, "Bring up the graph")

        # Reports: a daily CSV file report, added through the editor and run by Test.
        report_path = os.path.join(scenario.folder, "daily-report.csv")
        ui.run("--tab", SETTINGS, "5")
        ui.run("--click", SETTINGS, "Add")
        ui.wait(EDITOR, "the report editor")
        ui.run("--select", EDITOR, "File")
        ui.type_into(EDITOR, "File", e2e.windows_path(report_path))
        ui.run("--select", EDITOR, "CSV")
        ui.run("--select", EDITOR, "Daily")
        ui.run("--click", EDITOR, "Usage Data")
        ui.run("--click", EDITOR, "OK")
        ui.wait_gone(EDITOR, "the report editor to close")
        # The report list: the largest control above the Add button and aligned with it.
        controls = ui.rects(SETTINGS)
        add = next(r for r in controls if r["text"] == "Add")
        tree = max((r for r in controls if abs(r["x"] - add["x"]) <= 5 and r["y"] + r["h"] <= add["y"]),
                   key=lambda r: r["w"] * r["h"])
        ui.click(tree, dx=60, dy=34)  # the first row, below the header
        ui.run("--click", SETTINGS, "Test")
        ui.answer_box("The report has been run")
        check(os.path.isfile(report_path), "Test wrote no report file")
        with open(report_path, errors="replace") as f:
            log(f"the report's first line: {f.readline().strip()}")

        ui.run("--click", SETTINGS, "OK")
        ui.wait_gone(SETTINGS, "the settings dialog to close")
        expected = {"NotificationEnabled": "1", "NotifyCondition": "1", "NotifyComparison": "0",
                    "NotifySizeValue": "2", "NotifySizeUnit": "1", "NotifyTimeValue": "1", "NotifyTimeUnit": "1",
                    "NotifyActions": "9"}
        stored = {k: str(e2e.config_value(wine.db_path, k)) for k in expected}
        check(stored == expected, f"CONFIG holds {stored}, typed {expected}")
        check(reports(wine.db_path) == [(1, 0, 1, e2e.windows_path(report_path))],
              f"AUTOREPORT holds {reports(wine.db_path)}")
        # The new source's row is written with the sources' next store (at the latest the minute's flush); a
        # reader that meets the journal asks again.
        added = e2e.wait_until(lambda: [r for i, r in adapter_rows(wine.db_path).items() if i not in before], 75,
                               "the router's ADAPTER row", interval=0.5)
        check(len(added) == 1, f"the dialogs added {added}")
        source = added[0]
        name = source["name"]
        log(f"router source {source['id']}: {source['desc']}, active {source['active']}")
        check(f'"wanifname":"{router.wan_link}"' in name and f'"target":"{e2e.FAR_V4}"' in name and
              '"authpass":"enc1:' in name and auth not in name and priv not in name, f"the router row: {name}")

        # Traffic through the router: the new source records it at once.
        base = router.wait_quiet(quiet_s=routers.CACHE_S)
        answers = router.answers_to(e2e.NEAR_V4)
        e2e.wait_until(lambda: router.answers_to(e2e.NEAR_V4) >= answers + 3, 30, "the program to poll the agent",
                       interval=0.5)
        e2e.Traffic.finish(*router.start_traffic(TRAFFIC_S, rate=RATE))
        e2e.wait_until(lambda: e2e.find_window(wine, MESSAGE_TITLE), 30, "the notification message")
        e2e.wait_until(lambda: e2e.find_window(wine, source["desc"]), 20, "the router's graph window")
        final = router.wait_quiet(quiet_s=routers.CACHE_S)
        answers = router.answers_to(e2e.NEAR_V4)
        e2e.wait_until(lambda: router.answers_to(e2e.NEAR_V4) >= answers + 3, 30, "the program to poll the agent",
                       interval=0.5)
        time.sleep(2)
        wine.close_politely()
        code = program.wait_exit(30)
        check(router.counters() == final, "the WAN link was not quiet while the program ended")
        rise = (final[0] - base[0], final[1] - base[1])
        usage = routers.usage_of(wine.db_path, source["id"])
        log(f"the WAN link rose in/out {rise}; USAGE of the router in/out {usage}")
        check(usage == rise, f"USAGE in/out {usage}, the WAN counters rose by {rise}")
        check(code == 0, f"kovalix.exe ended with exit code {code}: {program.output()}")


if __name__ == "__main__":
    main()
