#!/usr/bin/env python3
"""Runs the SChannel e-mail test under wine against three aiosmtpd peers (STARTTLS with AUTH, implicit TLS,
implicit TLS with a certificate for another host) and checks what the first two received and that the
third received nothing.

email_schannel_peers.py WINE_RUN TESTS_EXE RESULTS_DIR

The peers and the test CA come from tests/data/email/smtp_peer.py; the GoogleTest report goes into
RESULTS_DIR with the others. Exit 1 on any failure; 77 (skipped) when aiosmtpd is missing.
"""
import json
import os
import subprocess
import sys
import tempfile

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "email", "smtp_peer.py")
PYTHON = "/usr/bin/python3"  # Debian's, which has python3-aiosmtpd


def start(args, out):
    proc = subprocess.Popen([PYTHON, PEER, "serve", "--out", out, *args], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("READY "):
        raise SystemExit(f"peer did not start: {line!r}")
    return proc, line.split()[1]


def main():
    wine_run, exe, results = sys.argv[1:4]
    if subprocess.run([PYTHON, "-c", "import aiosmtpd"], capture_output=True).returncode != 0:
        print("python3-aiosmtpd is not installed: skipped")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        certs = os.path.join(tmp, "certs")
        subprocess.run([PYTHON, PEER, "certs", certs], check=True)
        tls = ["--cert", os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key")]
        outs = {name: os.path.join(tmp, name) for name in ("starttls", "implicit", "wronghost")}
        wronghost = ["--cert", os.path.join(certs, "wronghost.pem"), "--key", os.path.join(certs, "wronghost.key")]
        peers = {
            "starttls": start(["--starttls", "--auth", "alice:s3cret", *tls], outs["starttls"]),
            # This one asks for a client certificate, which the program has none of: it goes on without.
            "implicit": start(["--implicit", "--ask-client-cert", os.path.join(certs, "ca.pem"), *tls],
                              outs["implicit"]),
            "wronghost": start(["--implicit", *wronghost], outs["wronghost"]),
        }
        env = dict(os.environ, KOVALIX_SMTP_STARTTLS_PORT=peers["starttls"][1],
                   KOVALIX_SMTP_IMPLICIT_PORT=peers["implicit"][1], KOVALIX_SMTP_WRONGHOST_PORT=peers["wronghost"][1],
                   KOVALIX_SMTP_CA="Z:" + certs + "/ca.pem")
        try:
            rc = subprocess.run([wine_run, exe, "--gtest_filter=SmtpSchannelTest.*",
                                 f"--gtest_output=xml:Z:{results}/email_schannel.xml"], env=env).returncode
        finally:
            for proc, _ in peers.values():
                proc.stdin.close()
                proc.wait(10)
        problems = [] if rc == 0 else [f"the wine test failed ({rc})"]
        for name, conn in (("starttls", 1), ("implicit", 2)):
            try:
                with open(os.path.join(outs[name], "message-1.json")) as f:
                    mail = json.load(f)
            except OSError:
                problems.append(f"{name}: nothing received")
                continue
            want = {"tls": True, "subject": f"Über SChannel {conn}", "mail_from": "alice" if conn == 1 else "first@example.org",
                    "rcpt_tos": ["first@example.org", "second@example.net"]}
            for key, value in want.items():
                if mail[key] != value:
                    problems.append(f"{name}: {key} is {mail[key]!r}, expected {value!r}")
            body = mail["parts"][0]["text"] if mail["parts"] else None
            if body != "Grüße\n.dot\n":
                problems.append(f"{name}: body {body!r}")
            if len(mail["parts"]) != 2 or mail["parts"][1]["filename"] != "usage.csv":
                problems.append(f"{name}: attachment missing")
        if os.path.exists(os.path.join(outs["wronghost"], "events.txt")):
            problems.append("wronghost: the session went on past the refused certificate")
        for p in problems:
            print("email_schannel_peers:", p)
        return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
