#!/usr/bin/python3
"""A loopback HTTP server for the geolocation download's tests.

    geo_server.py DATABASE [HOST [RELEASE]]

Prints its port on the first line of standard output, then serves until killed:
  /geolite2.mmdb  the database file, whole
  /truncated      announces the whole file, sends half of it and closes
  /missing        404 with an HTML page
  /page           200 with an HTML page
  /huge           200 announcing 300 MiB, zeros made on the fly until the client goes
  /trickle        200 announcing 1 MiB, 10 bytes every 200 ms until the client goes
  /slow.mmdb      the database file in 20 pieces, a tenth of a second apart; the last one only once the
                  file RELEASE exists, so a test sees the download under way however busy the machine
"""
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DATABASE = open(sys.argv[1], 'rb').read()
HOST = sys.argv[2] if len(sys.argv) > 2 else '127.0.0.1'
RELEASE = sys.argv[3] if len(sys.argv) > 3 else None
PAGE = b'<html><body><h1>Not here</h1></body></html>'


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def head(self, status, length, kind='application/octet-stream'):
        self.send_response(status)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(length))
        self.end_headers()

    def do_GET(self):
        try:
            self.serve()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def serve(self):
        path = self.path.split('?')[0]
        if path == '/geolite2.mmdb':
            self.head(200, len(DATABASE))
            self.wfile.write(DATABASE)
        elif path == '/truncated':
            self.head(200, len(DATABASE))
            self.wfile.write(DATABASE[:len(DATABASE) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif path in ('/missing', '/page'):
            self.head(404 if path == '/missing' else 200, len(PAGE), 'text/html')
            self.wfile.write(PAGE)
        elif path == '/huge':
            self.head(200, 300 * 1024 * 1024)
            chunk = bytes(256 * 1024)
            for _ in range(300 * 4):
                self.wfile.write(chunk)
        elif path == '/slow.mmdb':
            self.head(200, len(DATABASE))
            step = len(DATABASE) // 20 + 1
            for start in range(0, len(DATABASE), step):
                if start + step >= len(DATABASE):
                    while RELEASE and not os.path.exists(RELEASE):
                        time.sleep(0.05)
                self.wfile.write(DATABASE[start:start + step])
                self.wfile.flush()
                time.sleep(0.1)
        elif path == '/trickle':
            self.head(200, 1024 * 1024)
            for _ in range(100000):
                self.wfile.write(b'0123456789')
                self.wfile.flush()
                time.sleep(0.2)
        else:
            self.head(404, 0)


server = ThreadingHTTPServer((HOST, 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
