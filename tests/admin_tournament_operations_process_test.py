"""The administrator's operations on real-money tournaments on the real
server binary over loopback, signed in as the test chain's treasury admin,
on a clock only the test moves (CARDORA_BIN is the server built on that
clock).

A tournament is created through the admin route, three members register
from their own addresses and the scheduled start runs it; nobody plays, so
every hand is ended by the decision clock as the test moves it on. Running,
it cannot be cancelled; the administrator pauses it, reads the chip-equity
split from the detail, lets a hand end and pauses again, and the first quote
is refused; the second pays the split once and the escrow is empty. A
registering one is cancelled: every entry comes back once. Everything is read
back from the file with the sqlite3 CLI."""

import datetime
import hashlib
import json
import os
import tempfile
import time
import unittest
import urllib.parse

from admin_chain_process_test import TEST_ADDRESS, TestChain
from admin_members_process_test import sql
from admin_payout_worker_process_test import Admin
from admin_tournaments_process_test import key, rfc3339
from server_process_test import BIN, Server
from tournament_money import TRUSTED_LOOPBACK, ClockFile, club_buckets, escrow, fund_club, seed_usdc, usdc_buckets
from tournament_registration_process_test import REGISTER, declare, sign_up

UNITS = 50_000_000  # 50 USDC each
ENTRY = 10_000_000  # the buy-in of 10 USDC
CREATE = "/api/admin/tournaments"
OPERATE = "/api/admin/tournament-operation"
EQUITY_CHANGED = "equity changed; refresh and confirm the new split"
NOT_REGISTERING = "only registering tournaments can be cancelled and refunded"
POOL = 30_000_001  # the guarantee
CLUB = 1_000_000  # the club's funds: 1 USDC
HOUR = 3_600_000
BREAK = 300_000  # the last five minutes of every hour stop the clock of a multi-table tournament


