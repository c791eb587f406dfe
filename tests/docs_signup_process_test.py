"""The sign-up rules of docs/api.md against the real server: every refusal
the page's rule table names is what the server answers for a field that
breaks that rule, and the server answers no field refusal the table lacks.
The names the table allows (letters of any script, apostrophes, hyphens,
digits in a user name) are accepted, and a user name differing only in
letter case is taken already.

What the page says of sign-up and location: a declared or detected
prohibited country gets its account, and the cash seat is judged by where
its request comes from; a country code the server does not know is refused
with the sentence the register errors name; and refused sign-ups use the
address's hourly allowance up, the server's own machine's too.

The walk-through's two sign-ins, by name and by e-mail address, sign its
member in."""

import json
import os
import re
import tempfile
import time
import unittest

from api_reference import read_page
from server_process_test import BIN, GEOIP_FIXTURE, NO_TOURNAMENTS, Client, Server, mmdb_with_build, signup_body

_HEADER = "| field | rule | refusal |"
_SENTENCE = re.compile(r'"(.+)" \|$')

# (what breaks, the fields that break it, the refusal).
CASES = [
    ("empty first name", {"firstName": "  "}, "Enter your first and last name (1\u201380 characters each)."),
    ("81 characters", {"lastName": "a" * 81}, "Enter your first and last name (1\u201380 characters each)."),
    ("a digit", {"firstName": "Alice2"}, "Enter your first and last name using letters, spaces, apostrophes or hyphens."),
    ("no letter", {"lastName": "-'."}, "Enter your first and last name."),
    ("one character", {"name": "b"}, "a name is 2 to 16 characters"),
    ("17 characters", {"name": "b" * 17}, "a name is 2 to 16 characters"),
    ("a mark", {"name": "bob!"}, "a name may hold letters, digits, spaces, '-' and '_'"),
    ("no @", {"email": "bob.example.com"}, "that is not an email address"),
    ("a domain without a dot", {"email": "bob@localhost"}, "that is not an email address"),
    ("7 characters", {"password": "seven77"}, "a password is at least 8 characters"),
    ("257 bytes", {"password": "p" * 257}, "that password is too long"),
    ("blanks", {"password": " " * 9}, "that password is empty"),
    ("the name", {"name": "bobby2025", "password": " BOBBY2025"}, "the password cannot be your name or email"),
]


def documented_refusals():
    """The refusal sentences of the page's sign-up rule table, in order."""
    lines = read_page("api.md").splitlines()
    start = lines.index(_HEADER)
    out = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        m = _SENTENCE.search(line)
        if m:
            out.append(m.group(1))
    return out


_LOGIN = re.compile(r"\$B/api/login -d '(\{.*\})'$")


def walkthrough_sign_ins():
    """The JSON bodies of the walk-through's sign-in commands."""
    lines = read_page("api.md").splitlines()
    start = lines.index("## A client of your own, from the first request")
    end = lines.index("## Accounts and sign-in")
    return [json.loads(m.group(1)) for m in (_LOGIN.search(line) for line in lines[start:end]) if m]


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SignUpRules(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.server = Server(top=NO_TOURNAMENTS).wait_ready()
        cls.policy = Client(cls.server.port).json("GET", "/api/signup-policy")[1]["version"]

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def sign_up(self, n, **fields):
        body = signup_body(self.policy, name="member%d" % n, email="member%d@example.com" % n)
        body.update(fields)
        if "password" in fields:
            body["confirmPassword"] = fields["password"]
        status, reply, _ = Client(self.server.port).json("POST", "/api/register", body)
        return status, reply

    def test_each_rule_of_the_page_is_the_servers(self):
        documented = documented_refusals()
        self.assertEqual(sorted(set(documented)), sorted({want for _, _, want in CASES}),
                         "the page's refusals and the cases' differ")
        for n, (what, fields, want) in enumerate(CASES):
            self.assertEqual(self.sign_up(n, **fields), (400, {"error": want}), what)

        # What the rules allow.
        status, reply = self.sign_up(100, name="zo\u00eb_2 x-y", firstName="Zo\u00eb",
                                     lastName="O\u2019Brien-Smith \u00b7 Jr.")
        self.assertEqual(status, 201, reply)
        self.assertEqual(reply["account"]["name"], "zo\u00eb_2 x-y")
        self.assertEqual(self.sign_up(101, name="Casey")[0], 201)
        self.assertEqual(self.sign_up(102, name="cASEY"), (409, {"error": "that email or name is already registered"}))

    def test_the_walkthroughs_sign_ins(self):
        sign_ins = walkthrough_sign_ins()
        self.assertEqual(sorted(sorted(body) for body in sign_ins), [["email", "password"], ["password", "username"]])
        status, reply = self.sign_up(200, name="robot1", email="robot1@example.com")
        self.assertEqual(status, 201, reply)
        for body in sign_ins:
            status, reply, _ = Client(self.server.port).json("POST", "/api/login", body)
            self.assertEqual((status, reply["account"]["name"]), (200, "robot1"), body)


def register_errors():
    """The page's bullet of sign-up errors, its white space made single."""
    lines = read_page("api.md").splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("- register: "))
    end = next(i for i in range(start + 1, len(lines)) if not lines[i].startswith("  "))
    return " ".join(" ".join(lines[start:end]).split())


