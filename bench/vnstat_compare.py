#!/usr/bin/env python3
"""Lists of one source side by side with vnStat on equal data.

Builds a vnStat database (its own tool makes the empty file, the script fills its day and month
tables) holding the per-day and per-month totals of one source of the usage benchmark's file, then
times, best of several runs, the wall time of whole processes:
  vnstat --dbdir DIR -d 30 -i NAME   against   kovalix_bench --run=source_lists --arg=0 (30 days)
  vnstat --dbdir DIR -m 12 -i NAME   against   kovalix_bench --run=source_lists --arg=1 (12 months)
Each side is timed with its process start and again without it: minus that side's best run that
only opens the database (vnstat --dbiflist; source_lists --arg=2). Starts no daemon, uses no network.

  bench/vnstat_compare.py [--build build/native-release] [--runs 15]
The benchmark file must exist in the build folder (run kovalix_bench once).
"""
import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

SOURCE = "{LAN}"
INTERFACE = "kovlan0"


def best_wall(command, runs, cwd=None):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best * 1000.0


def make_vnstat_db(directory, bench_file):
    config = os.path.join(directory, "vnstat.conf")
    with open(config, "w") as out:
        out.write(f'DatabaseDir "{directory}"\nUseLogging 0\n')
    subprocess.run(["vnstatd", "--config", config, "--initdb"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["vnstat", "--config", config, "--add", "-i", INTERFACE, "--force"], check=True,
                   stdout=subprocess.DEVNULL)

    usage = sqlite3.connect(f"file:{bench_file}?mode=ro", uri=True)
    days = usage.execute(
        "SELECT DAY, SUM(DATA_IN), SUM(DATA_OUT) FROM USAGE WHERE ADAPTER_ID = (SELECT ID FROM ADAPTER "
        "WHERE NAME = ? AND ACTIVE = 1) GROUP BY DAY ORDER BY DAY", (SOURCE,)).fetchall()
    usage.close()
    if not days:
        sys.exit(f"vnstat_compare: {bench_file} holds no rows of {SOURCE}")
    months, years = {}, {}
    for day, rx, tx in days:
        for table, key in ((months, day[:7] + "-01"), (years, day[:4] + "-01-01")):
            old = table.get(key, (0, 0))
            table[key] = (old[0] + rx, old[1] + tx)

    db = sqlite3.connect(os.path.join(directory, "vnstat.db"))
    (interface,) = db.execute("SELECT id FROM interface WHERE name = ?", (INTERFACE,)).fetchone()
    with db:
        db.executemany("INSERT INTO day (interface, date, rx, tx) VALUES (?, ?, ?, ?)",
                       [(interface, d, rx, tx) for d, rx, tx in days])
        for table, rows in (("month", months), ("year", years)):
            db.executemany(f"INSERT INTO {table} (interface, date, rx, tx) VALUES (?, ?, ?, ?)",
                           [(interface, d, rx, tx) for d, (rx, tx) in sorted(rows.items())])
        db.execute("UPDATE interface SET created = ?, updated = ?, rxtotal = ?, txtotal = ? WHERE id = ?",
                   (days[0][0] + " 00:00:00", days[-1][0] + " 23:59:00", sum(d[1] for d in days),
                    sum(d[2] for d in days), interface))
    db.close()
    return len(days), len(months)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/native-release")
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()
    for tool in ("vnstat", "vnstatd"):
        if not shutil.which(tool):
            sys.exit(f"vnstat_compare: {tool} is not installed (apt-get install vnstat)")
    build = os.path.abspath(args.build)
    bench = os.path.join(build, "bench", "kovalix_bench")
    days = int(os.environ.get("KOVALIX_BENCH_DB_DAYS", 5 * 365 + 1))
    bench_file = os.path.join(build, f"usage-bench-{days}d.db3")
    if not os.path.exists(bench_file):
        sys.exit(f"vnstat_compare: {bench_file} is missing: run {bench} once first")

    with tempfile.TemporaryDirectory(prefix="vnstat-compare-") as directory:
        day_count, month_count = make_vnstat_db(directory, bench_file)
        vnstat = ["vnstat", "--dbdir", directory, "-i", INTERFACE]
        ours = [bench, "--run=source_lists", "--times=1"]
        base_vn = best_wall(["vnstat", "--dbdir", directory, "--dbiflist"], args.runs)
        base_ours = best_wall(ours + ["--arg=2"], args.runs, cwd=build)
        print(f"{SOURCE}: {day_count} days, {month_count} months in both; best of {args.runs} runs, wall ms")
        print(f"{'list':10} {'ours':>8} {'vnStat':>8} {'ratio':>7}   {'ours':>8} {'vnStat':>8} {'ratio':>7}")
        print(f"{'':10} {'with process start':>25}   {'without (open-only run subtracted)':>25}")
        for name, vn_args, our_arg in (("30 days", ["-d", "30"], 0), ("12 months", ["-m", "12"], 1)):
            vn = best_wall(vnstat + vn_args, args.runs)
            us = best_wall(ours + [f"--arg={our_arg}"], args.runs, cwd=build)
            vn_net, us_net = max(vn - base_vn, 0.01), max(us - base_ours, 0.0)
            print(f"{name:10} {us:8.2f} {vn:8.2f} {us / vn:6.2f}x   {us_net:8.2f} {vn_net:8.2f} {us_net / vn_net:6.2f}x")
        print(f"{'open only':10} {base_ours:8.2f} {base_vn:8.2f}")


if __name__ == "__main__":
    main()
