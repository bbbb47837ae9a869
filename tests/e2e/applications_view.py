#!/usr/bin/env python3
"""Applications view: kovalix.exe in application mode, with the test kit beside it playing a script that
names real processes of the prefix, shows them in its graph window's applications list and books what
each moved.

Three app_mover processes move known amounts over loopback to an echo server of the scenario: two
copies of one program (one path, two process ids) and a copy under another name. While they run, the
kit's script (KOVALIX_KIT_SCRIPT) names each with its Windows process id, its real path and the file in
which the mover keeps what it has moved both ways so far; the kit books from that file. The graph window
of the Applications source, opened by a click on the tray icon and switched to its list, shows two rows
with rates in the download and upload colours, and Properties of the two copies' row lists both process
ids (pictures of both are saved for a person to look at). With DisplayAnibars on, the window's two bars
show the traffic while the movers run and fall to nothing once it stopped; a last start shows them with
the gradient on. After the exit the usage database holds, for each program, what its processes moved.
The kit books what the movers report they moved, so a busy machine that paces them late changes what is
moved, never what is compared; the pictures are taken again until they show what they must.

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
# The movers run until the scenario has seen what it must while they move (they stop when told to);
# this is only their limit.
MOVE_S = 900
# The least time the movers move, so what each program moves is well above the slack below.
MIN_MOVE_S = 30
# What the program may book apart from what the kit told it, in seconds of a mover's rate: the kit's
# counters reach the program at its one-second reads.
SLACK_S = 1.5
# The animated bars' strip at the graph window's right edge.
BAR_STRIP = 30
# How long a picture may take to show what it must (the bars glide down over a second or two once the
# traffic stopped): only a hang is this slow.
PICTURE_LIMIT_S = 90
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


def write_script(path, movers):
    """The kit's script: each mover's process id, its totals file and its path."""
    with open(path + ".new", "w") as f:
        f.write("".join(f"{m['pid']} totals {e2e.windows_path(m['totals'])} {m['path']}\n" for m in movers))
    os.replace(path + ".new", path)  # the kit never reads half a file


def kit_booked(script):
    """{pid: (in, out)} the kit has added for the script's lines so far."""
    try:
        with open(script + ".booked") as f:
            return {int(pid): (int(i), int(o)) for pid, i, o in (line.split() for line in f if line.strip())}
    except (FileNotFoundError, ValueError):
        return {}


def start_mover(wine, scenario, program_dir, name, rate, seconds, tag):
    """A mover running, with its process id known: a dict for write_script and the checks."""
    pid_file = os.path.join(scenario.folder, f"mover-{tag}.pid")
    totals = os.path.join(scenario.folder, f"mover-{tag}.totals")
    mover = wine.start(os.path.join(program_dir, name), str(ECHO_PORT), str(rate), str(seconds),
                       e2e.windows_path(pid_file), e2e.windows_path(totals))
    scenario.stack.callback(lambda: mover.alive() and mover.kill())
    pid = e2e.wait_until(lambda: os.path.exists(pid_file) and int(open(pid_file).read()), 60, f"the pid of {name}")
    return {"name": name, "rate": rate, "program": mover, "pid": pid, "totals": totals,
            "path": e2e.windows_path(os.path.join(program_dir, name))}


