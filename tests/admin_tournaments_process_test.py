"""The administrator's tournaments on the real server binary over loopback,
signed in as the test chain's treasury admin, on a clock the test sets
through a file (CARDORA_BIN is the server built on that clock): creation and
its refusals, the stored list and one tournament's detail, the operations'
request keys and the cancellation of a registering tournament, the write
gate shared by every admin write. The first level's big blind is 2000. The
database is read back, and finished tournaments written, with the sqlite3
CLI."""

import datetime
import hashlib
import json
import os
import tempfile
import time
import unittest
import urllib.parse

from admin_chain_process_test import TEST_ADDRESS, TestChain, admin_request, admin_sign_in
from admin_members_process_test import sql
from server_process_test import BIN, Server
from tournament_registration_process_test import declare, sign_up

DAY = 86_400_000
CREATE = "/api/admin/tournaments"
OPERATE = "/api/admin/tournament-operation"
CHANGED = "Tournament request details changed. Start a new request."
BAD_START = "start time must be between one minute and one year from now"
UNDERFUNDED = "Insufficient club funds to cover this guarantee. Confirm to create it anyway."


def key(n):
    return "%064x" % n


def rfc3339(ms):
    return datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AdminTournamentsOnTestChain(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chain = TestChain()
        cls.tmp = tempfile.TemporaryDirectory(prefix="cardora-admin-tournaments-")
        cls.clock = os.path.join(cls.tmp.name, "now")
        cls.now = (int(time.time()) // 60) * 60_000
        cls.set_now(cls.now)
        payments = os.path.join(cls.tmp.name, "payments.toml")
        with open(payments, "w") as f:
            f.write('[payments]\ntreasury_address = "%s"\nrpc_urls = ["%s", "%s"]\ndeposit_start_block = 1\n'
                    % (cls.chain.treasury, cls.chain.url, cls.chain.proxy_url))
        try:
            cls.server = Server(extra_args=["-payments", payments], env={"CARDORA_CLOCK_FILE": cls.clock},
                                top="[sng]\nblinds = [[1000, 2000], [1500, 3000], [2000, 4000]]\n")
            cls.server.wait_ready()
        except Exception:
            cls.chain.close()
            cls.tmp.cleanup()
            raise
        cls.db = os.path.join(cls.server.dir, "cardora.db")
        cls.origin = "http://127.0.0.1:%d" % cls.server.port
        cls.writes = 0
        cls.session = cls.sign_in()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.chain.close()
        cls.tmp.cleanup()

    @classmethod
    def set_now(cls, ms):
        cls.now = ms
        with open(cls.clock + ".tmp", "w") as f:
            f.write(str(ms))
        os.replace(cls.clock + ".tmp", cls.clock)

    @classmethod
    def new_window(cls):
        """Moves the clock past the write gate's window."""
        cls.set_now(cls.now + 61_000)
        cls.writes = 0

    @classmethod
    def raw(cls, method, path, body=None, cookie=None):
        return admin_request(cls.server.port, cls.origin, method, path, body, cookie)

    @classmethod
    def sign_in(cls):
        return admin_sign_in(cls.server.port, cls.origin)

    def call(self, method, path, body=None):
        """One request; writes stay within the gate's window unless the
        test counts them itself."""
        if method == "POST":
            if type(self).writes >= 20:
                self.new_window()
            type(self).writes += 1
        resp, data = self.raw(method, path, body, cookie="orvik_admin_session=" + self.session)
        return resp.status, json.loads(data)

    def get(self, **query):
        return self.call("GET", CREATE + "?" + urllib.parse.urlencode(query))

    def request(self, n, **fields):
        body = {"Name": "Friday Special %d" % n, "Game": "nlhe", "Speed": "normal", "Buyin": "100",
                "Guarantee": "", "StartsAt": rfc3339(self.now + 7 * DAY), "RequestKey": key(n),
                "RealMoney": False, "ConfirmUnderfunded": False, "SeatsPerTable": 6, "StartingBB": 50,
                "MinPlayers": 2, "Purchases": {}}
        body.update(fields)
        return body

    def test_creation(self):
        first = self.request(1)
        status, made = self.call("POST", CREATE, first)
        self.assertEqual(status, 201, made)
        expected_id = "manual-" + hashlib.sha256((TEST_ADDRESS.lower() + ":" + key(1)).encode()).hexdigest()[:32]
        self.assertEqual(made["id"], expected_id)
        self.assertGreater(made["number"], 0)
        # The same request with its keys in other letter cases: a replay.
        replay = {k.lower(): v for k, v in first.items()}
        self.assertEqual(self.call("POST", CREATE, replay), (200, made))
        self.assertEqual(self.call("POST", CREATE, dict(first, Name="Saturday")), (409, {"error": CHANGED}))
        self.assertEqual(self.call("POST", CREATE, dict(first, LateRegMinutes=5)), (409, {"error": CHANGED}))
        self.assertEqual(sql(self.db, "SELECT COUNT(*) FROM admin_actions WHERE action = 'create_tournament' "
                                      "AND request_id = 'tournament-%s'" % key(1)), "1")
        stored = json.loads(sql(self.db, "SELECT data FROM sng_records WHERE id = '%s'" % made["id"]))
        self.assertEqual((stored["kind"], stored["status"], stored["customName"], stored["profileId"],
                          stored["createdBy"], stored["adminRequest"], stored["config"]["Entry"],
                          stored["config"]["StartingChips"]),
                         ("mtt", "Registering", "Friday Special 1", "manual-normal", TEST_ADDRESS.lower(), key(1),
                          100, 50 * 2000))

        # The start window, exact on the manual clock.
        self.assertEqual(self.call("POST", CREATE, self.request(2, StartsAt=rfc3339(self.now + 59_000))),
                         (400, {"error": BAD_START}))
        self.assertEqual(self.call("POST", CREATE, self.request(2, StartsAt=rfc3339(self.now + 367 * DAY))),
                         (400, {"error": BAD_START}))
        self.assertEqual(self.call("POST", CREATE, self.request(2, StartsAt=rfc3339(self.now + 366 * DAY)))[0], 201)

        # Field refusals, in the order the checks run.
        long_name = "x" * 121
        cases = [
            (self.request(3, RequestKey="ab"), 400, "invalid tournament details"),
            (dict(self.request(3), Extra=1), 400, "invalid tournament details"),
            (self.request(3, Game="poker"), 400, "invalid tournament details"),
            (self.request(3, Name="   "), 400, "invalid tournament details"),
            (self.request(3, Name=long_name), 400, "invalid tournament details"),
            (self.request(3, Purchases={"rebuys": 1, "other": 2}), 400, "invalid tournament details"),
            (self.request(3, RequestKey="g" * 64), 400, "invalid request reference"),
            (self.request(3, Name="Night\u0085Owl"), 400, "invalid tournament name"),
            (self.request(3, Name="Night\tOwl"), 400, "invalid tournament name"),
            (self.request(3, Speed="fast"), 400, "invalid tournament structure"),
            (self.request(3, StartingBB=4), 400, "invalid tournament structure"),
            (self.request(3, MinPlayers=1001), 400, "invalid tournament structure"),
            (self.request(3, StartsAt="tomorrow"), 400, BAD_START),
            (self.request(3, Buyin="0"), 400, "invalid buy-in"),
            (self.request(3, Buyin="1.5"), 400, "invalid buy-in"),
            (self.request(3, Guarantee="0.0"), 400, "invalid guarantee"),
            (self.request(3, Buyin="100000001"), 400, "play-money amount exceeds limit"),
            (self.request(3, Guarantee="1000000001"), 400, "play-money amount exceeds limit"),
            (self.request(3, SeatsPerTable=3), 400, "seats per table must be 2, 4 or 6"),
            (self.request(3, LateRegMinutes=1441), 400, "late registration must be 0\u20131440 minutes"),
            (self.request(3, StartingBB=10000), 400, "starting stack exceeds ten million chips"),
        ]
        for body, status, text in cases:
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", CREATE, body), (status, {"error": text}))
        self.assertEqual(self.call("PUT", CREATE, self.request(3)), (405, {"error": "use POST"}))
        # Nothing refused was stored; a refused key is free for a corrected request.
        self.assertEqual(sql(self.db, "SELECT COUNT(*) FROM sng_records WHERE json_extract(data, '$.adminRequest') "
                                      "= '%s'" % key(3)), "0")
        status, made = self.call("POST", CREATE, self.request(3, Guarantee="000", LateRegMinutes=None,
                                                              SeatsPerTable=0, StartingBB=5000))
        self.assertEqual(status, 201, made)
        stored = json.loads(sql(self.db, "SELECT data FROM sng_records WHERE id = '%s'" % made["id"]))
        self.assertEqual((stored.get("guarantee", 0), stored["seatsPerTable"], stored["config"]["StartingChips"]),
                         (0, 6, 10_000_000))

        # Real money: six decimals, and the club funds' cover of a guarantee.
        status, made = self.call("POST", CREATE, self.request(4, RealMoney=True, Buyin="10", Guarantee="0.000000"))
        self.assertEqual(status, 201, made)
        self.assertEqual(json.loads(sql(self.db, "SELECT data FROM sng_records WHERE id = '%s'" % made["id"]))
                         ["config"]["Entry"], 10_000_000)
        guaranteed = self.request(5, RealMoney=True, Buyin="10", Guarantee="1000", MinPlayers=50)
        self.assertEqual(self.call("POST", CREATE, guaranteed),
                         (409, {"error": UNDERFUNDED, "underfunded": True, "available": 0}))
        # Covered by the minimum field alone: no club funds needed.
        status, made = self.call("POST", CREATE, self.request(6, RealMoney=True, Buyin="10", Guarantee="500",
                                                              MinPlayers=50))
        self.assertEqual(status, 201, made)
        status, made = self.call("POST", CREATE, dict(guaranteed, ConfirmUnderfunded=True))
        self.assertEqual(status, 201, made)
        stored = json.loads(sql(self.db, "SELECT data FROM sng_records WHERE id = '%s'" % made["id"]))
        self.assertEqual((stored["guarantee"], stored["allowUnderfunded"], stored["treasury"]),
                         (1_000_000_000, True, self.chain.treasury.lower()))

    def store_tournament(self, tid, status, created_ms, players=0):
        doc = {"id": tid, "name": "Stored " + tid, "game": "nlhe", "kind": "mtt", "status": status,
               "createdAt": rfc3339(created_ms),
               "players": [{"playerId": "p%d" % i, "name": "P%d" % i, "seat": -1} for i in range(players)]}
        return ("INSERT INTO sng_records(id, game, status, revision, data, updated_at) "
                "VALUES ('%s', 'nlhe', '%s', 3, '%s', '2026-01-01T00:00:00Z'); "
                "INSERT INTO tournament_numbers(tournament_id) VALUES ('%s');" % (tid, status, json.dumps(doc), tid))

    def test_list_and_detail(self):
        base = 1_000_000_000_000  # 2001: older than anything the server makes
        sql(self.db, "BEGIN; " + "".join(self.store_tournament("fin-%03d" % i, "Finished", base + i * 1000, i % 3)
                                         for i in range(101)) + " COMMIT;")
        sql(self.db, "BEGIN; " + self.store_tournament("void-1", "Voided", base) + " COMMIT;")
        for offset in ["abc", "-1", "1000001", "1.5"]:
            self.assertEqual(self.get(offset=offset), (400, {"error": "invalid page"}))
        self.assertEqual(self.get(status="Paused"), (400, {"error": "invalid status"}))
        status, page = self.get(offset="", status="Finished")
        self.assertEqual(status, 200, page)
        self.assertEqual((page["offset"], len(page["tournaments"]), page["hasMore"]), (0, 100, True))
        self.assertEqual(page["tournaments"][0]["id"], "fin-100")  # newest first
        self.assertEqual({k: page["tournaments"][1][k] for k in ("id", "name", "entrants", "status")},
                         {"id": "fin-099", "name": "Stored fin-099", "entrants": 0, "status": "Finished"})
        self.assertEqual(page["tournaments"][1]["date"], rfc3339(base + 99_000).replace(".000000Z", "Z"))
        self.assertEqual(page["games"][0], "nlhe")
        self.assertEqual(sorted(page["speeds"]), ["Hyper", "Normal", "Turbo"])
        self.assertEqual(sorted(page["speeds"]["Turbo"]), ["MinutesPerLevel", "StartingBB", "StartingChips"])
        status, page = self.get(offset="1", status="Finished")
        self.assertEqual((status, len(page["tournaments"]), page["hasMore"]), (200, 100, False))
        sql(self.db, "DELETE FROM sng_records WHERE id = 'fin-000'")
        status, page = self.get(status="Finished")
        self.assertEqual((len(page["tournaments"]), page["hasMore"]), (100, False))
        status, page = self.get(status="Cancelled")
        self.assertIn(("void-1", "Cancelled"), [(r["id"], r["status"]) for r in page["tournaments"]])
        self.assertEqual({r["status"] for r in page["tournaments"]}, {"Cancelled"})

        # The detail: a finished tournament no longer in memory, from the store.
        status, detail = self.get(id="fin-050")
        self.assertEqual(status, 200, detail)
        self.assertEqual((detail["tournament"]["id"], detail["paused"], detail["settled"], detail["equity"],
                          detail["quote"]), ("fin-050", False, False, [], ""))
        self.assertNotIn("remainingPool", detail)
        self.assertNotIn("tables", detail["tournament"])
        self.assertNotIn("tableId", detail["tournament"])
        self.assertEqual(self.get(id="nope"), (404, {"error": "tournament not found"}))
        self.assertEqual(self.get(id="x" * 161), (400, {"error": "invalid tournament"}))
        # One held in memory.
        status, made = self.call("POST", CREATE, self.request(20))
        self.assertEqual(status, 201, made)
        status, detail = self.get(id=made["id"])
        self.assertEqual((status, detail["tournament"]["id"], detail["settled"]), (200, made["id"], False))

    def test_operations(self):
        status, made = self.call("POST", CREATE, self.request(30))
        self.assertEqual(status, 201, made)
        tid = made["id"]
        cancel = {"ID": tid, "Action": "cancel", "RequestKey": key(31), "Quote": ""}
        cases = [
            (dict(cancel, Action="stop"), 400, "invalid tournament operation"),
            (dict(cancel, RequestKey="ab"), 400, "invalid tournament operation"),
            (dict(cancel, ID="x" * 161), 400, "invalid tournament operation"),
            (dict(cancel, Other=1), 400, "invalid tournament operation"),
            (dict(cancel, RequestKey="z" * 64), 400, "invalid request reference"),
            (dict(cancel, ID="nope"), 404, "active tournament not found"),
        ]
        for body, status, text in cases:
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", OPERATE, body), (status, {"error": text}))
        self.assertEqual(self.call("GET", OPERATE), (405, {"error": "use POST"}))
        # Pause and deal are for running tournaments.
        self.assertEqual(self.call("POST", OPERATE, dict(cancel, Action="pause", RequestKey=key(33))),
                         (409, {"error": "only running tournaments can be paused"}))
        self.assertEqual(self.call("POST", OPERATE, dict(cancel, Action="deal", RequestKey=key(34), Quote="ab")),
                         (409, {"error": "pause the tournament before confirming a deal"}))
        # The key tried on an unknown tournament did nothing and stays free.
        for _ in range(2):
            self.assertEqual(self.call("POST", OPERATE, {k.lower(): v for k, v in cancel.items()}),
                             (200, {"ok": True}))
        self.assertEqual(self.call("POST", OPERATE, dict(cancel, Action="pause")),
                         (409, {"error": "administrative request details changed"}))
        # Voided; with nobody registered the store keeps no record of it.
        self.assertEqual(sql(self.db, "SELECT COUNT(*) FROM sng_records WHERE id = '%s' AND status != 'Voided'"
                             % tid), "0")
        self.assertEqual(self.get(id=tid), (404, {"error": "tournament not found"}))
        self.assertEqual(sql(self.db, "SELECT action, target, actor FROM admin_actions WHERE request_id = "
                                      "'tournament-control:%s:%s'" % (tid, key(31))),
                         "tournament_cancel|%s|%s" % (tid, TEST_ADDRESS.lower()))
        self.assertEqual(sql(self.db, "SELECT COUNT(*) FROM admin_actions WHERE action LIKE 'tournament_%%' "
                                      "AND target = '%s'" % tid), "1")  # refusals record nothing
        # It is steered no more.
        self.assertEqual(self.call("POST", OPERATE, dict(cancel, RequestKey=key(32))),
                         (404, {"error": "active tournament not found"}))

    def test_cancel_refunds_every_entry(self):
        status, made = self.call("POST", CREATE, self.request(50, Buyin="300"))
        self.assertEqual(status, 201, made)
        tid = made["id"]
        dora = sign_up(self.server.port, "dora")
        declare(dora)
        balance = "SELECT SUM(l.amount) FROM ledger l JOIN accounts a ON a.id = l.account_id WHERE a.name = 'dora'"
        before = int(sql(self.db, balance))
        status, body, _ = dora.json("POST", "/api/tournament-register", {"id": tid})
        self.assertEqual((status, body), (200, {"ok": True}), self.server.log())
        self.assertEqual(int(sql(self.db, balance)), before - 300)
        cancel = {"ID": tid, "Action": "cancel", "RequestKey": key(51), "Quote": ""}
        for _ in range(2):
            self.assertEqual(self.call("POST", OPERATE, cancel), (200, {"ok": True}))
        self.assertEqual(int(sql(self.db, balance)), before)
        self.assertEqual(sql(self.db, "SELECT status FROM sng_records WHERE id = '%s'" % tid), "Voided")
        self.assertEqual(sql(self.db, "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '%s'"
                             % tid), "0")
        stored = json.loads(sql(self.db, "SELECT data FROM sng_records WHERE id = '%s'" % tid))
        self.assertEqual((stored["adminAction"]["Kind"], stored["adminAction"]["Key"]), ("cancel", key(51)))
        # Still held (it has a player), but no longer registering.
        self.assertEqual(self.call("POST", OPERATE, dict(cancel, RequestKey=key(52))),
                         (409, {"error": "only registering tournaments can be cancelled and refunded"}))
        status, detail = self.get(id=tid)
        self.assertEqual((status, detail["tournament"]["status"]), (200, "Cancelled"))

    def test_write_gate(self):
        self.new_window()
        bad = {"ID": "x", "Action": "stop", "RequestKey": key(40), "Quote": ""}
        for _ in range(10):
            self.assertEqual(self.call("POST", OPERATE, bad)[0], 400)
        for _ in range(10):
            self.assertEqual(self.call("POST", CREATE, self.request(41, SeatsPerTable=3))[0], 400)
        type(self).writes = 0  # counted by hand: the next is the 21st
        resp, data = self.raw("POST", CREATE, self.request(41), cookie="orvik_admin_session=" + self.session)
        self.assertEqual((resp.status, json.loads(data)), (429, {"error": "try again later"}))
        resp, data = self.raw("POST", "/api/admin/club-funds", {"Action": "deposit", "Hash": "0x", "Confirmed": True},
                              cookie="orvik_admin_session=" + self.session)
        self.assertEqual((resp.status, json.loads(data)), (429, {"error": "try again later"}))
        self.assertEqual(self.get(status="Finished")[0], 200)  # reads are not writes
        self.new_window()
        self.assertEqual(self.call("POST", CREATE, self.request(41))[0], 201)

    def test_zz_registering_cap(self):
        """At most 256 registering custom tournaments; runs last."""
        count = "SELECT COUNT(*) FROM sng_records WHERE status = 'Registering' AND " \
                "coalesce(json_extract(data, '$.customName'), '') != ''"
        n = 1000
        while int(sql(self.db, count)) < 256:
            status, made = self.call("POST", CREATE, self.request(n))
            self.assertEqual(status, 201, made)
            n += 1
        self.assertEqual(self.call("POST", CREATE, self.request(n)),
                         (409, {"error": "too many scheduled manual tournaments"}))
        # A replay of an existing one is still answered.
        self.assertEqual(self.call("POST", CREATE, self.request(n - 1))[0], 200)


if __name__ == "__main__":
    unittest.main()
