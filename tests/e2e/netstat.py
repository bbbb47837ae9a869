#!/usr/bin/env python3
"""Connections window: the tray click opens "Netstat", and its link downloads the geolocation database.

The program is a copy of kovalix.exe in a program folder of the scenario's own: the download lands
beside the program, and a stray .mmdb in the build folder would change every other run. Its first run
stores the settings; then the scenario stores TrayClick 8 and GeoDatabaseUrl, an address of a loopback-
style HTTP server (tests/data/geo/geo_server.py) in the far namespace. Served a 404 page, a click on the
link puts the error in the link's place and writes no file, and the window opens again. Served the
database slowly (its last piece held back until the scenario saw the progress), a click shows
"Download: ..." while it comes, then the link goes and geolite2.mmdb
beside the program equals the served file byte for byte. Under wine every row's owner is process 0, so
with the window's HideUnnamed the list stays empty; the pictures show the window with the link, during
and after the download.

    tests/e2e/netstat.py [--build build/win64] [--out DIR]
"""
import os
import shutil
import subprocess
import time

import e2e_lib as e2e
from e2e_lib import check, log

TITLE = "Netstat"
CLIENT_HEIGHT = 576  # the window's client area at 96 dpi
LINK = "Download IP address database and enable geolocation"
HERE = os.path.dirname(os.path.abspath(__file__))
GEO = os.path.join(HERE, "..", "data", "geo")


class NetstatScenario(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--out", help="folder for the window pictures (default: the results folder)")


def click_tray(wine):
    x0, y0, _, height = e2e.wait_until(wine.tray_window, 30, "wine's tray window")
    time.sleep(0.7)  # apart from the previous click: two within the double-click time make a double click
    wine.x("xdotool", "mousemove", str(x0 + height // 2), str(y0 + height // 2), "click", "1", check_rc=True)


def main():
    with NetstatScenario("netstat", time_limit_s=600) as scenario:
        build = os.path.abspath(scenario.args.build)
        out = os.path.abspath(scenario.args.out or os.path.join(build, "e2e-results"))
        os.makedirs(out, exist_ok=True)
        tool = os.path.join(build, "tests", "window_texts.exe")
        check(os.path.isfile(tool), f"no {tool}: build the win64 target window_texts first")
        net, _traffic, wine = scenario.private_network("netstat")

        folder = os.path.join(scenario.folder, "program")
        os.makedirs(folder)
        exe = os.path.join(folder, "kovalix.exe")
        shutil.copy2(scenario.exe, exe)
        target = os.path.join(folder, "geolite2.mmdb")

        # A large database of the reference writer, made once per build (tests/CMakeLists.txt).
        made = os.path.join(build, "tests", "geo", "e2e-served.mmdb")
        check(os.path.isfile(made), f"no {made}: build the win64 target kovalix_geo_fixtures first")
        served = shutil.copy(made, os.path.join(scenario.folder, "served.mmdb"))
        release = os.path.join(scenario.folder, "release-download")
        server = net.popen(net.far, ["/usr/bin/python3", os.path.join(GEO, "geo_server.py"), served, e2e.FAR_V4,
                                     release], stdout=subprocess.PIPE)
        scenario.stack.callback(lambda: (server.kill(), server.wait()))
        port = int(server.stdout.readline())
        log(f"database server on {e2e.FAR_V4}:{port}, {os.path.getsize(served)} bytes")

        program = wine.start(exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        e2e.wait_adapter_row(wine.db_path, net.near_link)
        wine.close_politely()
        program.wait_exit(30)
        e2e.set_config(wine.db_path, TrayClick=8, GeoDatabaseUrl=f"http://{e2e.FAR_V4}:{port}/missing")
        shot = lambda name: os.path.join(out, f"netstat-{name}.png")  # noqa: E731
        shown = lambda: e2e.window_control(wine, tool, "--shown", TITLE)  # noqa: E731

        def open_window():
            click_tray(wine)
            window = e2e.wait_until(lambda: e2e.find_window(wine, TITLE), 20, "the connections window")
            e2e.wait_until(lambda: LINK in shown() or None, 10, "the download link")
            return window

        def click_link(window):
            x, y = e2e.client_origin(window, CLIENT_HEIGHT)
            wine.x("xdotool", "mousemove", str(x + 15 + 40), str(y + CLIENT_HEIGHT - 15 - 7), "click", "1",
                   check_rc=True)

        def close_window():
            wid = wine.x("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$").stdout.split()[0]
            wine.x("xdotool", "windowfocus", "--sync", wid, check_rc=True)
            wine.x("xdotool", "key", "alt+F4", check_rc=True)
            e2e.wait_until(lambda: e2e.find_window(wine, TITLE) is None, 10, "the window to close")

        # A 404: the error in the link's place, no file; the window opens again with the link.
        program = wine.start(exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon")
        window = open_window()
        e2e.save_picture(wine, window, shot("link"))
        click_link(window)
        error = f"The server {e2e.FAR_V4}:{port} answered 404 Not Found"
        e2e.wait_until(lambda: error in shown() or None, 20, "the error in the link's place")
        e2e.save_picture(wine, window, shot("error"))
        check(not os.path.exists(target), "a 404 page was written")
        close_window()
        open_window()
        close_window()
        wine.close_politely()
        program.wait_exit(30)

        # The database, slowly: "Download: ..." while it comes, then the link goes and the file is there.
        e2e.set_config(wine.db_path, GeoDatabaseUrl=f"http://{e2e.FAR_V4}:{port}/slow.mmdb")
        program = wine.start(exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon")
        window = open_window()
        click_link(window)
        # The server holds the last piece back until the scenario has seen the progress.
        progress = e2e.wait_until(lambda: [t for t in shown() if t.startswith("Download: ")] or None, 120,
                                  "the download's progress", interval=0.5)
        log(f"progress shown: {progress}")
        e2e.save_picture(wine, window, shot("downloading"))
        open(release, "w").close()
        e2e.wait_until(lambda: os.path.exists(target) or None, 120, "geolite2.mmdb beside the program")
        e2e.wait_until(lambda: not [t for t in shown() if t.startswith("Download")] or None, 120,
                       "the link to go", interval=0.5)
        e2e.save_picture(wine, window, shot("downloaded"))
        with open(target, "rb") as got, open(served, "rb") as want:
            check(got.read() == want.read(), "the saved file differs from the served one")
        leftovers = [n for n in os.listdir(folder) if n not in ("kovalix.exe", "geolite2.mmdb")]
        check(not leftovers, f"files left beside the program: {leftovers}")
        wine.close_politely()
        program.wait_exit(30)


if __name__ == "__main__":
    main()
