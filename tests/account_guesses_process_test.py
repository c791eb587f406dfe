"""Wrong guesses of a member's password kept in flight from many client
groups, on the real server: 48 sign-ins under the member's name at once,
through the trusted proxy, each group a fresh IPv6 /64 that holds at most 4
of them at once and sends 8 in all (what its count per name allows), a
fresh group taking over from one whose 8 are spent. While they are in
flight the member signs in by name from her own address, a few times: each
sign-in is served (200), however long it waits for its turn at the
derivations, since a wrong guess takes no place in the account's count, and
no guess is refused for that count. Her sign-ins' times are measured and
printed, never asserted.

GUESSES_IN_FLIGHT sets the guesses kept in flight (48), MEMBER_SIGN_INS the
member's sign-ins (2). With CARDORA_COMPARE_BIN naming another build (the one
before a change), the same run is made on it too, after this one, and its
figures are printed beside these (nothing is asserted of it)."""

import collections
import os
import statistics
import sys
import time
import unittest

import server_process_test
from honest_round_process_test import PASSWORD, Club
from password_work_process_test import INCORRECT, Flood, SignInFlood
from server_process_test import BIN, Client, wait_for

IN_FLIGHT = int(os.environ.get("GUESSES_IN_FLIGHT", "48"))
MEMBER_SIGN_INS = int(os.environ.get("MEMBER_SIGN_INS", "2"))
COMPARE_BIN = os.environ.get("CARDORA_COMPARE_BIN", "")
# A group's guesses at once (its derivations' bound) and in all (the
# name's count per address in five minutes).
AT_ONCE = 4
IN_ALL = 8
MEMBER_ADDRESS = "198.51.100.10"


class GuessFlood(SignInFlood):
    """Every connection guesses the member's password under her name. The
    connections go by fours, each four a lane: a lane's connections send
    their guesses from one /64 until it has sent IN_ALL, then from the
    lane's next, a /64 no other lane uses."""

    def sign_in(self, i, n):
        lanes = (len(self.threads) + AT_ONCE - 1) // AT_ONCE
        group = i // AT_ONCE + lanes * (n // (IN_ALL // AT_ONCE))
        return ({"username": "alice", "password": "not her password"},
                "2001:db8:%x:%x::1" % (group // 65536 + 1, group % 65536))


def measure(binary):
    """The member's sign-ins while the guesses are in flight, on `binary`:
    their (status, body, seconds), and the flood's snapshots while they ran
    and at its end."""
    was = server_process_test.BIN
    server_process_test.BIN = binary
    # The built-in count of one account's sign-ins.
    club = Club(env={"CARDORA_SIGN_INS_PER_ACCOUNT": ""})
    try:
        flood = Flood(club.port, IN_FLIGHT, "", script=__file__)
        member = []
        try:
            if not wait_for(lambda: flood.stats()["first_sent"] == IN_FLIGHT, 120):
                raise AssertionError("the flood never got going: %s" % flood.last)
            for _ in range(MEMBER_SIGN_INS):
                start = time.monotonic()
                status, body, _ = Client(club.port).json("POST", "/api/login",
                                                         {"username": "alice", "password": PASSWORD},
                                                         headers={"X-Forwarded-For": MEMBER_ADDRESS})
                member.append((status, body, time.monotonic() - start))
            during = flood.stats()
        finally:
            end = flood.stop()
        return member, during, end
    finally:
        club.close()
        server_process_test.BIN = was


def report(what, member, end):
    times = [s for _, _, s in member]
    print("%s: %d wrong guesses in flight from %d-guess /64s; the member's sign-ins by name: %s, median %.3f s "
          "(%s); the guesses' answers: %s; %d connections lost"
          % (what, IN_FLIGHT, IN_ALL, dict(collections.Counter(s for s, _, _ in member)),
             statistics.median(times), " ".join("%.2f" % s for s in times), end["answers"], end["errors"]))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class WrongGuessesUnderAMembersName(unittest.TestCase):
    def test_the_member_signs_in_every_time(self):
        member, during, end = measure(BIN)
        report("this build", member, end)
        # Every sign-in of the member was served, while every connection of
        # the flood kept guessing.
        self.assertEqual([(s, sorted(b)) for s, b, _ in member], [(200, ["account"])] * MEMBER_SIGN_INS, member)
        self.assertEqual(during["running"], IN_FLIGHT)
        self.assertEqual(end["malformed"], [])
        # Every guess was checked and found wrong: none was refused for the
        # account's count, which the guesses never filled.
        self.assertEqual([(s, e) for s, e, _ in end["answers"]], [(401, INCORRECT)], end["answers"])
        if COMPARE_BIN:
            member, _, end = measure(COMPARE_BIN)
            report("compared build", member, end)


if __name__ == "__main__":
    if sys.argv[1:2] == ["flood"]:
        GuessFlood.serve(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    else:
        unittest.main()
