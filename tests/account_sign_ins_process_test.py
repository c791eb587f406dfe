"""One free account's right password signed in from many addresses at once,
on the real server: 150 addresses (through the trusted proxy, each a client
of its own) keep 4 sign-ins of that account in flight each, sending the
next the moment one is answered, while an honest member signs in and
newcomers sign up from addresses of their own. The account's right
passwords are counted whatever the address, each once checked: no more
than the count sign in, and past it every attempt is refused 429 with
Retry-After (before its password is checked, but for the few already being
checked when the count filled), so the derivation slots are left to
everyone else. The honest sign-ins'
and sign-ups' times are measured and printed, never asserted.
ACCOUNT_FLOOD_ADDRESSES sets the number of addresses (150)."""

import os
import statistics
import sys
import time
import unittest

from honest_round_process_test import PASSWORD, Club
from password_work_process_test import Flood, SignInFlood
from server_process_test import BIN, Client, signup_body, wait_for

ADDRESSES = int(os.environ.get("ACCOUNT_FLOOD_ADDRESSES", "150"))
PER_ADDRESS = 4
# The built-in count of one account's sign-ins in five minutes.
PER_ACCOUNT = 30
REFUSED = "too many sign-in attempts for this account; wait a few minutes"
# Honest sign-ins and sign-ups timed while the flood runs.
HONEST = 8


class AccountFlood(SignInFlood):
    """Every connection signs the one account in with its right password,
    PER_ADDRESS connections to each address under `address` (the first two
    parts of an IPv4 address)."""

    def sign_in(self, i, n):
        k = i // PER_ADDRESS
        return ({"username": "mallory", "password": PASSWORD},
                "%s.%d.%d" % (self.address, k // 250, k % 250 + 1))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class OneAccountFromManyAddresses(unittest.TestCase):
    def setUp(self):
        # The built-in count per account, for the honest member too.
        self.club = Club(env={"CARDORA_SIGN_INS_PER_ACCOUNT": ""})
        self.addCleanup(self.club.close)
        self.port = self.club.port
        self.policy = Client(self.port).json("GET", "/api/signup-policy")[1]["version"]
        # The attacker's own free account.
        status, body, _ = Client(self.port).json(
            "POST", "/api/register", signup_body(self.policy, "mallory", "mallory@example.com", PASSWORD),
            headers={"X-Forwarded-For": "198.51.100.250"})
        self.assertEqual(status, 201, body)

    def timed(self, call):
        start = time.monotonic()
        out = call()
        return out, time.monotonic() - start

    def sign_in(self, address):
        status, body, _ = Client(self.port).json("POST", "/api/login", {"username": "alice", "password": PASSWORD},
                                                 headers={"X-Forwarded-For": address})
        return status, body

    def sign_up(self, k):
        status, body, _ = Client(self.port).json(
            "POST", "/api/register", signup_body(self.policy, "newcomer%d" % k, "newcomer%d@example.com" % k),
            headers={"X-Forwarded-For": "192.0.2.%d" % (10 + k)})
        return status, body

    def test_honest_sign_ins_and_sign_ups_are_served(self):
        connections = ADDRESSES * PER_ADDRESS
        flood = Flood(self.port, connections, "198.18", script=__file__)
        sign_ins, sign_ups = [], []
        try:
            self.assertTrue(wait_for(lambda: flood.stats()["first_sent"] == connections, 120),
                            "the flood never got going")
            for k in range(HONEST):
                sign_ins.append(self.timed(lambda: self.sign_in("198.51.100.%d" % (10 + k))))
                sign_ups.append(self.timed(lambda: self.sign_up(k)))
            during = flood.stats()
        finally:
            end = flood.stop()
        let_through = flood.count(200, snapshot=end)
        print("%d addresses x %d sign-ins of one account in flight: honest sign-in median %.3f s (%s), "
              "sign-up median %.3f s (%s); the account's sign-ins let through: %d of %d answered; "
              "%d connections lost"
              % (ADDRESSES, PER_ADDRESS, statistics.median(s for _, s in sign_ins),
                 " ".join("%.2f" % s for _, s in sign_ins), statistics.median(s for _, s in sign_ups),
                 " ".join("%.2f" % s for _, s in sign_ups), let_through, sum(n for _, _, n in end["answers"]),
                 end["errors"]))
        # Every honest sign-in and sign-up was answered, while every
        # connection of the flood kept sending.
        self.assertEqual([r[0] for r, _ in sign_ins], [200] * HONEST, [r for r, _ in sign_ins])
        self.assertEqual([r[0] for r, _ in sign_ups], [201] * HONEST, [r for r, _ in sign_ups])
        self.assertEqual(during["running"], connections)
        self.assertEqual(end["malformed"], [])
        # The account signed in no more than its count; every other attempt
        # was refused, 429 with Retry-After (checked as each came), before
        # its password was checked.
        self.assertEqual({s for s, _, _ in end["answers"]}, {200, 429}, end["answers"])
        self.assertLessEqual(let_through, PER_ACCOUNT, end["answers"])
        self.assertEqual(flood.count(429, snapshot=end), flood.count(429, REFUSED, end), end["answers"])
        # Refused from a new address too, with the window's seconds left;
        # the refusals took nothing of the flood's addresses' own counts.
        status, body, resp = Client(self.port).json("POST", "/api/login",
                                                    {"username": "mallory", "password": PASSWORD},
                                                    headers={"X-Forwarded-For": "198.51.100.99"})
        self.assertEqual((status, body), (429, {"error": REFUSED}))
        self.assertGreaterEqual(int(resp.getheader("Retry-After")), 1)
        self.assertEqual(self.sign_in("198.18.0.1")[0], 200)


if __name__ == "__main__":
    if sys.argv[1:2] == ["flood"]:
        AccountFlood.serve(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    else:
        unittest.main()
