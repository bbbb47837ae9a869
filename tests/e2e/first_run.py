#!/usr/bin/env python3
"""First run: kovalix.exe welcomes a new user, stores the choices and takes over the legacy usage once.

The program runs in its own namespace, prefix and Xvfb, with a legacy database in its data folder as
the legacy version left it (a row without a user, no adapter column). Applications can be tracked only
where the filter-driver kit (or the system's TCP statistics, which wine lacks) is there: a copy of the
program runs from a folder of its own with the test kit beside it. The first start shows the Welcome
window and no tray icon; German and the applications mode are chosen with the keyboard as a user would,
and Continue closes the window. Then the icon shows, CONFIG holds the language, the tracking mode and
the applications popup, the Applications source alone is active, and the legacy usage is in the usage
database. A second start shows no Welcome window and imports nothing, though the legacy file has grown;
it speaks German: the tray menu opened with a right click on the icon leads to the About window, titled
in German, which shows the version of the program's version resource (read by tests/e2e/window_texts),
and the usage report's hot key, stored before the start, opens the usage report. The windows' and the
menu's pictures are saved for a person to look at (--out).

    tests/e2e/first_run.py [--build build/win64] [--out DIR]
"""
import contextlib
import os
import shutil
import sqlite3
import time

import e2e_lib as e2e
from e2e_lib import check, log

LEGACY_RELATIVE = os.path.join("drive_c", "ProgramData", "Quellnor", "Kovalix", "Kovalix.DB")
PROCESS_ADAPTER = "{FD3C622F-5474-4170-962E-5109B8816378}"
USAGE_HOTKEY = 0x4000 | 0x8000 | ord("U")  # Ctrl+Alt+U as a stored short cut
TRAY_ICON = (12, 30)  # the first icon's middle in wine's tray window
MENU_ROW = 22  # a menu row's height at 96 dpi under wine (separators are narrower)


class FirstRunScenario(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--out", help="folder for the window pictures (default: the results folder)")


def make_legacy_file(path, rows):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with contextlib.closing(sqlite3.connect(path)) as con, con:
        con.execute("CREATE TABLE IF NOT EXISTS USAGE (USER_NAME TEXT, DAY INTEGER, HOUR INTEGER, DATA_IN INTEGER, "
                    "DATA_OUT INTEGER)")
        con.executemany("INSERT INTO USAGE VALUES (?, ?, ?, ?, ?)", rows)


def legacy_usage(db_path):
    """(user, adapter name, day, hour, in, out) of the legacy users' rows."""
    with contextlib.closing(sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=10)) as con:
        return con.execute("SELECT U.NAME, A.NAME, G.DAY, G.HOUR, G.DATA_IN, G.DATA_OUT FROM USAGE G JOIN USER U ON "
                           "U.ID = G.USER_ID JOIN ADAPTER A ON A.ID = G.ADAPTER_ID WHERE U.NAME IN ('alice', 'bob') "
                           "ORDER BY 1, 3, 4").fetchall()


def text(value):
    return value.decode() if isinstance(value, bytes) else str(value)


def save_window(wine, window, path):
    x0, y0, w, h = window
    wine.x("import", "-silent", "-window", "root", "-crop", f"{w}x{h}+{x0}+{y0}", "+repage", path, check_rc=True)
    log(f"saved {path}")


