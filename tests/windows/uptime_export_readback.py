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


def main():
    wine_run, exe, results = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kovalix-uptime-export-")
    try:
        env = dict(os.environ, KOVALIX_UPTIME_EXPORT_DIR="Z:" + work.replace("/", "\\"))
        readback.run_disabled_test(wine_run, exe, results, "UptimeWindowTest.DISABLED_WritesEachFormatForTheParsers",
                                   env)
        facts = read_facts(os.path.join(work, "facts.txt"))
        problems = []
        for kind, (raw_header, shown_header) in HEADERS.items():
            path = lambda ext: os.path.join(work, f"{kind}.{ext}")  # noqa: E731
            raw, shown = expected(kind, True, facts), expected(kind, False, facts)
            for ext, tables, header, rows in (("csv", readback.read_csv(path("csv"), facts[0]), raw_header, raw),
                                              ("htm", readback.read_html(path("htm")), shown_header, shown),
                                              ("xml", readback.read_xml(path("xml")), raw_header, raw),
                                              ("json", readback.read_json(path("json")), raw_header, raw)):
                readback.check_table(f"{kind}.{ext}", tables, CAPTION, header, rows, problems)
            readback.check_text(f"{kind}.txt", path("txt"), CAPTION, " ".join(shown_header).split(),
                                [" ".join(row).split() for row in shown], problems)
        for problem in problems:
            print(problem)
        print(f"uptime exports: 2 tables in 5 formats read back, {len(problems)} problems")
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
