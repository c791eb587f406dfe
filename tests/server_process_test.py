"""The cardora executable as a player and the operator meet it: sign-up and
sign-in over HTTP, the control socket, signals, and the process's exit
statuses. Each test starts the real binary on free loopback ports with a
temporary database."""

import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BIN = os.environ.get("CARDORA_BIN", "")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """One server process in its own temporary directory."""

    def __init__(self, directory=None, extra_args=(), public_port=None, control_port=None):
        self.tmp = None
        if directory is None:
            self.tmp = tempfile.TemporaryDirectory(prefix="cardora-e2e-")
            directory = self.tmp.name
        self.dir = directory
        self.port = public_port or free_port()
        self.control = control_port or free_port()
        # A legacy single file: the first start imports it into the database.
        with open(os.path.join(directory, "cardora.toml"), "w") as f:
            f.write('addr = "127.0.0.1:%d"\nstarting_balance = 10000\n\n[admin]\naddr = "127.0.0.1:%d"\n\n'
                    '[geoip]\nenabled = false\n\n[provisioning]\ngames = ["nlhe"]\nstakes = [1]\n'
                    % (self.port, self.control))
        env = dict(os.environ)
        self.args = [BIN, "-config", os.path.join(directory, "cardora.toml"),
                     "--db=" + os.path.join(directory, "cardora.db")] + list(extra_args)
        self.proc = subprocess.Popen(self.args, cwd=directory, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.stderr_lines = []
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.stderr_lines.append(line.rstrip("\n"))

    def log(self):
        return "\n".join(self.stderr_lines)

    def wait_ready(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("server exited %s:\n%s" % (self.proc.returncode, self.log()))
            try:
                with socket.create_connection(("127.0.0.1", self.control), timeout=0.2):
                    pass
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return self
            except OSError:
                time.sleep(0.02)
        raise AssertionError("server not ready:\n" + self.log())

    def wait_exit(self, timeout=120):
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=5)
        return code

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        if self.tmp:
            self.tmp.cleanup()


class Client:
    """A browser-like client: keeps the session cookie it is given."""

    def __init__(self, port):
        self.port = port
        self.cookie = None

    def request(self, method, path, body=None, content_type="application/json", headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        h = dict(headers or {})
        if body is not None:
            if not isinstance(body, (str, bytes)):
                body = json.dumps(body)
            if content_type:
                h["Content-Type"] = content_type
        if self.cookie and "Cookie" not in h:
            h["Cookie"] = "cardora_session=" + self.cookie
        conn.request(method, path, body=body, headers=h)
        resp = conn.getresponse()
        data = resp.read()
        for name, value in resp.getheaders():
            if name.lower() == "set-cookie" and value.startswith("cardora_session="):
                token = value.split(";", 1)[0].split("=", 1)[1]
                self.cookie = token or None
        conn.close()
        return resp, data

    def json(self, method, path, body=None, **kw):
        resp, data = self.request(method, path, body, **kw)
        return resp.status, (json.loads(data) if data else None), resp


def signup_body(policy_version, name="alice", email="alice@example.com", password="correct horse 1"):
    return {
        "name": name, "email": email, "password": password, "confirmPassword": password,
        "firstName": "Alice", "lastName": "Example", "dateOfBirth": "1990-01-02",
        "signupAgreementAccepted": True, "signupPolicyVersion": policy_version, "country": "GB",
    }


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SignUpAndSignIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        try:
            cls.server.wait_ready()
        except Exception:
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def client(self):
        return Client(self.server.port)

    def policy(self):
        status, body, _ = self.client().json("GET", "/api/signup-policy")
        self.assertEqual(status, 200)
        return body["version"]

    def test_register_me_logout_login(self):
        c = self.client()
        status, body, resp = c.json("POST", "/api/register", signup_body(self.policy()))
        self.assertEqual(status, 201, body)
        self.assertEqual(list(body["account"].keys()),
                         ["rakePaid", "id", "name", "balance", "registrationCountry",
                          "jurisdictionDeclarationVersion"])
        self.assertEqual(body["account"]["name"], "alice")
        self.assertEqual(body["account"]["registrationCountry"], "GB")
        cookie = resp.getheader("Set-Cookie")
        self.assertRegex(cookie, r"^cardora_session=[A-Za-z0-9_-]{43}; Path=/; Max-Age=2592000; HttpOnly; "
                                 r"SameSite=Lax$")
        self.assertEqual(resp.getheader("X-Content-Type-Options"), "nosniff")
        status, me, _ = c.json("GET", "/api/me")
        self.assertEqual(status, 200)
        self.assertEqual(me["account"]["id"], body["account"]["id"])
        resp, data = c.request("POST", "/api/logout")
        self.assertEqual(resp.status, 204)
        self.assertEqual(resp.getheader("Set-Cookie"),
                         "cardora_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax")
        self.assertEqual(c.json("GET", "/api/me")[:2], (401, {"error": "not signed in"}))
        status, body, _ = c.json("POST", "/api/login", {"username": "ALICE", "password": "correct horse 1"})
        self.assertEqual(status, 200, body)
        self.assertEqual(c.json("GET", "/api/me")[0], 200)
        status, body, _ = c.json("POST", "/api/login", {"email": "Alice@Example.com", "password": "correct horse 1"})
        self.assertEqual(status, 200, body)

    def test_register_refusals_in_check_order(self):
        version = self.policy()
        c = self.client()
        cases = [
            ("GET", None, "application/json", 405, {"error": "use POST"}),
            ("POST", {}, "text/plain", 415, {"error": "send a JSON body"}),
            ("POST", "{", "application/json", 400, {"error": "bad request body"}),
            ("POST", dict(signup_body(version), extra=1), "application/json", 400, {"error": "bad request body"}),
            ("POST", dict(signup_body("old"), signupAgreementAccepted=False), "application/json", 400,
             {"error": "You must agree not to play from the prohibited jurisdictions before creating an account."}),
            ("POST", signup_body("old"), "application/json", 409,
             {"code": "signup_policy_changed",
              "error": "The prohibited jurisdictions list has changed. Please review it and agree again."}),
            ("POST", dict(signup_body(version), dateOfBirth="2020-01-01", confirmPassword="other"),
             "application/json", 403,
             {"code": "signup_underage", "error": "You must be at least 18 years old to create an account."}),
            ("POST", dict(signup_body(version), dateOfBirth="1990-13-01"), "application/json", 400,
             {"error": "Enter a valid date of birth."}),
            ("POST", dict(signup_body(version), confirmPassword="other"), "application/json", 400,
             {"error": "Passwords do not match."}),
            ("POST", dict(signup_body(version), country=""), "application/json", 403,
             {"error": "Select your country of residence."}),
            ("POST", dict(signup_body(version, name="x", email="x@example.com")), "application/json", 400,
             {"error": "a name is 2 to 16 characters"}),
        ]
        for method, body, ctype, want_status, want_body in cases:
            resp, data = c.request(method, "/api/register", body, content_type=ctype)
            self.assertEqual(resp.status, want_status, (body, data))
            self.assertEqual(json.loads(data), want_body, body)
        status, _, _ = c.json("POST", "/api/register", signup_body(version, name="bob", email="bob@example.com"))
        self.assertEqual(status, 201)
        status, body, _ = Client(self.server.port).json(
            "POST", "/api/register", signup_body(version, name="BOB", email="other@example.com"))
        self.assertEqual((status, body), (409, {"error": "that email or name is already registered"}))

    def test_login_refusals(self):
        c = self.client()
        self.assertEqual(c.json("GET", "/api/login")[:2], (405, {"error": "use POST"}))
        resp, data = c.request("POST", "/api/login", '{"username":"a","password":"b"}', content_type="text/plain")
        self.assertEqual((resp.status, json.loads(data)), (415, {"error": "send a JSON body"}))
        self.assertEqual(c.json("POST", "/api/login", {"user": "a"})[:2], (400, {"error": "bad request body"}))
        self.assertEqual(c.json("POST", "/api/login", {"username": "nobody", "password": "x"})[:2],
                         (401, {"error": "Incorrect username or password."}))

    def test_parallel_wrong_sign_ins_pass_the_throttle_at_most_eight_times(self):
        version = self.policy()
        c = self.client()
        self.assertEqual(c.json("POST", "/api/register",
                                signup_body(version, name="carol", email="carol@example.com"))[0], 201)
        statuses = []
        lock = threading.Lock()

        def attempt():
            s, _, _ = Client(self.server.port).json("POST", "/api/login", {"username": "carol", "password": "wrong"})
            with lock:
                statuses.append(s)

        threads = [threading.Thread(target=attempt) for _ in range(50)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertLessEqual(statuses.count(401), 8)
        self.assertEqual(statuses.count(401) + statuses.count(429), 50)
        # Even the right password is refused while the window is full.
        self.assertEqual(Client(self.server.port).json(
            "POST", "/api/login", {"username": "carol", "password": "correct horse 1"})[:2],
            (429, {"error": "too many attempts; wait a few minutes"}))

    def test_password_change_ends_other_sessions(self):
        version = self.policy()
        a = self.client()
        self.assertEqual(a.json("POST", "/api/register",
                                signup_body(version, name="dave", email="dave@example.com"))[0], 201)
        b = self.client()
        self.assertEqual(b.json("POST", "/api/login", {"username": "dave", "password": "correct horse 1"})[0], 200)
        status, body, _ = a.json("POST", "/api/change-password",
                                 {"currentPassword": "wrong", "newPassword": "n3w password!", "confirmPassword":
                                  "n3w password!"})
        self.assertEqual((status, body), (400, {"error": "Current password is incorrect."}))
        resp, _ = a.request("POST", "/api/change-password",
                            {"currentPassword": "correct horse 1", "newPassword": "n3w password!",
                             "confirmPassword": "n3w password!"})
        self.assertEqual(resp.status, 204)
        self.assertEqual(a.json("GET", "/api/me")[0], 200)
        self.assertEqual(b.json("GET", "/api/me")[0], 401)

    def test_first_session_cookie_counts(self):
        version = self.policy()
        c = self.client()
        self.assertEqual(c.json("POST", "/api/register",
                                signup_body(version, name="erin", email="erin@example.com"))[0], 201)
        good = c.cookie
        other = Client(self.server.port)
        status, _, _ = other.json("GET", "/api/me", headers={"Cookie": "cardora_session=%s; cardora_session=bad" % good})
        self.assertEqual(status, 200)
        status, _, _ = other.json("GET", "/api/me", headers={"Cookie": "cardora_session=bad; cardora_session=%s" % good})
        self.assertEqual(status, 401)
        resp, _ = Client(self.server.port).request("POST", "/api/logout")
        self.assertEqual(resp.status, 204)

    def test_location_declaration(self):
        version = self.policy()
        c = self.client()
        self.assertEqual(c.json("POST", "/api/register",
                                signup_body(version, name="frank", email="frank@example.com"))[0], 201)
        self.assertEqual(c.json("POST", "/api/location-declaration",
                                {"jurisdictionAccepted": True, "declarationVersion": "old"})[:2],
                         (400, {"error": "You must confirm that your jurisdiction permits you to use this service."}))
        self.assertEqual(c.json("POST", "/api/location-declaration",
                                {"jurisdictionAccepted": True, "declarationVersion": "2026-11-03-v2",
                                 "country": "FR"})[:2],
                         (409, {"error": "Registration country cannot be changed through the client."}))
        for _ in range(2):
            status, body, _ = c.json("POST", "/api/location-declaration",
                                     {"jurisdictionAccepted": True, "declarationVersion": "2026-11-03-v2"})
            self.assertEqual(status, 200, body)
            self.assertEqual(body["account"]["registrationCountry"], "GB")
        self.assertEqual(c.json("POST", "/api/location-declaration", {"jurisdictionAccepted": False})[0], 200)
        self.assertEqual(Client(self.server.port).json("POST", "/api/location-declaration", {})[:2],
                         (401, {"error": "not signed in"}))

    def test_control_socket(self):
        ctl = Client(self.server.control)
        status, body, _ = ctl.json("GET", "/status")
        self.assertEqual(status, 200)
        self.assertEqual(body["pid"], self.server.proc.pid)
        self.assertRegex(body["version"], r"^([0-9a-f]{7}|unknown)$")
        self.assertEqual(body["database"], os.path.join(self.server.dir, "cardora.db"))
        self.assertGreater(body["databaseBytes"], 0)
        status, body, _ = ctl.json("GET", "/location-flags")
        self.assertEqual(status, 200)
        self.assertEqual(body["flags"], [])
        self.assertEqual(body["attribution"], "IP Geolocation by DB-IP")


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class Lifecycle(unittest.TestCase):
    def test_bad_flag_exits_2_with_usage(self):
        p = subprocess.run([BIN, "-nope"], capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 2)
        self.assertIn("flag provided but not defined: -nope", p.stderr)
        self.assertIn("  -check-config\n", p.stderr)

    def test_sigterm_stops_cleanly_and_releases_the_lock(self):
        s = Server().wait_ready()
        try:
            s.proc.send_signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit(), 0, s.log())
            self.assertIn("stopping on signal; waiting for real-money tournaments and active hands to finish", s.log())
            self.assertTrue(s.stderr_lines[-1].endswith("stopped cleanly"), s.log())
            # The settings live in the database now: the same ports again.
            again = Server(directory=s.dir, public_port=s.port, control_port=s.control)
            try:
                again.wait_ready()
                again.proc.send_signal(signal.SIGINT)
                self.assertEqual(again.wait_exit(), 0, again.log())
            finally:
                again.close()
        finally:
            s.close()

    def test_control_stop(self):
        s = Server().wait_ready()
        try:
            ctl = Client(s.control)
            status, body, _ = ctl.json("POST", "/stop", "")
            self.assertEqual(status, 202, body)
            self.assertEqual(body, {"forceBotDeals": False, "handsPlaying": 0, "realMoneyTournaments": 0,
                                    "stopping": True, "tournamentRefunds": 0})
            self.assertEqual(s.wait_exit(), 0, s.log())
            self.assertIn("stopping at the control program's request", s.log())
        finally:
            s.close()

    def test_second_server_on_one_database_exits_1(self):
        s = Server().wait_ready()
        try:
            second = Server(directory=s.dir, public_port=s.port, control_port=s.control)
            try:
                self.assertEqual(second.wait_exit(), 1)
                self.assertIn("another server is using this database", second.log())
            finally:
                second.close()
            s.proc.send_signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit(), 0)
        finally:
            s.close()

    def test_public_port_taken_is_fatal_before_the_control_listener(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            s = Server(public_port=busy.getsockname()[1])
            try:
                self.assertEqual(s.wait_exit(), 1)
                with self.assertRaises(OSError):
                    socket.create_connection(("127.0.0.1", s.control), timeout=0.5).close()
            finally:
                s.close()


if __name__ == "__main__":
    unittest.main()