def unix_ms(text):
    """Unix milliseconds of an RFC 3339 UTC time (any fraction of a second)."""
    whole, _, fraction = text.rstrip("Z").partition(".")
    seconds = datetime.datetime.strptime(whole, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return int(seconds.timestamp()) * 1000 + int((fraction + "000")[:3])


def play_time(start_ms, end_ms):
    """Milliseconds between two instants without the synchronized breaks."""
    total, t = 0, start_ms
    while t < end_ms:
        hour_end = (t // HOUR + 1) * HOUR
        play_end = min(hour_end - BREAK, end_ms)
        if t < play_end:
            total += play_end - t
        t = hour_end
    return total


def equity_split(pool, stacks):
    """The chip-equity split of pool over (entrant id, name, stack): floor
    shares, the leftover units by remainder then entrant id, the rows by
    stack then entrant id."""
    chips = sum(s for _, _, s in stacks)
    rows = [{"entrant": e, "name": n, "stack": s, "amount": pool * s // chips, "rem": pool * s % chips}
            for e, n, s in stacks]
    for row in sorted(rows, key=lambda r: (-r["rem"], r["entrant"]))[:pool - sum(r["amount"] for r in rows)]:
        row["amount"] += 1
    return [{"name": r["name"], "stack": r["stack"], "amount": r["amount"]}
            for r in sorted(rows, key=lambda r: (-r["stack"], r["entrant"]))]


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AdminTournamentOperations(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chain = TestChain()
        cls.tmp = tempfile.TemporaryDirectory(prefix="cardora-admin-operations-")
        # A minute into an hour: the run stays clear of the synchronized break.
        cls.clock = ClockFile(cls.tmp.name, (int(time.time() * 1000) // HOUR) * HOUR + 60_000)
        payments = os.path.join(cls.tmp.name, "payments.toml")
        with open(payments, "w") as f:
            f.write('[payments]\ntreasury_address = "%s"\nrpc_urls = ["%s", "%s"]\ndeposit_start_block = 1\n'
                    % (cls.chain.treasury, cls.chain.url, cls.chain.proxy_url))
        try:
            cls.server = Server(extra_args=["-payments", payments], env={"CARDORA_CLOCK_FILE": cls.clock.path},
                                geoip=TRUSTED_LOOPBACK)
            cls.server.wait_ready()
        except Exception:
            cls.chain.close()
            cls.tmp.cleanup()
            raise
        cls.db = os.path.join(cls.server.dir, "cardora.db")
        cls.admin = Admin(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.chain.close()
        cls.tmp.cleanup()

    def members(self, addresses):
        """Signed-up members with 50 USDC each: name -> client."""
        clients = {}
        for name in addresses:
            clients[name] = sign_up(self.server.port, name)
            declare(clients[name])
        seed_usdc(self.chain, self.db, list(addresses), UNITS)
        self.assertEqual(usdc_buckets(self.db, addresses), {n: (UNITS, 0, 0) for n in addresses})
        return clients

    def create(self, n, starts_ms, **fields):
        body = {"Name": "Operations %d" % n, "Game": "nlhe", "Speed": "normal", "Buyin": "10", "Guarantee": "",
                "StartsAt": rfc3339(starts_ms), "RequestKey": key(n), "RealMoney": True, "ConfirmUnderfunded": False,
                "SeatsPerTable": 6, "LateRegMinutes": 0, "StartingBB": 50, "MinPlayers": 2, "Purchases": {}}
        body.update(fields)
        status, made = self.admin.call("POST", CREATE, body)
        self.assertEqual(status, 201, made)
        return made["id"]

    def register(self, tid, clients, addresses):
        for name, client in clients.items():
            status, body, _ = client.json("POST", REGISTER, {"id": tid}, headers={"X-Forwarded-For": addresses[name]})
            self.assertEqual((status, body), (200, {"ok": True}), self.server.log()[-20000:])

    def operate(self, tid, action, n, quote=""):
        return self.admin.call("POST", OPERATE, {"ID": tid, "Action": action, "RequestKey": key(n), "Quote": quote})

    def detail(self, tid):
        status, body = self.admin.call("GET", CREATE + "?" + urllib.parse.urlencode({"id": tid}))
        self.assertEqual(status, 200, body)
        return body

    def record(self, tid):
        row = sql(self.db, "SELECT revision, data FROM sng_records WHERE id = '%s'" % tid)
        revision, data = row.split("|", 1)
        return int(revision), json.loads(data)

    def audit(self, tid, action):
        return int(sql(self.db, "SELECT COUNT(*) FROM admin_actions WHERE action = '%s' AND target = '%s'"
                                % (action, tid)))

    def drive(self, what, ready, step_ms=500, timeout=180):
        """Polls ready() until it gives something, moving the clock on by
        step_ms between polls so that the decision clocks of the absent
        players run out."""
        deadline = time.time() + timeout
        while True:
            got = ready()
            if got:
                return got
            self.assertLess(time.time(), deadline, "%s:\n%s" % (what, self.server.log()[-20000:]))
            if step_ms:
                self.clock.advance(step_ms)
            time.sleep(0.02)

    def settled_detail(self, tid):
        """The detail once every table is at a hand boundary."""
        return self.drive("no settled split", lambda: (lambda d: d if d["settled"] else None)(self.detail(tid)))

    def test_cancel_refunds_every_real_money_entry_once(self):
        addresses = {"lia": "203.0.113.21", "max": "203.0.113.22", "ned": "203.0.113.23"}
        clients = self.members(addresses)
        tid = self.create(60, self.clock.now + 7 * 86_400_000)
        self.register(tid, clients, addresses)
        self.assertEqual(usdc_buckets(self.db, addresses), {n: (UNITS - ENTRY, ENTRY, 0) for n in addresses})
        self.assertEqual(escrow(self.db, tid), 3 * ENTRY)
        for _ in range(2):
            self.assertEqual(self.operate(tid, "cancel", 61), (200, {"ok": True}))
        self.assertEqual(usdc_buckets(self.db, addresses), {n: (UNITS, 0, 0) for n in addresses})
        self.assertEqual(escrow(self.db, tid), 0)
        # One refund per entry, none twice.
        refunds = sql(self.db, "SELECT a.name, COUNT(*), SUM(m.amount) FROM sng_money m JOIN accounts a "
                               "ON a.id = m.account_id WHERE m.tournament_id = '%s' AND m.amount > 0 "
                               "GROUP BY a.name ORDER BY a.name" % tid)
        self.assertEqual(refunds.splitlines(), ["%s|1|%d" % (n, ENTRY) for n in sorted(addresses)])
        self.assertEqual(sql(self.db, "SELECT status FROM sng_records WHERE id = '%s'" % tid), "Voided")
        self.assertEqual(self.audit(tid, "tournament_cancel"), 1)
        self.assertEqual(self.operate(tid, "cancel", 62), (409, {"error": NOT_REGISTERING}))
        self.assertEqual(usdc_buckets(self.db, addresses), {n: (UNITS, 0, 0) for n in addresses})

    def test_running_pause_quote_and_deal(self):
        addresses = {"ivy": "203.0.113.11", "jon": "203.0.113.12", "kim": "203.0.113.13"}
        clients = self.members(addresses)
        fund_club(self.chain, self.db, CLUB)
        starts = self.clock.now + 120_000
        # The guarantee tops the three entries up by one unit from the club's
        # funds, so that no split divides evenly.
        tid = self.create(70, starts, Guarantee="30.000001", MinPlayers=3)
        self.register(tid, clients, addresses)
        self.clock.set(starts)
        self.drive("the tournament never started", lambda: (lambda r: r if r[1]["status"] == "Running"
                                                             and r[1].get("tables")
                                                             and not r[1].get("seatingPending") else None)(
            self.record(tid)))

        # Started: the entries and the club's top-up are held.
        self.assertEqual(escrow(self.db, tid), POOL)
        self.assertEqual(club_buckets(self.db, self.chain.treasury), (CLUB - 1, 1, 0))
        # Running: a cancel is refused and changes nothing.
        self.assertEqual(self.operate(tid, "cancel", 71), (409, {"error": NOT_REGISTERING}))
        self.assertEqual(usdc_buckets(self.db, addresses), {n: (UNITS - ENTRY, ENTRY, 0) for n in addresses})
        self.assertEqual(escrow(self.db, tid), POOL)
        self.assertEqual(self.record(tid)[1]["status"], "Running")
        self.assertEqual(self.audit(tid, "tournament_cancel"), 0)

        # Paused, once for the key.
        for _ in range(2):
            self.assertEqual(self.operate(tid, "pause", 72), (200, {"ok": True}))
        self.assertEqual(self.audit(tid, "tournament_pause"), 1)
        _, paused = self.record(tid)
        self.assertTrue(paused.get("adminPaused"), paused)
        first = self.settled_detail(tid)
        self.assertTrue(first["paused"])
        self.assertEqual(first["tournament"]["status"], "Running")
        self.assertNotIn("tables", first["tournament"])
        self.assertNotIn("tableId", first["tournament"])

        # The split is the chip equity of the tables' stacks, quoted over the
        # record as stored.
        revision, data = self.record(tid)
        entrants = {p["name"]: p["entrantId"] for p in data["players"]}
        self.assertEqual(sorted(entrants), sorted(addresses))
        rows = first["equity"]
        self.assertEqual(first["remainingPool"], POOL)
        self.assertEqual(sum(r["stack"] for r in rows), 3 * data["config"]["StartingChips"])
        self.assertEqual(rows, equity_split(POOL, [(entrants[r["name"]], r["name"], r["stack"]) for r in rows]))
        quoted = json.dumps({"ID": tid, "Revision": revision, "Rows": rows}, separators=(",", ":"))
        self.assertEqual(first["quote"], hashlib.sha256(quoted.encode()).hexdigest())

        # Unpaused after a while: the pause is left out of the level clock.
        paused_at = data["adminPausedAt"]
        pause_ms = data.get("levelPauseMs", 0)
        self.clock.advance(30_000)
        self.assertEqual(self.operate(tid, "unpause", 73), (200, {"ok": True}))
        _, resumed = self.record(tid)
        self.assertFalse(resumed.get("adminPaused"), resumed)
        self.assertEqual(resumed.get("levelPauseMs", 0), pause_ms + play_time(unix_ms(paused_at), self.clock.now))

        # A hand ends, the tournament is saved, and paused again.
        round_before = resumed.get("round", 0)
        self.drive("no hand ended", lambda: self.record(tid)[1].get("round", 0) > round_before)
        self.assertEqual(self.operate(tid, "pause", 74), (200, {"ok": True}))
        second = self.settled_detail(tid)
        self.assertNotEqual(second["quote"], first["quote"])

        # The quote read before the hand ended is refused; nothing is paid.
        self.assertEqual(self.operate(tid, "deal", 75, first["quote"]), (409, {"error": EQUITY_CHANGED}))
        self.assertEqual(self.record(tid)[1]["status"], "Running")
        self.assertEqual(escrow(self.db, tid), POOL)
        self.assertEqual(self.audit(tid, "tournament_deal"), 0)

        # The current quote pays the split, once.
        self.clock.advance(1_000)  # nothing moves while paused
        third = self.detail(tid)
        self.assertEqual(third["quote"], second["quote"])
        for _ in range(2):
            self.assertEqual(self.operate(tid, "deal", 76, second["quote"]), (200, {"ok": True}))
        self.assertEqual(self.operate(tid, "deal", 76, first["quote"]),
                         (409, {"error": "administrative request details changed"}))
        _, done = self.record(tid)
        self.assertEqual((done["status"], done.get("adminDeal"), done.get("adminPaused", False)),
                         ("Finished", True, False))
        self.assertEqual((done["adminAction"]["Kind"], done["adminAction"]["Quote"], done["adminAction"]["Actor"]),
                         ("deal", second["quote"], TEST_ADDRESS.lower()))
        self.assertEqual(self.audit(tid, "tournament_deal"), 1)
        self.assertEqual(escrow(self.db, tid), 0)
        prizes = {r["name"]: r["amount"] for r in second["equity"]}
        self.assertEqual(sum(prizes.values()), POOL)
        # Each member's prize booked once; nothing created, nothing lost.
        paid = sql(self.db, "SELECT a.name, COUNT(*), SUM(m.amount) FROM sng_money m JOIN accounts a "
                            "ON a.id = m.account_id WHERE m.tournament_id = '%s' AND m.amount > 0 "
                            "GROUP BY a.name ORDER BY a.name" % tid)
        self.assertEqual(paid.splitlines(), ["%s|1|%d" % (n, prizes[n]) for n in sorted(prizes) if prizes[n] > 0])
        self.assertEqual(usdc_buckets(self.db, addresses),
                         {n: (UNITS - ENTRY + prizes[n], 0, 0) for n in addresses})
        self.assertEqual(club_buckets(self.db, self.chain.treasury), (CLUB - 1, 0, 0))
        # The detail of the finished tournament has no split to offer.
        final = self.detail(tid)
        self.assertEqual((final["tournament"]["status"], final["paused"], final["settled"], final["equity"],
                          final["quote"]), ("Finished", False, False, [], ""))
        self.assertNotIn("remainingPool", final)
        self.assertEqual(self.operate(tid, "deal", 77, second["quote"]),
                         (409, {"error": "pause the tournament before confirming a deal"}))
        self.assertEqual(escrow(self.db, tid), 0)


if __name__ == "__main__":
    unittest.main()
