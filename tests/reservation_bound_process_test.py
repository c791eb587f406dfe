"""Reservations through the real server binary (built on a clock the test
sets: CARDORA_CLOCK_FILE), over loopback with a temporary database. Free
accounts that reserve a seat at every cash table, again and again, and never
buy in hold one seat each: a newcomer finds the tables open and sits. A
reservation that lapsed is not renewed at once: the table rests for that
account as long as the seat was held.

RESERVATION_ATTACK_ROUNDS and RESERVATION_ATTACK_PAUSE (seconds) set how
long the accounts keep at it (3 rounds back to back by default); each round
prints how many tables were open to a newcomer."""

import os
import sys
import time
import unittest

from server_process_test import BIN
from table_ws_process_test import start
from tournament_registration_process_test import sign_up
from tournament_return_process_test import StoppedClock

# No computer players; a seat without an open socket stays for an hour; a
# reservation holds its seat for the built-in 60 seconds; a dozen fast
# tables beside the configured one, six seats each.
TOP = ('[pacing]\ndisable_bots = true\nunseat_after_seconds = 3600\nseat_offer_seconds = 60\n'
       '[fast]\ngames = ["nlhe", "plo", "lhe", "razz", "stud", "plo8"]\nstakes = [1, 2]\n')
HOLDERS = 6
REST = "your last seat reservation at this table ended without a buy-in; you can hold a seat here again in "


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class ReservationBound(unittest.TestCase):

    def setUp(self):
        self.clock = StoppedClock()
        self.addCleanup(self.clock.close)
        self.server, self.newcomer = start(TOP, env={"CARDORA_CLOCK_FILE": self.clock.path})
        self.addCleanup(self.server.close)

    def open_tables(self, client):
        status, lobby, _ = client.json("GET", "/api/lobby")
        self.assertEqual(status, 200, lobby)
        rows = [row for row in lobby["tables"] if not row["realMoney"]]
        return [row["id"] for row in rows if row["open"]], [row["id"] for row in rows]

    def test_accounts_reserving_at_every_table_leave_the_tables_open_to_a_newcomer(self):
        holders = [sign_up(self.server.port, "holder%d" % i) for i in range(HOLDERS)]
        rounds = int(os.environ.get("RESERVATION_ATTACK_ROUNDS", "3"))
        pause = float(os.environ.get("RESERVATION_ATTACK_PAUSE", "0"))
        for n in range(rounds):
            _, tables = self.open_tables(self.newcomer)
            held = 0
            for holder in holders:
                for table in tables:
                    status, body, _ = holder.json("POST", "/api/reserve", {"table": table})
                    self.assertIn(status, (200, 409), body)
                    held += status == 200
            opened, tables = self.open_tables(self.newcomer)
            print("round %d: %d reservations granted; tables open to a newcomer: %d of %d"
                  % (n + 1, held, len(opened), len(tables)), file=sys.stderr)
            if pause:
                time.sleep(pause)
        # Each account holds one seat: at most one table, the one all six
        # reserved last, is full of them.
        self.assertGreaterEqual(len(opened), len(tables) - 1, (opened, tables))
        status, body, _ = self.newcomer.json("POST", "/api/sit", {"table": opened[0], "buyIn": 0})
        self.assertEqual(status, 200, body)
        held_by_holders = 0
        for holder in holders:
            status, lobby, _ = holder.json("GET", "/api/lobby")
            self.assertEqual(status, 200, lobby)
            held_by_holders += len(lobby["seatOffers"])
        self.assertLessEqual(held_by_holders, HOLDERS)

    def test_a_lapsed_reservation_is_not_renewed_at_once(self):
        _, tables = self.open_tables(self.newcomer)
        table = tables[0]
        status, body, _ = self.newcomer.json("POST", "/api/reserve", {"table": table})
        self.assertEqual(status, 200, body)
        self.assertIsNotNone(body["offer"], body)
        self.assertEqual(body["offer"]["deadlineMs"], self.clock.now_ms + 60000, body)
        self.clock.advance(61)
        status, body, _ = self.newcomer.json("POST", "/api/reserve", {"table": table})
        self.assertEqual((status, body), (409, {"error": REST + "59 seconds"}))
        status, body, _ = self.newcomer.json("POST", "/api/wait", {"table": table})
        self.assertEqual((status, body), (409, {"error": REST + "59 seconds"}))
        # Another table holds a seat for the account at once; this one after
        # its rest.
        status, body, _ = self.newcomer.json("POST", "/api/reserve", {"table": tables[1]})
        self.assertEqual(status, 200, body)
        self.clock.advance(59)
        status, body, _ = self.newcomer.json("POST", "/api/reserve", {"table": table})
        self.assertEqual(status, 200, body)
        self.assertIsNotNone(body["offer"], body)


if __name__ == "__main__":
    unittest.main()
