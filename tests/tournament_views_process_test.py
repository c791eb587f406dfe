"""The tournament lobby's reads through the real server binary, over loopback
with a temporary database: the list, the notices, one result and the
history with its CSV file, each route's refusals with exact statuses and
bodies, and the history read from records written into the real SQLite file
(the CSV parsed by Python's csv module)."""

import csv
import io
import json
import os
import sqlite3
import time
import unittest

from server_process_test import BIN, Client, Server, signup_body
from table_ws_process_test import start

LIST = "/api/tournaments"
NOTICES = "/api/tournament-notices"
RESULT = "/api/tournament-result"
HISTORY = "/api/tournament-history"

HEADER = ["Date (UTC)", "Time (UTC)", "Name", "Entry+Fee", "Entrants", "Finishing place", "Prize", "Status"]


def sign_up(port, name):
    client = Client(port)
    policy = client.json("GET", "/api/signup-policy")[1]["version"]
    status, body, _ = client.json("POST", "/api/register",
                                  signup_body(policy, name=name, email=name + "@example.com"))
    assert status == 201, body
    return client, body["account"]["id"]


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TournamentReads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.alice = start("[pacing]\ndisable_bots = true")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def db(self, sql, *args):
        with sqlite3.connect(os.path.join(self.server.dir, "cardora.db"), timeout=10) as conn:
            return conn.execute(sql, args).fetchall()

    def add_entry(self, tid, account, name, date, entry=100, fee=0, place=0, prize=0, real=False, status="Finished",
                  active=1, others=0):
        """A stored tournament the account is registered in (not in the
        server's memory: the history reads the file)."""
        players = [{"accountId": account, "name": "me", "place": place, "prize": prize}]
        players += [{"accountId": "other%d" % i, "name": "o%d" % i, "place": 0, "prize": 0} for i in range(others)]
        data = {"name": name, "realMoney": real, "startsAt": date, "createdAt": "2026-01-01T00:00:00Z",
                "kind": "sng", "players": players}
        with sqlite3.connect(os.path.join(self.server.dir, "cardora.db"), timeout=10) as conn:
            conn.execute("INSERT INTO sng_records(id, game, status, revision, data, updated_at) "
                         "VALUES (?, 'nlhe', ?, 1, ?, '2026-01-01T00:00:00Z')", (tid, status, json.dumps(data)))
            conn.execute("INSERT INTO tournament_numbers(tournament_id) VALUES (?)", (tid,))
            conn.execute("INSERT INTO sng_registrations(tournament_id, account_id, name, entry, fee, active, "
                         "updated_at) VALUES (?, ?, 'me', ?, ?, ?, '2026-01-01T00:00:00Z')",
                         (tid, account, entry, fee, active))
        return self.db("SELECT number FROM tournament_numbers WHERE tournament_id = ?", tid)[0][0]

    def test_refusals(self):
        anon = Client(self.server.port)
        alice = self.alice
        cases = [
            # (client, method, path, status, body)
            (anon, "GET", LIST, 401, {"error": "sign in"}),
            (anon, "POST", LIST, 401, {"error": "sign in"}),
            (alice, "POST", LIST, 405, {"error": "use GET"}),
            (alice, "DELETE", LIST, 405, {"error": "use GET"}),
            (anon, "POST", NOTICES, 405, {"error": "use GET"}),
            (anon, "GET", NOTICES, 401, {"error": "sign in"}),
            (anon, "POST", RESULT + "?id=x", 405, {"error": "use GET"}),
            (anon, "GET", RESULT + "?id=x", 401, {"error": "sign in"}),
            (alice, "GET", RESULT + "?id=nowhere", 404, {"error": "tournament result not found"}),
            (alice, "GET", RESULT, 404, {"error": "tournament result not found"}),
            (anon, "POST", HISTORY, 405, {"error": "use GET"}),
            (anon, "POST", HISTORY + "?export=csv", 405, {"error": "use GET"}),
            (anon, "GET", HISTORY, 401, {"error": "sign in"}),
            (anon, "GET", HISTORY + "?export=csv", 401, {"error": "sign in"}),
            (alice, "GET", HISTORY + "?offset=-1", 400, {"error": "invalid offset"}),
            (alice, "GET", HISTORY + "?offset=abc", 400, {"error": "invalid offset"}),
            (alice, "GET", HISTORY + "?offset=1.5", 400, {"error": "invalid offset"}),
            (alice, "GET", HISTORY + "?offset=10000001", 400, {"error": "invalid offset"}),
            (alice, "GET", HISTORY + "?offset=99999999999999999999999", 400, {"error": "invalid offset"}),
            (alice, "GET", HISTORY + "?offset=10000000", 200, {"entries": [], "more": False}),
            (alice, "GET", HISTORY + "?offset=", 200, {"entries": [], "more": False}),
            (alice, "GET", LIST + "?id=nowhere", 200, {"tournaments": []}),
            (alice, "GET", NOTICES, 200, {"notices": []}),
        ]
        for client, method, path, want_status, want_body in cases:
            resp, data = client.request(method, path)
            self.assertEqual((resp.status, json.loads(data)), (want_status, want_body), (method, path))
            self.assertEqual(resp.getheader("Content-Type"), "application/json", (method, path))

    def test_list_shows_the_registering_catalogue(self):
        status, body, _ = self.alice.json("GET", LIST)
        self.assertEqual(status, 200)
        views = body["tournaments"]
        self.assertTrue(views, "no tournament listed:\n" + self.server.log())
        statuses = [v["status"] for v in views]
        # "Registering" first.
        self.assertEqual(statuses, sorted(statuses, key=lambda s: s != "Registering"))
        for v in views:
            self.assertEqual(v["nowMs"] // 1000, views[0]["nowMs"] // 1000)
            self.assertFalse(v["registered"])
            self.assertEqual(v["yourSeat"], -1)
        one = views[0]
        status, body, _ = self.alice.json("GET", LIST + "?id=" + one["id"])
        self.assertEqual(status, 200)
        self.assertEqual([v["id"] for v in body["tournaments"]], [one["id"]])
        self.assertEqual(list(body["tournaments"][0].keys()), list(one.keys()))

    def test_history_pages(self):
        client, account = sign_up(self.server.port, "pager")
        for i in range(101):
            self.add_entry("page-%03d" % i, account, "Game %d" % i, "2026-03-01T%02d:%02d:00Z" % (i // 60, i % 60))
        status, body, _ = client.json("GET", HISTORY)
        self.assertEqual(status, 200)
        self.assertEqual((len(body["entries"]), body["more"]), (100, True))
        self.assertEqual(body["entries"][0]["id"], "page-100")  # newest first
        status, body, _ = client.json("GET", HISTORY + "?offset=100")
        self.assertEqual(status, 200)
        self.assertEqual(([e["id"] for e in body["entries"]], body["more"]), (["page-000"], False))
        self.assertEqual(list(body["entries"][0].keys()),
                         ["number", "realMoney", "id", "date", "name", "entry", "fee", "entrants", "place", "prize",
                          "status"])
        # Exactly 100: all of them, no more.
        self.db("UPDATE sng_registrations SET active = 0 WHERE tournament_id = 'page-000'")
        status, body, _ = client.json("GET", HISTORY)
        self.assertEqual((len(body["entries"]), body["more"]), (100, False))

    def test_history_csv(self):
        client, account = sign_up(self.server.port, "csvuser")
        day = "2026-04-%02dT10:11:12Z"
        rows = [
            # (id, name, kwargs)
            ("c01", "=1+1", {}),
            ("c02", "+x", {}),
            ("c03", "  -x", {}),
            ("c04", "@x", {}),
            ("c05", "Alpha", {"place": 1, "prize": 600, "others": 5}),
            ("c06", "$=1+1", {}),
            ("c07", "$5 6-max", {}),
            ("c08", "$5 6-max", {"real": True, "entry": 5000000, "fee": 0, "place": 2, "prize": 12500000}),
            ("c09", "Voided one", {"status": "Voided"}),
            ("c10", "Left before the start", {"active": 0}),
            ("c11", "Comma, \"quoted\"", {}),
        ]
        numbers = {}
        for i, (tid, name, kw) in enumerate(rows):
            numbers[tid] = self.add_entry(tid, account, name, day % (i + 1), **kw)
        resp, data = client.request("GET", HISTORY + "?export=csv")
        self.assertEqual(resp.status, 200, data)
        self.assertEqual(resp.getheader("Content-Type"), "text/csv; charset=utf-8")
        self.assertEqual(resp.getheader("Content-Disposition"), 'attachment; filename="tournament-history.csv"')
        self.assertEqual(resp.getheader("X-Content-Type-Options"), "nosniff")
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"))
        table = list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline="")))
        self.assertEqual(table[0], HEADER)
        by_id = {}
        body = table[1:]
        # Newest first: c11 .. c01 without c10.
        expected_order = [tid for tid, _, kw in reversed(rows) if kw.get("active", 1)]
        self.assertEqual(len(body), len(expected_order))
        for tid, line in zip(expected_order, body):
            by_id[tid] = line

        def name(tid, text):
            return "%s (#%09d)" % (text, numbers[tid])

        self.assertEqual(by_id["c01"][2], "'" + name("c01", "=1+1"))
        self.assertEqual(by_id["c02"][2], "'" + name("c02", "+x"))
        self.assertEqual(by_id["c03"][2], "'" + name("c03", "  -x"))
        self.assertEqual(by_id["c04"][2], "'" + name("c04", "@x"))
        self.assertEqual(by_id["c05"], ["05/04/2026", "10:11:12", name("c05", "Alpha"), "100+0", "6", "1", "600",
                                        "Finished"])
        self.assertEqual(by_id["c06"][2], "'" + name("c06", "=1+1"))  # the dollar goes, then the guard
        self.assertEqual(by_id["c07"][2], name("c07", "5 6-max"))
        self.assertEqual(by_id["c08"], ["08/04/2026", "10:11:12", name("c08", "$5 6-max"), "USDC 5.000000+0.000000",
                                        "1", "2", "USDC 12.500000", "Finished"])
        self.assertEqual(by_id["c01"][5], "")  # place 0: an empty cell
        self.assertEqual(by_id["c09"][7], "Cancelled")
        self.assertEqual(by_id["c11"][2], name("c11", "Comma, \"quoted\""))
        # The JSON page strips the same dollar.
        status, page, _ = client.json("GET", HISTORY)
        names = {e["id"]: e["name"] for e in page["entries"]}
        self.assertEqual((names["c06"], names["c07"], names["c08"]),
                         (name("c06", "=1+1"), name("c07", "5 6-max"), name("c08", "$5 6-max")))

    def test_failed_csv_export_answers_500_and_logs(self):
        client, account = sign_up(self.server.port, "baddate")
        self.add_entry("bad-1", account, "Fine", "2026-05-01T00:00:00Z")
        self.add_entry("bad-2", account, "Broken", "2026-13-45T99:00:00Z")
        resp, data = client.request("GET", HISTORY + "?export=csv")
        self.assertEqual((resp.status, json.loads(data)), (500, {"error": "could not load tournament history"}))
        deadline = time.time() + 10
        while time.time() < deadline and not any("tournament CSV export: " in l for l in self.server.stderr_lines):
            time.sleep(0.05)
        lines = [l for l in self.server.stderr_lines if "tournament CSV export: " in l]
        self.assertEqual(len(lines), 1, self.server.log())
        self.assertIn("2026-13-45T99:00:00Z", lines[0])
        self.assertTrue(lines[0].endswith(" / "), lines[0])
        # The page itself does not parse dates.
        status, page, _ = client.json("GET", HISTORY)
        self.assertEqual((status, len(page["entries"])), (200, 2))


if __name__ == "__main__":
    unittest.main()
