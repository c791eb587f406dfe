"""Finished hands and the saved seats through kills of the real server
binary. Two members play each other over their table connections; the
moment a hand is settled with a member's stack changed, a third member sits
down at another table, and the process is killed with SIGKILL as that
request is answered. The database file is then read with the sqlite3
command-line shell: every member's chips (balance, saved seats, credits owed
and not booked, chips in a hand left during) differ from what it started
with by exactly its results in the stored hands. A restart changes neither."""

import threading
import unittest

from chips_crash_process_test import Club, Player, post_blind, to_act, wait_for
from seating_crash_process_test import START, sql
from server_process_test import BIN

# Hands among members only, dealt and settled quickly.
PLAY = ('[pacing]\ndisable_bots = true\nunseat_after_seconds = 36000\nbot_delay = "50ms"\n'
        'deal_delay = "50ms"\nhand_delay = "300ms"\nnext_hand = "100ms"\nannounce = "50ms"\n'
        'action_seconds = 600\ntime_bank_seconds = 600\n')


def unexplained(db):
    """The members whose chips in the file, less what they started with,
    differ from the sum of their results in the stored hands: name -> the
    two figures."""
    rows = sql(db, "SELECT a.name AS name, "
                   "(SELECT COALESCE(SUM(amount), 0) FROM ledger WHERE account_id = a.id) + "
                   "(SELECT COALESCE(SUM(stack), 0) FROM table_seats WHERE account_id = a.id) + "
                   "(SELECT COALESCE(SUM(p.amount), 0) FROM pending_credits p WHERE p.account_id = a.id "
                   "AND NOT EXISTS (SELECT 1 FROM ledger l WHERE l.account_id = p.account_id "
                   "AND l.kind = p.kind AND l.ref = p.reference)) + "
                   "(SELECT COALESCE(SUM(on_void), 0) FROM hand_departures WHERE account_id = a.id) - %d AS chips, "
                   "(SELECT COALESCE(SUM(net), 0) FROM hand_history_seats WHERE account_id = a.id) AS hands "
                   "FROM accounts a" % START)
    return {r["name"]: (r["chips"], r["hands"]) for r in rows if r["chips"] != r["hands"]}


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class HandsWithTheSeats(unittest.TestCase):
    def setUp(self):
        self.club = Club(self, PLAY)
        self.addCleanup(self.club.close)

    def test_a_seat_change_after_a_hand_keeps_the_hand_with_its_result(self):
        alice, bob, carol = self.club.players(["alice", "bob", "carol"])
        table, other = self.club.tables[0], self.club.tables[1]
        changed = threading.Event()
        between = {}  # seat -> the stack seen last between hands

        def play(view, seat):
            if not view.get("handId"):
                stack = view["seats"][seat]["stack"]
                if between.setdefault(seat, stack) != stack:
                    changed.set()
                between[seat] = stack
            bet = to_act(view, seat)
            if not bet:
                return post_blind(view)
            return {"type": "act", "action": {"name": "check" if bet["canCheck"] else "call"}}

        for c in (alice, bob):
            status, body, _ = c.json("POST", "/api/sit", {"table": table, "buyIn": 0})
            self.assertEqual(status, 200, body)
            p = Player(self.club.server.port, table, body["seat"], c.cookie, play)
            self.addCleanup(p.ws.shut)
            p.start()
        self.assertTrue(changed.wait(60), self.club.log())
        status, body, _ = carol.json("POST", "/api/sit", {"table": other, "buyIn": 0})
        self.club.kill()
        self.assertEqual(status, 200, body)
        played = sql(self.club.db, "SELECT count(*) AS n FROM table_seats WHERE table_id = '%s'" % table)
        self.assertEqual(played, [{"n": 2}])
        self.assertEqual(unexplained(self.club.db), {}, "after the kill")

        self.club.restart()
        self.assertTrue(wait_for("the restored seats", lambda: "restored bob" in self.club.server.log()))
        self.club.kill()  # an orderly stop would wait for the restored players' next hand
        self.assertEqual(unexplained(self.club.db), {}, "after the restart\n" + self.club.log())


if __name__ == "__main__":
    unittest.main()
