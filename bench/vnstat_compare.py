#!/usr/bin/env python3
"""Lists of one source side by side with vnStat on equal data.

Builds a vnStat database (its own tool makes the empty file, the script fills its day and month
tables) holding the per-day and per-month totals of one source of the usage benchmark's file, then
runs each list as a user would, one whole process each side:
  vnstat --dbdir DIR -i NAME -d 30    against   kovalix_usage_list FILE SOURCE days 30 LAST_DAY
  vnstat --dbdir DIR -i NAME -m 12    against   kovalix_usage_list FILE SOURCE months 12 LAST_DAY
kovalix_usage_list is a small lister of ours (bench/usage_list.cpp) that opens the file read-only and
runs the usage database's own list query; LAST_DAY is the newest day in the data, the day vnStat's
lists end on. Shown per list: the median wall time of several runs taken in turns (each round runs
every lister once, the one going first moving on by one each round: on a shared machine the load moves
within seconds, and only runs taken side by side share it), and the instructions of the whole process
under callgrind (loading, the database's open and schema, the query and the printing, on both sides
alike). A process of ours that opens the file anew takes the month totals while the stamp of
the program's last write vouches for them (the benchmark's fixture leaves it as the minute flush does);
the file holds no triggers for it to parse.

Then the list alone, in instructions: ours is the usage database's query in kovalix_bench on the file
opened and checked before (--run=source_list, counted by callgrind inside the query), vnStat's is its
whole list process less its process that only opens the database (vnstat --dbiflist).
Starts no daemon, uses no network.

  bench/vnstat_compare.py [--build build/native-release] [--runs 30] [--no-callgrind]
                          [--other-lister OLD/kovalix_usage_list [--other-file OLD.db3]]
--other-lister runs a second build's lister in the same turns (a line of its own per list), so a change
is measured before and after in one run; on the same file, or on --other-file, the same data as that
build's program left it (a change of the file's schema is measured so).
The benchmark file must exist (make bench, or kovalix_bench once in BUILD/bench-data).
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = "{LAN}"
INTERFACE = "kovlan0"


def wall_in_turns(commands, runs):
    """Median wall time in ms of each command, over runs rounds that run every command once in turn."""
    times = [[] for _ in commands]
    for round_index in range(runs):
        for step in range(len(commands)):
            index = (round_index + step) % len(commands)
            start = time.perf_counter()
            subprocess.run(commands[index], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times[index].append((time.perf_counter() - start) * 1000.0)
    return [statistics.median(t) for t in times]


def instructions(command, directory, collect=None, cwd=None):
    """Instructions under callgrind (its own count, not the tool's): of the whole process, or only inside
    the functions that collect names."""
    out = os.path.join(directory, "callgrind.out")
    toggle = [f"--toggle-collect={collect}"] if collect else []
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + toggle + command, check=True,
                   cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError(f"no totals in {out}")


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
    return len(days), len(months), days[-1][0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/native-release")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--no-callgrind", action="store_true", help="wall times only")
    parser.add_argument("--other-lister", help="another build's kovalix_usage_list, measured beside ours")
    parser.add_argument("--other-file", help="the file the other lister reads (default: ours)")
    args = parser.parse_args()
    for tool in ("vnstat", "vnstatd") + (() if args.no_callgrind else ("valgrind",)):
        if not shutil.which(tool):
            sys.exit(f"vnstat_compare: {tool} is not installed (apt-get install {tool.rstrip('d')})")
    build = os.path.abspath(args.build)
    lister = os.path.join(build, "bench", "kovalix_usage_list")
    if not os.path.exists(lister):
        sys.exit(f"vnstat_compare: {lister} is missing: build the native-release preset")
    days = int(os.environ.get("KOVALIX_BENCH_DB_DAYS", 5 * 365 + 1))
    name = f"usage-bench-{days}d.db3"
    candidates = [os.path.join(build, "bench-data", name), os.path.join(build, name)]
    bench_file = next((c for c in candidates if os.path.exists(c)), None)
    if not bench_file:
        sys.exit(f"vnstat_compare: {candidates[0]} is missing: run make bench (or kovalix_bench in bench-data) once")

    with tempfile.TemporaryDirectory(prefix="vnstat-compare-") as directory:
        day_count, month_count, last_day = make_vnstat_db(directory, bench_file)
        vnstat = ["vnstat", "--dbdir", directory, "-i", INTERFACE]
        print(f"{SOURCE}: {day_count} days, {month_count} months in both, the newest {last_day}; whole processes,")
        print(f"wall: median of {args.runs} runs in turns; instructions: callgrind")
        print(f"{'list':18} {'ours ms':>8} {'vnStat ms':>9} {'ratio':>6}   {'ours instr':>11} {'vnStat instr':>12} "
              f"{'ratio':>6}")
        other_file = os.path.abspath(args.other_file) if args.other_file else bench_file
        listers = [("", lister, bench_file)] + ([(" (other)", os.path.abspath(args.other_lister), other_file)]
                                                if args.other_lister else [])
        for title, vn_args, kind, count in (("30 days", ["-d", "30"], "days", 30),
                                            ("12 months", ["-m", "12"], "months", 12)):
            vn_command = vnstat + vn_args
            our_commands = [[path, file, SOURCE, kind, str(count), last_day] for _, path, file in listers]
            for our_command in our_commands:
                # The same rows on both sides, or the figures compare nothing.
                ours_out = subprocess.run(our_command, check=True, capture_output=True, text=True).stdout
                rows = sum(1 for line in ours_out.splitlines()[1:] if line.strip())
                if rows != count:
                    sys.exit(f"vnstat_compare: our {title} list has {rows} rows")
            vn, *ours = wall_in_turns([vn_command] + our_commands, args.runs)
            vn_i = None if args.no_callgrind else instructions(vn_command, directory)
            for (suffix, _, _), our_command, us in zip(listers, our_commands, ours):
                line = f"{title + suffix:18} {us:8.2f} {vn:9.2f} {us / vn:5.2f}x"
                if vn_i is not None:
                    us_i = instructions(our_command, directory)
                    line += f"   {us_i:11,} {vn_i:12,} {us_i / vn_i:5.2f}x"
                print(line)
        if args.no_callgrind:
            return
        bench = os.path.join(build, "bench", "kovalix_bench")
        opened = instructions(vnstat + ["--dbiflist"], directory)
        print(f"the list alone, instructions (vnStat: its list process less its open-only process, {opened:,})")
        times = 20
        for title, vn_args, arg in (("30 days", ["-d", "30"], 0), ("12 months", ["-m", "12"], 1)):
            ours = instructions([bench, "--run=source_list", f"--arg={arg}", f"--times={times}"], directory,
                                collect="kovalix::bench::(anonymous namespace)::RunSourceList*",
                                cwd=os.path.dirname(bench_file)) // times
            theirs = instructions(vnstat + vn_args, directory) - opened
            print(f"{title:10} {ours:11,} {theirs:12,} {ours / theirs:5.2f}x")


if __name__ == "__main__":
    main()
