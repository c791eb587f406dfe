"""The admin API's front door on the real server binary over loopback: the
transport and origin rules, the sign-in requests refused before any chain
read, the per-address throttle under parallel requests, and logout's
cookies byte for byte. Distinct client addresses come from distinct
loopback source addresses (127.0.0.x)."""

import http.client
import json
import threading
import unittest

from server_process_test import BIN, Server

SIG = "ab" * 64 + "1b"  # 65 bytes of hex


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AdminFrontDoor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        try:
            cls.server.wait_ready()
        except Exception:
            cls.server.close()
            raise
        cls.origin = "http://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def call(self, method, path, body=None, source="127.0.0.1", origin=None, content_type="application/json",
             cookie=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60, source_address=(source, 0))
        h = dict(headers or {})
        if origin is not None:
            h["Origin"] = origin
        if content_type and body is not None:
            h["Content-Type"] = content_type
        if cookie:
            h["Cookie"] = cookie
        conn.request(method, path, body=body, headers=h)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp, data

    def test_exact_texts(self):
        same = self.origin
        login = lambda sig: json.dumps({"signature": sig})
        cases = [
            # name, method, path, body, origin, content type, cookie, status, error
            ("challenge with a key", "POST", "/api/admin/challenge", '{"nonce":"x"}', same, "application/json", None,
             400, "invalid challenge request"),
            ("challenge with an empty body", "POST", "/api/admin/challenge", "", same, "application/json", None,
             400, "invalid challenge request"),
            ("challenge without payment settings", "POST", "/api/admin/challenge", "{}", same, "application/json",
             None, 503, "treasury verification unavailable"),
            ("130 hex digits", "POST", "/api/admin/login", login(SIG), same, "application/json", None,
             400, "invalid signature"),
            ("no challenge cookie", "POST", "/api/admin/login", login(SIG + "00"), same, "application/json", None,
             401, "request a new challenge"),
            ("unknown challenge", "POST", "/api/admin/login", login("0x" + SIG), same, "application/json",
             "orvik_admin_challenge=AAAAAAAAAAAAAAAAAAAAAAAAAA", 401, "challenge expired"),
            ("no Origin", "POST", "/api/admin/challenge", "{}", None, "application/json", None,
             403, "same-origin JSON required"),
            ("foreign Origin", "POST", "/api/admin/login", login(SIG), "http://127.0.0.2:%d" % self.server.port,
             "application/json", None, 403, "same-origin JSON required"),
            ("text/plain", "POST", "/api/admin/challenge", "{}", same, "text/plain", None,
             403, "same-origin JSON required"),
            ("logout without Origin", "POST", "/api/admin/logout", "{}", None, "application/json", None,
             403, "same-origin JSON required"),
            ("logout by GET", "GET", "/api/admin/logout", None, None, None, None, 405, "use POST"),
            ("no session", "GET", "/api/admin/session", None, None, None, None,
             401, "sign in with the administrator wallet"),
            ("unknown session", "GET", "/api/admin/users", None, None, None,
             "orvik_admin_session=AAAAAAAAAAAAAAAAAAAAAAAAAA", 401, "sign in with the administrator wallet"),
        ]
        for name, method, path, body, origin, ctype, cookie, status, error in cases:
            with self.subTest(name):
                resp, data = self.call(method, path, body, source="127.0.0.10", origin=origin, content_type=ctype,
                                       cookie=cookie)
                self.assertEqual(resp.status, status, data)
                self.assertEqual(json.loads(data), {"error": error})
                self.assertEqual(resp.getheader("Cache-Control"), "no-store")
                self.assertIsNone(resp.getheader("Set-Cookie"))
        resp, _ = self.call("GET", "/api/admin")
        self.assertEqual((resp.status, resp.getheader("Location")), (301, "/api/admin/"))

    def test_logout_clears_both_cookies(self):
        for source in ("127.0.0.11", "127.0.0.11", "127.0.0.11"):  # never throttled
            resp, data = self.call("POST", "/api/admin/logout", "{}", source=source, origin=self.origin,
                                   cookie="orvik_admin_session=X; orvik_admin_challenge=Y")
            self.assertEqual((resp.status, data), (200, b'{"ok":true}\n'))
            self.assertEqual(resp.msg.get_all("Set-Cookie"), [
                "orvik_admin_session=; Path=/api/admin; Max-Age=0; HttpOnly; SameSite=Strict",
                "orvik_admin_challenge=; Path=/api/admin; Max-Age=0; HttpOnly; SameSite=Strict",
            ])

    def test_twenty_first_attempt_is_throttled(self):
        # Refused and failed attempts count as much as any other.
        for i in range(20):
            path = "/api/admin/challenge" if i % 2 else "/api/admin/login"
            resp, data = self.call("POST", path, '{"x":1}', source="127.0.0.12", origin=self.origin)
            self.assertIn(resp.status, (400,), data)
        resp, data = self.call("POST", "/api/admin/challenge", "{}", source="127.0.0.12", origin=self.origin)
        self.assertEqual((resp.status, json.loads(data)), (429, {"error": "try again later"}))
        resp, _ = self.call("POST", "/api/admin/challenge", "{}", source="127.0.0.13", origin=self.origin)
        self.assertEqual(resp.status, 503)  # another address has its own count

    def test_fifty_parallel_challenges(self):
        statuses = []
        lock = threading.Lock()
        start = threading.Barrier(50)

        def one():
            start.wait()
            resp, _ = self.call("POST", "/api/admin/challenge", "{}", source="127.0.0.14", origin=self.origin)
            with lock:
                statuses.append(resp.status)

        threads = [threading.Thread(target=one) for _ in range(50)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len(statuses), 50)
        self.assertEqual(sum(1 for s in statuses if s != 429), 20)
        self.assertEqual(set(statuses), {429, 503})


if __name__ == "__main__":
    unittest.main()
