#!/usr/bin/env python3
"""Taskbar meter: kovalix.exe puts its rates and graph into a taskbar beside the notification area.

No Windows shell exists here: the test taskbar (tests/e2e/test_taskbar.cpp) stands in for it at the
top edge of the private Xvfb, with a band and a notification area, logging the band's sizes. Wine
shows a child of another program's window at its client coordinates from the screen's top left, so a
taskbar at the top edge shows the meter in place; transparent pixels would show black, hence the
meter keeps its background here.

Without the test taskbar the program starts with no error box (wine's own hidden taskbar has no band,
so the meter waits for a "TaskbarCreated"). With it: the meter sits left of the notification area and
the band ends where it begins; under traffic its graph takes the download colour; resting the pointer
on it opens the hover popup below the taskbar and leaving closes it; a click opens the rates popup
below the taskbar at the pointer; a right click opens the tray menu and a click elsewhere closes it;
a drag of the grip stores TaskWidth (wine runs no size loop for a child of another program's window,
so the test taskbar sizes the meter and sends the end of the loop as a drag would); "Display Speed in
Taskbar" off removes the meter and gives the band its length back, on brings both back; the taskbar
destroyed and made again with "TaskbarCreated" gets its meter back while the tray icon stays; the
running taskbar moved to the bottom, the left and back to the top edge lays its band out again over
the meter, and the meter takes its room back each time (vertical at the left edge, above the
notification area), where the test taskbar reports its child window to be. Wine sends the program no
accessibility events for another program's windows: what moves the meter here is its look at the
taskbar each second. Pictures of the meter are saved (--out): horizontal, with either grip lit, moved
to the left edge, and on a vertical taskbar at the left edge from the start.

    tests/e2e/taskbar_meter.py [--build build/win64] [--out DIR]
"""
import os
import time

import e2e_lib as e2e
from e2e_lib import check, log

SCREEN = (1280, 1024)  # the private Xvfb's size (tools/wine-run)
THICKNESS, NOTIFY, START = 40, 200, 60  # the test taskbar's height, notification area, room before the band
BAND_COLOUR = (48, 48, 60)
WIDTH = 150
VERTICAL_THICKNESS, VERTICAL_HEIGHT = 60, 120
MENU_ENTRIES = list(e2e.TRAY_MENU)


