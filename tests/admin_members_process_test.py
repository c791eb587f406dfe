"""The admin dashboard, member accounts, member transfers, the support
withdrawal lookup and the admin chat on the real server binary over
loopback, signed in as the test chain's treasury admin (see
admin_chain_process_test). Members are written into the database with the
sqlite3 CLI beside the running server, and what the routes change is read
back the same way."""

import json
import os
import subprocess
import tempfile
import unittest
import urllib.parse

from admin_chain_process_test import TEST_ADDRESS, TestChain, admin_request, admin_sign_in
from server_process_test import BIN, Server

MEMBERS = 100  # exactly one dashboard page


def sql(db, query):
    run = subprocess.run(["sqlite3", "-cmd", ".timeout 5000", db, query], capture_output=True, text=True,
                         timeout=60, check=True)
    return run.stdout.strip()


def start_club():
    """The test chain, the server on it and the seeded members: (chain,
    temporary directory, server, database path)."""
    chain = TestChain()
    tmp = tempfile.TemporaryDirectory(prefix="cardora-admin-members-")
    payments = os.path.join(tmp.name, "payments.toml")
    with open(payments, "w") as f:
        f.write('[payments]\ntreasury_address = "%s"\nrpc_urls = ["%s", "%s"]\ndeposit_start_block = 1\n'
                % (chain.treasury, chain.url, chain.proxy_url))
    try:
        server = Server(extra_args=["-payments", payments])
        server.wait_ready()
    except Exception:
        chain.close()
        tmp.cleanup()
        raise
    db = os.path.join(server.dir, "cardora.db")
    rows = [("acct-ann", "Ann"), ("acct-bob", "Bob"), ("acct-cat", "Cat")]
    rows += [("acct-m%03d" % i, "m%03d" % i) for i in range(MEMBERS - len(rows))]
    values = ",".join("('%s','%s','%s@example.com','s','h',1,'2026-01-01T00:00:00Z')" % (i, n, n.lower())
                      for i, n in rows)
    sql(db, "BEGIN; INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES %s; "
            "INSERT INTO ledger(account_id, amount, kind, ref, created_at) "
            "VALUES ('acct-ann', 5000, 'grant', 'seed', '2026-01-01T00:00:00Z'); "
            "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
            "created_at) VALUES ('acct-ann', 5000000, 0, 0, 'deposit', '137:seed:ann', "
            "'2026-01-01T00:00:00Z'); COMMIT;" % values)
    return chain, tmp, server, db


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AdminMembersOnTestChain(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chain, cls.tmp, cls.server, cls.db = start_club()
        cls.origin = "http://127.0.0.1:%d" % cls.server.port
        cls.session = cls.sign_in()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.chain.close()
        cls.tmp.cleanup()

    @classmethod
    def raw(cls, method, path, body=None, cookie=None):
        return admin_request(cls.server.port, cls.origin, method, path, body, cookie)

    @classmethod
    def sign_in(cls):
        return admin_sign_in(cls.server.port, cls.origin)

    def call(self, method, path, body=None):
        resp, data = self.raw(method, path, body, cookie="orvik_admin_session=" + self.session)
        return resp.status, json.loads(data)

    def get(self, path, **query):
        return self.call("GET", path + ("?" + urllib.parse.urlencode(query) if query else ""))

    def test_dashboard_pages(self):
        status, page = self.get("/api/admin/users")
        self.assertEqual(status, 200, page)
        self.assertEqual(list(page.keys()),
                         ["users", "offset", "hasMore", "movements", "onlineUsers", "onlinePlayers", "accountsTotal",
                          "websiteHits5m", "websiteHitsTotal", "websitePages", "websitePageTrackingSince",
                          "clientDownloads", "tournaments"])
        self.assertEqual((len(page["users"]), page["offset"], page["hasMore"]), (MEMBERS, 0, True))
        self.assertEqual(page["users"][0], {"username": "Ann", "playBalance": page["users"][0]["playBalance"],
                                            "availableUnits": page["users"][0]["availableUnits"],
                                            "committedUnits": "0", "reservedUnits": "0"})
        self.assertEqual([u["username"] for u in page["users"][:4]], ["Ann", "Bob", "Cat", "m000"])
        self.assertEqual(page["accountsTotal"], str(MEMBERS))
        self.assertIsInstance(page["websiteHits5m"], int)
        self.assertEqual((page["websiteHitsTotal"], page["clientDownloads"]), ("0", "0"))
        self.assertEqual((page["onlineUsers"], page["onlinePlayers"], page["tournaments"]), ([], 0, []))
        self.assertEqual(self.get("/api/admin/users", offset="")[1]["offset"], 0)
        status, rest = self.get("/api/admin/users", offset="100")
        self.assertEqual((status, rest["users"], rest["offset"], rest["hasMore"]), (200, [], 100, False))
        for bad in ("-1", "1000001", "x", "1e3", " 1"):
            self.assertEqual(self.get("/api/admin/users", offset=bad), (400, {"error": "invalid page"}), bad)
        self.assertEqual(self.call("POST", "/api/admin/users", {}), (405, {"error": "use GET"}))

    def test_lookups(self):
        cases = [
            ("/api/admin/user", {"username": ""}, 400, {"error": "enter a username"}),
            ("/api/admin/user", {"username": "a" * 65}, 400, {"error": "enter a username"}),
            ("/api/admin/user", {"username": "nobody"}, 404, {"error": "Username not found."}),
            ("/api/admin/user", {"username": " cAT "}, 200,
             {"username": "Cat", "email": "cat@example.com", "playBalance": "0"}),
            ("/api/admin/withdrawal", {"username": "Ann", "requestKey": "f" * 64}, 404,
             {"error": "Support withdrawal not found."}),
        ]
        for path, query, status, body in cases:
            self.assertEqual(self.get(path, **query), (status, body), query)
        self.assertEqual(self.call("PUT", "/api/admin/user"), (405, {"error": "use POST"}))
        self.assertEqual(self.get("/api/admin/transfer"), (405, {"error": "use POST"}))

    def test_writes_then_the_gate(self):
        # Every POST here counts towards the administrator's 20 writes a minute.
        bob = self.get("/api/admin/user", username="Bob")[1]
        edit = {"username": "Bob", "email": "robert@example.com", "password": "", "playBalance": "750",
                "expectedEmail": bob["email"], "expectedPlayBalance": bob["playBalance"],
                "requestId": "edit-bob-0000000001"}
        transfer = {"sender": "Ann", "recipient": "Bob", "amountUnits": "1250000", "requestId": "move-ann-bob-0001",
                    "confirmed": True}
        cases = [
            ("/api/admin/transfer", dict(transfer, recipient=" ann "), 400,
             "confirm a transfer between two different users"),
            ("/api/admin/transfer", dict(transfer, confirmed=False), 400,
             "confirm a transfer between two different users"),
            ("/api/admin/transfer", dict(transfer, sender=""), 400, "confirm a transfer between two different users"),
            ("/api/admin/user", dict(edit, extra="x"), 400, "invalid account update"),
            ("/api/admin/user", dict(edit, playBalance="1000000001"), 400,
             "account: invalid details: play balance must be a whole number from 0 to 1000000000"),
            ("/api/admin/user", dict(edit, expectedEmail="stale@example.com"), 409,
             "account changed or request reference was already used; refresh and review again"),
            ("/api/admin/user", dict(edit, email="ann@example.com", requestId="edit-bob-0000000002"), 409,
             "That email is already registered."),
            ("/api/admin/transfer", dict(transfer, sender="nobody"), 404, "Username not found."),
            ("/api/admin/transfer", dict(transfer, sender="Cat", recipient="Ann"), 409,
             "Not enough available real-money balance."),
        ]
        for path, body, status, error in cases:
            self.assertEqual(self.call("POST", path, body), (status, {"error": error}), body)
        self.assertEqual(sql(self.db, "SELECT email FROM accounts WHERE id = 'acct-bob'"), "bob@example.com")

        for _ in range(2):
            self.assertEqual(self.call("POST", "/api/admin/user", edit), (200, {"ok": True}))
        self.assertEqual(sql(self.db, "SELECT amount, ref FROM ledger WHERE account_id = 'acct-bob'"),
                         "750|edit-bob-0000000001")
        self.assertEqual(sql(self.db, "SELECT actor, action, target FROM admin_actions WHERE request_id LIKE "
                                      "'%edit-bob-0000000001'"), "%s|edit_user|acct-bob" % TEST_ADDRESS)
        self.assertEqual(self.get("/api/admin/user", username="bob")[1],
                         {"username": "Bob", "email": "robert@example.com", "playBalance": "750"})

        preview = {"recipient": "Bob", "amountUnits": "1250000", "currency": "real", "balanceUnits": "3750000"}
        for _ in range(2):
            self.assertEqual(self.call("POST", "/api/admin/transfer", transfer), (200, preview))
        self.assertEqual(self.call("POST", "/api/admin/transfer", dict(transfer, amountUnits="1")),
                         (409, {"error": "account changed or request reference was already used; "
                                         "refresh and review again"}))
        self.assertEqual(sql(self.db, "SELECT account_id, available_delta, kind FROM usdc_ledger "
                                      "WHERE kind LIKE 'transfer%' ORDER BY id"),
                         "acct-ann|-1250000|transfer_out\nacct-bob|1250000|transfer_in")

        # 14 writes so far: the 21st of the minute is refused, on any route.
        for i in range(6):
            status, _ = self.call("POST", "/api/admin/user", dict(edit, extra=i))
            self.assertEqual(status, 400)
        for path in ("/api/admin/transfer", "/api/admin/user", "/api/admin/withdrawal"):
            self.assertEqual(self.call("POST", path, {}), (429, {"error": "try again later"}), path)
        # Chat is not an admin write.
        self.assertEqual(self.call("POST", "/api/admin/chat", {"text": "still here"}), (200, {"ok": True}))

    def test_chat(self):
        status, first = self.get("/api/admin/chat")
        self.assertEqual(status, 200, first)
        self.assertEqual(list(first.keys()), ["epoch", "messages", "next", "hasMore", "users"])
        self.assertIn("Administrator", first["users"])
        for after in ("1" * 21, "-1", "18446744073709551616"):
            self.assertEqual(self.get("/api/admin/chat", after=after), (400, {"error": "Invalid chat cursor."}))
        self.assertEqual(self.get("/api/admin/chat", epoch="E" * 65), (400, {"error": "Invalid chat cursor."}))
        self.assertEqual(self.call("POST", "/api/admin/chat", {"text": "1 <2> 0"}), (200, {"ok": True}))
        resp, data = self.raw("GET", "/api/admin/chat?epoch=" + first["epoch"] + "&after=" + str(first["next"]),
                              cookie="orvik_admin_session=" + self.session)
        self.assertIn(b'"text":"1 \\u003c2\\u003e 0"', data)
        messages = json.loads(data)["messages"]
        self.assertEqual([(m["administrator"], m["name"]) for m in messages], [(True, "Administrator")])
        self.assertEqual(self.call("DELETE", "/api/admin/chat"), (405, {"error": "use GET or POST"}))


if __name__ == "__main__":
    unittest.main()
