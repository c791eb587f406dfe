"""What hostile clients and endpoints can make the server hold, read from the
server's own /proc/<pid>/status: failed sign-ins with the longest user names
a request can carry, a table whose log fills with the longest chat lines
while it is watched, and a chain endpoint that answers every call with 8 MiB
of tiny JSON values.

The figures are the resident set (VmRSS) and its peak (VmHWM). Under
AddressSanitizer freed memory waits in the sanitizer's quarantine and the
resident set says little, so the checks that rest on it are left out there;
the others run in both builds."""

import http.server
import json
import os
import socket
import tempfile
import threading
import time
import unittest

from server_process_test import BIN, SANITIZED, Client, Server, free_port, run_parallel, signup_body, status_kib
from table_ws_process_test import WebSocket, first_table

MIB = 1024 * 1024


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SignInThrottleMemory(unittest.TestCase):
    """Each failed sign-in opens a throttle window for its user name. A name
    as long as the body allows (some 64 KiB) must not make the window that
    large: the windows' memory is bounded, not only their number."""

    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.close)
        self.server.wait_ready()

    def login(self, name, password="not the password"):
        return Client(self.server.port).json("POST", "/api/login", {"username": name, "password": password})

    def test_long_user_names_keep_the_answers_and_not_the_names(self):
        pad = "n" * 64_900

        def fail(i):
            status, body, _ = self.login("%d%s" % (i, pad))
            self.assertEqual((status, body), (401, {"error": "Incorrect username or password."}))

        # The same long name is counted like any other: the ninth try in the
        # window is refused before any password is checked.
        for _ in range(8):
            fail(0)
        status, body, _ = self.login("0" + pad)
        self.assertEqual((status, body), (429, {"error": "too many attempts; wait a few minutes"}))
        fail(1)  # one byte apart is another name

        if SANITIZED:
            return
        # Warm the request threads' memory first, then count what a run of
        # new long names adds.
        run_parallel(fail, range(2, 30))
        before = status_kib(self.server.proc.pid, "VmRSS")
        run_parallel(fail, range(30, 130))
        after = status_kib(self.server.proc.pid, "VmRSS")
        grown = (after - before) * 1024
        print("sign-in: VmRSS %d -> %d KiB over 100 failed long names" % (before, after))
        # Kept whole, the names took 100 x 65 KB and more.
        self.assertLess(grown, 5 * MIB, "VmRSS %d -> %d KiB" % (before, after))


class Watcher:
    """A table WebSocket whose frames are read as they come; keeps the
    latest view's text."""

    def __init__(self, port, table, cookie):
        self.ws = WebSocket(port, "/ws?table=" + table, cookie)
        assert self.ws.status == 101, self.ws.status
        self.latest = None
        self.errors = []
        self.views = 0
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            while True:
                text = self.ws.read()
                if text is None:
                    return
                if text.startswith('{"type":"view"'):
                    self.latest = text
                    self.views += 1
                elif text.startswith('{"type":"chat_error"') or text.startswith('{"type":"error"'):
                    self.errors.append(json.loads(text).get("message"))
        except (OSError, EOFError):
            return

    def close(self):
        try:
            self.ws.sock.shutdown(socket.SHUT_RDWR)  # wakes the reading thread
        except OSError:
            pass
        self.ws.shut()
        self.thread.join(timeout=5)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class ChatLogViews(unittest.TestCase):
    """Fifteen accounts watch one table and chat its longest lines (300
    ampersands, each written \\u0026 in a view). A view carries the whole
    log, so the log's bytes bound every view's size."""

    ACCOUNTS = 15

    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.close)
        self.server.wait_ready()

    def test_a_view_stays_small_however_long_the_chat(self):
        port = self.server.port
        table = first_table(self.server)
        policy = Client(port).json("GET", "/api/signup-policy")[1]["version"]
        clients = {}

        def sign_up(i):
            c = Client(port)
            name = "chat%02d" % i
            status, body, _ = c.json("POST", "/api/register",
                                     signup_body(policy, name=name, email=name + "@example.com"))
            self.assertEqual(status, 201, body)
            clients[i] = c

        run_parallel(sign_up, range(self.ACCOUNTS))
        watchers = [Watcher(port, table, clients[i].cookie) for i in range(self.ACCOUNTS)]
        for w in watchers:
            self.addCleanup(w.close)
        deadline = time.monotonic() + 30
        while any(w.latest is None for w in watchers) and time.monotonic() < deadline:
            time.sleep(0.05)
        first = watchers[0].latest
        self.assertIsNotNone(first)
        before = status_kib(self.server.proc.pid, "VmRSS")

        line = json.dumps({"type": "chat", "text": "&" * 300})
        # Three lines at once (each account's allowance), then one a second.
        rounds = 5
        for r in range(rounds):
            for w in watchers:
                for _ in range(3 if r == 0 else 1):
                    w.ws.send(line)
            time.sleep(1.05)
        self.assertEqual([e for w in watchers for e in w.errors if e != "please wait a moment before sending another message"], [])

        # The last view after the last line: every account's lines arrived.
        wanted = self.ACCOUNTS * (3 + rounds - 1) * 3 // 4
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            view = json.loads(watchers[0].latest)["view"]
            if view["logStart"] + len(view["log"]) - 1 >= wanted:
                break
            time.sleep(0.1)
        view_text = watchers[0].latest
        view = json.loads(view_text)["view"]
        chats = [m for m in view["messages"] if m["kind"] == "chat"]
        after = status_kib(self.server.proc.pid, "VmRSS")
        print("chat: view %d -> %d bytes, %d chat lines kept of log line %d; VmRSS %d -> %d KiB"
              % (len(first), len(view_text), len(chats), view["logStart"] + len(view["log"]) - 1, before, after))

        # The lines written in the view: the lines and their twins, about
        # 3.6 kB a line here. Kept whole, the log made the view about 400 kB.
        self.assertGreater(view["logStart"] + len(view["log"]) - 1, wanted, "not every line arrived")
        self.assertGreater(len(chats), 40)
        self.assertEqual(chats[-1]["text"], "&" * 300)
        self.assertLess(len(view_text), len(first) + 256 * 1024 + 8 * 1024)
        # The oldest lines went, and the numbering says so.
        self.assertGreater(view["logStart"], 1)
        if not SANITIZED:
            self.assertLess((after - before) * 1024, 64 * MIB, "VmRSS %d -> %d KiB" % (before, after))


