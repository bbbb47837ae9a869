#!/usr/bin/env python3
"""Background mail: kovalix.exe sends a traffic notification and a scheduled daily report to an SMTP
server while nobody looks.

The program runs in its own namespace, prefix and Xvfb. A first run makes the database; then the test
stores what the settings dialog and the report editor will store: the SMTP server (a real aiosmtpd on the
namespace's loopback, STARTTLS with a certificate of a test CA), a notification rule ("downloaded more
than 200 KB in 10 seconds", action e-mail) and a daily CSV report by e-mail whose last run lies two days
back, with a day of usage booked yesterday. The second start carries 50 kB/s inbound: the rule fires and
its mail arrives over TLS at the owner's address; the report is due at once and arrives at its own
address with yesterday's CSV attached, read back with Python's csv module. The program sends each once.

    tests/e2e/background_mail.py [--build build/win64]
"""
import contextlib
import csv
import datetime
import io
import json
import os
import sqlite3
import subprocess
import time
import base64

import e2e_lib as e2e
from e2e_lib import check, log

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "email", "smtp_peer.py")
OWNER = "owner@example.test"
REPORTS_TO = "reports@example.test"
REPORT_GUID = "{7B0F2C52-5D8E-4E0B-9A51-3C1D2E4F5A60}"
YESTERDAY_IN, YESTERDAY_OUT = 123_456_789, 9_876_543


def start_peer(net, out, certs):
    proc = net.popen(net.near, ["/usr/bin/python3", PEER, "serve", "--out", out, "--starttls",
                                "--cert", os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key")],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    check(line.startswith("READY "), f"the SMTP peer did not start: {line!r}")
    return proc, int(line.split()[1])


def book_yesterday(db_path, link):
    """A day of usage on the monitored adapter, yesterday at noon, and the report's row."""
    yesterday = (datetime.date.today() - datetime.timedelta(days=1)).isoformat()
    before = (datetime.date.today() - datetime.timedelta(days=2)).isoformat()
    with contextlib.closing(sqlite3.connect(db_path)) as con, con:
        adapter = con.execute("SELECT ID FROM ADAPTER WHERE DESCRIPTION = ? OR NAME = ?", (link, link)).fetchone()
        check(adapter is not None, f"no ADAPTER row for {link}")
        user = con.execute("SELECT ID FROM USER ORDER BY ID LIMIT 1").fetchone()
        check(user is not None, "no USER row")
        con.execute("INSERT OR REPLACE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                    "VALUES (?, ?, ?, 12, ?, ?)", (adapter[0], user[0], yesterday, YESTERDAY_IN, YESTERDAY_OUT))
        con.execute("INSERT INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, TARGET, LAST_RUN, CONTENT) "
                    "VALUES (?, 0, 0, 1, ?, ?, 3)", (REPORT_GUID, REPORTS_TO, before))
    return yesterday


def messages(out):
    found = []
    for name in sorted(os.listdir(out)):
        if name.startswith("message-") and name.endswith(".json"):
            with open(os.path.join(out, name)) as f:
                found.append(json.load(f))
    return found


def main():
    with e2e.Scenario("background_mail", time_limit_s=600) as scenario:
        net, traffic, wine = scenario.private_network("mail")
        check(subprocess.run(["/usr/bin/python3", "-c", "import aiosmtpd"], capture_output=True).returncode == 0,
              "python3-aiosmtpd is not installed (tools/install-deps)")
        certs = os.path.join(scenario.folder, "certs")
        subprocess.run(["/usr/bin/python3", PEER, "certs", certs], check=True)
        out = os.path.join(scenario.folder, "mail")
        peer, port = start_peer(net, out, certs)
        scenario.stack.callback(lambda: (peer.stdin.close(), peer.wait(10)))

        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        e2e.wait_adapter_row(wine.db_path, net.near_link)
        e2e.pass_welcome(wine)
        e2e.wait_until(wine.tray_icons, 30, "the tray icon of the first run")
        wine.close_politely()
        program.wait_exit(30)

        yesterday = book_yesterday(wine.db_path, net.near_link)
        e2e.set_config(wine.db_path, SmtpAuto=0, SmtpHost=f"127.0.0.1:{port}", SmtpConn=1, SmtpAddr=OWNER,
                       NotificationEnabled=1, NotifyCondition=1, NotifyComparison=0, NotifyHours=2,
                       NotifyActions=16, NotifySizeValue=200, NotifySizeUnit=0, NotifyTimeValue=10,
                       NotifyTimeUnit=0)
        started = time.monotonic()
        program = wine.start(scenario.exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon of the second start")
        sender = traffic.send(False, 50_000 * 30, 30)

        def arrived():
            got = messages(out)
            return got if {tuple(m["rcpt_tos"]) for m in got} >= {(OWNER,), (REPORTS_TO,)} else None

        got = e2e.wait_until(arrived, 90, "the notification's and the report's mails", interval=0.5)
        log(f"both mails arrived {time.monotonic() - started:.1f} s after the second start")
        traffic.finish(sender)
        time.sleep(5)  # a second mail of either would come now
        got = messages(out)
        by_rcpt = {}
        for message in got:
            by_rcpt.setdefault(tuple(message["rcpt_tos"]), []).append(message)
        check(len(by_rcpt[(OWNER,)]) == 1, f"the notification was sent {len(by_rcpt[(OWNER,)])} times")
        check(len(by_rcpt[(REPORTS_TO,)]) == 1, f"the report was sent {len(by_rcpt[(REPORTS_TO,)])} times")
        for message in got:
            check(message["tls"], f"a mail came without TLS: {message['subject']}")
        notice = by_rcpt[(OWNER,)][0]
        log(f"notification: {notice['subject']!r}, {notice['parts'][0]['text'][:120]!r}")

        report = by_rcpt[(REPORTS_TO,)][0]
        attachments = [p for p in report["parts"] if p["attachment"]]
        check(len(attachments) == 1 and attachments[0]["filename"].lower().endswith(".csv"),
              f"the report's attachments: {[(p['filename'], p['content_type']) for p in report['parts']]}")
        text = base64.b64decode(attachments[0]["data"]).decode("utf-8-sig")
        rows = list(csv.reader(io.StringIO(text), delimiter=","))
        flat = [cell for row in rows for cell in row]
        log(f"report: {report['subject']!r}, {len(rows)} CSV rows")
        check(any(yesterday in cell or cell in (yesterday,) for cell in flat) or report["subject"].find(yesterday) >= 0
              or any(str(YESTERDAY_IN) in cell for cell in flat),
              f"the report does not cover {yesterday}: {rows[:8]}")
        wine.close_politely()
        program.wait_exit(30)
        with contextlib.closing(sqlite3.connect(wine.db_path)) as con:
            last_run = con.execute("SELECT LAST_RUN FROM AUTOREPORT WHERE NAME = ?", (REPORT_GUID,)).fetchone()[0]
        check(str(last_run).startswith(yesterday), f"the report's LAST_RUN is {last_run}, not {yesterday}")


if __name__ == "__main__":
    main()
