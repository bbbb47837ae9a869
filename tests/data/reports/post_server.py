#!/usr/bin/env python3
"""A loopback HTTP server that keeps what is POSTed to it.

post_server.py FOLDER
Listens on 127.0.0.1 at a free port and writes the port to FOLDER/port. Each POST is kept as
FOLDER/post-N.body (the body) and FOLDER/post-N.type (its Content-Type), N counting from 1, and is
answered with the status code in FOLDER/status (200 when the file is missing); a status of 0 reads the
request and never answers.
"""
import http.server
import os
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    count = 0

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        Handler.count += 1
        base = os.path.join(self.server.folder, "post-%d" % Handler.count)
        with open(base + ".body", "wb") as f:
            f.write(body)
        with open(base + ".type", "w") as f:
            f.write(self.headers.get("Content-Type", ""))
        try:
            with open(os.path.join(self.server.folder, "status")) as f:
                status = int(f.read().strip())
        except FileNotFoundError:
            status = 200
        if status == 0:
            time.sleep(120)
            return
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.folder = folder
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
