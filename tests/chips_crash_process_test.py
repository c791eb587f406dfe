"""Play chips through crashes and restarts of the real server binary, where a
movement fails or a hand is left half played. The database file is read with
the sqlite3 command-line shell: every member's balance, plus the chips its
saved seats hold, plus the credits owed to it and not booked yet, is what it
started with, whatever the moment of the kill.

- A cash-out the store refuses (a trigger on the ledger stands in for a
  failing store) is owed in the file from the moment the seat is dropped,
  survives kills and restarts, and is booked exactly once when the store
  takes it again.
- A seat at a spare table is paid back at the next start once per seating:
  two seatings with equal table, seat, account and stack are both paid; the
  same saved row read at two starts is paid once.
- A member who leaves during a hand and a kill before the hand is stored:
  the hand is void for everybody, the leaver included (its chips in the pot
  come back; chips it won in the lost hand are not paid).
- A file saved by the last version, whose start paid a seat back and was
  killed before it rewrote the saved seats (the row still there, the payback
  booked under the reference of that version): the first start of this
  version finds the payback booked and pays nothing again."""

import json
import os
import signal
import threading
import time
import unittest

from seating_crash_process_test import START, Club as SeatingClub, sql
import server_process_test
from server_process_test import BIN, Client, Server, signup_body
from table_ws_process_test import WebSocket

NO_BOTS = "[pacing]\ndisable_bots = true\nunseat_after_seconds = 3600"
# Hands among members only, dealt at once; a completed hand is held for a
# minute before it is settled, so a kill after it lands before its storage.
HANDS = ('[pacing]\ndisable_bots = true\nunseat_after_seconds = 36000\nbot_delay = "100ms"\n'
         'deal_delay = "100ms"\nhand_delay = "60s"\nnext_hand = "100ms"\nannounce = "100ms"\n'
         'action_seconds = 600\ntime_bank_seconds = 600\n')

REFUSE = ("CREATE TRIGGER refuse_cashouts BEFORE INSERT ON ledger WHEN NEW.kind = 'cashout' "
          "BEGIN SELECT RAISE(ABORT, 'the test refuses cash-outs'); END;")


