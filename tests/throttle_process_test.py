"""The throttle tables on the real server binary: a full table still lets
every address it does not hold through, and still counts the ones it holds;
an IPv6 client counts by its /64.

The tables are made small (CARDORA_THROTTLE_WINDOWS=300), so a few hundred
client addresses fill one. Distinct clients come from distinct loopback
source addresses (127.x.y.z), IPv6 ones through a trusted proxy's
X-Forwarded-For."""

import collections
import http.client
import json
import unittest

from server_process_test import BIN, ready_server, run_parallel, signup_body, wait_for

WINDOWS = 300
REGISTER_REFUSED = (429, {"error": "too many accounts from this address; try again later"})


def call(port, method, path, body=None, source="127.0.0.1", headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(source, 0))
    h = {"Content-Type": "application/json"}
    h.update(headers or {})
    conn.request(method, path, body=body, headers=h)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp.status, json.loads(data) if data else None


def source(block, i):
    return "127.%d.%d.%d" % (block, i // 250 + 1, i % 250 + 1)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class FullTables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ready_server(env={"CARDORA_THROTTLE_WINDOWS": str(WINDOWS)})
        cls.addClassCleanup(cls.server.close)
        cls.port = cls.server.port
        cls.origin = "http://127.0.0.1:%d" % cls.port
        status, body = call(cls.port, "GET", "/api/signup-policy")
        assert status == 200, (status, body)
        cls.policy = body["version"]

    def register(self, src, name=None):
        """A sign-up from `src`: a whole one when named, else a malformed body
        (counted all the same, before the body is read)."""
        if name is None:
            return call(self.port, "POST", "/api/register", "{", source=src)
        return call(self.port, "POST", "/api/register",
                    json.dumps(signup_body(self.policy, name=name, email=name + "@example.com")), source=src)

    def challenge(self, src, body="[]"):
        return call(self.port, "POST", "/api/admin/challenge", body, source=src, headers={"Origin": self.origin})

    def fill(self, send, block):
        """send(address) from twice as many addresses of `block` as a table
        holds, each answered 400 (a malformed body, counted all the same)."""
        statuses = []  # appended from the pool's threads
        run_parallel(lambda i: statuses.append(send(source(block, i))[0]), range(2 * WINDOWS), threads=8)
        self.assertEqual(collections.Counter(statuses), {400: 2 * WINDOWS})

    def test_the_startup_log_names_the_setting(self):
        line = "throttles: at most %d windows per table" % WINDOWS
        wait_for(lambda: line in self.server.log(), 10)  # the log is read by another thread
        self.assertIn(line, self.server.log())

    def test_a_full_sign_up_table_lets_a_new_address_through(self):
        self.fill(self.register, 10)
        # A new address signs up; on a table that refused every key it did
        # not hold, this was 429 for the rest of the hour.
        status, body = self.register(source(11, 0), name="newcomer")
        self.assertEqual(status, 201, body)
        # A key the full table holds is counted as ever: the 21st sign-up
        # from one address within the hour is refused, while new addresses
        # keep getting through beside it.
        held = source(11, 1)
        for i in range(20):
            self.assertEqual(self.register(held)[0], 400, i)
            self.assertEqual(self.register(source(12, i))[0], 400, i)
        self.assertEqual(self.register(held), REGISTER_REFUSED)
        self.assertEqual(self.register(source(12, 100))[0], 400)
        # Said once, not once per request (the log is read by another thread).
        wait_for(lambda: any("sign-up throttle" in line for line in self.server.stderr_lines), 10)
        lines = [line for line in self.server.stderr_lines if "sign-up throttle" in line]
        self.assertEqual(len(lines), 1, "\n".join(lines))
        self.assertIn("full", lines[0])

    def test_a_full_admin_sign_in_table_lets_the_administrator_through(self):
        self.fill(self.challenge, 20)
        # The administrator from an address of their own reaches the treasury
        # check (this server has no chain to ask), not the throttle.
        for i in range(5):
            status, body = self.challenge(source(21, i), body="{}")
            self.assertEqual((status, body), (503, {"error": "treasury verification unavailable"}), i)
        # A held address still gets its 20 attempts a minute, not more.
        held = source(21, 100)
        for i in range(20):
            self.assertEqual(self.challenge(held)[0], 400, i)
        self.assertEqual(self.challenge(held), (429, {"error": "try again later"}))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class IPv6ClientsCountByTheirSlash64(unittest.TestCase):
    """One host is commonly handed a whole /64: a fresh address of it is the
    same client to the throttles."""

    @classmethod
    def setUpClass(cls):
        cls.server = ready_server(geoip='trusted_proxies = ["127.0.0.1/32"]\n')
        cls.addClassCleanup(cls.server.close)
        cls.port = cls.server.port

    def via(self, address):
        return {"X-Forwarded-For": address}

    def test_sign_up(self):
        for i in range(20):
            status, _ = call(self.port, "POST", "/api/register", "{", headers=self.via("2001:db8:1:2::%x" % (i + 1)))
            self.assertEqual(status, 400, i)
        status, body = call(self.port, "POST", "/api/register", "{", headers=self.via("2001:db8:1:2:ffff::1"))
        self.assertEqual((status, body), REGISTER_REFUSED)
        # The next /64 is another client.
        status, _ = call(self.port, "POST", "/api/register", "{", headers=self.via("2001:db8:1:3::1"))
        self.assertEqual(status, 400)

    def test_sign_in(self):
        wrong = json.dumps({"username": "nobody", "password": "not the password"})
        for i in range(8):
            status, _ = call(self.port, "POST", "/api/login", wrong, headers=self.via("2001:db8:5:6::%x" % (i + 1)))
            self.assertEqual(status, 401, i)
        status, body = call(self.port, "POST", "/api/login", wrong, headers=self.via("2001:db8:5:6:1234::9"))
        self.assertEqual((status, body), (429, {"error": "too many attempts; wait a few minutes"}))
        status, _ = call(self.port, "POST", "/api/login", wrong, headers=self.via("2001:db8:5:7::1"))
        self.assertEqual(status, 401)

    def test_admin_sign_in(self):
        # Through the proxy, the admin API takes HTTPS only.
        origin = {"Origin": "https://127.0.0.1:%d" % self.port, "X-Forwarded-Proto": "https"}
        for i in range(20):
            status, _ = call(self.port, "POST", "/api/admin/challenge", "[]",
                             headers=dict(origin, **self.via("2001:db8:9:9::%x" % (i + 1))))
            self.assertEqual(status, 400, i)
        status, body = call(self.port, "POST", "/api/admin/challenge", "{}",
                            headers=dict(origin, **self.via("2001:db8:9:9:abcd::1")))
        self.assertEqual((status, body), (429, {"error": "try again later"}))


if __name__ == "__main__":
    unittest.main()
