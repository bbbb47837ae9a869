#!/usr/bin/env python3
"""Background mail: kovalix.exe sends a traffic notification and a scheduled daily report to an SMTP
server while nobody looks.

The program runs in its own namespace, prefix and Xvfb. A first run makes the database; then the test
stores what the settings dialog and the report editor will store: the SMTP server (a real aiosmtpd on the
namespace's loopback, with STARTTLS and AUTH, its certificate for localhost signed by a test CA that the
prefix trusts as a root; the password stored in the clear as an old release left it), a
notification rule ("downloaded more than 200 KB in 10 seconds", action e-mail) and a daily CSV report by
e-mail that last ran in yesterday's period, with usage booked yesterday. The second start receives a
steady 25 KB a second until the notification's session names its recipient (the rule's windows follow
one another from the start, so a short burst can fall across the end of one with neither part over the
threshold; a steady stream passes it in every window it covers). The rule fires once and its mail reaches
the owner's address; the report is due at the first minute check and arrives at its own address with
yesterday's row, read back with Python's csv module, and its last run moves to today. The mails are
counted once the program has run five more ticks after both arrived (its traffic data file gains a line
a tick) and has then been closed: nothing can come from it after that. Both sessions log in and send only
after STARTTLS. The stored password is sealed by then.

    tests/e2e/background_mail.py [--build build/win64]
"""
import base64
import contextlib
import csv
import datetime
import io
import json
import os
import sqlite3
import subprocess
import time

import e2e_lib as e2e
from e2e_lib import check, log

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "email", "smtp_peer.py")
OWNER = "owner@example.test"
REPORTS_TO = "reports@example.test"
REPORT_GUID = "{7B0F2C52-5D8E-4E0B-9A51-3C1D2E4F5A60}"
YESTERDAY_IN, YESTERDAY_OUT = 123_456_789, 9_876_543
# 250 KB in each of the rule's 10-second windows, over its 200 KB. The rule fires again once 200 KB more
# have come after a firing, 8 s of this stream: it is stopped at the notification's RCPT (after STARTTLS
# and the login, which a busy machine slows), well within that.
STREAM_BYTES_PER_S = 25_000
# A second mail of either would have been started within these ticks of the program.
TICKS_AFTER_MAILS = 5