# Addresses of the country fixture, forwarded by a trusted proxy.
IN_US, IN_DE = "198.51.100.7", "203.0.113.9"


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SignUpJudgesNoLocation(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="cardora-signup-geoip-")
        database = os.path.join(cls.tmp.name, "country.mmdb")
        mmdb_with_build(GEOIP_FIXTURE, database, int(time.time()) - 3600)
        cls.server = Server(top=NO_TOURNAMENTS + "[pacing]\ndisable_bots = true\n", geoip_enabled=True,
                            geoip='database = "%s"\ntrusted_proxies = ["127.0.0.1/32"]\n' % database).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.tmp.cleanup()

    def from_(self, address):
        client = Client(self.server.port)
        forwarded = {"X-Forwarded-For": address}
        return client, forwarded

    def sign_up(self, name, country, address):
        client, forwarded = self.from_(address)
        policy = client.json("GET", "/api/signup-policy", headers=forwarded)[1]
        body = signup_body(policy["version"], name=name, email=name + "@example.com")
        body["country"] = country
        status, reply, _ = client.json("POST", "/api/register", body, headers=forwarded)
        return client, forwarded, policy, status, reply

    def test_a_prohibited_country_gets_its_account_and_the_seat_judges_the_address(self):
        _, _, policy, status, reply = self.sign_up("usa1", "US", IN_US)
        self.assertEqual((policy["detectedCountry"], "US" in policy["countries"]), ("US", True), policy)
        self.assertEqual(status, 201, reply)
        self.assertEqual(reply["account"]["registrationCountry"], "US")
        declared_kp, from_de, _, status, reply = self.sign_up("kp1", "KP", IN_DE)
        self.assertEqual(status, 201, reply)

        table = declared_kp.json("GET", "/api/lobby", headers=from_de)[1]["tables"][0]["id"]
        for address, want in ((IN_US, (403, "location_banned_country")), (IN_DE, (200, None))):
            status, body, _ = declared_kp.json("POST", "/api/sit", {"table": table, "buyIn": 0},
                                               headers={"X-Forwarded-For": address})
            self.assertEqual((status, body.get("code")), want, (address, body))
            if status == 200:
                self.assertEqual(declared_kp.json("POST", "/api/leave", {"table": table}, headers=from_de)[0], 200)

    def test_an_unknown_country_code_is_the_pages_refusal(self):
        refusal = "Select your country of residence."
        self.assertIn('403 "%s"' % refusal, register_errors())
        for n, code in enumerate(("XX", "gb", "", "USA")):
            status, reply = self.sign_up("nowhere%d" % n, code, IN_DE)[3:]
            self.assertEqual((status, reply), (403, {"error": refusal}), code)

    def test_the_servers_own_machine_has_the_same_allowance(self):
        errors = register_errors()
        self.assertIn("requests from the server's own machine count like any other", errors)
        # Straight from this machine, no proxy in between.
        policy = Client(self.server.port).json("GET", "/api/signup-policy")[1]["version"]

        def sign_up(n, country):
            body = signup_body(policy, name="local%d" % n, email="local%d@example.com" % n)
            body["country"] = country
            return Client(self.server.port).json("POST", "/api/register", body)[:2]
        for n in range(20):
            status, reply = sign_up(n, "XX")
            self.assertEqual(status, 403, reply)
        self.assertEqual(sign_up(20, "GB"),
                         (429, {"error": "too many accounts from this address; try again later"}))

    def test_refused_sign_ups_use_the_hourly_allowance(self):
        self.assertIn("20 sign-up requests an hour per address", register_errors())
        address = "203.0.113.77"
        for n in range(20):
            status, reply = self.sign_up("refused%d" % n, "XX", address)[3:]
            self.assertEqual(status, 403, reply)
        status, reply = self.sign_up("allowed1", "GB", address)[3:]
        self.assertEqual((status, reply), (429, {"error": "too many accounts from this address; try again later"}))
        self.assertEqual(self.sign_up("allowed2", "GB", "203.0.113.78")[3], 201)


if __name__ == "__main__":
    unittest.main()
