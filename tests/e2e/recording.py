#!/usr/bin/env python3
"""Recording: kovalix.exe on an empty data folder records exactly the bytes that crossed its adapter.

What the program can see: once a second it reads the adapter's byte counters (the kernel's rx/tx
counters of the near veth end, through wine, cut to 32 bits) and books the difference to the previous
reading. Its first reading only sets the base, and on exit it books what it read up to its last
second; so it can account exactly for the counter difference between its first and its last reading,
and for nothing before or after. The scenario therefore keeps the link silent from before the start
until the first reading is surely taken (the first run stores the ADAPTER row right after it), and
from the end of the traffic until the program has ended: the kernel's counters at the two quiet
moments then are the program's first and last readings, and the USAGE rows must add up to their
difference to the byte, in both directions.

The traffic crosses at least two minute flushes while it flows, and the outbound direction carries
more than 4 GiB, so the 32-bit counter the program reads wraps at least once between two readings.
The program is ended with WM_CLOSE (taskkill without /f), which writes the pending minute.
"""
import os
import time

import e2e_lib as e2e
from e2e_lib import check, log

# Outbound carries past 2^32 bytes on the wire; both ways spread over the same span.
OUT_BYTES = 4_400_000_000
IN_BYTES = 60_000_000
TRAFFIC_S = 135


def main():
    with e2e.Scenario("recording", time_limit_s=600) as scenario:
        net, traffic, wine = scenario.private_network("rec")
        check(not os.path.exists(wine.db_path), "the data folder is not empty before the first run")
        base = net.wait_quiet()
        check(base[0] > 0 and base[1] > 0, f"the priming traffic did not reach the counters: {base}")

        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        watch = e2e.CommitWatch(wine.db_path, scenario.stack)
        row = e2e.wait_adapter_row(wine.db_path, net.near_link)
        e2e.pass_welcome(wine)
        check(row["active"] == 1, f"the adapter with the default gateway was not activated: {row}")
        check(net.counters() == base, "the link was not quiet while the program took its first reading")
        log(f"first run stored {row} {time.monotonic() - program.started:.1f} s after the start")

        # The tray icon: wine's tray window is shown with one icon in colour (the active copy).
        icons = e2e.wait_until(lambda: (lambda i: i if i and e2e.icon_is_coloured(i[0]) else None)(
            wine.tray_icons()), 20, "a coloured icon in wine's tray window")
        check(len(icons) == 1, f"expected one tray icon, saw {len(icons)}")
        found = wine.x("xdotool", "search", "--onlyvisible", "--name", e2e.WINE_TRAY_TITLE).stdout.split()
        check(found, "xdotool finds no visible tray window")

        traffic_start = time.monotonic()
        out_sent, in_sent = traffic.exchange(OUT_BYTES, IN_BYTES, TRAFFIC_S, size=60000)
        traffic_end = time.monotonic()
        flushes = [t for t, _ in watch.commits_after(traffic_start) if t < traffic_end]
        check(len(flushes) >= 2, f"the traffic crossed {len(flushes)} minute flushes, wanted two or more")
        log(f"{len(flushes)} minute flushes during the traffic")
        last = net.wait_quiet()
        delta = (last[0] - base[0], last[1] - base[1])
        # More than 2^32 bytes out: the 32-bit counter the program reads wrapped at least once.
        check(delta[1] >= out_sent > 1 << 32 and delta[0] >= in_sent,
              f"the payload did not cross the near link: sent {out_sent}/{in_sent}, counted {delta}")

        wine.close_politely()
        code = program.wait_exit(30)
        check(net.counters() == last, "the link was not quiet while the program ended")

        data_in, data_out, rows = e2e.usage_totals(wine.db_path, net.near_link)
        log(f"kernel delta in/out {delta}; USAGE in/out ({data_in}, {data_out}) in {rows} rows")
        check(rows >= 1, "no USAGE row for the adapter")
        check((data_in, data_out) == delta,
              f"USAGE in/out ({data_in}, {data_out}) differ from the kernel's delta {delta} by "
              f"({data_in - delta[0]}, {data_out - delta[1]})")
        check(code == 0, f"kovalix.exe ended with exit code {code} ({code & 0xff:#x}): {program.output()}")
        adapters = e2e.read_adapters(wine.db_path)
        check([a["desc"] for a in adapters].count(net.near_link) == 1, f"ADAPTER rows: {adapters}")


if __name__ == "__main__":
    main()
