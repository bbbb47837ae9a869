#!/usr/bin/env python3
"""A loopback HTTP server for the online update check.

version_server.py FOLDER
Listens on 127.0.0.1 at a free port and writes the port to FOLDER/port. GET /v/NAME answers 200 with
the bytes of FOLDER/NAME (404 when there is no such file), /redirect answers 302 to /v/same, /silent
accepts and never answers, anything else 404. The query of each request is appended to FOLDER/queries,
one line each.
"""
import http.server
import os
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        with open(os.path.join(self.server.folder, "queries"), "a") as f:
            f.write(url.query + "\n")
        if url.path == "/silent":
            time.sleep(120)
            return
        if url.path == "/redirect":
            self.reply(302, b"", [("Location", "/v/same")])
            return
        if url.path.startswith("/v/"):
            name = os.path.basename(url.path[3:])
            path = os.path.join(self.server.folder, name)
            if name and os.path.isfile(path):
                with open(path, "rb") as f:
                    self.reply(200, f.read(), [("Content-Type", "text/plain")])
                return
        self.reply(404, b"Not Found")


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
