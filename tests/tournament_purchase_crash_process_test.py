"""A SIGKILL of the real server binary while a real-money tournament with
rebuys and an add-on holds its add-on round open, over loopback on the test
chain with a temporary database.

The treasury admin creates a real-money "mtt" with a rebuy through level 1
and the add-on after it, on a clock the test moves through a file
(CARDORA_BIN is the server built on that clock): fast during play, stopped
while a round is open so that it stays open while the members answer. Four
members with USDC (written with the sqlite3 CLI and minted to the treasury)
register. In one run nobody acts until the break; in the other the two
members of one table go all in over the table WebSocket until one busts and
buys the rebuy through /api/tournament-purchase. At the add-on break every
member is offered the add-on (the rebuyer too): two accept, one declines, one
stays silent. The server is killed with the round open and started again on
the same file: the tournament is "Voided", each member's entry, rebuy and
add-on is refunded once (nothing lost, nothing created), no USDC is left
committed, the escrow journal sums to zero and the club's ledger is
untouched; all of it read back with the sqlite3 CLI."""

import json
import os
import sqlite3
import tempfile
import threading
import time
import unittest
import urllib.parse

from admin_chain_process_test import TestChain
from admin_members_process_test import sql
from admin_payout_worker_process_test import Admin
from admin_tournaments_process_test import key, rfc3339
from server_process_test import BIN
from table_ws_process_test import WebSocket
from tournament_money import payments_file, seed_usdc, start_paid
from tournament_registration_process_test import REGISTER, declare, sign_up

MEMBERS = {"ivy": "203.0.113.11", "jon": "203.0.113.12", "kim": "203.0.113.13", "lee": "203.0.113.14"}
UNITS = 50_000_000  # 50 USDC each
ENTRY = 10_000_000  # the buy-in of 10 USDC, also the price of a purchase
PURCHASE = "/api/tournament-purchase"


class SteeredClock:
    """The server's clock file, moved forward `speed` clock milliseconds per
    wall-clock millisecond by a thread of its own; a speed of 0 stops it."""

    def __init__(self, speed):
        self.dir = tempfile.TemporaryDirectory(prefix="cardora-clock-")
        self.path = os.path.join(self.dir.name, "now")
        self.lock = threading.Lock()
        self.write_lock = threading.Lock()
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
        # The thread and set_speed both write: one at a time through the
        # one temporary file.
        with self.write_lock:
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


