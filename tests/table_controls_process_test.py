"""The player's table controls, preferences and notes through the real server
binary, over loopback with a temporary database: every route's refusals with
their status and text, the table close, Get Chips charged once per request
id, the betting and buy-in defaults, and notes on members."""

import os
import sqlite3
import unittest

from api_reference import read_page
from server_process_test import BIN, Client, signup_body
from table_ws_process_test import WebSocket, first_table, start

# No bots; a seat without an open table window stays for an hour rather than
# the default ten seconds, which a loaded machine can spend between a sit and
# the requests after it.
NO_BOTS = "[pacing]\ndisable_bots = true\nunseat_after_seconds = 3600"

REQUEST_ID = "0b7e4a52-1c1d-4f38-9e55-6f1f6a1e2b3c"


def topup_errors():
    """docs/api.md's bullet of table-topup errors, its white space made single."""
    lines = read_page("api.md").splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("- table-topup: "))
    end = next(i for i in range(start + 1, len(lines)) if not lines[i].startswith("  "))
    return " ".join(" ".join(lines[start:end]).split())


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TableControls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.alice = start(NO_BOTS)
        cls.table = first_table(cls.server)
        cls.bob = cls.register("bob")
        cls.alice_id = cls.alice.json("GET", "/api/betting-options")[1]["accountId"]
        cls.bob_id = cls.bob.json("GET", "/api/betting-options")[1]["accountId"]

    @classmethod
    def register(cls, name):
        policy = Client(cls.server.port).json("GET", "/api/signup-policy")[1]["version"]
        client = Client(cls.server.port)
        status, body, _ = client.json("POST", "/api/register",
                                      signup_body(policy, name=name, email=name + "@example.com"))
        assert status == 201, body
        return client

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def anonymous(self):
        return Client(self.server.port)

    def check_refusals(self, cases):
        for client, method, path, body, content_type, want_status, want_error in cases:
            with self.subTest(method=method, path=path, body=body):
                status, reply, resp = client.json(method, path, body, content_type=content_type)
                self.assertEqual((status, reply), (want_status, {"error": want_error}))
                self.assertEqual(resp.getheader("Cache-Control"), "no-store")

    def sit(self, client):
        status, body, _ = client.json("POST", "/api/sit", {"table": self.table})
        self.assertEqual(status, 200, body)
        return body["seat"]

    def test_table_close(self):
        alice, path, json_type = self.alice, "/api/table-close", "application/json"
        self.check_refusals([
            (alice, "GET", path, None, json_type, 405, "use POST"),
            (alice, "POST", path, {"table": self.table}, "text/plain", 415, "send a JSON body"),
            (alice, "POST", path, "{", json_type, 400, "choose a table"),
            (alice, "POST", path, {}, json_type, 400, "choose a table"),
            (alice, "POST", path, {"table": ""}, json_type, 400, "choose a table"),
            (alice, "POST", path, {"table": "t" * 257}, json_type, 400, "choose a table"),
            (alice, "POST", path, {"table": self.table, "seat": 1}, json_type, 400, "choose a table"),
        ])
        for client, table in [(self.anonymous(), self.table), (alice, "nowhere"), (alice, self.table),
                              (alice, "t" * 256)]:
            with self.subTest(table=table[:20]):
                self.assertEqual(client.json("POST", path, {"table": table})[:2], (200, {"ready": True}))
        # Seated alone, no hand runs: the seat goes at once with its chips.
        self.sit(alice)
        self.assertEqual(alice.json("POST", path, {"table": self.table})[:2], (200, {"ready": True}))
        self.assertIsNone(alice.json("GET", "/api/lobby")[1]["seated"])
        status, body, _ = alice.json("POST", "/api/leave", {"table": self.table})
        self.assertEqual((status, body), (409, {"error": "you are not seated at this table"}))

    def test_all_table_sit_out_over_the_table_socket(self):
        carol = self.register("carol")
        seat = self.sit(carol)
        ws = WebSocket(self.server.port, "/ws?table=%s&seat=%d" % (self.table, seat), carol.cookie)
        try:
            self.assertEqual(ws.status, 101, ws.body)
            self.assertEqual(ws.json()["type"], "welcome")

            def until(predicate):
                for _ in range(50):
                    frame = ws.json()
                    self.assertIsNotNone(frame)
                    self.assertNotEqual(frame["type"], "error", frame)
                    if frame["type"] == "view" and predicate(frame["view"]):
                        return frame["view"]
                self.fail("no view showed the change")

            ws.send('{"type":"sitoutallbb","enabled":true,"controlId":1}')
            view = until(lambda v: v["sitOutAllNextBigBlind"])
            self.assertFalse(view["sitOutAllTables"])
            self.assertTrue(view["seats"][seat]["sitOutNextBigBlind"])
            ws.send('{"type":"sitoutall","enabled":true,"controlId":2}')
            view = until(lambda v: v["sitOutAllTables"] and not v["sitOutAllNextBigBlind"])
            ws.send('{"type":"sitoutall","enabled":false,"controlId":3}')
            until(lambda v: not v["sitOutAllTables"] and not v["sitOutAllNextBigBlind"])
        finally:
            ws.close()
            ws.shut()
            status, body, _ = carol.json("POST", "/api/leave", {"table": self.table})
            self.assertEqual(status, 200, body)

    def test_get_chips(self):
        bob, path, json_type = self.bob, "/api/table-topup", "application/json"
        good = {"table": self.table, "amount": 10, "requestId": REQUEST_ID}
        query = path + "?table=" + self.table
        self.check_refusals([
            (bob, "PUT", path, good, json_type, 405, "use GET or POST"),
            (self.anonymous(), "GET", query, None, json_type, 401, "not signed in"),
            (self.anonymous(), "POST", path, good, json_type, 401, "not signed in"),
            (bob, "POST", path, good, "text/plain", 415, "send a JSON body"),
            (bob, "POST", path, "{", json_type, 400, "invalid chip request"),
            (bob, "POST", path, dict(good, requestId=REQUEST_ID.upper()), json_type, 400, "invalid chip request"),
            (bob, "POST", path, dict(good, requestId=REQUEST_ID.replace("-", "")), json_type, 400,
             "invalid chip request"),
            (bob, "POST", path, dict(good, requestId=""), json_type, 400, "invalid chip request"),
            (bob, "POST", path, dict(good, amount=1.5), json_type, 400, "invalid chip request"),
            (bob, "POST", path, dict(good, extra=1), json_type, 400, "invalid chip request"),
            (bob, "GET", path + "?table=nowhere", None, json_type, 404, "no such table"),
            (bob, "POST", path, dict(good, table="nowhere"), json_type, 404, "no such table"),
            (bob, "GET", query, None, json_type, 403, "you are not seated at this table"),
            (bob, "POST", path, good, json_type, 403, "you are not seated at this table"),
        ])
        self.sit(bob)
        try:
            status, shown, _ = bob.json("GET", query)
            self.assertEqual(status, 200, shown)
            self.assertEqual(list(shown), ["realMoney", "table", "tableName", "balance", "topUp", "queued"])
            self.assertEqual(list(shown["topUp"]), ["stack", "minimum", "maximum", "pending"])
            self.assertEqual((shown["realMoney"], shown["table"], shown["queued"]), (False, self.table, False))
            # GET changes nothing.
            self.assertEqual(bob.json("GET", query)[1], shown)
            top = shown["topUp"]
            room = top["maximum"] - top["stack"]
            self.assertGreater(room, 10, shown)
            amount = room // 2
            for _ in range(3):
                status, body, _ = bob.json("POST", path, dict(good, amount=amount))
                self.assertEqual(status, 200, body)
                self.assertEqual(body["queued"], False)
                self.assertEqual(body["topUp"]["stack"], top["stack"] + amount)
                self.assertEqual(body["balance"], shown["balance"] - amount)
            status, body, _ = bob.json("POST", path, dict(good, amount=room, requestId=REQUEST_ID[:-1] + "d"))
            self.assertEqual((status, body), (409, {"error": "choose an amount within the table buy-in limits"}))
            db = sqlite3.connect(os.path.join(self.server.dir, "cardora.db"))
            try:
                rows = db.execute("SELECT count(*), sum(amount) FROM ledger WHERE ref = ?",
                                  ("%s/%s/manual/%s" % (self.table, self.bob_id, REQUEST_ID),)).fetchone()
            finally:
                db.close()
            self.assertEqual(rows, (1, -amount))
        finally:
            status, body, _ = bob.json("POST", "/api/leave", {"table": self.table})
            self.assertEqual(status, 200, body)

    def test_a_request_id_is_one_request(self):
        """A charged requestId answers its repeats with the seat's state,
        whatever the stack allows now, and refuses the id with another
        amount or at another table, as api.md lists; nothing is charged
        twice."""
        changed = "chip request details changed"
        self.assertIn('409 "choose an amount within the table buy-in limits", "%s"' % changed, topup_errors())
        self.assertIn('a top-up with 409 "%s"' % changed, " ".join(read_page("api.md").split()))
        dora = self.register("dora")
        dora_id = dora.json("GET", "/api/betting-options")[1]["accountId"]
        rows = [r for r in dora.json("GET", "/api/lobby")[1]["tables"] if not r["realMoney"]]
        other = next(r["id"] for r in rows if r["id"] != self.table)
        path = "/api/table-topup"
        tables = (self.table, other)
        for table in tables:
            self.assertEqual(dora.json("POST", "/api/sit", {"table": table})[0], 200)
        try:
            start = {t: dora.json("GET", path + "?table=" + t)[1] for t in tables}
            top = start[self.table]["topUp"]
            room = top["maximum"] - top["stack"]
            self.assertGreater(room, 2, top)
            half, fill = room // 2, room - room // 2
            k1, k2 = "9c1e3b7a-5d2f-4e8a-b6c4-2f7d9e1a3b5c", "4a8f2c6e-1b3d-4f5a-9e7c-8d2b6a4f1e3c"
            # (what, table, requestId, amount, the error or None, chips spent so far, stack at the table)
            cases = [
                ("a first top-up", self.table, k1, half, None, half, top["stack"] + half),
                ("its repeat, which fits", self.table, k1, half, None, half, top["stack"] + half),
                ("its id with another amount that fits", self.table, k1, half - 1, changed, half,
                 top["stack"] + half),
                ("its id at another table", other, k1, half, changed, half, start[other]["topUp"]["stack"]),
                ("a fill to the maximum", self.table, k2, fill, None, half + fill, top["maximum"]),
                ("its repeat at the maximum", self.table, k2, fill, None, half + fill, top["maximum"]),
                ("its id with another amount", self.table, k2, 1, changed, half + fill, top["maximum"]),
            ]
            for what, table, key, amount, error, spent, stack in cases:
                with self.subTest(what):
                    status, body, _ = dora.json("POST", path, {"table": table, "amount": amount, "requestId": key})
                    if error is None:
                        self.assertEqual(status, 200, body)
                        self.assertEqual((body["queued"], body["topUp"]["stack"], body["balance"]),
                                         (False, stack, start[table]["balance"] - spent))
                    else:
                        self.assertEqual((status, body), (409, {"error": error}))
                    now = dora.json("GET", path + "?table=" + table)[1]
                    self.assertEqual((now["topUp"]["stack"], now["balance"]), (stack, start[table]["balance"] - spent))
            db = sqlite3.connect(os.path.join(self.server.dir, "cardora.db"))
            try:
                charged = db.execute("SELECT ref, amount FROM ledger WHERE account_id = ? AND ref LIKE '%/manual/%' "
                                     "ORDER BY amount", (dora_id,)).fetchall()
            finally:
                db.close()
            self.assertEqual(sorted(charged), sorted([("%s/%s/manual/%s" % (self.table, dora_id, k1), -half),
                                                      ("%s/%s/manual/%s" % (self.table, dora_id, k2), -fill)]))
        finally:
            for table in tables:
                status, body, _ = dora.json("POST", "/api/leave", {"table": table})
                self.assertEqual(status, 200, body)

    def test_betting_options(self):
        alice, path, json_type = self.alice, "/api/betting-options", "application/json"
        self.check_refusals([
            (alice, "PUT", path, {}, json_type, 405, "use GET or POST"),
            (self.anonymous(), "GET", path, None, json_type, 401, "sign in to change betting options"),
            (alice, "POST", path, {"runItTwiceDefault": True}, "text/plain", 415, "send a JSON body"),
            (alice, "POST", path, "{", json_type, 400, "choose a betting default"),
            (alice, "POST", path, {}, json_type, 400, "choose a betting default"),
            (alice, "POST", path, {"runItTwiceDefault": None}, json_type, 400, "choose a betting default"),
            (alice, "POST", path, {"runItTwiceDefault": 1}, json_type, 400, "choose a betting default"),
            (alice, "POST", path, {"runItTwice": True}, json_type, 400, "choose a betting default"),
        ])
        status, before, _ = alice.json("GET", path)
        self.assertEqual(status, 200, before)
        self.assertEqual(list(before), ["accountId", "runItTwiceDefault", "autoPostBlindsDefault"])
        status, body, _ = alice.json("POST", path, {"runItTwiceDefault": not before["runItTwiceDefault"]})
        self.assertEqual(status, 200, body)
        self.assertEqual(body, dict(before, runItTwiceDefault=not before["runItTwiceDefault"]))
        status, body, _ = alice.json("POST", path, {"autoPostBlindsDefault": True})
        self.assertEqual(body["autoPostBlindsDefault"], True)
        self.assertEqual(body["runItTwiceDefault"], not before["runItTwiceDefault"])
        self.assertEqual(alice.json("GET", path)[1], body)

    def test_buyin_options(self):
        alice, path, json_type = self.alice, "/api/buyin-options", "application/json"
        valid = "choose 1\u201310000 BB, with the top-up target above its threshold"
        good = {"defaultBB": 10000, "autoTopUp": True, "belowBB": 99, "targetBB": 100}
        missing = dict(good)
        del missing["autoTopUp"]
        self.check_refusals([
            (alice, "DELETE", path, None, json_type, 405, "use GET or POST"),
            (self.anonymous(), "POST", path, good, json_type, 401, "sign in to change buy-in options"),
            (alice, "POST", path, good, "text/plain", 415, "send a JSON body"),
            (alice, "POST", path, missing, json_type, 400, "choose all buy-in settings"),
            (alice, "POST", path, dict(good, targetBB="100"), json_type, 400, "choose all buy-in settings"),
            (alice, "POST", path, dict(good, extra=1), json_type, 400, "choose all buy-in settings"),
            (alice, "POST", path, dict(good, defaultBB=0), json_type, 400, valid),
            (alice, "POST", path, dict(good, defaultBB=10001), json_type, 400, valid),
            (alice, "POST", path, dict(good, belowBB=0), json_type, 400, valid),
            (alice, "POST", path, dict(good, targetBB=10001), json_type, 400, valid),
            (alice, "POST", path, dict(good, belowBB=100), json_type, 400, valid),
        ])
        status, body, _ = alice.json("GET", path)
        self.assertEqual((status, body["settings"]),
                         (200, {"defaultBB": 100, "autoTopUp": False, "belowBB": 80, "targetBB": 100}))
        status, body, _ = alice.json("POST", path, good)
        self.assertEqual((status, body), (200, {"accountId": self.alice_id, "settings": good}))
        self.assertEqual(alice.json("GET", path)[1]["settings"], good)

    def test_player_notes(self):
        alice, path, json_type = self.alice, "/api/player-notes", "application/json"
        bob_note = "account:" + self.bob_id
        self.check_refusals([
            (self.anonymous(), "GET", path, None, json_type, 401, "not signed in"),
            (self.anonymous(), "PUT", path, {}, json_type, 401, "not signed in"),
            (alice, "PUT", path, {}, json_type, 405, "use GET or POST"),
            (alice, "POST", path, {"playerId": bob_note}, "text/plain", 415, "send a JSON body"),
            (alice, "POST", path, "{", json_type, 400, "send a player, note and color"),
            (alice, "POST", path, {"playerId": 5}, json_type, 400, "send a player, note and color"),
            (alice, "POST", path, '{"playerId": "%s", "text": "%s"}' % (bob_note, "x" * 8200), json_type, 400,
             "send a player, note and color"),
            (alice, "POST", path, {"playerId": "account:acc_nobody", "text": "x"}, json_type, 404,
             "that player is not available"),
            (alice, "POST", path, {"playerId": self.bob_id, "text": "x"}, json_type, 404,
             "that player is not available"),
            (alice, "POST", path, {"playerId": "bot:Nobody", "text": "x"}, json_type, 404,
             "that player is not available"),
            (alice, "POST", path, {"playerId": bob_note, "text": "a\nb\nc\nd\ne\nf"}, json_type, 400,
             "use up to five lines and 1,000 characters for a player note"),
            (alice, "POST", path, {"playerId": bob_note, "text": "\u00e9" * 1001}, json_type, 400,
             "use up to five lines and 1,000 characters for a player note"),
            (alice, "POST", path, {"playerId": bob_note, "text": "x", "color": "pink"}, json_type, 400,
             "choose a tag color from the picker"),
        ])
        self.assertEqual(alice.json("GET", path)[:2], (200, {"notes": []}))
        # 1,000 characters on five lines, unknown fields ignored.
        text = "a\nb\nc\nd\n" + "\u00e9" * 992
        status, body, _ = alice.json("POST", path, {"playerId": bob_note, "text": text, "color": "blue", "x": 1})
        self.assertEqual((status, body), (200, {"note": {"playerId": bob_note, "text": text, "color": "blue"}}))
        # CR LF, then CR, come back as LF.
        status, body, _ = alice.json("POST", path, {"playerId": bob_note, "text": "one\r\ntwo\rthree", "color": ""})
        self.assertEqual(body["note"]["text"], "one\ntwo\nthree")
        self.assertEqual(alice.json("GET", path)[1],
                         {"notes": [{"playerId": bob_note, "text": "one\ntwo\nthree", "color": ""}]})
        self.assertEqual(self.bob.json("GET", path)[1], {"notes": []})
        # A store that fails the save is 500, not a refusal.
        db = sqlite3.connect(os.path.join(self.server.dir, "cardora.db"))
        try:
            db.execute("CREATE TRIGGER fail_notes BEFORE UPDATE ON player_notes "
                       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END")
            db.commit()
            status, body, _ = alice.json("POST", path, {"playerId": bob_note, "text": "kept?", "color": "red"})
            self.assertEqual((status, body), (500, {"error": "could not save your player note"}))
            db.execute("DROP TRIGGER fail_notes")
            db.commit()
        finally:
            db.close()
        # An empty text with an empty colour deletes the note.
        status, body, _ = alice.json("POST", path, {"playerId": bob_note, "text": "", "color": ""})
        self.assertEqual((status, body), (200, {"note": {"playerId": bob_note, "text": "", "color": ""}}))
        self.assertEqual(alice.json("GET", path)[1], {"notes": []})


if __name__ == "__main__":
    unittest.main()