def picture_until(wine, window_of, path, condition, what):
    """Takes pictures of the window (window_of() gives it) into path until condition(path) gives
    (True, value); returns that value. A busy machine paints late: only a hang fails."""
    def taken():
        window = window_of()
        if window is None:
            return None
        e2e.save_picture(wine, window, path)
        done, value = condition(path)
        return (value,) if done else None
    return e2e.wait_until(taken, PICTURE_LIMIT_S, what, interval=0.5)[0]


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
        for tag, (name, rate) in enumerate(MOVERS):
            movers.append(start_mover(wine, scenario, program_dir, name, rate, MOVE_S, tag))
            # Named from the moment it moves data; its line stays after it ended (its totals stay put).
            write_script(script, movers)
        log(f"movers running: {[(m['name'], m['pid'], m['rate']) for m in movers]}")
        moving_since = time.monotonic()

        # The graph window of the Applications source, switched to its list ("A").
        x0, y0, _, height = e2e.wait_until(wine.tray_window, 30, "wine's tray window")
        wine.x("xdotool", "mousemove", str(x0 + height // 2), str(y0 + height // 2), "click", "1", check_rc=True)
        window = e2e.wait_until(lambda: e2e.find_window(wine, title), 60, f"the graph window '{title}'")
        wid = wine.x("xdotool", "search", "--onlyvisible", "--name", f"^{title}$").stdout.split()
        wine.x("xdotool", "windowfocus", "--sync", wid[0], check_rc=True)
        wine.x("xdotool", "key", "a", check_rc=True)
        path = os.path.join(out, "applications-view.png")

        def list_and_bars(picture):
            rates = e2e.pixels_near(wine, picture, down_colour), e2e.pixels_near(wine, picture, up_colour)
            bars = bar_pixels(wine, picture, down_colour, up_colour)
            return min(rates) >= 20 and min(bars) >= 20, (rates, bars)

        (down, up), bars = picture_until(wine, lambda: e2e.find_window(wine, title), path, list_and_bars,
                                         "the applications list's rates in their colours and the bars beside it")
        log(f"the applications list: {down} download and {up} upload pixels; the bars: {bars}")
        window = e2e.find_window(wine, title)

        # The two copies' row (the second: rows go by In + Out) selected, and Properties from its menu.
        row = (window[0] + 70, window[1] + SECOND_ROW_Y)
        wine.x("xdotool", "mousemove", str(row[0]), str(row[1]), "click", "1", check_rc=True)
        time.sleep(0.5)
        wine.x("xdotool", "click", "3", check_rc=True)
        menu = e2e.wait_until(lambda: e2e.open_popups(wine), 30, "the applications list's menu")[0]
        wine.x("xdotool", "mousemove", str(menu[0] + 40),
               str(menu[1] + e2e.MENU_FRAME + 2 * e2e.MENU_ROW + e2e.MENU_ROW // 2), "click", "1", check_rc=True)
        properties = e2e.wait_until(lambda: e2e.find_window(wine, "Properties"), 60, "the Properties window")
        time.sleep(1)
        e2e.save_picture(wine, properties, os.path.join(out, "applications-properties.png"))
        # Its rows through its own menu's Copy All (Copy Row, Copy All, Save to File) and the clipboard.
        first, second = movers[0]["pid"], movers[1]["pid"]
        wine.x("xdotool", "mousemove", str(properties[0] + properties[2] // 2),
               str(properties[1] + properties[3] // 2), "click", "3", check_rc=True)
        menu = e2e.wait_until(lambda: e2e.open_popups(wine), 30, "the Properties window's menu")[0]
        wine.x("xdotool", "mousemove", str(menu[0] + 40),
               str(menu[1] + e2e.MENU_FRAME + e2e.MENU_ROW + e2e.MENU_ROW // 2), "click", "1", check_rc=True)

        def both_ids():
            copied = e2e.window_control(wine, window_texts, "--clipboard")
            listed = any(f"{first}, {second}" in line or f"{second}, {first}" in line for line in copied)
            return (listed, copied)
        copied = e2e.wait_until(lambda: (lambda r: r if r[0] else None)(both_ids()), 60,
                                f"Properties' Copy All to list both process ids ({first}, {second})", interval=1)[1]
        log(f"Properties of the two copies' row: {copied}")
        wid = wine.x("xdotool", "search", "--onlyvisible", "--name", "^Properties$").stdout.split()
        wine.x("xdotool", "windowfocus", "--sync", wid[0], "key", "alt+F4", check_rc=True)
        e2e.wait_until(lambda: e2e.find_window(wine, "Properties") is None, 30, "the Properties window to close")

        # At least a while of traffic, so each program's booking is more than its slack; then the movers stop.
        time.sleep(max(0.0, moving_since + MIN_MOVE_S - time.monotonic()))
        for m in movers:
            open(m["totals"] + ".stop", "w").close()
        moved = {}
        for m in movers:
            e2e.wait_until(lambda: not m["program"].alive(), 300, f"{m['name']} (pid {m['pid']}) to end")
            code = m["program"].wait_exit(30)
            line = next((line for line in m["program"].output().splitlines() if line.startswith("moved ")), "")
            check(code == 0 and line, f"{m['name']} (pid {m['pid']}) failed ({code}): {m['program'].output()}")
            sent, received = map(int, line.split()[1:])
            m["moved"] = (received, sent)
            total = moved.get(m["name"], (0, 0))
            moved[m["name"]] = (total[0] + received, total[1] + sent)
        # The kit has taken each mover's last totals: from here on nothing more is booked.
        e2e.wait_until(lambda: all(kit_booked(script).get(m["pid"]) == m["moved"] for m in movers), 60,
                       f"the kit to book what the movers moved {[m['moved'] for m in movers]} (it has "
                       f"{kit_booked(script)})")
        # The bars fall to nothing once the traffic stopped.
        path = os.path.join(out, "applications-bars-idle.png")
        bars = picture_until(wine, lambda: e2e.find_window(wine, title), path,
                             lambda p: (lambda b: (max(b) <= 2, b))(bar_pixels(wine, p, down_colour, up_colour)),
                             "the bars to fall to nothing once the traffic stopped")
        log(f"the bars once the traffic stopped: {bars} download and upload pixels")
        wine.close_politely()
        check(program.wait_exit(60) == 0, f"kovalix.exe did not end cleanly: {program.output()}")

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
        mover = start_mover(wine, scenario, program_dir, "second_mover.exe", 150000, 20, "gradient")
        write_script(script, [mover])
        if e2e.find_window(wine, title) is None:  # closed with the program: a click opens it again
            x0, y0, _, height = e2e.wait_until(wine.tray_window, 30, "wine's tray window")
            wine.x("xdotool", "mousemove", str(x0 + height // 2), str(y0 + height // 2), "click", "1", check_rc=True)
            e2e.wait_until(lambda: e2e.find_window(wine, title), 60, f"the graph window '{title}'")
        path = os.path.join(out, "applications-bars-gradient.png")
        back = rgb(e2e.config_value(wine.db_path, "BackColor"))
        window = e2e.find_window(wine, title)
        try:
            strip = picture_until(wine, lambda: e2e.find_window(wine, title), path,
                                  lambda p: (lambda n: (n < BAR_STRIP * (window[3] - 30) // 2, n))(
                                      bar_pixels(wine, p, back, back)[0]),
                                  "the bars with the gradient on to show the traffic")
        except e2e.Failure:
            with contextlib.suppress(OSError):
                log(f"the mover is {'alive' if mover['program'].alive() else 'gone'}, its totals "
                    f"{open(mover['totals']).read().strip()!r}; the kit booked {kit_booked(script)}; "
                    f"the mover said {mover['program'].output()!r}; the program said {program.output()!r}")
            raise
        log(f"the bars with the gradient on: {strip} of the strip's pixels in the background colour")
        open(mover["totals"] + ".stop", "w").close()
        mover["program"].wait_exit(300)
        wine.close_politely()
        check(program.wait_exit(60) == 0, f"kovalix.exe did not end cleanly: {program.output()}")

if __name__ == "__main__":
    main()
