#!/usr/bin/env python3
"""Runs the settings dialogs' wine tests that need real peers: the e-mail dialog's Test against an aiosmtpd
peer on loopback, started here outside wine (its port goes to the test in the environment), and checks
what the peer received: the dialog's test message to the typed address, sent with the typed (unsaved)
server, then the fillers up to the hourly limit, and nothing for the attempt over it.

settings_dialog_peers.py WINE_RUN UI_TESTS_EXE RESULTS_DIR

Exit 1 on any failure; 77 (skipped) when aiosmtpd is missing.
"""
import glob
import json
import os
import subprocess
import sys
import tempfile

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "email", "smtp_peer.py")
PYTHON = "/usr/bin/python3"  # Debian's, which has python3-aiosmtpd


def main():
    wine_run, exe, results = sys.argv[1:4]
    if subprocess.run([PYTHON, "-c", "import aiosmtpd"], capture_output=True).returncode != 0:
        print("python3-aiosmtpd is not installed: skipped")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "plain")
        peer = subprocess.Popen([PYTHON, PEER, "serve", "--out", out], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        line = peer.stdout.readline()
        if not line.startswith("READY "):
            raise SystemExit(f"peer did not start: {line!r}")
        env = dict(os.environ, KOVALIX_SMTP_PLAIN_PORT=line.split()[1])
        try:
            rc = subprocess.run([wine_run, exe, "--gtest_filter=SettingsPiecesTest.TheEmailTest*",
                                 f"--gtest_output=xml:Z:{results}/settings_dialog_peers.xml"], env=env).returncode
        finally:
            peer.stdin.close()
            peer.wait(10)
        problems = [] if rc == 0 else [f"the wine test failed ({rc})"]
        mails = sorted(glob.glob(os.path.join(out, "message-*.json")),
                       key=lambda p: int(p.rsplit("-", 1)[1].split(".")[0]))
        if len(mails) != 12:
            problems.append(f"{len(mails)} mails received, expected the test message and 11 fillers")
        if mails:
            with open(mails[0]) as f:
                first = json.load(f)
            if first["subject"] != "Test message from Kovalix" or first["rcpt_tos"] != ["tester@example.org"]:
                problems.append(f"first mail: {first['subject']!r} to {first['rcpt_tos']!r}")
        for p in problems:
            print("settings_dialog_peers:", p)
        return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
