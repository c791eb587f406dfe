"""The table WebSocket, the hand routes and the debug view of the real server
binary, over loopback with a temporary database. The WebSocket client is a
small one written here (RFC 6455 framing, masked client frames)."""

import base64
import json
import os
import re
import socket
import struct
import time
import unittest

from server_process_test import BIN, Client, Server, signup_body


class WebSocket:
    """One client connection: the handshake, then text frames."""

    def __init__(self, port, target, cookie=None, origin=None, timeout=20, source=None, headers=None):
        """From the loopback address `source` when given; `headers` are sent
        besides (a Host among them in place of the server's address)."""
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        key = base64.b64encode(os.urandom(16)).decode()
        headers = dict(headers or {})
        lines = ["GET %s HTTP/1.1" % target, "Host: " + headers.pop("Host", "127.0.0.1:%d" % port),
                 "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
                 "Sec-WebSocket-Key: " + key]
        lines += ["%s: %s" % kv for kv in headers.items()]
        if cookie:
            lines.append("Cookie: cardora_session=" + cookie)
        if origin:
            lines.append("Origin: " + origin)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                break
            head += chunk
        self.status = int(head.split(b" ", 2)[1])
        self.body = b""
        if self.status != 101:
            length = re.search(rb"(?i)content-length: *(\d+)", head)
            want = int(length.group(1)) if length else 0
            while len(self.body) < want:
                self.body += self.sock.recv(want - len(self.body))
        self.close_code = None
        self.close_reason = None

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("connection closed")
            data += chunk
        return data

    # What read(control=True) gives for a ping or pong frame.
    CONTROL = object()

    def read(self, control=False):
        """The next text message, its fragments joined; None once a close
        frame came (close_code, close_reason). A ping is answered with its
        pong, as a browser does. With control, a ping or pong is returned as
        CONTROL instead of waiting on for a message: a reader woken by the
        socket's readiness then reads no further than what came."""
        message = None
        while True:
            b0, b1 = self._exact(2)
            length = b1 & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._exact(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._exact(8))[0]
            payload = self._exact(length)
            opcode, final = b0 & 0x0F, bool(b0 & 0x80)
            if opcode == 8:
                self.close_code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                self.close_reason = payload[2:].decode()
                return None
            if opcode == 9:
                self.send(payload, opcode=10)
            if opcode in (9, 10) and control:
                return WebSocket.CONTROL
            if opcode == 1:
                message = payload
            elif opcode == 0 and message is not None:
                message += payload
            else:
                continue  # ping, pong, binary
            if final:
                return message.decode()

    def json(self, control=False):
        text = self.read(control)
        return text if text is None or text is WebSocket.CONTROL else json.loads(text)

    def send(self, text, opcode=1):
        data = text.encode() if isinstance(text, str) else text
        mask = os.urandom(4)
        header = bytes([0x80 | opcode])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack("!H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack("!Q", len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def close(self, code=1000):
        self.send(struct.pack("!H", code), opcode=8)

    def shut(self):
        self.sock.close()


def start(top="", **kw):
    """A ready Server(top=top, **kw) and alice, signed up on it."""
    server = Server(top=top, **kw)
    try:
        server.wait_ready()
        policy = Client(server.port).json("GET", "/api/signup-policy")[1]["version"]
        alice = Client(server.port)
        status, body, _ = alice.json("POST", "/api/register", signup_body(policy))
        assert status == 201, body
        return server, alice
    except Exception:
        server.close()
        raise


def first_table(server):
    # The log is read by another thread, which may not have reached the
    # start-up listing when the server first answers.
    deadline = time.monotonic() + 30
    while True:
        for line in list(server.stderr_lines):
            m = re.search(r" table (\S+) ", line)
            if m:
                return m.group(1)
        if time.monotonic() > deadline:
            raise AssertionError("no table in the start-up listing:\n" + server.log())
        time.sleep(0.05)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TableSocket(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.alice = start('debug_view = true')
        cls.table = first_table(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_handshake(self):
        port, cookie, table = self.server.port, self.alice.cookie, self.table
        cases = [
            # (target, cookie, origin, status, error)
            ("/ws?table=" + table, None, None, 401, "sign in first"),
            ("/ws?table=nowhere", cookie, None, 404, "no such table"),
            ("/ws?table=" + table + "&seat=-1", cookie, None, 400, "bad seat"),
            ("/ws?table=" + table + "&seat=x", cookie, None, 400, "bad seat"),
            ("/ws?table=" + table + "&seat=" + "9" * 20, cookie, None, 400, "bad seat"),
            ("/ws?table=" + table + "&seat=1", cookie, None, 403, "that seat is not yours"),
            ("/ws?table=" + table, cookie, "http://evil.example", 403, "request origin not allowed"),
            ("/ws?table=" + table, cookie, "http://127.0.0.1:%d" % port, 101, None),
            ("/ws?table=" + table, cookie, None, 101, None),
        ]
        for target, who, origin, status, error in cases:
            with self.subTest(target=target, origin=origin, signed_in=bool(who)):
                ws = WebSocket(port, target, who, origin)
                try:
                    self.assertEqual(ws.status, status, ws.body)
                    if error:
                        self.assertEqual(json.loads(ws.body), {"error": error})
                    else:
                        self.assertEqual(ws.read(), '{"type":"welcome","you":-1,"layout":6}')
                finally:
                    ws.shut()

    def test_observer_frames_and_close(self):
        ws = WebSocket(self.server.port, "/ws?table=" + self.table, self.alice.cookie)
        try:
            self.assertEqual(ws.json(), {"type": "welcome", "you": -1, "layout": 6})
            view = ws.json()
            self.assertEqual((view["type"], view["you"], view["layout"]), ("view", 0, 0))
            self.assertNotIn("controlId", view)
            self.assertEqual(view["view"]["you"], -1)
            ws.send('{"type":"act","action":{"name":"fold"}}')
            while True:
                frame = ws.json()
                if frame["type"] != "view":
                    break
            self.assertEqual(frame, {"type": "error", "you": 0, "layout": 0, "message": "take a seat before playing"})
            ws.close(1000)
            while ws.read() is not None:
                pass
            self.assertEqual(ws.close_code, 1000)
        finally:
            ws.shut()

    def test_a_message_over_the_limit_ends_the_connection(self):
        ws = WebSocket(self.server.port, "/ws?table=" + self.table, self.alice.cookie)
        try:
            ws.json()
            ws.send(" " * 8193)
            try:
                while ws.read() is not None:
                    pass
            except (EOFError, ConnectionResetError):
                pass
            self.assertIn(ws.close_code, (1009, None))
        finally:
            ws.shut()

    def test_hand_routes(self):
        status, body, _ = self.alice.json("GET", "/api/hands")
        self.assertEqual((status, body), (200, {"hands": []}))
        for path in ("/api/hands/", "/api/hands/10000000000", "/api/hands/10000000000/x"):
            with self.subTest(path=path):
                status, body, _ = self.alice.json("POST", path)
                self.assertEqual((status, body), (404, {"error": "no such hand"}))
        status, body, _ = Client(self.server.port).json("GET", "/api/hands")
        self.assertEqual((status, body), (401, {"error": "not signed in"}))

    def test_debug_view_of_an_observer(self):
        resp, data = self.alice.request("GET", "/api/view?table=" + self.table)
        self.assertEqual(resp.status, 200, data)
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        self.assertTrue(data.startswith(b'{\n  "'), data[:40])
        self.assertEqual(json.loads(data)["you"], -1)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TableSocketStop(unittest.TestCase):
    def test_without_debug_view_the_route_is_not_there(self):
        server, alice = start()
        try:
            resp, _ = alice.request("GET", "/api/view?table=" + first_table(server))
            self.assertEqual(resp.status, 404)
        finally:
            server.close()

    def test_a_stop_closes_open_connections_with_going_away(self):
        server, alice = start()
        try:
            table = first_table(server)
            sockets = [WebSocket(server.port, "/ws?table=" + table, alice.cookie) for _ in range(3)]
            for ws in sockets:
                self.assertEqual(ws.json()["type"], "welcome")
                self.assertEqual(ws.json()["type"], "view")
            status, body, _ = Client(server.control).json("POST", "/stop", "")
            self.assertEqual(status, 202, body)
            for ws in sockets:
                while ws.read() is not None:
                    pass
                self.assertEqual(ws.close_code, 1001)
                ws.close(1001)
            self.assertEqual(server.wait_exit(), 0, server.log())
            self.assertTrue(server.stderr_lines[-1].endswith("stopped cleanly"), server.log())
            for ws in sockets:
                ws.shut()
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
