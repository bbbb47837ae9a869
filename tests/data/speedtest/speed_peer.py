#!/usr/bin/env python3
"""A stand-in for the measuring service of the speed test: HTTP/1.1 with keep-alive, over TLS with a
test CA of its own.

speed_peer.py certs FOLDER [HOST ...]
    Makes FOLDER/ca.pem and, signed by it, FOLDER/server.pem and server.key for localhost, 127.0.0.1
    and each HOST.
speed_peer.py serve [--cert PEM --key KEY] [--bind ADDR] [--port N] --log FILE [--control FILE]
    Serves until stdin closes or it is killed; prints "READY PORT" once it listens. Plain HTTP without
    --cert.

Paths: /meta (JSON object), /locations (JSON array), /__down?measId=&bytes=N (N zero bytes),
/__up?measId= (POST, the body is read and dropped). The control file (JSON, read at every request) bends
the answers: "meta_delay" (seconds), "meta_status", "meta" ("missing" without colo and clientIp, "broken"
JSON, "array" of the wrong shape, "big" over 1 MiB), "locations_status", "down_status", "down_short"
(half the bytes, then the connection closes), "trickle" (a few bytes, then silence), "up_status",
"rate" (bytes per second at most, both ways: a loopback faster than the 1-second buckets can count).
Each request goes to the log as a JSON line: the connection's number, method, path and the body bytes
sent or read.
"""
import argparse
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

META = {"colo": "FRA", "clientIp": "198.51.100.7", "asOrganization": "Example Carrier", "country": "DE"}
LOCATIONS = [
    {"iata": "AMS", "city": "Amsterdam", "cca2": "NL"},
    {"iata": "fra", "city": "Frankfurt-am-Main", "cca2": "DE"},
]
CHUNK = b"\0" * 65536


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(folder, hosts):
    os.makedirs(folder, exist_ok=True)
    days = ["-days", "2"]
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", *days,
            "-subj", "/CN=Kovalix Speed Test CA", cwd=folder)
    san = ",".join(["DNS:localhost", "IP:127.0.0.1"] + ["DNS:" + h for h in hosts])
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write(f"subjectAltName={san}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost", cwd=folder)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", *days, "-extfile", "server.ext", cwd=folder)


class Pace:
    """Holds a transfer to the control file's "rate" (bytes per second), if any."""

    def __init__(self, ctl):
        self.rate = float(ctl.get("rate", 0))
        self.start = time.monotonic()

    def wait(self, moved):
        if self.rate > 0:
            ahead = moved / self.rate - (time.monotonic() - self.start)
            if ahead > 0:
                time.sleep(ahead)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    connections = 0
    lock = threading.Lock()

    def setup(self):
        super().setup()
        with Handler.lock:
            Handler.connections += 1
            self.number = Handler.connections

    def control(self):
        try:
            with open(self.server.control) as f:
                return json.load(f)
        except (OSError, ValueError, TypeError):
            return {}

    def record(self, nbytes, status):
        entry = {"conn": self.number, "method": self.command, "path": self.path, "bytes": nbytes,
                 "status": status, "time": time.time()}
        with Handler.lock, open(self.server.log, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def reply(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.record(len(body), status)

    def do_GET(self):
        ctl = self.control()
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/meta":
            time.sleep(float(ctl.get("meta_delay", 0)))
            kind = ctl.get("meta", "")
            meta = {k: v for k, v in META.items() if kind != "missing" or k not in ("colo", "clientIp")}
            body = json.dumps(meta).encode()
            if kind == "broken":
                body = b'{"colo": "FRA", "clientIp": '
            elif kind == "array":
                body = b'[{"colo": "FRA"}]'
            elif kind == "big":
                body = json.dumps(dict(META, padding="x" * (1024 * 1024))).encode()
            return self.reply(int(ctl.get("meta_status", 200)), body)
        if url.path == "/locations":
            return self.reply(int(ctl.get("locations_status", 200)), json.dumps(LOCATIONS).encode())
        if url.path == "/__down":
            status = int(ctl.get("down_status", 200))
            if status != 200:
                return self.reply(status, b"")
            size = int(query.get("bytes", ["0"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if ctl.get("trickle"):
                self.wfile.write(CHUNK[:100])
                self.wfile.flush()
                self.record(100, 200)
                time.sleep(60)
                self.close_connection = True
                return
            send = size // 2 if ctl.get("down_short") else size
            sent = 0
            pace = Pace(ctl)
            try:
                while sent < send:
                    n = min(len(CHUNK), send - sent)
                    self.wfile.write(CHUNK[:n])
                    sent += n
                    pace.wait(sent)
            except OSError:
                pass
            self.record(sent, 200)
            if sent < size:
                self.close_connection = True
            return
        return self.reply(404, b"")

    def do_POST(self):
        ctl = self.control()
        length = int(self.headers.get("Content-Length", "0"))
        got = 0
        pace = Pace(ctl)
        try:
            while got < length:
                data = self.rfile.read(min(65536, length - got))
                if not data:
                    break
                got += len(data)
                pace.wait(got)
        except OSError:
            pass
        if got < length:
            self.record(got, 0)
            self.close_connection = True
            return
        if urllib.parse.urlsplit(self.path).path != "/__up":
            return self.reply(404, b"")
        status = int(ctl.get("up_status", 200))
        self.send_response(status)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")
        self.record(got, status)

    def log_message(self, *_):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(args):
    server = Server((args.bind, args.port), Handler)
    server.log = args.log
    server.control = args.control
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY", server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="verb", required=True)
    certs = sub.add_parser("certs")
    certs.add_argument("folder")
    certs.add_argument("hosts", nargs="*")
    s = sub.add_parser("serve")
    s.add_argument("--cert")
    s.add_argument("--key")
    s.add_argument("--bind", default="127.0.0.1")
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--log", required=True)
    s.add_argument("--control")
    args = parser.parse_args()
    if args.verb == "certs":
        make_certs(args.folder, args.hosts)
    else:
        serve(args)


if __name__ == "__main__":
    main()
