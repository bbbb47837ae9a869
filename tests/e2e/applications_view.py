#!/usr/bin/env python3
"""Applications view: kovalix.exe in application mode, with the test kit beside it playing a script that
names real processes of the prefix, shows them in its graph window's applications list and books what
each moved.

Three app_mover processes move known amounts over loopback to an echo server of the scenario: two
copies of one program (one path, two process ids) and a copy under another name. While they run, the
kit's script (KOVALIX_KIT_SCRIPT) names each with its Windows process id, its real path and the rate it
moves both ways; the line goes when the process has ended. The graph window of the Applications source,
opened by a click on the tray icon and switched to its list, shows two rows with rates in the download
and upload colours, and Properties of the two copies' row lists both process ids (pictures of both are
saved for a person to look at). With DisplayAnibars on, the window's two bars show the traffic while
the movers run and fall to nothing once it stopped; a last start shows them with the gradient on. After the exit the usage database
holds, for each program, what its processes moved, within what the kit's quarter-second reads and
the script's start and end may add or miss.

    tests/e2e/applications_view.py [--build build/win64] [--out DIR]
"""
import contextlib
import os
import shutil
import sqlite3
import time

import e2e_lib as e2e
from e2e_lib import check, log

ECHO_PORT = 40100
# (file name, bytes a second each way) of each mover; the first two are one program.
MOVERS = (("app_mover.exe", 60_000), ("app_mover.exe", 20_000), ("second_mover.exe", 150_000))
MOVE_S = 45
# The kit reads its script four times a second: a line written or removed between two reads may count
# up to a read more or less at either end, and a mover's line is written a moment after it started and
# removed a moment after it ended.
SLACK_S = 1.5
# The animated bars' strip at the graph window's right edge, and how long they take to fall once the
# traffic stopped (their steps glide over a second or two).
BAR_STRIP = 30
BARS_FALL_S = 5
# The middle of the list's second row in the graph window (at 96 dpi: caption, toolbar, header, a row).
SECOND_ROW_Y = 96

ECHO = r"""
import socket, sys, threading
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(8)
def echo(connection):
    while True:
        data = connection.recv(65536)
        if not data:
            break
        connection.sendall(data)
    connection.close()
while True:
    threading.Thread(target=echo, args=(server.accept()[0],), daemon=True).start()
"""


