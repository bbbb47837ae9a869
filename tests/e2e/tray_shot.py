#!/usr/bin/env python3
"""Pictures of the tray icon graph under traffic, for a person to look at (not a test).

kovalix.exe runs in its own namespace, prefix and Xvfb; traffic of a changing rate crosses its
adapter in both directions for a while, and the screen is saved at a few moments: the tray window
as it is, the same enlarged without smoothing so each icon pixel can be seen, and the whole screen.

    tests/e2e/tray_shot.py [--build build/win64] [--out DIR] [--seconds N]
"""
import os

import e2e_lib as e2e
from e2e_lib import log


class TrayShot(e2e.Scenario):
    def add_arguments(self, parser):
        parser.add_argument("--out", default=os.path.join(e2e.REPO, "build", "shots"),
                            help="folder for the PNG files")
        parser.add_argument("--seconds", type=int, default=30, help="how long the traffic runs")


def save_tray(wine, path, scale):
    wine.capture_tray(path, wine.tray_window(), check_rc=True)
    big = path.replace(".png", f"-x{scale}.png")
    wine.x("convert", path, "-filter", "point", "-resize", f"{scale * 100}%", big, check_rc=True)
    return big


def main():
    with TrayShot("tray_shot", time_limit_s=600) as scenario:
        out = os.path.abspath(scenario.args.out)
        os.makedirs(out, exist_ok=True)
        net, traffic, wine = scenario.private_network("shot")
        # The first run stores the adapter and the settings; the tray style is a stored setting.
        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        e2e.wait_adapter_row(wine.db_path, net.near_link)
        wine.close_politely()
        program.wait_exit(30)

        for kind, name in ((3, "graph"), (4, "bars"), (5, "bars-fine")):
            e2e.set_config(wine.db_path, GraphIconKind=kind)
            program = wine.start(scenario.exe)
            e2e.wait_until(lambda: wine.tray_icons(), 60, "the tray icon")
            # Outbound rising while inbound falls: the picture shows both directions crossing.
            e2e.run_bursts(traffic, scenario.args.seconds, 3, 4,
                           lambda i: ((1 + i % 5) * 2_000_000, (5 - i % 5) * 600_000))
            big = save_tray(wine, os.path.join(out, f"tray-{name}.png"), 8)
            log(f"style {kind}: saved {big}")
            if kind == 3:
                wine.x("import", "-silent", "-window", "root", "-trim", "+repage", os.path.join(out, "screen.png"))
            wine.close_politely()
            program.wait_exit(30)


if __name__ == "__main__":
    main()
