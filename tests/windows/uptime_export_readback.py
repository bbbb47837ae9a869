#!/usr/bin/env python3
"""Exports the uptime window's ping and outage rows in each format under wine and reads every file back
with Python's parsers.

uptime_export_readback.py WINE_RUN UI_TESTS_EXE RESULTS_DIR

The window's test (UptimeWindowTest.DISABLED_WritesEachFormatForTheParsers) seeds three days of pings and
outages, writes ping.* and outages.* in the five formats and facts.txt: the CSV separator, each day and
time as the locale shows them. CSV, XML and JSON must hold the raw rows, HTML and plain text the shown
ones, each under the window's caption. The GoogleTest report goes into RESULTS_DIR with the others; exit 1
on any difference.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "reports"))
import readback  # noqa: E402

CAPTION = "Connection Monitor"
# (day index, time, best, average) of the pings and (day index, start, duration) of the outages, as
# seeded: the three days are the facts' days in order.
PINGS = [(0, "10:00:00", "9", "15"), (1, "10:00:00", "12", "15"), (2, "09:00:00", "100", "120")]
OUTAGES = [(1, "14:05:30", "45"), (2, "01:00:00", "600"), (2, "02:00:00", "100")]
HEADERS = {"ping": (["date", "time", "ping-best", "ping-average"],
                    ["Date", "Time", "Best ping, ms", "Average ping, ms"]),
           "outages": (["date", "time", "duration"], ["Date", "Time", "Duration, s"])}


def read_facts(path):
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    separator = lines[0]
    pairs = [line.split("\t") for line in lines[1:] if line]
    days = [shown for _, shown in pairs[:3]]
    raw_days = [raw for raw, _ in pairs[:3]]
    times = {raw: shown for raw, shown in pairs[3:]}
    return separator, raw_days, days, times


def expected(kind, raw, facts):
    _, raw_days, days, times = facts
    rows = PINGS if kind == "ping" else OUTAGES
    return [[raw_days[d] if raw else days[d], t if raw else times[t], *values] for d, t, *values in rows]


def check_table(name, tables, header, rows, problems):
    if len(tables) != 1:
        problems.append(f"{name}: {len(tables)} tables, not one")
        return
    table = tables[0]
    if table["caption"] != CAPTION:
        problems.append(f"{name}: caption {table['caption']!r}")
    if table["header"] != header:
        problems.append(f"{name}: header {table['header']!r}, expected {header!r}")
    if table["rows"] != rows:
        problems.append(f"{name}: rows {table['rows']!r}, expected {rows!r}")


def check_text(name, path, header, rows, problems):
    with open(path, encoding="utf-8-sig", newline="") as f:
        lines = f.read().split("\r\n")
    # Caption, header, a rule of "=", rows in aligned columns, a final line break.
    if lines[0] != CAPTION or lines[1].split() != " ".join(header).split() or set(lines[2]) != {"=", " "}:
        problems.append(f"{name}: begins {lines[:3]!r}")
    body = [line.split() for line in lines[3:3 + len(rows)]]
    if body != [" ".join(row).split() for row in rows]:
        problems.append(f"{name}: rows {body!r}, expected {rows!r}")
    if lines[3 + len(rows):] != [""]:
        problems.append(f"{name}: ends {lines[3 + len(rows):]!r}")


def main():
    wine_run, exe, results = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kovalix-uptime-export-")
    try:
        env = dict(os.environ, KOVALIX_UPTIME_EXPORT_DIR="Z:" + work.replace("/", "\\"))
        os.makedirs(results, exist_ok=True)
        report = "Z:" + os.path.join(os.path.abspath(results), "uptime_export_readback.xml")
        subprocess.run([wine_run, exe, "--gtest_also_run_disabled_tests",
                        "--gtest_filter=UptimeWindowTest.DISABLED_WritesEachFormatForTheParsers",
                        "--gtest_output=xml:" + report], env=env, check=True)
        facts = read_facts(os.path.join(work, "facts.txt"))
        problems = []
        for kind, (raw_header, shown_header) in HEADERS.items():
            path = lambda ext: os.path.join(work, f"{kind}.{ext}")  # noqa: E731
            raw, shown = expected(kind, True, facts), expected(kind, False, facts)
            check_table(f"{kind}.csv", readback.read_csv(path("csv"), facts[0]), raw_header, raw, problems)
            check_table(f"{kind}.htm", readback.read_html(path("htm")), shown_header, shown, problems)
            check_table(f"{kind}.xml", readback.read_xml(path("xml")), raw_header, raw, problems)
            check_table(f"{kind}.json", readback.read_json(path("json")), raw_header, raw, problems)
            check_text(f"{kind}.txt", path("txt"), shown_header, shown, problems)
        for problem in problems:
            print(problem)
        print(f"uptime exports: 2 tables in 5 formats read back, {len(problems)} problems")
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