class AppsScenario(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--out", help="folder for the window picture (default: the results folder)")


def rgb(color):
    """A stored colour ($00BBGGRR) as (r, g, b)."""
    color = int(color)
    return color & 255, color >> 8 & 255, color >> 16 & 255


def bar_pixels(wine, picture, down_colour, up_colour):
    """(download, upload) coloured pixels in the bars' strip of a graph window's picture: the right
    BAR_STRIP pixels inside the frame, below the caption."""
    strip = picture[:-4] + "-bars.png"
    size = wine.x("identify", "-format", "%w %h", picture, check_rc=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    wine.x("convert", picture, "-crop", f"{BAR_STRIP}x{height - 30}+{width - 3 - BAR_STRIP}+26", "+repage", strip,
           check_rc=True)
    return e2e.pixels_near(wine, strip, down_colour), e2e.pixels_near(wine, strip, up_colour)


def per_program(db_path):
    """{file name: (DATA_IN, DATA_OUT)} summed over every PROCESS_USAGE row."""
    with contextlib.closing(sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=10)) as con:
        rows = con.execute("SELECT P.FILE_NAME, SUM(PU.DATA_IN), SUM(PU.DATA_OUT) FROM PROCESS_USAGE PU JOIN PROCESS P "
                           "ON P.ID = PU.PROCESS_ID GROUP BY P.FILE_NAME").fetchall()
    return {os.path.basename(name.replace("\\", "/")).lower(): (data_in, data_out) for name, data_in, data_out in rows}


def write_script(path, lines):
    with open(path + ".new", "w") as f:
        f.write("".join(f"{pid} {rate} {rate} {exe}\n" for pid, rate, exe in lines))
    os.replace(path + ".new", path)  # the kit never reads half a file


def main():
    with AppsScenario("applications_view", time_limit_s=600) as scenario:
        build = os.path.abspath(scenario.args.build)
        out = os.path.abspath(scenario.args.out or os.path.join(build, "e2e-results"))
        os.makedirs(out, exist_ok=True)
        net, _traffic, wine = scenario.private_network("apps")
        program_dir = os.path.join(scenario.folder, "program")
        os.makedirs(program_dir)
        exe = shutil.copy(scenario.exe, program_dir)
        for needed, target in ((os.path.join(build, "tests", "kit", "nfapi.dll"), "nfapi.dll"),
                               (os.path.join(build, "tests", "app_mover.exe"), "app_mover.exe"),
                               (os.path.join(build, "tests", "app_mover.exe"), "second_mover.exe")):
            check(os.path.isfile(needed), f"no {needed}: build the win64 targets nfapi_stub and app_mover first")
            shutil.copy(needed, os.path.join(program_dir, target))
        window_texts = os.path.join(build, "tests", "window_texts.exe")
        check(os.path.isfile(window_texts), f"no {window_texts}: build the win64 target window_texts first")
        script = os.path.join(scenario.folder, "kit-script.txt")
        write_script(script, [])
        wine.env["KOVALIX_KIT_SCRIPT"] = e2e.windows_path(script)

        # A first run in application mode, as its Welcome window offers it.
        program = wine.start(exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        welcome = e2e.wait_until(lambda: e2e.find_window(wine, "Kovalix"), 60, "the Welcome window")
        e2e.click_welcome(wine, welcome, e2e.WELCOME_APPLICATIONS)
        e2e.click_welcome(wine, welcome, e2e.WELCOME_CONTINUE)
        e2e.wait_until(lambda: e2e.find_window(wine, "Kovalix") is None, 20, "the Welcome window to close")
        e2e.wait_until(wine.tray_icons, 30, "the tray icon of the first run")
        wine.close_politely()
        program.wait_exit(30)
        check(e2e.config_value(wine.db_path, "TrackMode") in (1, "1"), "the first run did not store application mode")
        source = [row for row in e2e.read_adapters(wine.db_path) if row["active"]]
        check(len(source) == 1, f"not one source active in application mode: {source}")
        title = source[0]["desc"]
        down_colour = rgb(e2e.config_value(wine.db_path, "RecvColor"))
        up_colour = rgb(e2e.config_value(wine.db_path, "SendColor"))

        e2e.set_config(wine.db_path, TrayClick=6, DisplayAnibars=1)
        program = wine.start(exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon")
        echo = net.popen(net.near, ["python3", "-c", ECHO, str(ECHO_PORT)])
        scenario.stack.callback(lambda: echo.poll() is None and echo.kill())
        time.sleep(1)

        movers = []
        for name, rate in MOVERS:
            pid_file = os.path.join(scenario.folder, f"mover-{len(movers)}.pid")
            mover = wine.start(os.path.join(program_dir, name), str(ECHO_PORT), str(rate), str(MOVE_S),
                               e2e.windows_path(pid_file))
            scenario.stack.callback(lambda m=mover: m.alive() and m.kill())
            pid = e2e.wait_until(lambda f=pid_file: os.path.exists(f) and int(open(f).read()), 30, f"the pid of {name}")
            movers.append({"name": name, "rate": rate, "program": mover, "pid": pid,
                           "path": e2e.windows_path(os.path.join(program_dir, name))})
            # Named from the moment it moves data until it ends.
            write_script(script, [(m["pid"], m["rate"], m["path"]) for m in movers])
        log(f"movers running: {[(m['name'], m['pid'], m['rate']) for m in movers]}")

        # The graph window of the Applications source, switched to its list ("A").
        x0, y0, _, height = e2e.wait_until(wine.tray_window, 30, "wine's tray window")
        wine.x("xdotool", "mousemove", str(x0 + height // 2), str(y0 + height // 2), "click", "1", check_rc=True)
        window = e2e.wait_until(lambda: e2e.find_window(wine, title), 20, f"the graph window '{title}'")
        wid = wine.x("xdotool", "search", "--onlyvisible", "--name", f"^{title}$").stdout.split()
        wine.x("xdotool", "windowfocus", "--sync", wid[0], check_rc=True)
        wine.x("xdotool", "key", "a", check_rc=True)
        time.sleep(4)
        window = e2e.find_window(wine, title)
        path = os.path.join(out, "applications-view.png")
        e2e.save_picture(wine, window, path)
        down, up = e2e.pixels_near(wine, path, down_colour), e2e.pixels_near(wine, path, up_colour)
        log(f"the applications list: {down} download and {up} upload pixels")
        check(down >= 20 and up >= 20, f"the applications list shows no rates in their colours: {down}, {up}")
        bars = bar_pixels(wine, path, down_colour, up_colour)
        log(f"the bars while the movers run: {bars} download and upload pixels")
        check(min(bars) >= 20, f"the bars do not follow the traffic: {bars} download and upload pixels")

        # The two copies' row (the second: rows go by In + Out) selected, and Properties from its menu.
        row = (window[0] + 70, window[1] + SECOND_ROW_Y)
        wine.x("xdotool", "mousemove", str(row[0]), str(row[1]), "click", "1", check_rc=True)
        time.sleep(0.5)
        wine.x("xdotool", "click", "3", check_rc=True)
        menu = e2e.wait_until(lambda: e2e.open_popups(wine), 10, "the applications list's menu")[0]
        wine.x("xdotool", "mousemove", str(menu[0] + 40),
               str(menu[1] + e2e.MENU_FRAME + 2 * e2e.MENU_ROW + e2e.MENU_ROW // 2), "click", "1", check_rc=True)
        properties = e2e.wait_until(lambda: e2e.find_window(wine, "Properties"), 20, "the Properties window")
        time.sleep(1)
        e2e.save_picture(wine, properties, os.path.join(out, "applications-properties.png"))
        # Its rows through its own menu's Copy All (Copy Row, Copy All, Save to File) and the clipboard.
        wine.x("xdotool", "mousemove", str(properties[0] + properties[2] // 2),
               str(properties[1] + properties[3] // 2), "click", "3", check_rc=True)
        menu = e2e.wait_until(lambda: e2e.open_popups(wine), 10, "the Properties window's menu")[0]
        wine.x("xdotool", "mousemove", str(menu[0] + 40),
               str(menu[1] + e2e.MENU_FRAME + e2e.MENU_ROW + e2e.MENU_ROW // 2), "click", "1", check_rc=True)
        time.sleep(0.5)
        copied = e2e.window_control(wine, window_texts, "--clipboard")
        log(f"Properties of the two copies' row: {copied}")
        first, second = movers[0]["pid"], movers[1]["pid"]
        check(any(f"{first}, {second}" in line or f"{second}, {first}" in line for line in copied),
              f"Properties does not list both process ids ({first}, {second}): {copied}")
        wid = wine.x("xdotool", "search", "--onlyvisible", "--name", "^Properties$").stdout.split()
        wine.x("xdotool", "windowfocus", "--sync", wid[0], "key", "alt+F4", check_rc=True)
        e2e.wait_until(lambda: e2e.find_window(wine, "Properties") is None, 10, "the Properties window to close")

        moved = {}
        for number, m in enumerate(movers):
            e2e.wait_until(lambda: not m["program"].alive(), MOVE_S + 60, f"{m['name']} (pid {m['pid']}) to end")
            write_script(script, [(n["pid"], n["rate"], n["path"]) for n in movers[number + 1:]])
            code = m["program"].wait_exit(30)
            line = next((line for line in m["program"].output().splitlines() if line.startswith("moved ")), "")
            check(code == 0 and line, f"{m['name']} (pid {m['pid']}) failed ({code}): {m['program'].output()}")
            sent, received = map(int, line.split()[1:])
            total = moved.get(m["name"], (0, 0))
            moved[m["name"]] = (total[0] + received, total[1] + sent)
        # The bars fall to nothing once the traffic stopped.
        time.sleep(BARS_FALL_S)
        path = os.path.join(out, "applications-bars-idle.png")
        e2e.save_picture(wine, e2e.find_window(wine, title), path)
        bars = bar_pixels(wine, path, down_colour, up_colour)
        log(f"the bars {BARS_FALL_S} s after the traffic stopped: {bars} download and upload pixels")
        check(max(bars) <= 2, f"the bars did not fall to nothing: {bars} download and upload pixels")
        wine.close_politely()
        check(program.wait_exit(30) == 0, f"kovalix.exe did not end cleanly: {program.output()}")

        booked = per_program(wine.db_path)
        log(f"moved (in, out) {moved}; booked {booked}")
        for name in {m["name"] for m in movers}:
            rate = sum(m["rate"] for m in movers if m["name"] == name)
            got, want = booked.get(name.lower(), (0, 0)), moved[name]
            for direction, (g, w) in zip(("in", "out"), zip(got, want)):
                check(abs(g - w) <= SLACK_S * rate,
                      f"{name} moved {w} bytes {direction}, {g} were booked ({g / w:.3f} of it); at most "
                      f"{SLACK_S * rate:.0f} apart")
            log(f"{name}: booked/moved in {got[0] / want[0]:.4f}, out {got[1] / want[1]:.4f}")

        # The bars once more with the gradient on, under one mover's traffic: a picture to look at.
        e2e.set_config(wine.db_path, EnableGradient=1)
        program = wine.start(exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon")
        pid_file = os.path.join(scenario.folder, "mover-gradient.pid")
        mover = wine.start(os.path.join(program_dir, "second_mover.exe"), str(ECHO_PORT), "150000", "20",
                           e2e.windows_path(pid_file))
        scenario.stack.callback(lambda: mover.alive() and mover.kill())
        pid = e2e.wait_until(lambda: os.path.exists(pid_file) and int(open(pid_file).read()), 30, "the mover's pid")
        write_script(script, [(pid, 150000, e2e.windows_path(os.path.join(program_dir, "second_mover.exe")))])
        window = e2e.find_window(wine, title)
        if window is None:  # closed with the program: a click opens it again
            x0, y0, _, height = e2e.wait_until(wine.tray_window, 30, "wine's tray window")
            wine.x("xdotool", "mousemove", str(x0 + height // 2), str(y0 + height // 2), "click", "1", check_rc=True)
            window = e2e.wait_until(lambda: e2e.find_window(wine, title), 20, f"the graph window '{title}'")
        time.sleep(4)
        path = os.path.join(out, "applications-bars-gradient.png")
        e2e.save_picture(wine, window, path)
        back = rgb(e2e.config_value(wine.db_path, "BackColor"))
        strip = bar_pixels(wine, path, back, back)[0]
        log(f"the bars with the gradient on: {strip} of the strip's pixels in the background colour")
        check(strip < BAR_STRIP * (window[3] - 30) // 2, "the bars with the gradient on show nothing")
        mover.wait_exit(60)
        write_script(script, [])
        wine.close_politely()
        check(program.wait_exit(30) == 0, f"kovalix.exe did not end cleanly: {program.output()}")


if __name__ == "__main__":
    main()
