"""A real-money multi-table tournament through a SIGKILL of the real server
binary, over loopback on the test chain with a temporary database.

The treasury admin creates a real-money "mtt" starting a minute ahead, on a
clock the test runs twenty times faster than the wall clock (CARDORA_BIN is
the server built on that clock). Three members, each with USDC written with
the sqlite3 CLI and minted to the treasury so that the chain and the ledger
agree, register from their own addresses (a trusted loopback proxy forwards
them). Once the tournament runs, the server is killed as soon as the record's
save after a hand's end is seen in the file, before its tables have taken it
up. Started again on the same file: the tournament is "Voided", every
member's available USDC is what it was before registering with nothing left
committed, the tournament's escrow journal sums to zero, and none of its
tables is open."""

import json
import os
import sqlite3
import time
import unittest
import urllib.parse

from admin_chain_process_test import TestChain
from admin_members_process_test import sql
from admin_payout_worker_process_test import Admin
from admin_tournaments_process_test import key, rfc3339
from deck_reveal_process_test import FastClock
from server_process_test import BIN
from tournament_money import payments_file, seed_usdc, start_paid, usdc_buckets
from tournament_registration_process_test import REGISTER, declare, sign_up

MEMBERS = {"ivy": "203.0.113.11", "jon": "203.0.113.12", "kim": "203.0.113.13"}
UNITS = 50_000_000  # 50 USDC each
ENTRY = 10_000_000  # the buy-in of 10 USDC


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TournamentKilledMidPlay(unittest.TestCase):
    def setUp(self):
        self.chain = TestChain()
        self.addCleanup(self.chain.close)
        self.clock = FastClock()
        self.addCleanup(self.clock.close)
        self.payments = payments_file(self, self.chain, "cardora-tournament-crash-")

    def start(self, **kw):
        return start_paid(self, self.payments, self.clock.path, **kw)

    def seed(self, db, names):
        seed_usdc(self.chain, db, names, UNITS)

    @staticmethod
    def buckets(db):
        return usdc_buckets(db, MEMBERS)

    def wait_for(self, what, ready, server, timeout=120):
        deadline = time.time() + timeout
        while True:
            got = ready()
            if got:
                return got
            self.assertLess(time.time(), deadline, "%s:\n%s" % (what, server.log()[-20000:]))
            time.sleep(0.005)

    def test_kill_after_a_hand_end_voids_and_refunds(self):
        server = self.start()
        db = os.path.join(server.dir, "cardora.db")
        admin = Admin(server)
        clients = {}
        for name in MEMBERS:
            clients[name] = sign_up(server.port, name)
            declare(clients[name])
        self.seed(db, list(MEMBERS))
        before = self.buckets(db)
        self.assertEqual(before, {n: (UNITS, 0, 0) for n in MEMBERS})

        with open(self.clock.path) as f:
            now = int(f.read())
        status, made = admin.call("POST", "/api/admin/tournaments", {
            "Name": "Crash Course", "Game": "nlhe", "Speed": "normal", "Buyin": "10", "Guarantee": "",
            "StartsAt": rfc3339(now + 90_000), "RequestKey": key(7), "RealMoney": True,
            "ConfirmUnderfunded": False, "SeatsPerTable": 2, "StartingBB": 50, "MinPlayers": 2, "Purchases": {}})
        self.assertEqual(status, 201, made)
        tid = made["id"]
        for name, address in MEMBERS.items():
            status, body, _ = clients[name].json("POST", REGISTER, {"id": tid}, headers={"X-Forwarded-For": address})
            self.assertEqual((status, body), (200, {"ok": True}), server.log()[-20000:])
        registered = self.buckets(db)
        # Each entry moved from available to committed.
        self.assertEqual(registered, {n: (UNITS - ENTRY, ENTRY, 0) for n in MEMBERS})
        self.assertGreater(-int(sql(db, "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '%s'"
                                        % tid)), 0)

        conn = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=10)
        self.addCleanup(conn.close)

        def record():
            row = conn.execute("SELECT status, revision, data FROM sng_records WHERE id = ?", (tid,)).fetchone()
            return row[0], row[1], json.loads(row[2])

        # Running, on its tables: the revision of the started record.
        started = self.wait_for("the tournament never started", lambda: (
            lambda r: r if r[0] == "Running" and r[2].get("tables") and not r[2].get("seatingPending") else None)(
            record()), server)
        tables = [t["id"] for t in started[2]["tables"]]
        self.assertTrue(tables, started[2])
        # While it runs its tables are open: in its view, and in the lobby.
        member = clients["ivy"]
        status, view, _ = member.json("GET", "/api/tournaments?" + urllib.parse.urlencode({"id": tid}))
        self.assertEqual(status, 200, view)
        self.assertEqual(sorted(t["id"] for t in view["tournaments"][0]["tables"]), sorted(tables), view)
        status, lobby, _ = member.json("GET", "/api/lobby")
        self.assertEqual(status, 200, lobby)
        self.assertTrue(any(t in json.dumps(lobby) for t in tables), lobby)

        # The next save of the running record is the one after a hand's end
        # (its round rises): kill at once, before the tables take it up.
        def after_hand():
            status, revision, data = record()
            return (status, revision, data) if revision > started[1] else None

        seen = self.wait_for("no hand ended", after_hand, server)
        server.proc.kill()
        server.proc.wait()
        status, _, data = seen
        self.assertEqual((status, data.get("round", 0) > started[2].get("round", 0)), ("Running", True), data)
        self.assertTrue(any(t["snapshot"]["handNumber"] > 0 for t in data["tables"]), data["tables"])
        self.assertEqual(sum(p["stack"] for p in data["players"]), data["config"]["StartingChips"] * len(MEMBERS),
                         data["players"])
        self.assertGreater(-int(sql(db, "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '%s'"
                                        % tid)), 0)

        again = self.start(directory=server.dir, public_port=server.port, control_port=server.control)
        self.assertEqual(sql(db, "SELECT status FROM sng_records WHERE id = '%s'" % tid), "Voided")
        self.assertEqual(self.buckets(db), before)
        self.assertEqual(sql(db, "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '%s'" % tid),
                         "0")
        self.assertEqual(sql(db, "SELECT account_id FROM sng_money WHERE tournament_id = '%s' AND account_id <> '' "
                                 "GROUP BY account_id HAVING SUM(amount) <> 0" % tid), "")

        # No table of it is open: not in the lobby, not in its view.
        member.port = again.port
        status, lobby, _ = member.json("GET", "/api/lobby")
        self.assertEqual(status, 200, lobby)
        listed = json.dumps(lobby)
        for table in tables:
            self.assertNotIn(table, listed)
        status, view, _ = member.json("GET", "/api/tournaments?" + urllib.parse.urlencode({"id": tid}))
        self.assertEqual(status, 200, view)
        mine = [t for t in view["tournaments"] if t["id"] == tid]
        self.assertEqual(len(mine), 1, view)
        self.assertEqual((mine[0]["status"], mine[0]["tables"], mine[0]["tableId"]), ("Cancelled", [], ""), mine[0])


if __name__ == "__main__":
    unittest.main()
