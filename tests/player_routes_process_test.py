"""The club chat, hand-history and replay routes of the real server binary,
over loopback with a temporary database."""

import http.client
import json
import socket
import time
import unittest
import urllib.parse

from server_process_test import BIN, Client, Server, signup_body


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class PlayerRoutes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        try:
            cls.server.wait_ready()
            policy = Client(cls.server.port).json("GET", "/api/signup-policy")[1]["version"]
            cls.alice = Client(cls.server.port)
            status, body, _ = cls.alice.json("POST", "/api/register", signup_body(policy))
            assert status == 201, body
            cls.alice_id = body["account"]["id"]
        except Exception:
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def page(self, query=""):
        status, body, resp = self.alice.json("GET", "/api/club-chat" + query)
        self.assertEqual(status, 200, body)
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        return body

    def post(self, body, headers=None, content_type="application/json", query=""):
        resp, data = self.alice.request("POST", "/api/club-chat" + query, body, content_type=content_type,
                                        headers=headers)
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        return resp, data

    def test_chat_posts_and_pages(self):
        first = self.page()
        self.assertEqual(list(first.keys()),
                         ["epoch", "messages", "next", "hasMore", "csrfToken", "onlineUsers", "inChat", "users"])
        self.assertRegex(first["epoch"], r"^[A-Z2-7]{26}$")
        self.assertRegex(first["csrfToken"], r"^[0-9a-f]{64}$")
        self.assertIn("alice", first["users"])
        self.assertGreaterEqual(first["inChat"], 1)
        self.assertGreaterEqual(first["onlineUsers"], 1)
        text = "1 < 2 & 3 > 0"
        resp, data = self.post({"text": "  " + text + " ", "csrfToken": first["csrfToken"]},
                               headers={"Origin": "http://127.0.0.1:%d" % self.server.port})
        self.assertEqual((resp.status, data), (200, b'{"ok":true}\n'))
        after = self.page("?epoch=%s&after=%d" % (first["epoch"], first["next"]))
        raw_resp, raw = self.alice.request("GET", "/api/club-chat?epoch=%s&after=%d" % (first["epoch"], first["next"]))
        self.assertIn(b"1 \\u003c 2 \\u0026 3 \\u003e 0", raw)
        self.assertEqual(len(after["messages"]), 1)
        message = after["messages"][0]
        self.assertEqual(list(message.keys()), ["id", "name", "text", "createdAt"])
        self.assertEqual((message["name"], message["text"]), ("alice", text))
        self.assertEqual(after["next"], message["id"])
        self.assertFalse(after["hasMore"])
        empty = self.page("?epoch=%s&after=%d" % (after["epoch"], after["next"]))
        self.assertEqual((empty["messages"], empty["next"], empty["hasMore"]), ([], after["next"], False))

    def test_chat_refusals(self):
        token = self.page()["csrfToken"]
        good = {"text": "hello", "csrfToken": token}
        epoch = self.page()["epoch"]
        cases = [
            # (method, body, content type, headers, query, status, error)
            ("PUT", good, "application/json", {}, "", 405, "use GET or POST"),
            ("POST", good, "application/json", {"Cookie": "other=1"}, "", 401,
             "Sign in to the main lobby to use club chat."),
            ("GET", None, None, {"Cookie": "cardora_session=forged"}, "", 401,
             "Sign in to the main lobby to use club chat."),
            ("POST", good, "application/json", {"Origin": "http://evil.example"}, "", 403,
             "same-origin JSON required"),
            ("POST", good, "text/plain", {}, "", 403, "same-origin JSON required"),
            ("POST", dict(good, extra=1), "application/json", {}, "", 400, "Invalid chat message."),
            ("POST", '{"text":"hi","csrfToken":"%s"} {}' % token, "application/json", {}, "", 400,
             "Invalid chat message."),
            ("POST", dict(good, csrfToken="0" * 64), "application/json", {}, "", 403,
             "Refresh club chat and try again."),
            ("POST", dict(good, text="<b>hi</b>"), "application/json", {}, "", 400,
             "chat messages must be plain text without HTML tags"),
            ("GET", None, None, {}, "?after=-1", 400, "Invalid chat cursor."),
            ("GET", None, None, {}, "?after=1.5", 400, "Invalid chat cursor."),
            ("GET", None, None, {}, "?after=" + "1" * 21, 400, "Invalid chat cursor."),
            ("GET", None, None, {}, "?after=" + "9" * 20, 400, "Invalid chat cursor."),
            ("GET", None, None, {}, "?epoch=%s&after=999999" % epoch, 400, "Invalid chat cursor."),
            ("GET", None, None, {}, "?epoch=" + "A" * 65, 400, "Invalid chat cursor."),
        ]
        for method, body, ctype, headers, query, status, error in cases:
            with self.subTest(method=method, body=body, headers=headers, query=query):
                resp, data = self.alice.request(method, "/api/club-chat" + query, body, content_type=ctype,
                                                headers=headers)
                self.assertEqual(resp.status, status, data)
                self.assertEqual(json.loads(data), {"error": error})
                self.assertEqual(resp.getheader("Cache-Control"), "no-store")
                if status == 405:
                    self.assertEqual(resp.getheader("Allow"), "GET, POST")
        # No Origin header with a JSON body passes the origin test.
        resp, data = self.post(good)
        self.assertEqual(resp.status, 200, data)

    def test_a_trickled_chat_body_is_cut_off(self):
        body = json.dumps({"text": "slow", "csrfToken": "x"}).encode()
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=20) as s:
            s.sendall(("POST /api/club-chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Cookie: cardora_session=%s\r\nContent-Length: %d\r\n\r\n"
                       % (self.alice.cookie, len(body))).encode())
            start = time.monotonic()
            reply = b""
            try:
                for byte in body[:-1]:
                    s.sendall(bytes([byte]))
                    time.sleep(0.3)
                    if time.monotonic() - start > 8:
                        break
                reply = s.recv(4096)
            except (BrokenPipeError, ConnectionResetError):
                pass
            elapsed = time.monotonic() - start
        self.assertEqual(reply, b"")
        self.assertLess(elapsed, 9)
        self.assertGreater(elapsed, 4)

    def test_hand_histories_and_replays_without_hands(self):
        status, body, resp = self.alice.json("GET", "/api/hand-histories")
        self.assertEqual((status, body), (200, {"accountId": self.alice_id, "records": []}))
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        status, body, _ = self.alice.json("GET", "/api/hand-histories?since=2026-01-02T03:04:05.5Z&after=7")
        self.assertEqual(status, 200, body)
        status, body, _ = self.alice.json("GET", "/api/replays?table=mars-i")
        self.assertEqual((status, body), (200, {"accountId": self.alice_id, "hands": []}))
        anonymous = Client(self.server.port)
        cases = [
            (anonymous, "POST", "/api/hand-histories", 405, "use GET"),
            (anonymous, "GET", "/api/hand-histories", 401, "sign in to read your hand histories"),
            (self.alice, "GET", "/api/hand-histories?after=-1", 400, "invalid history cursor"),
            (self.alice, "GET", "/api/hand-histories?after=abc", 400, "invalid history cursor"),
            (self.alice, "GET", "/api/hand-histories?after=1.5", 400, "invalid history cursor"),
            (self.alice, "GET", "/api/hand-histories?after=" + "9" * 20, 400, "invalid history cursor"),
            (self.alice, "GET", "/api/hand-histories?since=yesterday", 400, "invalid history start time"),
            (self.alice, "GET", "/api/hand-histories?since=2026-01-02", 400, "invalid history start time"),
            (anonymous, "PUT", "/api/replays", 405, "use GET"),
            (anonymous, "GET", "/api/replays?table=mars-i", 401, "sign in to replay observed hands"),
            (self.alice, "GET", "/api/replays", 400, "table is required"),
            (self.alice, "GET", "/api/replays?table=&hand=1", 400, "table is required"),
            (self.alice, "GET", "/api/replays?table=mars-i&before=x", 400, "invalid replay cursor"),
            (self.alice, "GET", "/api/replays?table=mars-i&hand=12", 404, "hand not found"),
            (self.alice, "GET", "/api/replays?table=" + urllib.parse.quote("x' OR 1=1 --") + "&hand=1", 404,
             "hand not found"),
        ]
        for client, method, path, status, error in cases:
            with self.subTest(method=method, path=path):
                got, body, resp = client.json(method, path)
                self.assertEqual((got, body), (status, {"error": error}))
                self.assertEqual(resp.getheader("Cache-Control"), "no-store")


if __name__ == "__main__":
    unittest.main()
