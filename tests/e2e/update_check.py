#!/usr/bin/env python3
"""Update check: kovalix.exe asks a version server of its own and says what it found.

The program runs in its own namespace, prefix and Xvfb; Python's http.server in the far namespace
serves the version file that the setting UpdateVersionUrl names. With the automatic check on and the
last one 8 days ago, a start finds another version: "Update Found" shows both versions, and CONFIG's
UpdateLastAutoCheck holds today. Then the file holds the running version: the tray menu's Kovalix >
Check Updates shows the box saying there is no new version. Then the file cannot be read, and each
Check Updates says why in its box: the file gone (404), a folder in its place (the server redirects to
the folder's address, which the program never follows), the server stopped (nothing listens). Pictures
of the dialog and the boxes go to the results folder.

    tests/e2e/update_check.py [--build build/win64] [--out DIR]
"""
import datetime
import os
import re
import subprocess
import time

import e2e_lib as e2e
from e2e_lib import check, log

FOUND_TITLE = "Update Found"
BOX_TITLE = "Kovalix"
NO_UPDATE = "No new version is available at this time. You are using the latest version."
NOT_READ = "Unable to read remote version information"
MENU = ["Adapter", "-", "Usage Report", "Quota...", "Settings...", "-", "Connection Monitor", "Netstat", "-", "Help",
        "Kovalix", "Exit"]
SUBMENU = ["About Kovalix", "Check Updates"]
PORT = 8080
OFFERED = "99.1.0.0"


