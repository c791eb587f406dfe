"""A SIGKILL of the real server binary while a real-money tournament with
rebuys and an add-on holds its add-on round open, over loopback on the test
chain with a temporary database.

The treasury admin creates a real-money "mtt" with a rebuy through level 1
and the add-on after it, on a clock the test moves through a file
(CARDORA_BIN is the server built on that clock): fast until the add-on break,
then stopped, so that the round stays open while the members answer. Four
members with USDC (written with the sqlite3 CLI and minted to the treasury)
register; at the break two of them accept the add-on through
/api/tournament-purchase, one declines and one stays silent. The server is
killed with the round open and started again on the same file: the
tournament is "Voided", each member's entry and each add-on bought is
refunded once (nothing lost, nothing created), no USDC is left committed,
the escrow journal sums to zero and the club's ledger is untouched; all of it
read back with the sqlite3 CLI."""

import json
import os
import sqlite3
import tempfile
import threading
import time
import unittest
import urllib.parse

from admin_chain_process_test import USDC, TestChain, word
from admin_members_process_test import sql
from admin_payout_worker_process_test import MINT, Admin
from admin_tournaments_process_test import key, rfc3339
from server_process_test import BIN, Server
from tournament_registration_process_test import REGISTER, declare, sign_up

MEMBERS = {"ivy": "203.0.113.11", "jon": "203.0.113.12", "kim": "203.0.113.13", "lee": "203.0.113.14"}
UNITS = 50_000_000  # 50 USDC each
ENTRY = 10_000_000  # the buy-in of 10 USDC, also the price of a purchase
GEOIP = 'trusted_proxies = ["127.0.0.1/32"]\n'
PURCHASE = "/api/tournament-purchase"


