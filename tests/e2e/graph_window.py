#!/usr/bin/env python3
"""Graph window: kovalix.exe shows its adapter's live traffic in a floating graph window.

The program runs in its own namespace, prefix and Xvfb. With the tray click set to toggle the graph
windows, a click on the tray icon opens the adapter's window (centred on the screen at half its width
and a quarter of its height the first time), a second click closes it and a third opens it at the
same place again; the closed window has stored its place in the adapter's row. Then the window is
pinned and the program started once per graph type while traffic of both directions crosses the link:
each time the window opens by itself at the stored place and its picture shows both directions in
their colours. The pictures are saved for a person to look at (--out).

    tests/e2e/graph_window.py [--build build/win64] [--out DIR]
"""
import contextlib
import os
import re
import sqlite3
import time

import e2e_lib as e2e
from e2e_lib import check, log

TYPES = ((0, "histogram"), (1, "polyline"), (2, "numeric"), (3, "columns"))
SCREEN = (1280, 1024)  # the private Xvfb's size (tools/wine-run)


class GraphScenario(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--out", help="folder for the window pictures (default: the results folder)")


def graph_row(db_path, adapter_id):
    with contextlib.closing(sqlite3.connect(db_path)) as con:
        return con.execute("SELECT GRAPH_LEFT, GRAPH_TOP, GRAPH_WIDTH, GRAPH_HEIGHT, GRAPH_PINNED FROM ADAPTER "
                           "WHERE ID = ?", (adapter_id,)).fetchone()


def rgb(color):
    """A stored colour ($00BBGGRR) as (r, g, b)."""
    color = int(color)
    return color & 255, color >> 8 & 255, color >> 16 & 255


def click_tray(wine):
    x0, y0, _, height = e2e.wait_until(wine.tray_window, 30, "wine's tray window")
    time.sleep(0.7)  # apart from the previous click: two within the double-click time make a double click
    wine.x("xdotool", "mousemove", str(x0 + height // 2), str(y0 + height // 2), "click", "1", check_rc=True)


def drag_window(wine, title, grab, offset, steps=5):
    """Drags the window titled so, grabbed at the screen point grab, by offset with the button held, in
    checked steps; returns its place. The window follows the pointer from where the pointer was when the
    program's move loop began, which on a loaded machine may be after the first moves: the pointer is
    nudged a pixel to and fro until the window moves, which tells that point, and every step after it is
    measured from there. A failure says where the window stood."""
    first = e2e.find_window(wine, title)
    check(first is not None, f"no window '{title}' to drag")
    seen = [first]

    def place_of(pointer, anchor):
        return (first[0] + pointer[0] - anchor[0], first[1] + pointer[1] - anchor[1], first[2], first[3])

    def wait_at(place, what):
        def there():
            seen[0] = e2e.find_window(wine, title)
            return seen[0] == place
        try:
            e2e.wait_until(there, 10, what)
        except e2e.Failure:
            raise e2e.Failure(f"timed out waiting for {what} at {place}: the window is at {seen[0]}")

    def move(point):
        wine.x("xdotool", "mousemove", str(point[0]), str(point[1]), check_rc=True)

    move(grab)
    wine.x("xdotool", "mousedown", "1", check_rc=True)
    try:
        pointer, anchor, deadline = grab, None, time.monotonic() + 20 * e2e.PATIENCE
        while anchor is None:
            pointer = (grab[0] + 1, grab[1]) if pointer == grab else grab
            move(pointer)
            time.sleep(0.2)
            place = e2e.find_window(wine, title)
            if place and place[:2] != first[:2]:
                time.sleep(0.2)  # settled: not a place on its way to the pointer
                if e2e.find_window(wine, title) == place:
                    anchor = (pointer[0] - (place[0] - first[0]), pointer[1] - (place[1] - first[1]))
            elif time.monotonic() > deadline:
                raise e2e.Failure(f"the window did not follow the pointer for {20 * e2e.PATIENCE:.0f} s: it stayed at {place}")
        log(f"the move loop followed the pointer from {anchor} (pressed at {grab})")
        for step in range(1, steps + 1):
            pointer = (anchor[0] + offset[0] * step // steps, anchor[1] + offset[1] * step // steps)
            move(pointer)
            wait_at(place_of(pointer, anchor), f"step {step} of {steps} of the drag")
    finally:
        wine.x("xdotool", "mouseup", "1", check_rc=True)
    target = (first[0] + offset[0], first[1] + offset[1], first[2], first[3])
    wait_at(target, "the window dragged and let go")
    return target


def pixels_near(wine, picture, colour, distance=40):
    """How many pixels of a saved picture lie within distance of colour (per channel)."""
    text = wine.x("convert", picture, "txt:-", check_rc=True).stdout
    count = 0
    for match in re.finditer(r"^\d+,\d+: \((\d+),(\d+),(\d+)", text, re.M):
        if all(abs(int(v) - c) <= distance for v, c in zip(match.groups(), colour)):
            count += 1
    return count


def main():
    with GraphScenario("graph_window", time_limit_s=900) as scenario:
        out = os.path.abspath(scenario.args.out or os.path.join(os.path.abspath(scenario.args.build), "e2e-results"))
        os.makedirs(out, exist_ok=True)
        net, traffic, wine = scenario.private_network("graph")

        # The first run stores the adapter and every setting.
        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        row = e2e.wait_adapter_row(wine.db_path, net.near_link)
        wine.close_politely()
        program.wait_exit(30)
        title = row["desc"]
        down_colour = rgb(e2e.config_value(wine.db_path, "RecvColor"))
        up_colour = rgb(e2e.config_value(wine.db_path, "SendColor"))
        log(f"adapter {row}, download colour {down_colour}, upload colour {up_colour}")

        # A click on the tray icon toggles the graph window.
        e2e.set_config(wine.db_path, TrayClick=6)
        program = wine.start(scenario.exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon")
        click_tray(wine)
        first = e2e.wait_until(lambda: e2e.find_window(wine, title), 20, f"the graph window '{title}'")
        log(f"the tray click opened the graph window at {first}")
        width, height = first[2], first[3]
        check(abs(width - SCREEN[0] // 2) <= 20 and abs(height - SCREEN[1] // 4) <= 40,
              f"a new window is not half the screen wide and a quarter high: {first}")
        check(abs(first[0] + width // 2 - SCREEN[0] // 2) <= 20, f"a new window is not centred: {first}")
        # Dragged by its graph to another place, closed by the next click, opened there again.
        moved = drag_window(wine, title, (first[0] + width // 2, first[1] + height // 2), (100, -80))
        click_tray(wine)
        e2e.wait_until(lambda: e2e.find_window(wine, title) is None, 20, "the graph window to close")
        stored = graph_row(wine.db_path, row["id"])
        check(None not in stored[:4], f"the closed window stored no place: {stored}")
        click_tray(wine)
        again = e2e.wait_until(lambda: e2e.find_window(wine, title), 20, "the graph window to open again")
        check(again == moved, f"the window opened again at {again}, not at {moved}")
        first = moved
        wine.close_politely()
        program.wait_exit(30)

        # Pinned: the window opens with the program, once per graph type, under traffic.
        with contextlib.closing(sqlite3.connect(wine.db_path)) as con, con:
            con.execute("UPDATE ADAPTER SET GRAPH_PINNED = 1 WHERE ID = ?", (row["id"],))
        e2e.set_config(wine.db_path, TrayClick=0)
        for line_type, name in TYPES:
            e2e.set_config(wine.db_path, LineType=line_type)
            program = wine.start(scenario.exe)
            window = e2e.wait_until(lambda: e2e.find_window(wine, title), 60, f"the pinned {name} window")
            check(window == first, f"the pinned window opened at {window}, not at {first}")
            e2e.run_bursts(traffic, 20, 2, 5, lambda i: ((4 - i % 4) * 400_000, (1 + i % 4) * 1_500_000))
            path = os.path.join(out, f"graph-{name}.png")
            x0, y0, w, h = window
            # Series fill columns; the numeric display shows only two lines of text.
            least = 20 if line_type == 2 else 150
            seen = []

            def painted():
                # The second's redraw after the last traffic: a busy machine paints it late.
                wine.x("import", "-silent", "-window", "root", "-crop", f"{w}x{h}+{x0}+{y0}", "+repage", path,
                       check_rc=True)
                seen[:] = [pixels_near(wine, path, down_colour), pixels_near(wine, path, up_colour)]
                return min(seen) >= least
            try:
                e2e.wait_until(painted, 30, f"the {name} window to show the traffic", interval=0.5)
            except e2e.Failure:
                raise e2e.Failure(f"the {name} window shows too little traffic: {seen[0]}, {seen[1]}") from None
            log(f"{name}: saved {path}; {seen[0]} download and {seen[1]} upload pixels")
            wine.close_politely()
            program.wait_exit(30)
        check(graph_row(wine.db_path, row["id"])[4] == 1, "the pinned flag did not survive the runs")


if __name__ == "__main__":
    main()