class MeterScenario(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--out", help="folder for the meter's pictures (default: the results folder)")


def rgb(color):
    color = int(color)
    return color & 255, color >> 8 & 255, color >> 16 & 255


def meter_box(width=WIDTH):
    """Where the meter shows on the screen: left of the notification area, 2 pixels in from the taskbar's
    edges across."""
    return (SCREEN[0] - NOTIFY - width, 2, width, THICKNESS - 4)


class TestTaskbar:
    def __init__(self, scenario, wine, *args, name="taskbar"):
        self.wine = wine
        self.exe = os.path.join(os.path.abspath(scenario.args.build), "tests", "test_taskbar.exe")
        self.log_path = os.path.join(scenario.folder, f"{name}.log")
        self.program = wine.start(self.exe, "--log", e2e.windows_path(self.log_path), *args)
        scenario.stack.callback(lambda: self.program.alive() and self.program.kill())
        e2e.wait_until(lambda: self.lines("created"), 30, "the test taskbar")

    def lines(self, prefix):
        try:
            with open(self.log_path, errors="replace") as f:
                return [line.split() for line in f if line.startswith(prefix)]
        except FileNotFoundError:
            return []

    def band_width(self):
        sizes = self.lines("band")
        return int(sizes[-1][1]) if sizes else None

    def band_height(self):
        sizes = self.lines("band")
        return int(sizes[-1][2]) if sizes else None

    def meter_place(self):
        """Where the program's window sits in the taskbar's client area now, as the taskbar reports it:
        [left, top, right, bottom], or None without one."""
        count = len(self.lines("child"))
        self.post(7)
        e2e.wait_until(lambda: len(self.lines("child")) > count, 60, "the test taskbar's report of the meter")
        line = self.lines("child")[-1]
        return None if line[1] == "none" else [int(value) for value in line[1:5]]

    def post(self, command, parameter=0):
        ran = e2e.run(["ip", "netns", "exec", self.wine.net.near, e2e.WINE_RUN, self.exe, "--post", str(command),
                       str(parameter)], env=self.wine.env, check_rc=False, timeout=60)
        check(ran.returncode == 0, f"the test taskbar took no command {command}: {ran.stdout} {ran.stderr}")

    def stop(self):
        self.post(9)
        self.program.wait_exit(30)


def tray_icons_above(wine):
    """The tray icons as wine.tray_icons reads them off the screen, with wine's tray window raised first:
    without a window manager it opens at the top left, under a taskbar at the top edge."""
    ids = wine.x("xdotool", "search", "--onlyvisible", "--name", f"^{e2e.WINE_TRAY_TITLE}$").stdout.split()
    for wid in ids:
        wine.x("xdotool", "windowraise", wid)
    return wine.tray_icons()


def meter_pixels(wine, path, colour, box=None, distance=40):
    e2e.save_picture(wine, box or meter_box(), path)
    return e2e.pixels_near(wine, path, colour, distance)


def popups(wine):
    """The program's open popups and menus: its unnamed top-level X windows, less the meter, which wine
    shows as a window of its own inside the taskbar."""
    return [p for p in e2e.open_popups(wine) if p[1] + p[3] > THICKNESS]


def click_open_menu(wine, entries, name):
    """A click on entry name of the menu that is open (its rows as click_tray_menu takes them)."""
    x, y, _width, height = e2e.wait_until(lambda: popups(wine), 10, "the menu")[0]
    rows, separators = sum(1 for e in entries if e != "-"), entries.count("-")
    separator = (height - 2 * e2e.MENU_FRAME - rows * e2e.MENU_ROW) / max(separators, 1)
    top = y + e2e.MENU_FRAME
    for entry in entries:
        if entry == name:
            wine.x("xdotool", "mousemove", str(x + 40), str(int(top + e2e.MENU_ROW // 2)), "click", "1",
                   check_rc=True)
            return
        top += separator if entry == "-" else e2e.MENU_ROW
    raise e2e.Failure(f"no entry {name!r} in {entries}")


def main():
    with MeterScenario("taskbar_meter", time_limit_s=900) as scenario:
        out = os.path.abspath(scenario.args.out or os.path.join(os.path.abspath(scenario.args.build), "e2e-results"))
        os.makedirs(out, exist_ok=True)
        net, traffic, wine = scenario.private_network("meter")
        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        row = e2e.wait_adapter_row(wine.db_path, net.near_link)
        wine.close_politely()
        program.wait_exit(30)
        MENU_ENTRIES[0] = row["desc"]
        e2e.set_config(wine.db_path, TaskBar=1, TaskWidth=WIDTH, TaskHeight=VERTICAL_HEIGHT, TaskAnchor=2,
                       Transparent=0, TrayClick=0, TrayHover=1)
        back = rgb(e2e.config_value(wine.db_path, "BackColor"))
        down = rgb(e2e.config_value(wine.db_path, "RecvColor"))
        log(f"background {back}, download colour {down}")

        # No taskbar of ours: wine's own has no band, the meter waits and nobody hears of it.
        program = wine.start(scenario.exe)
        try:
            e2e.wait_until(wine.tray_icons, 60, "the tray icon")
        except e2e.Failure:
            log(f"visible: {e2e.visible_titles(wine)}; output: {program.output()}")
            raise
        time.sleep(3)
        check("Kovalix" not in e2e.visible_titles(wine), f"an error box showed: {e2e.visible_titles(wine)}")
        wine.close_politely()
        program.wait_exit(30)

        bar = TestTaskbar(scenario, wine, "--edge", "top")
        full_band = SCREEN[0] - NOTIFY - START
        program = wine.start(scenario.exe)
        try:
            e2e.wait_until(lambda: tray_icons_above(wine), 60, "the tray icon")
        except e2e.Failure:
            e2e.save_picture(wine, (0, 0, SCREEN[0], SCREEN[1]), os.path.join(out, "meter-screen.png"))
            log(f"tray window at {wine.tray_window()}; the program {'runs' if program.alive() else 'ended'}: "
                f"{program.output()}")
            with open(bar.log_path, errors="replace") as f:
                log(f"the test taskbar's log: {f.read()!r}")
            raise
        e2e.wait_until(lambda: bar.band_width() == full_band - WIDTH, 30, "the band shortened by the meter")
        sizes = bar.lines("SetRebarSize")
        check(sizes and sizes[-1][1:] == [str(full_band - WIDTH), str(THICKNESS - 2)],
              f"SetRebarSize did not carry the band's new size: {sizes}")
        e2e.wait_until(lambda: meter_pixels(wine, os.path.join(out, "meter-start.png"), back) > WIDTH * 10, 60,
                       "the meter's background left of the notification area")
        check("Kovalix" not in e2e.visible_titles(wine), f"an error box showed: {e2e.visible_titles(wine)}")

        # Under traffic the graph fills in the download colour (pictures taken until it shows: the meter
        # draws at its own tick).
        e2e.run_bursts(traffic, 12, 2, 4, lambda i: (200_000, (1 + i % 3) * 1_500_000))
        picture = os.path.join(out, "meter-horizontal.png")
        e2e.wait_until(lambda: meter_pixels(wine, picture, down) >= 30, 30, "the meter's graph in the download colour")
        log(f"{e2e.pixels_near(wine, picture, down, 40)} download-coloured pixels in {picture}")

        # Resting on it opens the hover popup below the taskbar; leaving closes it.
        x0, y0, w, h = meter_box()
        wine.x("xdotool", "mousemove", str(x0 + w // 2), str(y0 + h // 2), check_rc=True)
        popup = e2e.wait_until(lambda: popups(wine), 10, "the hover popup")[0]
        log(f"the hover popup at {popup}")
        check(popup[1] >= THICKNESS, f"the hover popup is not below the taskbar: {popup}")
        wine.x("xdotool", "mousemove", "640", "600", check_rc=True)
        e2e.wait_until(lambda: not popups(wine), 10, "the hover popup to close")

        # A click opens the rates popup below the taskbar at the pointer.
        wine.x("xdotool", "mousemove", str(x0 + 60), str(y0 + h // 2), "click", "1", check_rc=True)
        popup = e2e.wait_until(lambda: popups(wine), 10, "the rates popup")[0]
        log(f"the rates popup at {popup}")
        check(popup[1] >= THICKNESS and popup[0] <= x0 + 60 <= popup[0] + popup[2] + 40,
              f"the rates popup is not below the taskbar at the pointer: {popup}")
        time.sleep(0.7)
        wine.x("xdotool", "click", "1", check_rc=True)  # a click first closes an open popup
        e2e.wait_until(lambda: not popups(wine), 10, "the rates popup to close")

        # A right click opens the tray menu; a click elsewhere closes it.
        time.sleep(0.7)
        wine.x("xdotool", "mousemove", str(x0 + 60), str(y0 + h // 2), "click", "3", check_rc=True)
        menu = e2e.wait_until(lambda: popups(wine), 10, "the tray menu")[0]
        check(menu[3] > 10 * e2e.MENU_ROW, f"what opened is no tray menu: {menu}")
        wine.x("xdotool", "mousemove", "640", "900", "click", "1", check_rc=True)
        e2e.wait_until(lambda: not popups(wine), 10, "the tray menu to close")
        wine.x("xdotool", "mousemove", "640", "600", check_rc=True)

        # The grip's drag: wine runs no size loop for a child of another program's window, so the
        # test taskbar sizes the meter as the loop would and ends it; the band follows, the width is kept.
        bar.post(6, WIDTH + 30)
        e2e.wait_until(lambda: str(e2e.config_value(wine.db_path, "TaskWidth")) == str(WIDTH + 30), 20,
                       "TaskWidth stored after the drag")
        e2e.wait_until(lambda: bar.band_width() == full_band - WIDTH - 30, 20, "the band following the drag")
        bar.post(6, WIDTH)
        e2e.wait_until(lambda: str(e2e.config_value(wine.db_path, "TaskWidth")) == str(WIDTH), 20,
                       "TaskWidth stored after the drag back")

        # "Display Speed in Taskbar" off: the meter goes and the band has its length back; on again.
        wine.x("xdotool", "mousemove", str(x0 + 60), str(y0 + h // 2), "click", "3", check_rc=True)
        click_open_menu(wine, MENU_ENTRIES, "Display Speed in Taskbar")
        e2e.wait_until(lambda: bar.band_width() == full_band, 20, "the band's full length back")
        e2e.wait_until(lambda: meter_pixels(wine, os.path.join(out, "meter-off.png"), BAND_COLOUR, distance=8)
                       > WIDTH * 20, 20, "the band where the meter was")
        check(str(e2e.config_value(wine.db_path, "TaskBar")) == "0", "the choice was not stored")
        tray_icons_above(wine)
        e2e.click_tray_menu(wine, MENU_ENTRIES, "Display Speed in Taskbar")
        e2e.wait_until(lambda: bar.band_width() == full_band - WIDTH, 20, "the band shortened again")
        e2e.wait_until(lambda: meter_pixels(wine, os.path.join(out, "meter-on.png"), back) > WIDTH * 10, 20,
                       "the meter back")

        # The shell restarts: the taskbar destroyed, made again and "TaskbarCreated" broadcast.
        icons = tray_icons_above(wine)
        bar.post(1)
        e2e.wait_until(lambda: len(bar.lines("created")) == 2, 20, "the taskbar made again")
        e2e.wait_until(lambda: bar.band_width() == full_band - WIDTH, 20, "the new band shortened")
        e2e.wait_until(lambda: meter_pixels(wine, os.path.join(out, "meter-remade.png"), back) > WIDTH * 10, 20,
                       "the meter in the new taskbar")
        after = tray_icons_above(wine)
        check(after and len(after) == len(icons or []), f"the tray icon changed: {icons} -> {after}")
        check(program.alive(), "the program ended")
        check("Kovalix" not in e2e.visible_titles(wine), f"an error box showed: {e2e.visible_titles(wine)}")

        # The running taskbar moves to another edge and lays its band out at full length, over the meter:
        # the meter takes its room back, a window of its own on a vertical edge. Wine shows a child of
        # another program's window at its client place from the screen's top left, so only at the top and
        # left edges is the meter seen where it is; the taskbar reports where it sits at every edge.
        horizontal_place = [SCREEN[0] - NOTIFY - WIDTH, 2, SCREEN[0] - NOTIFY, THICKNESS - 2]
        vertical_place = [2, SCREEN[1] - NOTIFY - VERTICAL_HEIGHT, VERTICAL_THICKNESS - 2, SCREEN[1] - NOTIFY]
        for edge, name in ((1, "bottom"), (2, "left"), (0, "top")):
            moves = len(bar.lines("edge"))
            bar.post(2, edge)
            e2e.wait_until(lambda: len(bar.lines("edge")) > moves, 30, f"the taskbar at the {name} edge")
            if edge == 2:
                e2e.wait_until(lambda: bar.band_height() == SCREEN[1] - NOTIFY - START - VERTICAL_HEIGHT, 30,
                               "the vertical band shortened by the meter")
                place = vertical_place
            else:
                e2e.wait_until(lambda: bar.band_width() == full_band - WIDTH, 30,
                               f"the band at the {name} edge shortened by the meter")
                place = horizontal_place
            e2e.wait_until(lambda: bar.meter_place() == place, 120, f"the meter in its place at the {name} edge")
            log(f"at the {name} edge the meter sits at {place} in the taskbar")
            if edge == 2:
                box = (2, SCREEN[1] - NOTIFY - VERTICAL_HEIGHT, VERTICAL_THICKNESS - 4, VERTICAL_HEIGHT)
                e2e.wait_until(lambda: meter_pixels(wine, os.path.join(out, "meter-moved-left.png"), back, box=box)
                               > VERTICAL_HEIGHT * 20, 30, "the meter on the left edge")
        e2e.wait_until(lambda: meter_pixels(wine, os.path.join(out, "meter-moved-back.png"), back) > WIDTH * 10, 30,
                       "the meter back at the top edge")
        check(program.alive(), "the program ended")
        check("Kovalix" not in e2e.visible_titles(wine), f"an error box showed: {e2e.visible_titles(wine)}")

        # Pictures for a person: the grip lit under the pointer on either side, and a vertical taskbar.
        wine.x("xdotool", "mousemove", str(x0 + 4), str(y0 + h // 2), check_rc=True)
        time.sleep(1)
        e2e.save_picture(wine, meter_box(), os.path.join(out, "meter-grip-left.png"))
        wine.x("xdotool", "mousemove", "640", "600", check_rc=True)
        wine.close_politely()
        program.wait_exit(30)
        e2e.set_config(wine.db_path, TaskAnchor=1)
        program = wine.start(scenario.exe)
        e2e.wait_until(lambda: meter_pixels(wine, os.path.join(out, "meter-anchor-left.png"), back) > WIDTH * 10, 30,
                       "the meter growing to the right")
        wine.x("xdotool", "mousemove", str(x0 + w - 4), str(y0 + h // 2), check_rc=True)
        time.sleep(1)
        e2e.save_picture(wine, meter_box(), os.path.join(out, "meter-grip-right.png"))
        wine.x("xdotool", "mousemove", "640", "600", check_rc=True)
        wine.close_politely()
        program.wait_exit(30)
        bar.stop()

        e2e.set_config(wine.db_path, TaskAnchor=2, TaskHeight=VERTICAL_HEIGHT)
        bar = TestTaskbar(scenario, wine, "--edge", "left", name="vertical")
        program = wine.start(scenario.exe)
        full_band = SCREEN[1] - NOTIFY - START
        e2e.wait_until(lambda: bar.band_height() == full_band - VERTICAL_HEIGHT, 30, "the vertical band shortened")
        box = (2, SCREEN[1] - NOTIFY - VERTICAL_HEIGHT, VERTICAL_THICKNESS - 4, VERTICAL_HEIGHT)
        e2e.run_bursts(traffic, 6, 2, 3, lambda i: (200_000, (1 + i % 3) * 1_500_000))
        e2e.wait_until(lambda: meter_pixels(wine, os.path.join(out, "meter-vertical.png"), down, box=box) >= 10, 30,
                       "the vertical meter's graph in the download colour")
        wine.close_politely()
        program.wait_exit(30)
        bar.stop()


if __name__ == "__main__":
    main()
