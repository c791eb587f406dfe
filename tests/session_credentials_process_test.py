"""Where login sessions are born, against the real server binary over
loopback with a temporary database: sign-ins with the old password kept
running while the member, or the administrator, changes it leave no live
session behind, and the new password signs in; an account signed in past
its bound of sessions loses its oldest, whose table socket closes with the
session's reason; and a sign-out that a browser marks as sent from another
site ends nothing, while a plain one and the club's own are served."""

import http.client
import json
import threading
import time
import unittest

from admin_chain_process_test import admin_request, admin_sign_in, start_on_test_chain
from server_process_test import BIN, NO_TOURNAMENTS, Client, Server, signup_body
from sessions_process_test import CONFIG, NEW_PASSWORD, PASSWORD, REASON, register
from table_ws_process_test import WebSocket, first_table

# The streams below sign one account in as fast as each sign-in is
# answered until the change comes; on a slow machine they would meet the
# account's count of sign-ins first, so it is raised where they run.
STREAMS_ENV = {"CARDORA_SIGN_INS_PER_ACCOUNT": "100000"}


def request(port, method, path, body=None, cookie=None, source="127.0.0.1", headers=None):
    """One request from the loopback address `source`: (status, JSON body or
    None, the session cookie it set or None, every Set-Cookie value)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120, source_address=(source, 0))
    h = dict(headers or {})
    if body is not None:
        h.setdefault("Content-Type", "application/json")
        body = body if isinstance(body, (str, bytes)) else json.dumps(body)
    if cookie:
        h["Cookie"] = "cardora_session=" + cookie
    try:
        conn.request(method, path, body=body, headers=h)
        resp = conn.getresponse()
        data = resp.read()
    finally:
        conn.close()
    cookies = [v for k, v in resp.getheaders() if k.lower() == "set-cookie"]
    token = None
    for value in cookies:
        if value.startswith("cardora_session="):
            token = value.split(";", 1)[0].split("=", 1)[1] or None
    return resp.status, (json.loads(data) if data else None), token, cookies


def signed_in(port, cookie):
    return request(port, "GET", "/api/me", cookie=cookie)[0] == 200


class SignInStreams:
    """`count` threads, each from a loopback address of its own (so that no
    client's share of the password work is another's), signing in with the
    same credentials one request after another while they are accepted: a
    stream ends at its first refusal, or after `seconds`. Each sign-in is
    kept as (stream, sent, answered, status, cookie)."""

    def __init__(self, port, body, count=4, seconds=120):
        self.port, self.body, self.seconds = port, body, seconds
        self.mu = threading.Lock()
        self.tries = []
        self.threads = [threading.Thread(target=self.run, args=("127.0.0.%d" % (i + 2),), daemon=True)
                        for i in range(count)]
        for t in self.threads:
            t.start()

    def run(self, source):
        deadline = time.monotonic() + self.seconds
        status = 200
        while status == 200 and time.monotonic() < deadline:
            sent = time.monotonic()
            try:
                status, _, cookie, _ = request(self.port, "POST", "/api/login", self.body, source=source)
            except (OSError, http.client.HTTPException):
                status, cookie = None, None
            with self.mu:
                self.tries.append((source, sent, time.monotonic(), status, cookie))

    def accepted_streams(self):
        with self.mu:
            return len({t[0] for t in self.tries if t[3] == 200})

    def join(self):
        for t in self.threads:
            t.join(self.seconds + 30)
        with self.mu:
            return list(self.tries)


def wait_until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


class ChangeUnderSignIns:
    """The check both kinds of change share: streams of sign-ins with the old
    credentials run before, during and after `change` (which returns the
    HTTP status it got); afterwards none of the sessions they made is live,
    at least one sign-in was in flight while the change ran, and every
    stream ended on a refusal as a wrong password gets."""

    def check(self, port, old_body, change):
        streams = SignInStreams(port, old_body)
        try:
            # Every stream has signed in once: the old credentials work and
            # the streams are running.
            self.assertTrue(wait_until(lambda: streams.accepted_streams() == len(streams.threads), 120),
                            streams.tries)
            began = time.monotonic()
            self.assertEqual(change(), self.CHANGE_ANSWER)
            done = time.monotonic()
        finally:
            tries = streams.join()
        overlapping = [t for t in tries if t[1] < done and t[2] > began]
        self.assertTrue(overlapping, "no sign-in was in flight while the change ran")
        born = [t[4] for t in tries if t[3] == 200 and t[4]]
        live = [cookie for cookie in born if signed_in(port, cookie)]
        self.assertEqual(len(live), 0, "%d of %d sessions made with the old credentials are live (%d sign-ins in "
                         "flight during the change)" % (len(live), len(born), len(overlapping)))
        last = {}
        for source, _, _, status, _ in tries:
            last[source] = status
        self.assertEqual(set(last.values()), {401}, tries)
        self.assertLessEqual({t[3] for t in tries if t[1] > done}, {401}, tries)
        return len(born), len(overlapping)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class MembersChangeUnderSignIns(unittest.TestCase, ChangeUnderSignIns):
    CHANGE_ANSWER = 204

    def test_no_session_outlives_the_change_and_the_new_password_signs_in(self):
        server = Server(top=CONFIG, env=STREAMS_ENV)
        try:
            server.wait_ready()
            alice = register(server, "alice")
            old = {"username": "alice", "password": PASSWORD}

            def change():
                return alice.request("POST", "/api/change-password", {
                    "currentPassword": PASSWORD, "newPassword": NEW_PASSWORD, "confirmPassword": NEW_PASSWORD})[0].status

            born, overlapping = self.check(server.port, old, change)
            print("member's change: %d sessions made with the old password, %d sign-ins in flight during the "
                  "change; none live" % (born, overlapping))
            # The member's own session stayed, and the new password signs in.
            self.assertEqual(alice.json("GET", "/api/me")[0], 200)
            status, body, cookie, _ = request(server.port, "POST", "/api/login",
                                              {"username": "alice", "password": NEW_PASSWORD})
            self.assertEqual(status, 200, body)
            self.assertTrue(signed_in(server.port, cookie))
        finally:
            server.close()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AdministratorsChangeUnderSignIns(unittest.TestCase, ChangeUnderSignIns):
    """The administrator's edit of a member (wallet-signed, on the test
    chain): a new password, and a new address under sign-ins by the old
    address."""

    CHANGE_ANSWER = 200

    @classmethod
    def setUpClass(cls):
        cls.chain, cls.tmp, cls.server = start_on_test_chain("cardora-session-credentials-", top=CONFIG,
                                                             env=STREAMS_ENV)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.chain.close()
        cls.tmp.cleanup()

    def edit(self, name, email, password, request_id):
        port = self.server.port
        origin = "http://127.0.0.1:%d" % port
        admin = "orvik_admin_session=" + admin_sign_in(port, origin)
        resp, data = admin_request(port, origin, "GET", "/api/admin/user?username=" + name, cookie=admin)
        self.assertEqual(resp.status, 200, data)
        seen = json.loads(data)

        def change():
            resp, data = admin_request(port, origin, "POST", "/api/admin/user", {
                "username": name, "email": email, "password": password, "playBalance": seen["playBalance"],
                "expectedEmail": seen["email"], "expectedPlayBalance": seen["playBalance"],
                "requestId": request_id}, cookie=admin)
            self.assertEqual(resp.status, 200, data)
            return resp.status
        return change

    def test_a_new_password(self):
        register(self.server, "carol")
        change = self.edit("carol", "carol@example.com", NEW_PASSWORD, "edit-carol-password-0001")
        born, overlapping = self.check(self.server.port, {"username": "carol", "password": PASSWORD}, change)
        print("administrator's new password: %d sessions made with the old one, %d sign-ins in flight during the "
              "change; none live" % (born, overlapping))
        status, body, cookie, _ = request(self.server.port, "POST", "/api/login",
                                          {"username": "carol", "password": NEW_PASSWORD})
        self.assertEqual(status, 200, body)
        self.assertTrue(signed_in(self.server.port, cookie))

    def test_a_new_address(self):
        register(self.server, "dave")
        change = self.edit("dave", "dave@example.org", "", "edit-dave-address-00001")
        born, overlapping = self.check(self.server.port, {"email": "dave@example.com", "password": PASSWORD}, change)
        print("administrator's new address: %d sessions made by the old one, %d sign-ins in flight during the "
              "change; none live" % (born, overlapping))
        status, body, cookie, _ = request(self.server.port, "POST", "/api/login",
                                          {"email": "dave@example.org", "password": PASSWORD})
        self.assertEqual(status, 200, body)
        self.assertTrue(signed_in(self.server.port, cookie))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SessionsPerAccount(unittest.TestCase):
    BOUND = 3

    def test_a_sign_in_past_the_bound_ends_the_oldest_and_closes_its_socket(self):
        server = Server(top=CONFIG, env={"CARDORA_SESSIONS_PER_ACCOUNT": str(self.BOUND)})
        watcher = None
        try:
            server.wait_ready()
            self.assertTrue(wait_until(lambda: any("login sessions: at most 3 per account" in line
                                                   for line in list(server.stderr_lines)), 30), server.log())
            table = first_table(server)
            oldest = register(server, "alice").cookie
            watcher = WebSocket(server.port, "/ws?table=" + table, oldest, timeout=60)
            self.assertEqual(watcher.status, 101, watcher.body)
            self.assertEqual(watcher.json()["type"], "welcome")
            bob = register(server, "bob").cookie
            cookies = [oldest]
            for _ in range(self.BOUND - 1):
                cookies.append(request(server.port, "POST", "/api/login",
                                       {"username": "alice", "password": PASSWORD})[2])
            # At the bound: every session lives, the socket stays open.
            self.assertEqual([signed_in(server.port, c) for c in cookies], [True] * self.BOUND)
            cookies.append(request(server.port, "POST", "/api/login", {"username": "alice", "password": PASSWORD})[2])
            while watcher.json() is not None:
                pass
            self.assertEqual((watcher.close_code, watcher.close_reason), (4001, REASON))
            self.assertEqual([signed_in(server.port, c) for c in cookies], [False] + [True] * self.BOUND)
            self.assertTrue(signed_in(server.port, bob))
        finally:
            if watcher:
                watcher.shut()
            server.close()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class CrossSiteSignOut(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(top=NO_TOURNAMENTS)
        cls.server.wait_ready()
        cls.policy = Client(cls.server.port).json("GET", "/api/signup-policy")[1]["version"]
        cls.member = Client(cls.server.port)
        status, body, _ = cls.member.json("POST", "/api/register", signup_body(cls.policy))
        assert status == 201, body

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def session(self):
        status, body, cookie, _ = request(self.server.port, "POST", "/api/login",
                                          {"username": "alice", "password": "correct horse 1"})
        self.assertEqual(status, 200, body)
        return cookie

    def test_a_page_of_another_site_ends_nothing(self):
        own = "http://127.0.0.1:%d" % self.server.port
        form = "application/x-www-form-urlencoded"
        cases = [
            # (what, headers, body)
            ("a foreign form", {"Origin": "https://evil.example", "Content-Type": form}, "a=1"),
            ("foreign text/plain", {"Origin": "https://evil.example", "Content-Type": "text/plain"}, "x"),
            ("foreign, no content type", {"Origin": "https://evil.example"}, None),
            ("a sibling host", {"Origin": "http://other.127.0.0.1:%d" % self.server.port}, None),
            ("the same host on another port", {"Origin": "http://127.0.0.1:1"}, None),
            ("the club over https it was not served by", {"Origin": "https://127.0.0.1:%d" % self.server.port}, None),
            ("an opaque origin", {"Origin": "null", "Content-Type": form}, "a=1"),
            ("marked cross-site, no Origin", {"Sec-Fetch-Site": "cross-site", "Content-Type": form}, "a=1"),
            ("marked same-site", {"Sec-Fetch-Site": "same-site"}, None),
            ("marked cross-site with the club's Origin", {"Origin": own, "Sec-Fetch-Site": "cross-site"}, None),
        ]
        for what, headers, body in cases:
            with self.subTest(what):
                cookie = self.session()
                status, reply, _, set_cookies = request(self.server.port, "POST", "/api/logout", body, cookie=cookie,
                                                        headers=headers)
                self.assertEqual((status, reply), (403, {"error": "same-origin request required"}))
                self.assertEqual(set_cookies, [])
                self.assertTrue(signed_in(self.server.port, cookie))

    def test_the_clubs_own_and_a_plain_client_sign_out(self):
        own = "http://127.0.0.1:%d" % self.server.port
        cases = [
            ("no Origin, no body", {}, None),
            ("the club's page", {"Origin": own, "Sec-Fetch-Site": "same-origin"}, "{}"),
            ("the club's Origin alone", {"Origin": own}, None),
            ("typed by the user", {"Sec-Fetch-Site": "none"}, None),
        ]
        for what, headers, body in cases:
            with self.subTest(what):
                cookie = self.session()
                status, reply, cleared, set_cookies = request(self.server.port, "POST", "/api/logout", body,
                                                              cookie=cookie, headers=headers)
                self.assertEqual((status, reply, cleared), (204, None, None))
                self.assertTrue(any(c.startswith("cardora_session=;") and "Max-Age=0" in c for c in set_cookies),
                                set_cookies)
                self.assertFalse(signed_in(self.server.port, cookie))


if __name__ == "__main__":
    unittest.main()
