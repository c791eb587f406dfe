"""The cardora executable as a player and the operator meet it: sign-up and
sign-in over HTTP, the control socket, signals, and the process's exit
statuses. Each test starts the real binary on free loopback ports with a
temporary database."""

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BIN = os.environ.get("CARDORA_BIN", "")


def _sanitized():
    if not BIN:
        return False
    with open(BIN, "rb") as f:
        return b"__asan_init" in f.read()


# The binary was built with AddressSanitizer (make check's tree).
SANITIZED = _sanitized()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def hold_port(port):
    """Keeps a loopback port for a server that may be started again on it: a
    socket bound there with SO_REUSEADDR and never listening. The server,
    which binds with SO_REUSEADDR too, still listens there; while the socket
    is open the kernel hands the port to nobody else (no bind to port 0 and
    no outgoing connection gets it), also between a stop and the next start.
    None when another socket listens there already."""
    s = socket.socket()
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
    except OSError:
        s.close()
        return None
    return s


# The legacy sections that turn the built-in tournament catalogue off, for
# tests that count tournaments.
NO_TOURNAMENTS = "[sng]\nenabled = false\n[mtt]\nenabled = false\n"


class Server:
    """One server process in its own temporary directory."""

    def __init__(self, directory=None, extra_args=(), public_port=None, control_port=None, geoip="", top="",
                 starting_balance=10000, env=None, geoip_enabled=False, preexec=None, admin=""):
        self.tmp = None
        if directory is None:
            self.tmp = tempfile.TemporaryDirectory(prefix="cardora-e2e-")
            directory = self.tmp.name
        self.dir = directory
        # Ports this helper picked itself, in a directory of its own, may be
        # picked again when another process took one first (see wait_ready).
        self._may_move = self.tmp is not None and public_port is None and control_port is None
        self._moves = 0
        self._public_port, self._control_port = public_port, control_port
        self._config = (starting_balance, top, geoip_enabled, geoip, admin)
        self._env = dict(os.environ, **(env or {}))
        self._extra_args = list(extra_args)
        self._preexec = preexec  # run in the child before the server starts (resource limits)
        self._holds = []
        self._launch()

    def _launch(self):
        directory = self.dir
        self.port = self._public_port or free_port()
        self.control = self._control_port or free_port()
        while self.control == self.port:  # the kernel may hand the same free port out twice
            self.control = free_port()
        # Kept from before this start until close(): a start again on these
        # ports (another Server given them) finds them free.
        self.release_ports()
        self._holds = [h for h in (hold_port(self.port), hold_port(self.control)) if h is not None]
        starting_balance, top, geoip_enabled, geoip, admin = self._config
        # A legacy single file: the first start imports it into the database.
        with open(os.path.join(directory, "cardora.toml"), "w") as f:
            f.write('addr = "127.0.0.1:%d"\nstarting_balance = %d\n%s\n[admin]\naddr = "127.0.0.1:%d"\n%s\n'
                    '[geoip]\nenabled = %s\n%s\n[provisioning]\ngames = ["nlhe"]\nstakes = [1]\n'
                    % (self.port, starting_balance, top, self.control, admin, "true" if geoip_enabled else "false",
                       geoip))
        self.args = [BIN, "-config", os.path.join(directory, "cardora.toml"),
                     "--db=" + os.path.join(directory, "cardora.db")] + self._extra_args
        self.proc = subprocess.Popen(self.args, cwd=directory, env=self._env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, preexec_fn=self._preexec)
        self.stderr_lines = []
        self._reader = threading.Thread(target=self._read_stderr, args=(self.proc.stderr, self.stderr_lines),
                                        daemon=True)
        self._reader.start()

    def _relaunch_on_taken_port(self):
        """A free port is only free until someone binds it: another test's
        process may have taken one of ours between the pick and the server's
        bind. When the server exited for that alone, start it over on fresh
        ports in the same directory (a first start that cannot bind stores
        nothing, so the new ports are read). True when it was started again."""
        if not self._may_move or self._moves >= 5:
            return False
        if not any(line.endswith("bind: Address already in use") for line in self.stderr_lines):
            return False
        self._moves += 1
        self._reader.join(timeout=5)
        self.proc.stderr.close()
        self._launch()
        return True

    @staticmethod
    def _read_stderr(stream, lines):
        for line in stream:
            lines.append(line.rstrip("\n"))

    def log(self):
        return "\n".join(self.stderr_lines)

    def wait_ready(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                self._reader.join(timeout=5)
                if self._relaunch_on_taken_port():
                    continue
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

    def release_ports(self):
        for h in self._holds:
            h.close()
        self._holds = []

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        self.release_ports()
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


def ready_server(**kw):
    """A Server(**kw) that answers on both its ports; closed again, and the
    failure raised, when it does not start."""
    server = Server(**kw)
    try:
        return server.wait_ready()
    except Exception:
        server.close()
        raise


def wait_for(predicate, seconds):
    """Polls `predicate` until it is true or `seconds` have passed: its last
    answer."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def run_parallel(work, items, threads=4):
    """work(item) for every item on a few threads; the first failure is raised."""
    items = list(items)
    failures = []
    lock = threading.Lock()

    def loop():
        while True:
            with lock:
                if not items or failures:
                    return
                item = items.pop()
            try:
                work(item)
            except Exception as e:  # noqa: BLE001 - handed to the test thread
                with lock:
                    failures.append(e)

    pool = [threading.Thread(target=loop) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    if failures:
        raise failures[0]


def status_kib(pid, field):
    """A figure in KiB of /proc/<pid>/status (VmRSS, VmHWM, VmSize)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s in /proc/%d/status" % (field, pid))


def descriptors(pid):
    """The process's open descriptors."""
    return len(os.listdir("/proc/%d/fd" % pid))


def half_sent_body(port, path="/api/login", length=1000, headers=""):
    """A POST whose header (with the extra `headers` lines) is complete and
    whose body stops after 10 bytes."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(("POST %s HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n%sContent-Length: %d\r\n\r\n"
               % (path, headers, length)).encode() + b'{"name":"a')
    return s


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SignUpAndSignIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ready_server()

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
            s, body, _ = Client(self.server.port).json("POST", "/api/login", {"username": "carol", "password": "wrong"})
            with lock:
                statuses.append((s, body))

        threads = [threading.Thread(target=attempt) for _ in range(50)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        codes = [s for s, _ in statuses]
        self.assertLessEqual(codes.count(401), 8)
        self.assertEqual(codes.count(401) + codes.count(429), 50)
        # A 429 is the name's full window, or the address's password checks
        # already at their bound at once (such an attempt is not counted).
        busy = {"error": "too many password checks at once from this address; try again in a moment"}
        full = {"error": "too many attempts; wait a few minutes"}
        for s, body in statuses:
            if s == 429:
                self.assertIn(body, (busy, full))
        # Fill what the bound at once left of the window, one at a time.
        for _ in range(8 - codes.count(401)):
            s, body, _ = Client(self.server.port).json("POST", "/api/login", {"username": "carol", "password": "wrong"})
            if (s, body) == (429, full):
                break
            self.assertEqual(s, 401)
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
        # GeoIP is off here: no data is loaded, and nobody is credited.
        self.assertEqual((body["attribution"], body["attributionURL"]), ("", ""))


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
        s = Server(top=NO_TOURNAMENTS).wait_ready()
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

    def test_an_idle_club_owes_no_refunds(self):
        """The built-in catalogue offers real-money tournaments nobody has
        entered: a stop has nothing to refund, and says so."""
        s = Server().wait_ready()
        try:
            offered = subprocess.run(
                ["sqlite3", "-cmd", ".timeout 5000", os.path.join(s.dir, "cardora.db"),
                 "SELECT count(*) FROM sng_records WHERE status = 'Registering' AND json_extract(data, '$.realMoney')"],
                capture_output=True, text=True, timeout=60)
            self.assertEqual(offered.returncode, 0, offered.stderr)
            self.assertGreater(int(offered.stdout), 0)
            ctl = Client(s.control)
            status, body, _ = ctl.json("GET", "/status")
            self.assertEqual((status, body["realMoneyTournaments"], body["tournamentRefunds"]), (200, 0, 0), body)
            status, body, _ = ctl.json("POST", "/stop", "")
            self.assertEqual(status, 202, body)
            self.assertEqual(body, {"forceBotDeals": False, "handsPlaying": 0, "realMoneyTournaments": 0,
                                    "stopping": True, "tournamentRefunds": 0})
            self.assertEqual(s.wait_exit(), 0, s.log())
            self.assertNotIn("unstarted event refund", s.log())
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


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TournamentStartUp(unittest.TestCase):
    """Start-up builds the tournament manager on the file the last run left:
    what that run left open is voided, and a void the store refuses ends the
    start with the tournaments' fatal line."""

    def prepared(self, rows):
        s = Server(top=NO_TOURNAMENTS).wait_ready()
        s.proc.send_signal(signal.SIGTERM)
        self.assertEqual(s.wait_exit(), 0, s.log())
        s.proc.stderr.close()
        import sqlite3
        db = sqlite3.connect(os.path.join(s.dir, "cardora.db"))
        with db:
            for tid, status, doc in rows:
                db.execute("INSERT INTO sng_records(id, game, status, revision, data, updated_at) "
                           "VALUES (?, 'nlhe', ?, 1, ?, '2026-01-01T00:00:00Z')", (tid, status, json.dumps(doc)))
        db.close()
        return s

    def test_open_tournament_is_voided_at_start(self):
        import sqlite3
        first = self.prepared([("left-open", "Registering", {"id": "left-open", "status": "Registering",
                                                             "players": []})])
        again = Server(directory=first.dir, public_port=first.port, control_port=first.control)
        try:
            again.wait_ready()
            again.proc.send_signal(signal.SIGTERM)
            self.assertEqual(again.wait_exit(), 0, again.log())
            # Voided without entrants or money: the record is gone, its number kept.
            db = sqlite3.connect(os.path.join(first.dir, "cardora.db"))
            try:
                self.assertEqual(db.execute("SELECT COUNT(*) FROM sng_records").fetchone(), (0,))
                self.assertEqual(db.execute("SELECT tournament_id FROM tournament_numbers").fetchall(),
                                 [("left-open",)])
            finally:
                db.close()
        finally:
            again.close()
            first.tmp.cleanup()

    def test_refused_void_is_fatal(self):
        first = self.prepared([("bad", "Running", {"id": "bad", "status": "Running", "realMoney": True,
                                                   "players": [{"name": "x", "bot": False}]})])
        again = Server(directory=first.dir, public_port=first.port, control_port=first.control)
        try:
            self.assertEqual(again.wait_exit(), 1)
            self.assertIn("tournaments: void bad: ", again.log())
        finally:
            again.close()
            first.tmp.cleanup()


LEGACY = ('addr = "127.0.0.1:9"\nstarting_balance = 777\n\n[admin]\naddr = "127.0.0.1:10"\n\n'
          '[geoip]\nenabled = false\n\n[provisioning]\ngames = ["nlhe"]\nstakes = [1]\n')

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs")
GEOIP_FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "location", "testdata",
                             "test-country.mmdb")