class Shover(threading.Thread):
    """A member at its tournament seat over the table WebSocket: all in
    whenever it may raise or bet, else calls, else checks, until stopped."""

    def __init__(self, port, cookie, table, seat):
        super().__init__(daemon=True)
        self.seat = seat
        self.ws = WebSocket(port, "/ws?table=%s&seat=%d" % (table, seat), cookie)
        self.stopped = threading.Event()

    def run(self):
        try:
            while not self.stopped.is_set():
                text = self.ws.read()
                if text is None:
                    return
                frame = json.loads(text)
                if frame.get("type") != "view":
                    continue
                view = frame["view"]
                if "blindPost" in view:
                    self.ws.send(json.dumps({"type": "blind", "option": "post", "token": view["blindPost"]["token"]}))
                    continue
                bet = (view.get("decision") or {}).get("bet")
                if view.get("toAct") != self.seat or not bet:
                    continue
                if bet.get("canRaise"):
                    action = {"name": "raise", "to": bet["raiseMax"]}
                elif bet.get("canBet"):
                    action = {"name": "bet", "to": bet["betMax"]}
                else:
                    action = {"name": "call" if bet.get("canCall") else "check"}
                self.ws.send(json.dumps({"type": "act", "action": action}))
        except (OSError, EOFError, ValueError):
            return

    def stop(self):
        self.stopped.set()
        self.ws.shut()
        self.join(timeout=30)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class PurchaseRoundKilled(unittest.TestCase):
    def setUp(self):
        self.chain = TestChain()
        self.addCleanup(self.chain.close)
        self.clock = SteeredClock(20)
        self.addCleanup(self.clock.close)
        self.payments = payments_file(self, self.chain, "cardora-purchase-crash-")

    def start(self, **kw):
        return start_paid(self, self.payments, self.clock.path, **kw)

    def seed(self, db, names):
        seed_usdc(self.chain, db, names, UNITS)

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

    def open_tournament(self):
        """The server, four funded members and the admin's real-money
        tournament with a rebuy through level 1 and the add-on after it, every
        member registered."""
        self.server = server = self.start()
        self.db = db = os.path.join(server.dir, "cardora.db")
        # The sign-in's challenge lasts five minutes of the server's clock,
        # which runs twenty times faster here: stopped while the admin signs
        # (starting the signer alone may take seconds on a loaded machine).
        speed = self.clock.speed
        self.clock.set_speed(0)
        admin = Admin(server)
        self.clock.set_speed(speed)
        self.clients = {}
        for name in MEMBERS:
            self.clients[name] = sign_up(server.port, name)
            declare(self.clients[name])
        self.seed(db, list(MEMBERS))
        self.before = self.buckets(db)
        self.assertEqual(self.before, {n: (UNITS, 0, 0) for n in MEMBERS})
        self.club = sql(db, "SELECT COUNT(*), COALESCE(SUM(available_delta), 0), COALESCE(SUM(committed_delta), 0) "
                            "FROM treasury_club_ledger")
        self.units = self.every_unit(db)

        status, made = admin.call("POST", "/api/admin/tournaments", {
            "Name": "Add-on Alley", "Game": "nlhe", "Speed": "hyper", "Buyin": "10", "Guarantee": "",
            "StartsAt": rfc3339(self.clock.now() + 90_000), "RequestKey": key(74), "RealMoney": True,
            "ConfirmUnderfunded": False, "SeatsPerTable": 2, "StartingBB": 50, "MinPlayers": 2,
            "Purchases": {"rebuys": 1, "rebuyThroughLevel": 1, "addonAfterLevel": 1, "decisionSeconds": 120}})
        self.assertEqual(status, 201, made)
        self.tid = tid = made["id"]
        for name, address in MEMBERS.items():
            status, body, _ = self.clients[name].json("POST", REGISTER, {"id": tid},
                                                      headers={"X-Forwarded-For": address})
            self.assertEqual((status, body), (200, {"ok": True}), server.log()[-20000:])
        self.assertEqual(self.buckets(db), {n: (UNITS - ENTRY, ENTRY, 0) for n in MEMBERS})
        self.conn = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=10)
        self.addCleanup(self.conn.close)
        self.names = dict(line.split("|") for line in sql(db, "SELECT id, name FROM accounts").splitlines())

    def record(self):
        row = self.conn.execute("SELECT status, data FROM sng_records WHERE id = ?", (self.tid,)).fetchone()
        return row[0], json.loads(row[1])

    def next_round(self, after=None):
        """Waits for an open purchase round other than `after`, then stops
        the clock so that it stays open: the record and the round."""
        status, data = self.wait_for("no purchase round opened", lambda: (
            lambda r: r if r[1].get("purchaseRound") and r[1]["purchaseRound"]["id"] != after else None)(
            self.record()), self.server)
        self.clock.set_speed(0)
        status, data = self.record()
        self.assertEqual(status, "Running", data)
        self.assertEqual(data["config"]["Purchases"]["rebuys"], 1, data["config"])
        round_ = data["purchaseRound"]
        offered = {self.names[p["accountId"]]: p for p in data["players"] if p.get("purchaseOffer") == round_["id"]}
        return data, round_, offered

    def check_offers(self, round_, offered, remaining):
        """Each offered member's table shows it the offer."""
        for name, p in offered.items():
            status, body, _ = self.clients[name].json(
                "GET", PURCHASE + "?" + urllib.parse.urlencode({"table": p["tableId"]}))
            self.assertEqual(status, 200, body)
            offer = body["offer"]
            self.assertIsNotNone(offer, (name, body, self.server.log()[-5000:]))
            self.assertEqual((offer["id"], offer["offer"], offer["kind"], offer["amount"], offer["realMoney"],
                              offer["remaining"], offer["chips"]),
                             (self.tid, round_["id"], round_["kind"], ENTRY, True, remaining[name], round_["chips"]),
                             offer)

    def answer(self, name, round_, accept):
        return self.clients[name].json("POST", PURCHASE, {"id": self.tid, "offer": round_["id"], "accept": accept},
                                       headers={"X-Forwarded-For": MEMBERS[name]})[:2]

    def addon_round_then_kill(self, after, rebuyers):
        """The add-on round offers every member, the rebuyers included; two
        accept (one of them twice), one declines, one stays silent; the
        server is killed with the round open and restarted on its file."""
        data, round_, offered = self.next_round(after)
        self.assertEqual(round_["kind"], "addon", data)
        self.assertEqual(sorted(offered), sorted(MEMBERS), data["players"])
        self.check_offers(round_, offered, {n: 0 if n in rebuyers else 1 for n in MEMBERS})
        others = [n for n in sorted(MEMBERS) if n not in rebuyers]
        buyers = sorted(rebuyers + others[:1]) if rebuyers else ["ivy", "kim"]
        decliner = [n for n in sorted(MEMBERS) if n not in buyers][0]
        for name in buyers:
            self.assertEqual(self.answer(name, round_, True), (200, {"ok": True}), self.server.log()[-5000:])
            # A second click charges nothing more.
            self.assertEqual(self.answer(name, round_, True), (200, {"ok": True}))
        self.assertEqual(self.answer(decliner, round_, False), (200, {"ok": True}))
        self.assertEqual(self.answer(decliner, round_, True),
                         (409, {"error": "this purchase offer has expired or was already answered"}))

        # In the file: the round still open, the purchases paid into the pool.
        spent = {n: ENTRY * (1 + (n in rebuyers) + (n in buyers)) for n in MEMBERS}
        status, data = self.record()
        self.assertEqual((status, data["purchaseRound"]["id"]), ("Running", round_["id"]))
        by_name = {self.names[p["accountId"]]: p for p in data["players"]}
        for name in MEMBERS:
            p = by_name[name]
            self.assertEqual((p.get("rebuys", 0), p.get("addons", 0), p.get("extraPaid", 0)),
                             (int(name in rebuyers), int(name in buyers), spent[name] - ENTRY), p)
        db, tid = self.db, self.tid
        self.assertEqual(sql(db, "SELECT kind, COUNT(*) FROM sng_money WHERE tournament_id = '%s' AND kind IN "
                                 "('sng_rebuy', 'sng_addon') GROUP BY kind ORDER BY kind" % tid),
                         "\n".join(line for line in ["sng_addon|%d" % len(buyers),
                                                      "sng_rebuy|%d" % len(rebuyers) if rebuyers else ""] if line))
        self.assertEqual(self.escrow(db, tid), sum(spent.values()))
        self.assertEqual(self.buckets(db), {n: (UNITS - spent[n], spent[n], 0) for n in MEMBERS})
        self.assertEqual(self.every_unit(db), self.units)

        server = self.server
        server.proc.kill()
        server.proc.wait()
        # The clock moves again for the restart.
        self.clock.set_speed(1)
        self.start(directory=server.dir, public_port=server.port, control_port=server.control)

        self.assertEqual(sql(db, "SELECT status FROM sng_records WHERE id = '%s'" % tid), "Voided")
        # Every entry, rebuy and add-on is back where it came from, once.
        self.assertEqual(self.buckets(db), self.before)
        self.assertEqual(self.escrow(db, tid), 0)
        self.assertEqual(sql(db, "SELECT account_id FROM sng_money WHERE tournament_id = '%s' AND account_id <> '' "
                                 "GROUP BY account_id HAVING SUM(amount) <> 0" % tid), "")
        refunds = sql(db, "SELECT a.name, SUM(m.amount) FROM sng_money m JOIN accounts a ON a.id = m.account_id "
                          "WHERE m.tournament_id = '%s' AND m.kind = 'sng_refund' GROUP BY a.name ORDER BY a.name"
                      % tid)
        self.assertEqual(refunds, "\n".join("%s|%d" % (n, spent[n]) for n in sorted(MEMBERS)))
        self.assertEqual(self.every_unit(db), self.units)
        self.assertEqual(sql(db, "SELECT COUNT(*), COALESCE(SUM(available_delta), 0), "
                                 "COALESCE(SUM(committed_delta), 0) FROM treasury_club_ledger"), self.club)
        stored = json.loads(sql(db, "SELECT data FROM sng_records WHERE id = '%s'" % tid))
        self.assertEqual(sorted((self.names[p["accountId"]], p.get("refund", 0)) for p in stored["players"]),
                         sorted(spent.items()), stored["players"])

    def test_kill_during_an_addon_round_voids_and_refunds_every_purchase(self):
        self.open_tournament()
        # Nobody acts: play runs on timeouts until the add-on break, before
        # anybody could lose every chip by folding.
        self.addon_round_then_kill(None, [])

    def test_kill_during_an_addon_round_after_a_rebuy(self):
        self.open_tournament()
        status, data = self.wait_for("the tournament never started", lambda: (
            lambda r: r if r[0] == "Running" and r[1].get("tables") and not r[1].get("seatingPending") else None)(
            self.record()), self.server)
        # The two members of one table go all in against each other until one
        # of them busts (a chopped pot busts nobody: they go on).
        first = [p for p in data["players"] if p["tableId"] == data["players"][0]["tableId"]]
        self.assertEqual(len(first), 2, data["players"])
        shovers = [Shover(self.server.port, self.clients[self.names[p["accountId"]]].cookie, p["tableId"], p["seat"])
                   for p in first]
        for shover in shovers:
            shover.start()
        data, round_, offered = self.next_round()
        for shover in shovers:
            shover.stop()
        self.assertEqual(round_["kind"], "rebuy", data)
        self.assertEqual(len(offered), 1, data["players"])
        rebuyer = list(offered)[0]
        self.assertIn(rebuyer, [self.names[p["accountId"]] for p in first])
        self.assertEqual(offered[rebuyer]["stack"], 0)
        self.check_offers(round_, offered, {rebuyer: 1})
        self.assertEqual(self.answer(rebuyer, round_, True), (200, {"ok": True}), self.server.log()[-5000:])
        # The round closes once the clock moves again; the rebuyer is back in
        # with the starting stack.
        self.clock.set_speed(20)
        self.addon_round_then_kill(round_["id"], [rebuyer])


if __name__ == "__main__":
    unittest.main()