def start_peer(net, out, certs):
    proc = net.popen(net.near, ["/usr/bin/python3", PEER, "serve", "--out", out, "--auth", "kovalix:m41l-test",
                                "--starttls", "--cert", os.path.join(certs, "server.pem"),
                                "--key", os.path.join(certs, "server.key")],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    check(line.startswith("READY "), f"the SMTP peer did not start: {line!r}")
    return proc, int(line.split()[1])


def book_yesterday(db_path, link):
    """A day of usage on the monitored adapter, yesterday at noon, and the report's row."""
    yesterday = (datetime.date.today() - datetime.timedelta(days=1)).isoformat()
    # The report last ran in yesterday's period (reporting the day before): today's is due.
    with contextlib.closing(sqlite3.connect(db_path)) as con, con:
        adapter = con.execute("SELECT ID FROM ADAPTER WHERE DESC = ?", (link,)).fetchone()
        check(adapter is not None, f"no ADAPTER row for {link}")
        user = con.execute("SELECT ID FROM USER ORDER BY ID LIMIT 1").fetchone()
        check(user is not None, "no USER row")
        con.execute("INSERT OR REPLACE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                    "VALUES (?, ?, ?, 12, ?, ?)", (adapter[0], user[0], yesterday, YESTERDAY_IN, YESTERDAY_OUT))
        con.execute("INSERT INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, TARGET, LAST_RUN, CONTENT) "
                    "VALUES (?, 0, 0, 1, ?, ?, 3)", (REPORT_GUID, REPORTS_TO, yesterday))
    return yesterday


def messages(out):
    found = []
    for name in sorted(os.listdir(out)):
        if name.startswith("message-") and name.endswith(".json"):
            with open(os.path.join(out, name)) as f:
                found.append(json.load(f))
    return found


def peer_saw(out, line):
    path = os.path.join(out, "events.txt")
    if not os.path.exists(path):
        return False
    with open(path) as f:
        return line in f.read().split("\n")


def ticks(path):
    """The lines of the traffic data file: one per tick of the program."""
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        return f.read().count(b"\n")


def main():
    with e2e.Scenario("background_mail", time_limit_s=600) as scenario:
        net, traffic, wine = scenario.private_network("mail")
        check(subprocess.run(["/usr/bin/python3", "-c", "import aiosmtpd"], capture_output=True).returncode == 0,
              "python3-aiosmtpd is not installed (tools/install-deps)")
        trust_root = os.path.join(os.path.abspath(scenario.args.build), "tests", "trust_root.exe")
        check(os.path.isfile(trust_root), f"no {trust_root}: build the win64 target trust_root first")
        out = os.path.join(scenario.folder, "mail")
        tick_log = os.path.join(scenario.folder, "ticks.csv")
        certs = os.path.join(scenario.folder, "certs")
        subprocess.run(["/usr/bin/python3", PEER, "certs", certs], check=True)
        peer, port = start_peer(net, out, certs)
        scenario.stack.callback(lambda: (peer.stdin.close(), peer.wait(10)))

        program = wine.start(scenario.exe)
        scenario.stack.callback(lambda: program.alive() and program.kill())
        e2e.first_run_then_exit(wine, net, program)

        result = wine.tool(trust_root, e2e.windows_path(os.path.join(certs, "ca.pem")))
        check(result.returncode == 0, f"trust_root failed ({result.returncode}): {result.stderr}")
        yesterday = book_yesterday(wine.db_path, net.near_link)
        e2e.set_config(wine.db_path, SmtpAuto=0, SmtpHost=f"localhost:{port}", SmtpConn=1, SmtpAddr=OWNER,
                       SmtpUser="kovalix", SmtpPass="m41l-test",
                       NotificationEnabled=1, NotifyCondition=1, NotifyComparison=0, NotifyHours=2,
                       NotifyActions=16, NotifySizeValue=200, NotifySizeUnit=0, NotifyTimeValue=10,
                       NotifyTimeUnit=0, GraphDataFile=e2e.windows_path(tick_log), GraphDataPeriod=1)
        started = time.monotonic()
        program = wine.start(scenario.exe)
        e2e.wait_until(wine.tray_icons, 60, "the tray icon of the second start")
        # 300 KB in 3 s can lie across the end of a window with neither part over 200 KB, and nothing fires.
        limit_s = 60 * e2e.PATIENCE
        stream = traffic.send(False, STREAM_BYTES_PER_S * limit_s, limit_s)
        streamed = time.monotonic()

        def arrived():
            got = messages(out)
            return got if {tuple(m["rcpt_tos"]) for m in got} >= {(OWNER,), (REPORTS_TO,)} else None

        try:
            # The report's session never names the owner: its RCPT is the notification's.
            e2e.wait_until(lambda: peer_saw(out, f"RCPT {OWNER}"), 90, "the notification mail's recipient")
            stream.kill()
            stream.wait()
            log(f"the stream stopped {time.monotonic() - streamed:.1f} s after it began, at the notification's RCPT")
            e2e.wait_until(arrived, 90, "the notification's and the report's mails", interval=0.5)
        except e2e.Failure:
            events = os.path.join(out, "events.txt")
            log(f"the peer saw: {open(events).read() if os.path.exists(events) else 'no session'}; "
                f"mails to {[m['rcpt_tos'] for m in messages(out)]}; the program said: {program.output()}; "
                f"windows: {e2e.visible_titles(wine)}")
            with contextlib.closing(sqlite3.connect(wine.db_path)) as con:
                log(f"AUTOREPORT {con.execute('SELECT * FROM AUTOREPORT').fetchall()}; CONFIG " + str(
                    con.execute("SELECT * FROM CONFIG WHERE PARAM_NAME LIKE 'Notif%' OR PARAM_NAME LIKE 'Smtp%' "
                                "OR PARAM_NAME LIKE 'Track%'").fetchall()))
            wine.x("import", "-silent", "-window", "root", os.path.join(scenario.folder, "..", "background_mail.png"))
            raise
        log(f"both mails arrived {time.monotonic() - started:.1f} s after the second start")
        seen = ticks(tick_log)
        e2e.wait_until(lambda: ticks(tick_log) >= seen + TICKS_AFTER_MAILS, 30,
                       f"{TICKS_AFTER_MAILS} more ticks of the program")
        wine.close_politely()
        program.wait_exit(30)
        got = messages(out)
        by_rcpt = {}
        for message in got:
            by_rcpt.setdefault(tuple(message["rcpt_tos"]), []).append(message)
        check(len(by_rcpt[(OWNER,)]) == 1, f"the notification was sent {len(by_rcpt[(OWNER,)])} times")
        check(len(by_rcpt[(REPORTS_TO,)]) == 1, f"the report was sent {len(by_rcpt[(REPORTS_TO,)])} times")
        with open(os.path.join(out, "events.txt")) as f:
            events = f.read().split("\n")
        # Each session authenticates with the stored login before its mail (the peer accepts mail without),
        # both over TLS.
        logins = [e for e in events if e.startswith("AUTH ") and " ok tls=1" in e]
        check(len(logins) == len(got) and all(m["mail_from"] == "kovalix" and m["tls"] for m in got),
              f"not every mail was sent over TLS after the stored login: {[e for e in events if e]}")
        notice = by_rcpt[(OWNER,)][0]
        log(f"notification: {notice['subject']!r}, {notice['parts'][0]['text'][:120]!r}")

        report = by_rcpt[(REPORTS_TO,)][0]
        attachments = [p for p in report["parts"] if p["attachment"]]
        check(len(attachments) == 1 and attachments[0]["filename"].lower().endswith(".csv"),
              f"the report's attachments: {[(p['filename'], p['content_type']) for p in report['parts']]}")
        text = base64.b64decode(attachments[0]["data"]).decode("utf-8-sig")
        rows = list(csv.reader(io.StringIO(text), delimiter=","))
        log(f"report: {report['subject']!r}, {len(rows)} CSV rows")
        day_rows = [row[1:] for row in rows if len(row) == 5 and row[1] == yesterday]
        want = [yesterday, str(YESTERDAY_IN), str(YESTERDAY_OUT), str(YESTERDAY_IN + YESTERDAY_OUT)]
        check(day_rows == [want], f"the report's row of {yesterday}: {day_rows}, not {want}; the document: {rows}")
        with contextlib.closing(sqlite3.connect(wine.db_path)) as con:
            last_run = con.execute("SELECT LAST_RUN FROM AUTOREPORT WHERE NAME = ?", (REPORT_GUID,)).fetchone()[0]
        today = datetime.date.today().isoformat()
        check(str(last_run).startswith(today), f"the report's LAST_RUN is {last_run}, not {today}")
        sealed = e2e.config_value(wine.db_path, "SmtpPass")
        sealed = sealed.decode() if isinstance(sealed, bytes) else str(sealed)
        check(sealed.startswith("enc1:") and "m41l-test" not in sealed,
              f"the SMTP password stored in the clear was not sealed: {sealed[:12]}...")


if __name__ == "__main__":
    main()
