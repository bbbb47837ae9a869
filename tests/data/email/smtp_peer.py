#!/usr/bin/python3
"""A real SMTP peer for the e-mail tests, on loopback, and the test CA it uses.

smtp_peer.py certs DIR
    Makes a test CA with openssl and, signed by it, a certificate for localhost/127.0.0.1 (server.*) and
    one for another host (wronghost.*); also a self-signed one for localhost (selfsigned.*).
smtp_peer.py serve --out DIR [--cert PEM --key PEM] [--implicit | --starttls] [--auth USER:PASS]
                   [--exclude MECHANISM] [--silent] [--ask-client-cert CA.pem]
    Serves SMTP (aiosmtpd) on a free loopback port and prints "READY <port>". Every command the session
    reached is appended to DIR/events.txt; every message is parsed with Python's email package and written
    to DIR/message-N.json. --silent accepts connections and never answers; it logs "CONNECT <time>" and,
    once the client has closed the connection, "CLOSED <time>" (time.monotonic()). --ask-client-cert makes
    the TLS handshake ask for an optional client certificate signed by that CA. Ends when stdin closes.
smtp_peer.py http --out DIR --cert PEM --key PEM [--status CODE] [--reply TEXT]
    Serves HTTPS (http.server) the same way: each POST body goes to DIR/post-N.json with its path and
    content type; the reply is CODE (default 202) with TEXT as its body.
"""
import argparse
import base64
import email
import email.policy
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(folder):
    os.makedirs(folder, exist_ok=True)
    days = ["-days", "30"]
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", *days,
            "-subj", "/CN=Kovalix Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    for name, san in (("server", "DNS:localhost,IP:127.0.0.1"), ("wronghost", "DNS:other.example")):
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write(f"subjectAltName={san}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + san.split(",")[0][4:], cwd=folder)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", name + ".pem", *days, "-extfile", name + ".ext", cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "selfsigned.key", "-out", "selfsigned.pem",
            *days, "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", cwd=folder)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def describe(raw):
    """What a reader of the mail sees, by Python's own parser."""
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    parts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "filename": part.get_filename(),
            "attachment": part.get_content_disposition() == "attachment",
            "data": base64.b64encode(payload).decode(),
            "text": payload.decode(part.get_content_charset() or "ascii", "replace"),
        })
    return {
        "from": str(msg["From"]), "to": str(msg["To"]), "subject": str(msg["Subject"]),
        "raw_subject": (b"\r\n" + raw).split(b"\r\nSubject: ", 1)[-1].split(b"\r\n", 1)[0].decode("ascii", "replace"),
        "date": str(msg["Date"]), "message_id": str(msg["Message-ID"]),
        "content_type": msg.get_content_type(), "parts": parts,
    }


def serve(args):
    import logging
    import warnings

    # Refused handshakes are what some tests want: no tracebacks for them.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    os.makedirs(args.out, exist_ok=True)
    port = free_port()
    lock = threading.Lock()

    def event(text):
        with lock, open(os.path.join(args.out, "events.txt"), "a") as f:
            f.write(text + "\n")

    if args.silent:
        listener = socket.socket()
        listener.bind(("127.0.0.1", port))
        listener.listen(8)

        def hold(conn):
            # Never answers; notes when the client has closed its end (CLOCK_MONOTONIC, as a test's
            # time.monotonic() reads it).
            event(f"CONNECT {time.monotonic():.3f}")
            try:
                while conn.recv(4096):
                    pass
            except OSError:
                pass
            event(f"CLOSED {time.monotonic():.3f}")
            conn.close()

        def accept():
            while True:
                conn, _ = listener.accept()
                threading.Thread(target=hold, args=(conn,), daemon=True).start()

        threading.Thread(target=accept, daemon=True).start()
        print("READY", port, flush=True)
        sys.stdin.read()
        return

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        if args.ask_client_cert:
            context.verify_mode = ssl.CERT_OPTIONAL
            context.load_verify_locations(args.ask_client_cert)

    def secure(server, session):
        return int(session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None)

    class Handler:
        count = 0

        async def handle_MAIL(self, server, session, envelope, address, options):
            event(f"MAIL {address} tls={secure(server, session)}")
            envelope.mail_from = address
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, options):
            event(f"RCPT {address}")
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            Handler.count += 1
            record = describe(envelope.original_content)
            record.update(mail_from=envelope.mail_from, rcpt_tos=envelope.rcpt_tos, tls=bool(secure(server, session)),
                          login=session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword)
                          else None)
            with open(os.path.join(args.out, f"message-{Handler.count}.json"), "w") as f:
                json.dump(record, f)
            event("DATA")
            return "250 Message accepted"

    kwargs = {}
    if args.auth:
        user, password = args.auth.split(":", 1)

        def authenticator(server, session, envelope, mechanism, data):
            ok = isinstance(data, LoginPassword) and data.login.decode() == user and data.password.decode() == password
            event(f"AUTH {mechanism} {'ok' if ok else 'refused'} tls={secure(server, session)}")
            return AuthResult(success=ok, handled=False)

        kwargs.update(authenticator=authenticator, auth_require_tls=False)
        if args.exclude:
            kwargs["auth_exclude_mechanism"] = [args.exclude]
    if args.implicit:
        kwargs["ssl_context"] = context
    elif args.starttls:
        kwargs["tls_context"] = context
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, **kwargs)
    controller.start()
    print("READY", port, flush=True)
    sys.stdin.read()
    controller.stop()


def serve_http(args):
    import http.server

    os.makedirs(args.out, exist_ok=True)
    count = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            count[0] += 1
            with open(os.path.join(args.out, f"post-{count[0]}.json"), "w") as f:
                json.dump({"path": self.path, "content_type": self.headers.get("Content-Type"),
                           "body": body.decode("utf-8")}, f)
            reply = (args.reply or "").encode()
            self.send_response(args.status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY", server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "certs":
        make_certs(sys.argv[2])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["serve", "http"])
    parser.add_argument("--out", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit", action="store_true")
    parser.add_argument("--starttls", action="store_true")
    parser.add_argument("--auth")
    parser.add_argument("--exclude")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--ask-client-cert")
    parser.add_argument("--status", type=int, default=202)
    parser.add_argument("--reply")
    args = parser.parse_args()
    (serve if args.mode == "serve" else serve_http)(args)


if __name__ == "__main__":
    main()