class HostileEndpoint:
    """Both chain endpoints of the server: calm (every call answered 503 at
    once) until `hostile` is set; then eth_chainId is answered right and
    every other call with 8 MiB of zeros in a list."""

    def __init__(self):
        self.port = free_port()
        self.hostile = False
        self.sent = 0
        self.calls = 0
        zeros = (8 * MIB - 64) // 2
        self.payload = b"[" + b",".join([b"0"] * zeros) + b"]"
        endpoint = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                request = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
                endpoint.calls += 1
                if not endpoint.hostile:
                    self.answer(503, b"{}")
                    return
                head = ('{"jsonrpc":"2.0","id":%d,"result":' % request["id"]).encode()
                if request["method"] == "eth_chainId":
                    self.answer(200, head + b'"0x89"}')
                    return
                self.answer(200, head + endpoint.payload + b"}")
                endpoint.sent += 1

            def answer(self, status, body):
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except OSError:
                    pass  # the client stopped reading: what the bound is for

        class Quiet(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # the server ended a reply it would not read: expected

        self.httpd = Quiet(("127.0.0.1", self.port), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class HostileChainEndpoint(unittest.TestCase):
    def test_oversized_replies_are_refused_before_they_take_memory(self):
        endpoint = HostileEndpoint()
        self.addCleanup(endpoint.close)
        tmp = tempfile.TemporaryDirectory(prefix="cardora-mem-")
        self.addCleanup(tmp.cleanup)
        path = os.path.join(tmp.name, "payments.toml")
        with open(path, "w") as f:
            f.write('[payments]\ntreasury_address = "0x%s7e"\ndeposits_enabled = true\n'
                    'rpc_urls = ["http://127.0.0.1:%d", "http://localhost:%d"]\ndeposit_start_block = 1\n'
                    'scan_interval = "1s"\n' % ("0" * 38, endpoint.port, endpoint.port))
        os.chmod(path, 0o600)
        server = Server(directory=tmp.name, extra_args=["-payments", path])
        self.addCleanup(server.close)
        server.wait_ready()
        deadline = time.monotonic() + 30
        while endpoint.calls < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreaterEqual(endpoint.calls, 2, server.log())
        pid = server.proc.pid
        calm = status_kib(pid, "VmHWM")

        endpoint.hostile = True
        deadline = time.monotonic() + 60
        while endpoint.sent < 4 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreaterEqual(endpoint.sent, 4, server.log())
        # The passes that read those replies have ended once the next call
        # comes in.
        calls = endpoint.calls
        while endpoint.calls <= calls and time.monotonic() < deadline:
            time.sleep(0.05)
        peak = status_kib(pid, "VmHWM")
        print("chain: VmHWM %d KiB calm, %d KiB after %d hostile replies" % (calm, peak, endpoint.sent))
        self.assertIsNone(server.proc.poll(), server.log())
        # Parsed whole, each reply's tree took 64 MB and more. Under
        # AddressSanitizer the refused bodies wait in its quarantine.
        bound = 64 * MIB if SANITIZED else 24 * MIB
        self.assertLess((peak - calm) * 1024, bound, "VmHWM %d -> %d KiB" % (calm, peak))


if __name__ == "__main__":
    unittest.main()
