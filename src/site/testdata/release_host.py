"""A release host over HTTPS on a loopback port, for the external manifest
tests. Serves the files of ROOT; NAME.redirect answers 302 to its text;
NAME.length replaces the Content-Length of a HEAD. GET /count answers the
number of other requests so far and the last Cache-Control seen.

usage: release_host.py ROOT CERT KEY   (prints the port, then serves)"""

import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT, CERT, KEY = sys.argv[1:4]
lock = threading.Lock()
seen = {"count": 0, "cache": ""}


class Handler(BaseHTTPRequestHandler):
    def answer(self, head):
        if self.path == "/count":
            with lock:
                body = ("%d %s" % (seen["count"], seen["cache"])).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with lock:
            seen["count"] += 1
            seen["cache"] = self.headers.get("Cache-Control", "")
        path = os.path.join(ROOT, self.path.lstrip("/"))
        if os.path.exists(path + ".redirect"):
            with open(path + ".redirect") as f:
                target = f.read().strip()
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            data = f.read()
        length = len(data)
        if head and os.path.exists(path + ".length"):
            with open(path + ".length") as f:
                length = int(f.read())
        self.send_response(200)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        if not head:
            self.wfile.write(data)

    def do_GET(self):
        self.answer(False)

    def do_HEAD(self):
        self.answer(True)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
