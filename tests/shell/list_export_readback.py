#!/usr/bin/env python3
"""Saves a 100,000-row list tree in each format under wine and reads every file back with Python's parsers.

list_export_readback.py WINE_RUN UI_TESTS_EXE RESULTS_DIR

The list (see list_tree_test.cpp) holds process1.exe .. process100000.exe with 1 KB each per number, sorted by
name: HTML and plain text carry what the list shows ("N KB"), CSV, XML and JSON the raw byte counts. The
GoogleTest report goes into RESULTS_DIR with the others; exit 1 on any difference.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "reports"))
import readback  # noqa: E402

COUNT = 100000
CAPTION = "Connections"


def expected_rows(raw):
    return [[f"process{n}.exe", str(n * 1024) if raw else f"{n} KB"] for n in range(1, COUNT + 1)]


def check_table(fmt, tables, header, raw, problems):
    if len(tables) != 1:
        problems.append(f"{fmt}: {len(tables)} tables, not one")
        return
    table = tables[0]
    if table["caption"] != CAPTION:
        problems.append(f"{fmt}: caption {table['caption']!r}")
    if table["header"] != header:
        problems.append(f"{fmt}: header {table['header']!r}")
    rows = table["rows"]
    want = expected_rows(raw)
    if rows != want:
        first = next((i for i, (a, b) in enumerate(zip(rows, want)) if a != b), min(len(rows), len(want)))
        got = rows[first] if first < len(rows) else None
        problems.append(f"{fmt}: {len(rows)} rows; row {first} is {got!r}, expected {want[first]!r}")


def check_text(path, problems):
    with open(path, encoding="utf-8-sig", newline="") as f:
        lines = f.read().split("\r\n")
    # Caption, header, a rule of "=", rows in aligned columns, a final line break.
    body = [line.split() for line in lines[3:3 + COUNT]]
    if lines[0] != CAPTION or lines[1].split() != ["Application", "Received"] or set(lines[2]) != {"=", " "}:
        problems.append(f"txt: begins {lines[:3]!r}")
    want = [[f"process{n}.exe", str(n), "KB"] for n in range(1, COUNT + 1)]
    if body != want:
        problems.append(f"txt: {len(lines)} lines, rows differ from the list")
    if lines[3 + COUNT:] != [""]:
        problems.append(f"txt: ends {lines[3 + COUNT:]!r}")


def main():
    wine_run, exe, results = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kovalix-list-export-")
    try:
        env = dict(os.environ, KOVALIX_LIST_EXPORT_DIR="Z:" + work.replace("/", "\\"))
        os.makedirs(results, exist_ok=True)
        report = "Z:" + os.path.join(os.path.abspath(results), "list_export_readback.xml")
        subprocess.run([wine_run, exe, "--gtest_also_run_disabled_tests",
                        "--gtest_filter=ListTreeTest.DISABLED_SavesEachFormatForTheParsers",
                        "--gtest_output=xml:" + report], env=env, check=True)
        folder = os.path.join(work, "Größe \U0001F4C1")
        with open(os.path.join(folder, "separator.txt"), encoding="utf-8") as f:
            separator = f.read()
        problems = []
        path = lambda ext: os.path.join(folder, "list." + ext)  # noqa: E731
        check_table("csv", readback.read_csv(path("csv"), separator), ["Application", "Received"], True, problems)
        check_table("htm", readback.read_html(path("htm")), ["Application", "Received"], False, problems)
        check_table("xml", readback.read_xml(path("xml")), ["application", "received"], True, problems)
        check_table("json", readback.read_json(path("json")), ["application", "received"], True, problems)
        check_text(path("txt"), problems)
        for problem in problems:
            print(problem)
        print(f"list export: 5 formats of {COUNT} rows read back, {len(problems)} problems")
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