def has_table(db, name):
    return bool(sql(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '%s'" % name))


def chips_of(db):
    """name -> balance + saved seats + pending credits (none in a file
    written before pending credits were kept)."""
    pending = ("(SELECT COALESCE(SUM(amount), 0) FROM pending_credits p WHERE p.account_id = a.id)"
               if has_table(db, "pending_credits") else "0")
    out = {}
    for row in sql(db, "SELECT a.name AS name, "
                       "(SELECT COALESCE(SUM(amount), 0) FROM ledger l WHERE l.account_id = a.id) AS balance, "
                       "(SELECT COALESCE(SUM(stack), 0) FROM table_seats s WHERE s.account_id = a.id) AS seats, "
                       "%s AS pending FROM accounts a" % pending):
        out[row["name"]] = row
    return out


def departures(db):
    if not has_table(db, "hand_departures"):
        return []
    return sql(db, "SELECT on_void, on_stored FROM hand_departures")


def wait_for(what, check, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        got = check()
        if got or time.monotonic() > deadline:
            return got
        time.sleep(0.1)


class SpareServer(Server):
    """A server whose configuration keeps an empty table of each format open
    (the shared helper's file leaves that off)."""

    def _launch(self):
        real = server_process_test.subprocess.Popen

        def launch(args, **kwargs):
            path = os.path.join(self.dir, "cardora.toml")
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(text.replace("[provisioning]\n", "[provisioning]\nkeep_empty = true\n"))
            return real(args, **kwargs)
        server_process_test.subprocess.Popen = launch
        try:
            super()._launch()
        finally:
            server_process_test.subprocess.Popen = real


class Club(SeatingClub):
    """The seating crash test's club, whose players are kept by name."""

    def players(self, names):
        policy = Client(self.server.port).json("GET", "/api/signup-policy")[1]["version"]
        for name in names:
            c = Client(self.server.port)
            status, body, _ = c.json("POST", "/api/register", signup_body(policy, name=name, email=name + "@example.com"))
            self.test.assertEqual(status, 201, body)
            c.name = name
            self.clients[name] = c
        return [self.clients[n] for n in names]

    def status(self):
        status, body, _ = Client(self.server.control).json("GET", "/status")
        self.test.assertEqual(status, 200, body)
        return body

    def log(self):
        return "".join(s.log() for s in self.old) + self.server.log()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class RefusedCredit(unittest.TestCase):
    def setUp(self):
        self.club = Club(self)
        self.addCleanup(self.club.close)

    def assertWhole(self, names, where):
        held = chips_of(self.club.db)
        for name in names:
            row = held[name]
            self.assertEqual(row["balance"] + row["seats"] + row["pending"], START, "%s %s: %s" % (where, name, row))
        return held

    def test_a_refused_cash_out_is_owed_through_kills_and_booked_once(self):
        alice, = self.club.players(["alice"])
        table = self.club.tables[0]
        status, body, _ = alice.json("POST", "/api/sit", {"table": table, "buyIn": 250})
        self.assertEqual(status, 200, body)
        sql(self.club.db, REFUSE)
        status, body, _ = alice.json("POST", "/api/leave", {"table": table})
        self.assertNotEqual(status, 200, body)
        self.club.kill()
        held = self.assertWhole(["alice"], "after the kill")
        self.assertEqual(held["alice"]["pending"], 250, held)
        self.assertEqual(held["alice"]["seats"], 0, held)
        pending = sql(self.club.db, "SELECT amount, currency, kind, reference FROM pending_credits")
        self.assertEqual([(p["amount"], p["currency"], p["kind"]) for p in pending], [(250, "chips", "cashout")])
        ref = pending[0]["reference"]

        # Still refused at the next start: it stays owed, its attempts counted.
        self.club.restart()
        self.assertWhole(["alice"], "after a restart with the store refusing")
        status = self.club.status()
        self.assertEqual((status["pendingCredits"], status["pendingCreditChips"]), (1, 250))
        self.assertTrue(wait_for("an attempt", lambda: sql(
            self.club.db, "SELECT 1 FROM pending_credits WHERE attempts > 0 AND last_error LIKE '%refuses%'")))
        self.club.kill()
        self.assertWhole(["alice"], "after a second kill")

        # The store takes it again: booked once, at the start's retry.
        sql(self.club.db, "DROP TRIGGER refuse_cashouts")
        self.club.restart()
        held = self.assertWhole(["alice"], "after the store took it")
        self.assertEqual(held["alice"], {"name": "alice", "balance": START, "seats": 0, "pending": 0})
        self.assertEqual(sql(self.club.db, "SELECT count(*) AS n FROM ledger WHERE ref = '%s'" % ref), [{"n": 1}])
        self.assertIn("pending credit booked: cashout 250 chips", self.club.log())
        status = self.club.status()
        self.assertEqual((status["pendingCredits"], status["pendingCreditChips"]), (0, 0))
        rows = sql(self.club.db, "SELECT id, amount, kind, ref FROM ledger ORDER BY id")
        self.club.stop()
        self.club.restart()
        self.club.stop()
        self.assertEqual(sql(self.club.db, "SELECT id, amount, kind, ref FROM ledger ORDER BY id"), rows)

    def test_a_refused_cash_out_is_booked_by_the_pass(self):
        alice, = self.club.players(["alice"])
        table = self.club.tables[0]
        status, body, _ = alice.json("POST", "/api/sit", {"table": table, "buyIn": 250})
        self.assertEqual(status, 200, body)
        sql(self.club.db, REFUSE)
        status, body, _ = alice.json("POST", "/api/leave", {"table": table})
        self.assertNotEqual(status, 200, body)
        self.assertWhole(["alice"], "while refused")
        sql(self.club.db, "DROP TRIGGER refuse_cashouts")
        self.assertTrue(wait_for("the booking", lambda: chips_of(self.club.db)["alice"]["balance"] == START))
        self.club.kill()
        held = self.assertWhole(["alice"], "after the kill")
        self.assertEqual(held["alice"]["pending"], 0)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SpareSeatPayback(unittest.TestCase):
    def setUp(self):
        self.club = Club(self, server=SpareServer)
        self.addCleanup(self.club.close)

    def spare(self, client):
        """A table of the lobby that is none of the configured ones."""
        def find():
            status, lobby, _ = client.json("GET", "/api/lobby")
            return sorted(t["id"] for t in lobby["tables"] if t["id"] not in self.club.tables)
        spares = wait_for("a spare table", find)
        self.assertTrue(spares, self.club.log())
        return spares[0]

    def assertPaidBack(self, where):
        """Bob's chips are all in his balance: none on a saved seat (a seat
        put back at a table is no payback) and none owed."""
        held = chips_of(self.club.db)
        self.assertEqual(held["bob"], {"name": "bob", "balance": START, "seats": 0, "pending": 0},
                         "%s: %s\n%s" % (where, held, self.club.log()))

    def test_each_seating_at_a_spare_table_is_paid_back_once(self):
        alice, bob = self.club.players(["alice", "bob"])
        # Every configured table taken, so that the club opens spare ones.
        for table in self.club.tables:
            self.assertEqual(alice.json("POST", "/api/sit", {"table": table})[0], 200)
        spare = self.spare(bob)
        status, first, _ = bob.json("POST", "/api/sit", {"table": spare})
        self.assertEqual(status, 200, first)
        self.club.stop()
        row = sql(self.club.db, "SELECT * FROM table_seats WHERE table_id = '%s'" % spare)
        self.assertEqual(len(row), 1, row)

        # The spare table is gone at the start: its seat is paid back.
        self.club.restart()
        self.assertPaidBack("the first seating, at the start after it")
        # The same member at the same spare seat with the same buy-in.
        self.assertEqual(self.spare(bob), spare)
        status, second, _ = bob.json("POST", "/api/sit", {"table": spare})
        self.assertEqual(status, 200, second)
        self.assertEqual(second["seat"], first["seat"])
        self.club.stop()
        again = sql(self.club.db, "SELECT * FROM table_seats WHERE table_id = '%s'" % spare)
        self.assertEqual([(r["seat"], r["stack"]) for r in again], [(row[0]["seat"], row[0]["stack"])])
        self.club.restart()
        self.assertPaidBack("the second seating, at the start after it")
        self.club.stop()

        # The first seating's row read again (as after a crash before the
        # start removed it): paid once already, so not again.
        r = row[0]
        sql(self.club.db, "INSERT INTO table_seats(table_id, seat, account_id, stack, sitting_out, updated_at, seating) "
                          "VALUES ('%s', %d, '%s', %d, %d, '%s', '%s')"
            % (r["table_id"], r["seat"], r["account_id"], r["stack"], r["sitting_out"], r["updated_at"], r["seating"]))
        self.club.restart()
        self.club.stop()
        self.assertPaidBack("the first seating's row read again")
        self.assertEqual(sql(self.club.db, "SELECT count(*) AS n FROM table_seats WHERE table_id = '%s'" % spare),
                         [{"n": 0}])


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class UpgradedSeat(unittest.TestCase):
    def setUp(self):
        self.club = Club(self)
        self.addCleanup(self.club.close)

    def test_a_payback_booked_by_the_last_version_is_not_paid_again(self):
        alice, bob = self.club.players(["alice", "bob"])
        for c in (alice, bob):
            status, body, _ = c.json("POST", "/api/sit", {"table": self.club.tables[0], "buyIn": 300})
            self.assertEqual(status, 200, body)
        self.club.stop()
        seats = sql(self.club.db, "SELECT s.table_id, s.seat, s.account_id, s.updated_at, a.name FROM table_seats s "
                                  "JOIN accounts a ON a.id = s.account_id")
        self.assertEqual(len(seats), 2, seats)
        # The file as the last version left it: no seatings and no pending
        # credits, both seats at a table this club no longer has. Its start
        # booked alice's payback (under the reference it used) and was killed
        # before it rewrote the saved seats. Bob's row is another seating than
        # the one whose payback that reference once booked: an earlier one.
        script = ["ALTER TABLE table_seats DROP COLUMN seating", "DROP TABLE pending_credits",
                  "DROP TABLE hand_departures", "UPDATE table_seats SET table_id = 'closed-i'"]
        now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 1))
        for row in seats:
            ref = "orphan/closed-i/%d/%s/300" % (row["seat"], row["account_id"])
            if row["name"] == "alice":
                script.append("INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES "
                              "('%s', 300, 'cashout', '%s', '%s')" % (row["account_id"], ref, now))
            else:
                script.append("INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES "
                              "('%s', -300, 'buyin', 'closed-i/earlier', '2020-01-01T00:00:00Z'), "
                              "('%s', 300, 'cashout', '%s', '2020-01-01T00:00:10Z')"
                              % (row["account_id"], row["account_id"], ref))
        sql(self.club.db, "; ".join(script))
        held = chips_of(self.club.db)
        self.assertEqual(held["alice"]["balance"], START, held)
        self.assertEqual(held["bob"]["balance"] + held["bob"]["seats"], START, held)

        self.club.restart()
        self.club.stop()
        held = chips_of(self.club.db)
        self.assertEqual((held["alice"]["balance"], held["alice"]["seats"], held["alice"]["pending"]), (START, 0, 0),
                         "%s\n%s" % (held, self.club.log()))
        self.assertEqual((held["bob"]["balance"], held["bob"]["seats"], held["bob"]["pending"]), (START, 0, 0),
                         "%s\n%s" % (held, self.club.log()))
        self.assertEqual(sql(self.club.db, "SELECT count(*) AS n FROM ledger WHERE ref LIKE 'orphan/closed-i/%'"),
                         [{"n": 3}])


class Player(threading.Thread):
    """A member's table connection, answering each view with `policy` and
    keeping the last one."""

    def __init__(self, port, table, seat, cookie, policy):
        super().__init__(daemon=True)
        self.seat, self.policy = seat, policy
        self.ws = WebSocket(port, "/ws?table=%s&seat=%d" % (table, seat), cookie)
        self.view = None
        self.lock = threading.Lock()

    def run(self):
        self.ws.send(json.dumps({"type": "return", "option": "post"}))
        try:
            while True:
                text = self.ws.read()
                if text is None:
                    return
                frame = json.loads(text)
                if frame.get("type") != "view":
                    continue
                with self.lock:
                    self.view = frame["view"]
                answer = self.policy(frame["view"], self.seat)
                if answer:
                    self.ws.send(json.dumps(answer))
        except (OSError, EOFError, ValueError):
            return


def to_act(view, seat):
    decision = view.get("decision") or {}
    if view.get("toAct") == seat and "bet" in decision:
        return decision["bet"]
    return None


def post_blind(view):
    if "blindPost" in view:
        return {"type": "blind", "option": "post", "token": view["blindPost"]["token"]}
    return None


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class LeaveDuringAHand(unittest.TestCase):
    def setUp(self):
        self.club = Club(self, HANDS)
        self.addCleanup(self.club.close)

    def play(self, policies):
        """alice, bob and carol seated at the configured table, each on its
        table connection with its policy."""
        table = self.club.tables[0]
        clients = self.club.players(["alice", "bob", "carol"])
        players = {}
        for c in clients:
            status, body, _ = c.json("POST", "/api/sit", {"table": table, "buyIn": 0})
            self.assertEqual(status, 200, body)
            p = Player(self.club.server.port, table, body["seat"], c.cookie, policies[c.name])
            self.addCleanup(p.ws.shut)
            p.start()
            players[c.name] = p
        return table, clients[0], players

    def leave_and_kill(self, alice, table, ready):
        self.assertTrue(wait_for("the moment to leave", ready, timeout=60), self.club.log())
        left = wait_for("the leave", lambda: alice.json("POST", "/api/leave", {"table": table})[0] == 200)
        self.assertTrue(left, self.club.log())
        self.club.kill()

    def assertVoid(self):
        """After a restart every member holds what it had before the hand."""
        self.club.restart()
        held = chips_of(self.club.db)
        for name in ["alice", "bob", "carol"]:
            row = held[name]
            self.assertEqual(row["balance"] + row["seats"] + row["pending"], START, "%s: %s\n%s"
                             % (name, held, self.club.log()))
        self.assertEqual(departures(self.club.db), [])
        self.club.kill()  # an orderly stop would wait for the restored players' next hand

    def test_a_leaver_who_folded_gets_its_part_back_when_the_hand_is_lost(self):
        folded = threading.Event()

        def alice(view, seat):
            bet = to_act(view, seat)
            if not bet:
                return post_blind(view)
            if len(view.get("board") or []) >= 3 and bet["canFold"] and not bet["canCheck"]:
                folded.set()  # facing a bet on the flop, with chips in the pot
                return {"type": "act", "action": {"name": "fold"}}
            return {"type": "act", "action": {"name": "check" if bet["canCheck"] else "call"}}

        def other(view, seat):
            bet = to_act(view, seat)
            if not bet:
                return post_blind(view)
            if len(view.get("board") or []) >= 3:
                if folded.is_set():
                    return None  # the hand stays open until the kill
                if bet["canBet"]:
                    return {"type": "act", "action": {"name": "bet", "to": bet["betMin"]}}
            return {"type": "act", "action": {"name": "check" if bet["canCheck"] else "call"}}

        table, alice_client, players = self.play({"alice": alice, "bob": other, "carol": other})
        self.leave_and_kill(alice_client, table, folded.is_set)
        # Recorded with the cash-out: the chips alice put into the hand.
        parts = departures(self.club.db)
        self.assertVoid()
        self.assertEqual(len(parts), 1, self.club.log())
        self.assertGreater(parts[0]["on_void"], 0)

    def test_a_leaver_who_won_an_unsettled_hand_is_not_paid_for_a_lost_hand(self):
        def alice(view, seat):
            bet = to_act(view, seat)
            if not bet:
                return post_blind(view)
            if bet["canRaise"]:
                return {"type": "act", "action": {"name": "raise", "to": bet["raiseMin"]}}
            if bet["canBet"]:
                return {"type": "act", "action": {"name": "bet", "to": bet["betMin"]}}
            return {"type": "act", "action": {"name": "check" if bet["canCheck"] else "call"}}

        def other(view, seat):
            bet = to_act(view, seat)
            if not bet:
                return post_blind(view)
            return {"type": "act", "action": {"name": "check" if bet["canCheck"] else "fold"}}

        table, alice_client, players = self.play({"alice": alice, "bob": other, "carol": other})

        def alice_won():
            with players["alice"].lock:
                view = players["alice"].view
            if not view or not view.get("handId"):
                return False
            # The completed hand waits for its settlement (a minute) with
            # alice's winnings in front of her.
            return view.get("phase") == "complete" and view["seats"][players["alice"].seat].get("win", 0) > 0
        self.leave_and_kill(alice_client, table, alice_won)
        parts = departures(self.club.db)
        self.assertVoid()
        self.assertEqual([p["on_void"] for p in parts], [0], self.club.log())


if __name__ == "__main__":
    unittest.main()