def german(key):
    """The German text of a language key, as the program's language file has it."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "languages.txt")
    section = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[German]" and line.startswith(key + " = "):
                return line[len(key) + 3:]
    raise e2e.Failure(f"no German text for {key!r}")


def about_in_german(wine, out, exe, window_texts):
    """The tray menu opened with a right click on the icon, Kovalix > About: the About window opens with
    its German title and shows the version of the program's version resource."""
    tray = wine.tray_window()
    check(tray is not None, "no tray window")
    wine.x("xdotool", "mousemove", str(tray[0] + TRAY_ICON[0]), str(tray[1] + TRAY_ICON[1]), "click", "3",
           check_rc=True)
    menu = e2e.wait_until(lambda: e2e.open_popups(wine), 10, "the tray menu")[0]
    # The menu ends with the program's submenu and Exit, each one row high.
    x, y, width, height = menu
    wine.x("xdotool", "mousemove", str(x + 40), str(y + height - MENU_ROW - MENU_ROW // 2 - 3), "click", "1",
           check_rc=True)
    submenu = e2e.wait_until(lambda: e2e.open_popups(wine)[1:], 10, "the program's submenu")[0]
    shot = (0, 0, max(tray[0] + tray[2], submenu[0] + submenu[2]) + 10, max(y + height, submenu[1] + submenu[3]) + 10)
    save_window(wine, shot, os.path.join(out, "tray-menu-german.png"))
    wine.x("xdotool", "mousemove", str(submenu[0] + 40), str(submenu[1] + MENU_ROW // 2 + 3), "click", "1",
           check_rc=True)
    title = german("About")
    about = e2e.wait_until(lambda: e2e.find_window(wine, title), 20, f"the About window ({title})")
    save_window(wine, about, os.path.join(out, "about-german.png"))
    result = wine.tool(window_texts, title, e2e.windows_path(exe))
    check(result.returncode == 0, f"window_texts failed ({result.returncode}): {result.stderr}")
    lines = result.stdout.splitlines()
    version = lines[0].removeprefix("version: ") if lines else ""
    check(version and f"Kovalix {version}" in lines[1:],
          f"the About window does not show the version resource's {version!r}: {lines[1:]}")
    log(f"the About window ({title}) shows Kovalix {version}")
    wine.x("xdotool", "windowfocus", "--sync",
           wine.x("xdotool", "search", "--onlyvisible", "--name", f"^{title}$").stdout.split()[0], check_rc=True)
    wine.x("xdotool", "key", "alt+F4", check_rc=True)
    e2e.wait_until(lambda: e2e.find_window(wine, title) is None, 10, "the About window to close")


def hot_key_opens_usage_report(wine):
    before = e2e.visible_titles(wine)
    e2e.focus_tray(wine)
    wine.x("xdotool", "key", "ctrl+alt+u", check_rc=True)
    prefix = german("Usage Report for")
    opened = e2e.wait_until(lambda: [t for t in e2e.visible_titles(wine) if t.startswith(prefix)], 20,
                            "the usage report opened by its hot key")
    check(not [t for t in before if t.startswith(prefix)], f"the usage report was open before the hot key: {before}")
    log(f"Ctrl+Alt+U opened {opened[0]!r}")


def main():
    with FirstRunScenario("first_run", time_limit_s=600) as scenario:
        out = os.path.abspath(scenario.args.out or os.path.join(os.path.abspath(scenario.args.build), "e2e-results"))
        os.makedirs(out, exist_ok=True)
        net, _traffic, wine = scenario.private_network("first")
        program_dir = os.path.join(scenario.folder, "program")
        os.makedirs(program_dir)
        exe = shutil.copy(scenario.exe, program_dir)
        kit = os.path.join(os.path.abspath(scenario.args.build), "tests", "kit", "nfapi.dll")
        check(os.path.isfile(kit), f"no test kit {kit}: build the win64 target nfapi_stub first")
        shutil.copy(kit, program_dir)
        window_texts = os.path.join(os.path.abspath(scenario.args.build), "tests", "window_texts.exe")
        check(os.path.isfile(window_texts), f"no {window_texts}: build the win64 target window_texts first")
        legacy = os.path.join(wine.prefix, LEGACY_RELATIVE)
        # 45658 is 2025-01-01 (days since 1899-12-30).
        make_legacy_file(legacy, [("alice", 45658, 9, 1000, 100), (None, 45658, 10, 999, 999)])

        started = time.monotonic()
        program = wine.start(exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        welcome = e2e.wait_until(lambda: e2e.find_window(wine, "Kovalix"), 60, "the Welcome window")
        log(f"the Welcome window shows at {welcome}, {time.monotonic() - started:.1f} s after the start")
        check(not wine.tray_icons(), "the tray icon shows while the Welcome window is open")
        save_window(wine, welcome, os.path.join(out, "welcome-english.png"))

        # As a user: the language list opened and closed again (it has the keyboard then), "g" for
        # German; then applications and Continue.
        e2e.click_welcome(wine, welcome, e2e.WELCOME_LANGUAGE)
        e2e.click_welcome(wine, welcome, e2e.WELCOME_LANGUAGE)
        wine.x("xdotool", "key", "g", check_rc=True)
        time.sleep(0.3)
        e2e.click_welcome(wine, welcome, e2e.WELCOME_APPLICATIONS)
        time.sleep(0.5)
        save_window(wine, welcome, os.path.join(out, "welcome-german.png"))
        e2e.click_welcome(wine, welcome, e2e.WELCOME_CONTINUE)
        e2e.wait_until(lambda: e2e.find_window(wine, "Kovalix") is None, 20, "the Welcome window to close")
        e2e.wait_until(wine.tray_icons, 30, "the tray icon once the Welcome window closed")

        values = {name: text(e2e.config_value(wine.db_path, name)) for name in ("CurrLang", "TrackMode", "TrayHover")}
        log(f"stored {values}")
        check(values == {"CurrLang": "German", "TrackMode": "1", "TrayHover": "6"}, f"the choices stored: {values}")
        active = [row["name"] for row in e2e.read_adapters(wine.db_path) if row["active"]]
        check(active == [PROCESS_ADAPTER], f"not the Applications source alone is active: {active}")
        imported = legacy_usage(wine.db_path)
        check(imported == [("alice", PROCESS_ADAPTER, "2025-01-01", 9, 1000, 100)], f"legacy usage: {imported}")
        wine.close_politely()
        program.wait_exit(30)
        log(f"first run done {time.monotonic() - started:.1f} s after the start")

        # The legacy file grows; the next start is no first run and takes nothing. The usage report gets
        # Ctrl+Alt+U, as the settings dialog's hot key field stores it.
        make_legacy_file(legacy, [("bob", 45658, 11, 7, 7)])
        e2e.set_config(wine.db_path, UsageHotkey=USAGE_HOTKEY)
        program = wine.start(exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon of the second start")
        time.sleep(2)
        check(e2e.find_window(wine, "Kovalix") is None, "the second start shows the Welcome window")
        about_in_german(wine, out, exe, window_texts)
        hot_key_opens_usage_report(wine)
        wine.close_politely()
        program.wait_exit(30)
        again = legacy_usage(wine.db_path)
        check(again == imported, f"the second start changed the legacy usage: {again}")
        log(f"whole scenario {time.monotonic() - started:.1f} s after the first start")


if __name__ == "__main__":
    main()