def mmdb_with_build(source, target, epoch):
    """Copies an MMDB file with its metadata's build_epoch replaced. The
    fixtures hold it as a four-byte unsigned 64-bit integer."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    at = data.rfind(b"build_epoch")
    assert at > 0
    at += len(b"build_epoch")
    assert data[at:at + 2] == b"\x04\x02", data[at:at + 2].hex()
    data[at + 2:at + 6] = epoch.to_bytes(4, "big")
    with open(target, "wb") as f:
        f.write(data)


def contents(directory):
    out = {}
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            out[name] = f.read()
    return out


def run(*args, cwd=None):
    return subprocess.run([BIN] + list(args), capture_output=True, text=True, timeout=60, cwd=cwd)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class OfflineModes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="cardora-offline-")
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name

    def test_check_config_valid_and_missing(self):
        path = os.path.join(self.dir, "cardora.toml")
        with open(path, "w") as f:
            f.write(LEGACY)
        p = run("-check-config", "-config", path, "-db", os.path.join(self.dir, "x.db"))
        self.assertEqual((p.returncode, p.stdout), (0, "Configuration valid.\n"), p.stderr)
        self.assertEqual(os.listdir(self.dir), ["cardora.toml"])
        # A file the checker refuses.
        with open(path, "w") as f:
            f.write(LEGACY.replace("starting_balance = 777", "starting_balance = -1"))
        p = run("-check-config", "-config", path)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, "")
        # Files the first start's import refuses fail the check too.
        for text, err in [('[provisioning]\ngames = ["nlhe"]\n', "provisioning needs at least one stakes level"),
                          ('[[table]]\ngame = "plo"\n', "provisioning needs at least one game")]:
            with open(path, "w") as f:
                f.write(text)
            p = run("-check-config", "-config", path)
            self.assertEqual((p.returncode, p.stdout), (1, ""), p.stderr)
            self.assertIn(err, p.stderr)
        # A missing file is reported and no default file is written.
        missing = os.path.join(self.dir, "none", "server.toml")
        p = run("-check-config", "-config", missing)
        self.assertEqual(p.returncode, 1)
        self.assertIn(missing, p.stderr)
        self.assertFalse(os.path.exists(os.path.dirname(missing)))

    def test_migration_runs_alone_and_never_overwrites(self):
        import tomllib
        source = os.path.join(self.dir, "cardora.toml")
        with open(source, "w") as f:
            f.write(LEGACY)
        out = os.path.join(self.dir, "out")
        db = os.path.join(self.dir, "x.db")
        p = run("-migrate-config", source, "-config-output", out, "-check-config", "-db", db)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, "Migration verified. Wrote server.toml, games.toml and payments.toml with a "
                                   "legacy backup. No server or database was changed.\n")
        names = sorted(os.listdir(out))
        self.assertEqual(len(names), 4, names)
        self.assertEqual(names[1:], ["games.toml", "payments.toml", "server.toml"])
        self.assertTrue(names[0].startswith("cardora.toml.backup-"), names)
        with open(os.path.join(out, "server.toml"), "rb") as f:
            server = tomllib.load(f)
        self.assertEqual(server["starting_balance"], 777)
        self.assertEqual(server["addr"], "127.0.0.1:9")
        self.assertFalse(os.path.exists(db))
        # The set is published once; a second run refuses and changes nothing.
        before = contents(out)
        p = run("-migrate-config", source, "-config-output", out)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, "")
        self.assertEqual(contents(out), before)
        # Without -config-output the set goes beside the source; the migrated
        # set then passes the configuration check.
        p = run("-migrate-config", source)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "server.toml")))
        p = run("-check-config", "-config", os.path.join(self.dir, "server.toml"))
        self.assertEqual((p.returncode, p.stdout), (0, "Configuration valid.\n"), p.stderr)

    def test_migration_failure_is_fatal_with_its_text(self):
        p = run("-migrate-config", os.path.join(self.dir, "absent.toml"))
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, "")
        self.assertIn("absent.toml", p.stderr)
        self.assertEqual(os.listdir(self.dir), [])

    def test_check_geoip_fresh_and_stale(self):
        # The committed fixture was built on 2026-01-01: 46 days and more
        # before today it is stale.
        fresh_epoch = int(time.time()) - 3600
        fresh = os.path.join(self.dir, "fresh.mmdb")
        mmdb_with_build(GEOIP_FIXTURE, fresh, fresh_epoch)
        p = run("-check-geoip", fresh)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, "Verified GeoIP database (build %s)\n"
                         % time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(fresh_epoch)))
        stale = os.path.join(self.dir, "stale.mmdb")
        stale_epoch = int(time.time()) - 46 * 24 * 3600 + 3600  # in its 46th day, an hour to spare
        mmdb_with_build(GEOIP_FIXTURE, stale, stale_epoch)
        # The refusal says when the file was built (the fixture's age grows
        # with the calendar).
        for path, built in ((stale, stale_epoch), (GEOIP_FIXTURE, 1767225600)):
            p = run("-check-geoip", path)
            self.assertEqual(p.returncode, 1)
            self.assertEqual(p.stdout, "")
            self.assertRegex(p.stderr.rstrip("\n"),
                             r" geoip database is stale: built %s, \d+ days ago, past the limit of 45 days$"
                             % re.escape(time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(built))))
            if path == stale:
                self.assertIn(", 46 days ago,", p.stderr)
        # -check-geoip comes before -check-config.
        p = run("-check-geoip", fresh, "-check-config", "-config", os.path.join(self.dir, "absent.toml"))
        self.assertEqual(p.returncode, 0, p.stderr)
        p = run("-check-geoip", os.path.join(self.dir, "absent.mmdb"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("absent.mmdb", p.stderr)


    def test_check_geoip_judges_by_the_clubs_limit_where_its_server_reads_it(self):
        """With the club's settings named, -check-geoip judges by the club's
        own geoip.max_age_days: the files before its first start, the
        stored settings after it (edits to the files then change nothing).
        Its lines are docs/location-access.md's, for a club in /srv/club."""
        with open(os.path.join(DOCS, "location-access.md")) as f:
            page = " ".join(f.read().split())
        day = 24 * 3600
        now = int(time.time())

        def mmdb(days_old):
            # An hour to spare: the days begun are counted.
            path = os.path.join(self.dir, "data-%d.mmdb" % days_old)
            mmdb_with_build(GEOIP_FIXTURE, path, now - days_old * day + 3600)
            return path

        def as_documented(line, club, built):
            # The page's club is in /srv/club and its data was built on the date it shows.
            line = line.replace(club, "/srv/club")
            return re.sub(r"build [0-9TZ:-]+\)|built [0-9TZ:-]+,", lambda m: m.group(0)[:6] + built + m.group(0)[-1],
                          line)

        # Before the first start: the files, the examples as they are (45 days).
        files = os.path.join(self.dir, "files")
        os.makedirs(files)
        for name in ("server.toml", "games.toml", "payments.toml"):
            with open(os.path.join(DOCS, "examples", name)) as src, open(os.path.join(files, name), "w") as dst:
                dst.write(src.read())
        p = run("-check-geoip", mmdb(184), "-config", os.path.join(files, "server.toml"))
        self.assertEqual((p.returncode, p.stdout), (1, ""), p.stderr)
        line = p.stderr.rstrip("\n").split(" ", 2)[2]
        self.assertEqual(line, "geoip database is stale: built %s, 184 days ago, past the limit of 45 days "
                               "(geoip.max_age_days of %s/server.toml)"
                         % (time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - 184 * day + 3600)), files))
        self.assertIn(as_documented(line, files, "2026-06-17T19:24:06Z"), page)
        self.assertFalse(os.path.exists(os.path.join(files, "cardora.db")), "the check made a database")

        # A club started once with a limit of 365 days: its stored settings
        # count, not the files it was started from.
        club = os.path.join(self.dir, "club")
        os.makedirs(club)
        server = Server(directory=club, geoip="max_age_days = 365\n")
        self.addCleanup(server.close)
        server.wait_ready()
        config = os.path.join(club, "cardora.toml")
        with open(config) as f:
            text = f.read()
        server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait_exit(), 0, server.log())
        with open(config, "w") as f:
            f.write(text.replace("max_age_days = 365", "max_age_days = 30"))
        stored = "the settings stored in %s/cardora.db" % club
        cases = [
            # (what, days old, extra flags, status, the line)
            ("nothing named: the built-in limit", 200, [], 1, "past the limit of 45 days"),
            ("the club named: its stored limit", 200, ["-config", config], 0,
             "within the limit of 365 days (geoip.max_age_days of %s)" % stored),
            ("its database named", 200, ["-db", os.path.join(club, "cardora.db")], 0,
             "within the limit of 365 days (geoip.max_age_days of %s)" % stored),
            ("past the club's limit", 564, ["-config", club], 1,
             "564 days ago, past the limit of 365 days (geoip.max_age_days of %s)" % stored),
        ]
        for what, days_old, flags, status, said in cases:
            with self.subTest(what):
                p = run("-check-geoip", mmdb(days_old), *flags)
                self.assertEqual(p.returncode, status, p.stdout + p.stderr)
                line = (p.stdout if status == 0 else p.stderr.split(" ", 2)[2]).rstrip("\n")
                self.assertTrue(line.endswith(said), line)
                if flags and status == 0:
                    self.assertIn(as_documented(line, club, "2026-06-17T19:24:06Z"), page)
                elif flags:
                    self.assertIn(as_documented(line, club, "2025-06-01T00:00:00Z"), page)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class LocationFlagsCredit(unittest.TestCase):
    """/location-flags credits the GeoIP data the server loaded, as its
    metadata names it: DB-IP for DB-IP's own files, the description for any
    other."""

    def test_the_credit_names_the_loaded_database(self):
        testdata = os.path.dirname(GEOIP_FIXTURE)
        cases = [
            ("test-country.mmdb", "IP geolocation: Cardora test fixture (Cardora-Test-Country)", ""),
            ("test-city.mmdb", "IP geolocation: Cardora test fixture (Cardora-Test-City)", ""),
            ("test-dbip-country.mmdb", "IP Geolocation by DB-IP", "https://db-ip.com"),
        ]
        for name, text, url in cases:
            with self.subTest(name):
                s = ready_server(geoip_enabled=True, geoip='database = "%s"\n' % os.path.join(testdata, name))
                try:
                    status, body, _ = Client(s.control).json("GET", "/location-flags")
                    self.assertEqual(status, 200, body)
                    self.assertEqual((body["attribution"], body["attributionURL"]), (text, url))
                finally:
                    s.close()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class BehindAProxy(unittest.TestCase):
    """A server that trusts the loopback proxy in front of it."""

    @classmethod
    def setUpClass(cls):
        cls.server = ready_server(geoip='trusted_proxies = ["127.0.0.1/32"]\n')

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def policy(self):
        status, body, _ = Client(self.server.port).json("GET", "/api/signup-policy")
        self.assertEqual(status, 200)
        return body["version"]

    def test_secure_cookie_when_the_proxy_says_https(self):
        version = self.policy()
        via = {"X-Forwarded-For": "203.0.113.20", "X-Forwarded-Proto": "https"}
        status, _, resp = Client(self.server.port).json(
            "POST", "/api/register", signup_body(version, name="grace", email="grace@example.com"), headers=via)
        self.assertEqual(status, 201)
        self.assertRegex(resp.getheader("Set-Cookie"),
                         r"^cardora_session=[A-Za-z0-9_-]{43}; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax; "
                         r"Secure$")
        for proto, secure in (("https", True), ("HTTPS", True), ("http", False), (None, False)):
            headers = {"X-Forwarded-For": "203.0.113.21"}
            if proto:
                headers["X-Forwarded-Proto"] = proto
            status, _, resp = Client(self.server.port).json(
                "POST", "/api/login", {"username": "grace", "password": "correct horse 1"}, headers=headers)
            self.assertEqual(status, 200)
            self.assertEqual(resp.getheader("Set-Cookie").endswith("; Secure"), secure, proto)
        resp, _ = Client(self.server.port).request("POST", "/api/logout", headers=via)
        self.assertEqual(resp.getheader("Set-Cookie"),
                         "cardora_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax; Secure")

    def test_twenty_first_signup_from_one_address_is_refused(self):
        version = self.policy()
        here = {"X-Forwarded-For": "198.51.100.7"}
        c = Client(self.server.port)
        # Wrong methods and content types are not counted.
        for _ in range(3):
            self.assertEqual(c.request("GET", "/api/register", headers=here)[0].status, 405)
            self.assertEqual(c.request("POST", "/api/register", "{}", content_type="text/plain",
                                       headers=here)[0].status, 415)
        self.assertEqual(c.json("POST", "/api/register", signup_body(version, name="henry",
                                                                     email="henry@example.com"), headers=here)[0], 201)
        for _ in range(19):
            self.assertEqual(c.request("POST", "/api/register", "{", headers=here)[0].status, 400)
        status, body, _ = Client(self.server.port).json(
            "POST", "/api/register", signup_body(version, name="ivy", email="ivy@example.com"), headers=here)
        self.assertEqual((status, body), (429, {"error": "too many accounts from this address; try again later"}))
        # Another address has its own count.
        status, body, _ = Client(self.server.port).json(
            "POST", "/api/register", signup_body(version, name="ivy", email="ivy@example.com"),
            headers={"X-Forwarded-For": "198.51.100.8"})
        self.assertEqual(status, 201, body)


if __name__ == "__main__":
    unittest.main()
