#!/usr/bin/env python3
"""Reads a report export back with Python's own parsers and writes its tables as JSON.

readback.py FORMAT INPUT OUTPUT [SEPARATOR]
FORMAT is csv, html, xml or json. OUTPUT gets a list of tables, each
{"name", "caption", "header", "rows", "summary"}; cells are texts (JSON numbers as their decimal text).
CSV cannot tell a summary row from a data row, nor carries table names: its summary is null, name "".
XML and JSON carry the column keys of their records as the header (empty without records).
"""
import csv
import html.parser
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET


def read_csv(path, separator):
    with open(path, encoding="utf-8-sig", newline="") as f:
        lines = list(csv.reader(f, delimiter=separator))
    tables, i = [], 0
    while i < len(lines):
        caption = lines[i]
        if len(caption) > 1:
            raise ValueError("caption line with several fields: %r" % caption)
        header = lines[i + 1]
        i += 2
        rows = []
        while lines[i] != []:
            rows.append(lines[i])
            i += 1
        i += 1
        tables.append({"name": "", "caption": caption[0] if caption else "", "header": header, "rows": rows,
                       "summary": None})
    return tables


class TableParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables, self.text, self.row = [], None, None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "table":
            self.tables.append({"name": attrs.get("id", ""), "caption": "", "header": [], "rows": [],
                                "summary": None})
        elif tag == "tr":
            self.row = {"cells": [], "sum": attrs.get("class") == "sum", "head": False}
        elif tag in ("td", "th", "caption"):
            self.text = ""
            if tag == "th":
                self.row["head"] = True

    def handle_data(self, data):
        if self.text is not None:
            self.text += data

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.row["cells"].append(self.text)
        elif tag == "caption":
            self.tables[-1]["caption"] = self.text
        elif tag == "tr":
            table, row = self.tables[-1], self.row
            if row["head"]:
                table["header"] = row["cells"]
            elif row["sum"]:
                table["summary"] = row["cells"]
            else:
                table["rows"].append(row["cells"])
        if tag in ("td", "th", "caption"):
            self.text = None


def read_html(path):
    parser = TableParser()
    with open(path, encoding="utf-8", newline="") as f:
        parser.feed(f.read())
    parser.close()
    return parser.tables


def keyed(header, items):
    keys = [k for k, _ in items]
    if header is not None and keys != header:
        raise ValueError("record keys %r differ from %r" % (keys, header))
    return keys, [v for _, v in items]


def read_records(table, records, summary):
    header, table["summary"] = None, None
    for items in records:
        header, values = keyed(header, items)
        table["rows"].append(values)
    if summary is not None:
        header, table["summary"] = keyed(header, summary)
    table["header"] = header or []
    return table


def read_xml(path):
    tables = []
    for t in ET.parse(path).getroot():
        caption = t.find("caption")
        summary = t.find("summary")
        table = {"name": t.get("id", ""), "rows": [],
                 "caption": (caption.text or "") if caption is not None else ""}
        records = [[(c.tag, c.text or "") for c in r] for r in t.find("records")]
        tables.append(read_records(table, records,
                                   None if summary is None else [(c.tag, c.text or "") for c in summary]))
    return tables


def text(value):
    if isinstance(value, bool) or not isinstance(value, (str, int)):
        raise ValueError("unexpected JSON value %r" % (value,))
    return value if isinstance(value, str) else str(value)


def read_json(path):
    with open(path, encoding="utf-8", newline="") as f:
        document = json.load(f)
    tables = []
    for t in document["tables"]:
        table = {"name": t.get("id", ""), "caption": t.get("caption", ""), "rows": []}
        records = [[(k, text(v)) for k, v in r.items()] for r in t["records"]]
        summary = t.get("summary")
        tables.append(read_records(table, records,
                                   None if summary is None else [(k, text(v)) for k, v in summary.items()]))
    return tables


def check_table(name, tables, caption, header, rows, problems):
    """Appends to problems where tables is not one table of this caption, header and rows."""
    if len(tables) != 1:
        problems.append(f"{name}: {len(tables)} tables, not one")
        return
    table = tables[0]
    if table["caption"] != caption:
        problems.append(f"{name}: caption {table['caption']!r}")
    if table["header"] != header:
        problems.append(f"{name}: header {table['header']!r}, expected {header!r}")
    got = table["rows"]
    if got != rows:
        first = next((i for i, (a, b) in enumerate(zip(got, rows)) if a != b), min(len(got), len(rows)))
        problems.append(f"{name}: {len(got)} rows, expected {len(rows)}; row {first} is "
                        f"{got[first] if first < len(got) else None!r}, expected "
                        f"{rows[first] if first < len(rows) else None!r}")


def check_text(name, path, caption, header, rows, problems):
    """A plain-text export: caption, header, a rule of "=", rows in aligned columns, a final line break.
    header and rows are compared word by word, as the aligned columns pad with spaces."""
    with open(path, encoding="utf-8-sig", newline="") as f:
        lines = f.read().split("\r\n")
    if lines[0] != caption or lines[1].split() != header or set(lines[2]) != {"=", " "}:
        problems.append(f"{name}: begins {lines[:3]!r}")
    if [line.split() for line in lines[3:3 + len(rows)]] != rows:
        problems.append(f"{name}: {len(lines)} lines, rows differ")
    if lines[3 + len(rows):] != [""]:
        problems.append(f"{name}: ends {lines[3 + len(rows):]!r}")


def run_disabled_test(wine_run, exe, results, test, env):
    """Runs one disabled GoogleTest under wine, its XML report into RESULTS_DIR beside the others."""
    os.makedirs(results, exist_ok=True)
    report = "Z:" + os.path.join(os.path.abspath(results), os.path.basename(sys.argv[0]).replace(".py", ".xml"))
    subprocess.run([wine_run, exe, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test,
                    "--gtest_output=xml:" + report], env=env, check=True)


def main():
    fmt, source, target = sys.argv[1:4]
    if fmt == "csv":
        tables = read_csv(source, sys.argv[4])
    else:
        tables = {"html": read_html, "xml": read_xml, "json": read_json}[fmt](source)
    with open(target, "w", encoding="utf-8") as f:
        json.dump(tables, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