class UpdateScenario(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--out", help="folder for the pictures (default: the results folder)")


def program_version():
    """The running program's version as its version resource gives it: the project's, with a 0 build."""
    with open(os.path.join(e2e.REPO, "CMakeLists.txt")) as f:
        match = re.search(r"project\(kovalix VERSION (\d+\.\d+\.\d+)", f.read())
    check(match, "no project version in CMakeLists.txt")
    return match.group(1) + ".0"


def day_number(day):
    """Whole days since 1899-12-30, as the program stores dates."""
    return (day - datetime.date(1899, 12, 30)).days


def stored(wine, name):
    value = e2e.config_value(wine.db_path, name)
    return value.decode() if isinstance(value, bytes) else None if value is None else str(value)


def click_check_updates(wine):
    """Tray menu, Kovalix, Check Updates: the submenu opens beside the menu."""
    e2e.click_tray_menu(wine, MENU, "Kovalix")
    popups = e2e.wait_until(lambda: (lambda p: p if len(p) >= 2 else None)(e2e.open_popups(wine)), 10,
                            "the Kovalix submenu")
    x, y, _width, _height = popups[-1]
    row = SUBMENU.index("Check Updates")
    wine.x("xdotool", "mousemove", str(x + 40), str(int(y + e2e.MENU_FRAME + (row + 0.5) * e2e.MENU_ROW)), "click",
           "1", check_rc=True)


def close_window(wine, title):
    wid = wine.x("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$").stdout.split()[0]
    wine.x("xdotool", "windowfocus", "--sync", wid, check_rc=True)
    wine.x("xdotool", "key", "alt+F4", check_rc=True)
    e2e.wait_until(lambda: e2e.find_window(wine, title) is None, 10, f"{title} to close")


def main():
    with UpdateScenario("update_check", time_limit_s=600) as scenario:
        build = os.path.abspath(scenario.args.build)
        out = os.path.abspath(scenario.args.out or os.path.join(build, "e2e-results"))
        os.makedirs(out, exist_ok=True)
        tool = os.path.join(build, "tests", "window_texts.exe")
        check(os.path.isfile(tool), f"no {tool}: build the win64 target window_texts first")
        net, _traffic, wine = scenario.private_network("update")
        local = program_version()

        served = os.path.join(scenario.folder, "served")
        os.makedirs(served)
        version_file = os.path.join(served, "version.txt")
        with open(version_file, "w") as f:
            f.write(OFFERED)
        server = net.popen(net.far, ["/usr/bin/python3", "-m", "http.server", "--bind", e2e.FAR_V4, str(PORT),
                                     "--directory", served], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        scenario.stack.callback(lambda: (server.kill(), server.wait()))
        probe = f"import socket; socket.create_connection(('{e2e.FAR_V4}', {PORT}), 1).close()"
        e2e.wait_until(lambda: e2e.run(["ip", "netns", "exec", net.far, "python3", "-c", probe],
                                       check_rc=False).returncode == 0, 20, "the version server")
        log(f"version server on {e2e.FAR_V4}:{PORT}, running version {local}")

        # The first run stores the adapter and every setting; then the check's settings.
        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        row = e2e.wait_adapter_row(wine.db_path, net.near_link)
        wine.close_politely()
        program.wait_exit(30)
        MENU[0] = row["desc"]
        today = day_number(datetime.date.today())
        e2e.set_config(wine.db_path, EnableUpdateAutoCheck=1, UpdateLastAutoCheck=today - 8,
                       UpdateVersionUrl=f"http://{e2e.FAR_V4}:{PORT}/version.txt")

        # Eight days since the last check: the start checks and finds another version.
        program = wine.start(scenario.exe)
        dialog = e2e.wait_until(lambda: e2e.find_window(wine, FOUND_TITLE), 60, "the update dialog")
        time.sleep(1)
        e2e.save_picture(wine, dialog, os.path.join(out, "update-found.png"))
        texts = e2e.window_control(wine, tool, FOUND_TITLE)
        check(f"Your version: {local}" in texts, f"the running version: {texts}")
        check(f"New version: {OFFERED}" in texts, f"the offered version: {texts}")
        e2e.wait_until(lambda: stored(wine, "UpdateLastAutoCheck") == str(today), 10, "today in UpdateLastAutoCheck")
        close_window(wine, FOUND_TITLE)

        # The same version served: "Check Updates" says there is nothing new.
        with open(version_file, "w") as f:
            f.write(local)
        click_check_updates(wine)
        box = e2e.wait_until(lambda: e2e.find_window(wine, BOX_TITLE), 30, "the no-update box")
        time.sleep(0.5)
        e2e.save_picture(wine, box, os.path.join(out, "update-none.png"))
        texts = e2e.window_control(wine, tool, BOX_TITLE)
        check(any(NO_UPDATE in t for t in texts), f"the box: {texts}")
        check(e2e.find_window(wine, FOUND_TITLE) is None, "the update dialog showed again")
        e2e.window_control(wine, tool, "--click", BOX_TITLE, "OK")
        e2e.wait_until(lambda: e2e.find_window(wine, BOX_TITLE) is None, 10, "the box to close")

        # A file that cannot be read: each check the user asked for says why, with the server it asked.
        server_name = f"{e2e.FAR_V4}:{PORT}"

        def failed_check(reason, picture):
            click_check_updates(wine)
            box = e2e.wait_until(lambda: e2e.find_window(wine, BOX_TITLE), 60, f"the box saying {reason!r}")
            time.sleep(0.5)
            e2e.save_picture(wine, box, os.path.join(out, picture))
            # The box's text has line breaks: the tool prints it over several lines.
            texts = "\n".join(e2e.window_control(wine, tool, BOX_TITLE))
            check(NOT_READ in texts and reason in texts, f"the box for {reason!r}: {texts}")
            e2e.window_control(wine, tool, "--click", BOX_TITLE, "OK")
            e2e.wait_until(lambda: e2e.find_window(wine, BOX_TITLE) is None, 10, "the box to close")

        os.remove(version_file)
        failed_check(f"The server {server_name} answered 404 File not found", "update-missing.png")
        os.makedirs(version_file)
        failed_check(f"The server {server_name} redirected the request to another address (301 Moved Permanently)",
                     "update-redirect.png")
        server.kill()
        server.wait()
        failed_check(f"Could not connect to {server_name} (error 12029)", "update-unreachable.png")
        check(e2e.find_window(wine, FOUND_TITLE) is None, "a failed check showed the update dialog")
        wine.close_politely()
        program.wait_exit(30)


if __name__ == "__main__":
    main()