class SteeredClock:
    """The server's clock file, moved forward `speed` clock milliseconds per
    wall-clock millisecond by a thread of its own; a speed of 0 stops it."""

    def __init__(self, speed):
        self.dir = tempfile.TemporaryDirectory(prefix="cardora-clock-")
        self.path = os.path.join(self.dir.name, "now")
        self.lock = threading.Lock()
        self.base_ms = int(time.time() * 1000)
        self.base_wall = time.monotonic()
        self.speed = speed
        self.write()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def now(self):
        with self.lock:
            return self.base_ms + int((time.monotonic() - self.base_wall) * 1000 * self.speed)

    def set_speed(self, speed):
        with self.lock:
            wall = time.monotonic()
            self.base_ms += int((wall - self.base_wall) * 1000 * self.speed)
            self.base_wall = wall
            self.speed = speed
        self.write()

    def write(self):
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(self.now()))
        os.replace(tmp, self.path)

    def run(self):
        while not self.stopped.wait(0.01):
            self.write()

    def close(self):
        self.stopped.set()
        self.thread.join()
        self.dir.cleanup()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class PurchaseRoundKilled(unittest.TestCase):
    def setUp(self):
        self.chain = TestChain()
        self.addCleanup(self.chain.close)
        self.clock = SteeredClock(20)
        self.addCleanup(self.clock.close)
        self.tmp = tempfile.TemporaryDirectory(prefix="cardora-purchase-crash-")
        self.addCleanup(self.tmp.cleanup)
        self.payments = os.path.join(self.tmp.name, "payments.toml")
        with open(self.payments, "w") as f:
            f.write('[payments]\ntreasury_address = "%s"\nrpc_urls = ["%s", "%s"]\ndeposit_start_block = 1\n'
                    % (self.chain.treasury, self.chain.url, self.chain.proxy_url))

    def start(self, **kw):
        server = Server(extra_args=["-payments", self.payments], env={"CARDORA_CLOCK_FILE": self.clock.path},
                        geoip=GEOIP, **kw)
        self.addCleanup(server.close)
        server.wait_ready()
        return server

    def seed(self, db, names):
        """Each member's USDC: a deposit row in the ledger, minted to the treasury."""
        sql(db, "BEGIN; INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, "
                "ref, created_at) SELECT id, %d, 0, 0, 'deposit', '137:seed:' || name, '2026-01-01T00:00:00Z' "
                "FROM accounts WHERE name IN (%s); COMMIT;" % (UNITS, ",".join("'%s'" % n for n in names)))
        self.chain.transact(USDC, MINT + word(self.chain.treasury) + word(hex(UNITS * len(names))))

    @staticmethod
    def buckets(db):
        """name -> (available, committed, reserved) USDC, from the ledger."""
        rows = sql(db, "SELECT a.name, COALESCE(SUM(l.available_delta), 0), COALESCE(SUM(l.committed_delta), 0), "
                       "COALESCE(SUM(l.reserved_delta), 0) FROM accounts a LEFT JOIN usdc_ledger l "
                       "ON l.account_id = a.id WHERE a.name IN (%s) GROUP BY a.name ORDER BY a.name"
                   % ",".join("'%s'" % n for n in MEMBERS))
        return {r.split("|")[0]: tuple(int(v) for v in r.split("|")[1:]) for r in rows.splitlines()}

    @staticmethod
    def every_unit(db):
        """All USDC of the ledgers, members' and club's, whatever the bucket."""
        return int(sql(db, "SELECT (SELECT COALESCE(SUM(available_delta + committed_delta + reserved_delta), 0) "
                           "FROM usdc_ledger) + (SELECT COALESCE(SUM(available_delta + committed_delta + "
                           "reserved_delta), 0) FROM treasury_club_ledger)"))

    @staticmethod
    def escrow(db, tid):
        return -int(sql(db, "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '%s'" % tid))

    def wait_for(self, what, ready, server, timeout=180):
        deadline = time.time() + timeout
        while True:
            got = ready()
            if got:
                return got
            self.assertLess(time.time(), deadline, "%s:\n%s" % (what, server.log()[-20000:]))
            time.sleep(0.005)

    def test_kill_during_an_addon_round_voids_and_refunds_every_purchase(self):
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
        club = sql(db, "SELECT COUNT(*), COALESCE(SUM(available_delta), 0), COALESCE(SUM(committed_delta), 0) "
                       "FROM treasury_club_ledger")
        units = self.every_unit(db)

        status, made = admin.call("POST", "/api/admin/tournaments", {
            "Name": "Add-on Alley", "Game": "nlhe", "Speed": "hyper", "Buyin": "10", "Guarantee": "",
            "StartsAt": rfc3339(self.clock.now() + 90_000), "RequestKey": key(74), "RealMoney": True,
            "ConfirmUnderfunded": False, "SeatsPerTable": 2, "StartingBB": 50, "MinPlayers": 2,
            "Purchases": {"rebuys": 1, "rebuyThroughLevel": 1, "addonAfterLevel": 1, "decisionSeconds": 120}})
        self.assertEqual(status, 201, made)
        tid = made["id"]
        for name, address in MEMBERS.items():
            status, body, _ = clients[name].json("POST", REGISTER, {"id": tid}, headers={"X-Forwarded-For": address})
            self.assertEqual((status, body), (200, {"ok": True}), server.log()[-20000:])
        self.assertEqual(self.buckets(db), {n: (UNITS - ENTRY, ENTRY, 0) for n in MEMBERS})

        conn = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=10)
        self.addCleanup(conn.close)

        def record():
            row = conn.execute("SELECT status, data FROM sng_records WHERE id = ?", (tid,)).fetchone()
            return row[0], json.loads(row[1])

        # Play runs until the first purchase round; then the clock stops, so
        # that the round stays open for as long as the members take.
        status, data = self.wait_for("no purchase round opened", lambda: (
            lambda r: r if r[1].get("purchaseRound") else None)(record()), server)
        self.clock.set_speed(0)
        status, data = record()
        self.assertEqual(status, "Running", data)
        round_ = data["purchaseRound"]
        self.assertEqual(data["config"]["Purchases"]["rebuys"], 1, data["config"])
        names = dict(line.split("|") for line in sql(db, "SELECT id, name FROM accounts").splitlines())
        offered = {names[p["accountId"]]: p for p in data["players"] if p.get("purchaseOffer") == round_["id"]}
        # The break comes before anybody could lose every chip by folding; a
        # bust at the break would be offered its rebuy first.
        self.assertEqual(round_["kind"], "addon", data)
        self.assertEqual(sorted(offered), sorted(MEMBERS), data["players"])

        # Each member's table offers it the add-on.
        for name, p in offered.items():
            status, body, _ = clients[name].json("GET", PURCHASE + "?" + urllib.parse.urlencode({"table": p["tableId"]}))
            self.assertEqual(status, 200, body)
            offer = body["offer"]
            self.assertIsNotNone(offer, (name, body, server.log()[-5000:]))
            self.assertEqual((offer["id"], offer["offer"], offer["kind"], offer["amount"], offer["realMoney"],
                              offer["remaining"], offer["chips"]),
                             (tid, round_["id"], "addon", ENTRY, True, 1, round_["chips"]), offer)

        def answer(name, accept):
            return clients[name].json("POST", PURCHASE, {"id": tid, "offer": round_["id"], "accept": accept},
                                      headers={"X-Forwarded-For": MEMBERS[name]})[:2]

        buyers, decliner = ["ivy", "kim"], "jon"
        for name in buyers:
            self.assertEqual(answer(name, True), (200, {"ok": True}), server.log()[-5000:])
            # A second click charges nothing more.
            self.assertEqual(answer(name, True), (200, {"ok": True}))
        self.assertEqual(answer(decliner, False), (200, {"ok": True}))
        self.assertEqual(answer(decliner, True), (409, {"error": "this purchase offer has expired or was already "
                                                                 "answered"}))

        # In the file: the round still open, two add-ons paid into the pool.
        status, data = record()
        self.assertEqual((status, data["purchaseRound"]["id"]), ("Running", round_["id"]))
        by_name = {names[p["accountId"]]: p for p in data["players"]}
        for name in MEMBERS:
            p = by_name[name]
            bought = name in buyers
            self.assertEqual((p.get("addons", 0), p.get("extraPaid", 0)), (1 if bought else 0, ENTRY if bought else 0),
                             p)
        self.assertEqual(int(sql(db, "SELECT COUNT(*) FROM sng_money WHERE tournament_id = '%s' AND kind = 'sng_addon'"
                                 % tid)), 2)
        self.assertEqual(self.escrow(db, tid), (len(MEMBERS) + len(buyers)) * ENTRY)
        self.assertEqual(self.buckets(db), {n: (UNITS - ENTRY * (2 if n in buyers else 1),
                                                ENTRY * (2 if n in buyers else 1), 0) for n in MEMBERS})
        self.assertEqual(self.every_unit(db), units)

        server.proc.kill()
        server.proc.wait()
        # The clock moves again for the restart.
        self.clock.set_speed(1)
        self.start(directory=server.dir, public_port=server.port, control_port=server.control)

        self.assertEqual(sql(db, "SELECT status FROM sng_records WHERE id = '%s'" % tid), "Voided")
        # Every entry and every add-on is back where it came from, once.
        self.assertEqual(self.buckets(db), before)
        self.assertEqual(self.escrow(db, tid), 0)
        self.assertEqual(sql(db, "SELECT account_id FROM sng_money WHERE tournament_id = '%s' AND account_id <> '' "
                                 "GROUP BY account_id HAVING SUM(amount) <> 0" % tid), "")
        refunds = sql(db, "SELECT a.name, SUM(m.amount) FROM sng_money m JOIN accounts a ON a.id = m.account_id "
                          "WHERE m.tournament_id = '%s' AND m.kind = 'sng_refund' GROUP BY a.name ORDER BY a.name"
                      % tid)
        self.assertEqual(refunds, "\n".join("%s|%d" % (n, ENTRY * (2 if n in buyers else 1)) for n in sorted(MEMBERS)))
        self.assertEqual(int(sql(db, "SELECT COUNT(*) FROM sng_money WHERE tournament_id = '%s' AND kind = 'sng_addon'"
                                 % tid)), 2)
        self.assertEqual(self.every_unit(db), units)
        self.assertEqual(sql(db, "SELECT COUNT(*), COALESCE(SUM(available_delta), 0), COALESCE(SUM(committed_delta), 0) "
                                 "FROM treasury_club_ledger"), club)
        stored = json.loads(sql(db, "SELECT data FROM sng_records WHERE id = '%s'" % tid))
        self.assertEqual(sorted((names[p["accountId"]], p.get("refund", 0)) for p in stored["players"]),
                         sorted((n, ENTRY * (2 if n in buyers else 1)) for n in MEMBERS), stored["players"])


if __name__ == "__main__":
    unittest.main()
