#!/usr/bin/env python3
"""Saves a 100,000-row list tree in each format under wine and reads every file back with Python's parsers.

list_export_readback.py WINE_RUN UI_TESTS_EXE RESULTS_DIR

The list (see list_tree_test.cpp) holds process1.exe .. process100000.exe with 1 KB each per number, sorted by
name: HTML and plain text carry what the list shows ("N KB"), CSV, XML and JSON the raw byte counts. The
GoogleTest report goes into RESULTS_DIR with the others; exit 1 on any difference.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "reports"))
import readback  # noqa: E402

COUNT = 100000
CAPTION = "Connections"


def expected_rows(raw):
    return [[f"process{n}.exe", str(n * 1024) if raw else f"{n} KB"] for n in range(1, COUNT + 1)]


def main():
    wine_run, exe, results = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kovalix-list-export-")
    try:
        env = dict(os.environ, KOVALIX_LIST_EXPORT_DIR="Z:" + work.replace("/", "\\"))
        readback.run_disabled_test(wine_run, exe, results, "ListTreeTest.DISABLED_SavesEachFormatForTheParsers", env)
        folder = os.path.join(work, "Größe \U0001F4C1")
        with open(os.path.join(folder, "separator.txt"), encoding="utf-8") as f:
            separator = f.read()
        problems = []
        path = lambda ext: os.path.join(folder, "list." + ext)  # noqa: E731
        shown, raw = ["Application", "Received"], ["application", "received"]
        readback.check_table("csv", readback.read_csv(path("csv"), separator), CAPTION, shown, expected_rows(True),
                             problems)
        readback.check_table("htm", readback.read_html(path("htm")), CAPTION, shown, expected_rows(False), problems)
        readback.check_table("xml", readback.read_xml(path("xml")), CAPTION, raw, expected_rows(True), problems)
        readback.check_table("json", readback.read_json(path("json")), CAPTION, raw, expected_rows(True), problems)
        readback.check_text("txt", path("txt"), CAPTION, shown,
                            [[f"process{n}.exe", str(n), "KB"] for n in range(1, COUNT + 1)], problems)
        for problem in problems:
            print(problem)
        print(f"list export: 5 formats of {COUNT} rows read back, {len(problems)} problems")
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
