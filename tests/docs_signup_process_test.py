"""The sign-up rules of docs/api.md against the real server: every refusal
the page's rule table names is what the server answers for a field that
breaks that rule, and the server answers no field refusal the table lacks.
The names the table allows (letters of any script, apostrophes, hyphens,
digits in a user name) are accepted, and a user name differing only in
letter case is taken already."""

import re
import unittest

from api_reference import read_page
from server_process_test import BIN, NO_TOURNAMENTS, Client, Server, signup_body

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


if __name__ == "__main__":
    unittest.main()
