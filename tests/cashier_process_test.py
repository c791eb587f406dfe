"""The play-chip cashier, the daily grant and member transfers of the real
server, over loopback with a temporary database, on a clock the test sets
through a file (CARDORA_BIN is the server built on that clock)."""

import json
import os
import re
import subprocess
import tempfile
import unittest

from server_process_test import BIN, Client, Server, signup_body

T0 = 1_800_000_000_000  # Unix milliseconds
HOUR = 3_600_000


TREASURY = "0x00000000000000000000000000000000000000A7"


def start(starting_balance=10000, treasury=""):
    """A server on a file clock set to T0 and a function that moves it; with
    `treasury`, the club's treasury address is configured."""
    clock_dir = tempfile.TemporaryDirectory(prefix="cardora-clock-")
    path = os.path.join(clock_dir.name, "now")

    def set_now(ms):
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(ms))
        os.replace(tmp, path)

    set_now(T0)
    top = '[payments]\ntreasury_address = "%s"\n' % treasury if treasury else ""
    server = Server(starting_balance=starting_balance, top=top, env={"CARDORA_CLOCK_FILE": path})
    server.clock_dir = clock_dir
    try:
        server.wait_ready()
    except Exception:
        server.close()
        clock_dir.cleanup()
        raise
    return server, set_now


def register(server, name):
    policy = Client(server.port).json("GET", "/api/signup-policy")[1]["version"]
    client = Client(server.port)
    status, body, _ = client.json("POST", "/api/register",
                                  signup_body(policy, name=name, email=name + "@example.com"))
    assert status == 201, body
    client.id = body["account"]["id"]
    return client


def stop(server):
    server.close()
    server.clock_dir.cleanup()


class OneServer(unittest.TestCase):
    """One server per class with alice signed in; prepare() adds the rest."""
    TREASURY = ""

    @classmethod
    def setUpClass(cls):
        cls.server, set_now = start(treasury=cls.TREASURY)
        cls.set_now = staticmethod(set_now)
        try:
            cls.alice = register(cls.server, "alice")
            cls.prepare()
        except Exception:
            stop(cls.server)
            raise

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        stop(cls.server)

    @classmethod
    def sql(cls, query):
        return subprocess.run(["sqlite3", "-cmd", ".timeout 5000", os.path.join(cls.server.dir, "cardora.db"),
                               query], capture_output=True, text=True, check=True).stdout.strip()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class PlayChipGrant(OneServer):

    def claim(self, body="{}", content_type="application/json", method="POST", client=None):
        resp, data = (client or self.alice).request(method, "/api/cashier/play-chips", body,
                                                    content_type=content_type)
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        return resp, json.loads(data)

    def test_refusals(self):
        cases = [
            # (method, body, content type, signed in, status, error)
            ("GET", None, None, True, 405, "use POST"),
            ("POST", "{}", "text/plain", True, 415, "send a JSON body"),
            ("POST", "{}", "application/json", False, 401, "not signed in"),
            ("POST", '{"x":1}', "application/json", True, 400, "send an empty JSON object"),
            ("POST", "[]", "application/json", True, 400, "send an empty JSON object"),
            ("POST", "", "application/json", True, 400, "send an empty JSON object"),
        ]
        for method, body, ctype, signed_in, status, error in cases:
            with self.subTest(method=method, body=body, content_type=ctype, signed_in=signed_in):
                client = self.alice if signed_in else Client(self.server.port)
                resp, reply = self.claim(body, ctype, method, client)
                self.assertEqual((resp.status, reply), (status, {"error": error}))
                if status == 405:
                    self.assertEqual(resp.getheader("Allow"), "POST")

    def test_once_every_24_hours(self):
        bob = register(self.server, "bob")
        try:
            resp, reply = self.claim(client=bob)
            self.assertEqual(resp.status, 200, reply)
            self.assertEqual(list(reply), ["amount", "availableBalance", "nextAtMs", "nowMs"])
            self.assertEqual(reply, {"amount": 10000, "availableBalance": 20000, "nextAtMs": T0 + 24 * HOUR,
                                     "nowMs": T0})
            self.set_now(T0 + 23 * HOUR)
            resp, reply = self.claim(client=bob)
            self.assertEqual((resp.status, reply),
                             (429, {"error": "Play chips can be requested once every 24 hours."}))
            self.assertEqual(resp.getheader("Retry-After"), "3601")
            # One millisecond before the next claim: still refused, at least 1 second.
            self.set_now(T0 + 24 * HOUR - 1)
            resp, _ = self.claim(client=bob)
            self.assertEqual((resp.status, resp.getheader("Retry-After")), (429, "1"))
            self.set_now(T0 + 24 * HOUR)
            resp, reply = self.claim(client=bob)
            self.assertEqual(resp.status, 200, reply)
            self.assertEqual(reply, {"amount": 10000, "availableBalance": 30000, "nextAtMs": T0 + 48 * HOUR,
                                     "nowMs": T0 + 24 * HOUR})
            rows = self.sql("SELECT ref FROM ledger WHERE account_id = '%s' AND kind = 'daily_grant' ORDER BY id"
                            % bob.id).split()
            self.assertEqual(rows, [str(T0), str(T0 + 24 * HOUR)])
        finally:
            self.set_now(T0)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class Cashier(OneServer):

    def cashier(self, client=None, method="GET"):
        resp, data = (client or self.alice).request(method, "/api/cashier")
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        return resp, json.loads(data)

    def test_refusals(self):
        resp, reply = self.cashier(method="POST")
        self.assertEqual((resp.status, reply, resp.getheader("Allow")), (405, {"error": "use GET"}, "GET"))
        resp, reply = self.cashier(Client(self.server.port))
        self.assertEqual((resp.status, reply), (401, {"error": "not signed in"}))

    def test_a_new_member_and_the_grant(self):
        carol = register(self.server, "carol")
        try:
            resp, reply = self.cashier(carol)
            self.assertEqual(resp.status, 200, reply)
            self.assertEqual(list(reply), ["account", "ledger", "availableBalance", "tableBalance", "totalBalance",
                                           "playChipGrant"])
            self.assertEqual(list(reply["account"]), ["rakePaid", "id", "name", "balance"])
            self.assertEqual(reply["account"], {"rakePaid": 0, "id": carol.id, "name": "carol", "balance": 10000})
            self.assertEqual((reply["availableBalance"], reply["tableBalance"], reply["totalBalance"]),
                             (10000, 0, 10000))
            self.assertEqual(reply["playChipGrant"], {"amount": 10000, "nextAtMs": 0, "nowMs": T0})
            [opening] = reply["ledger"]
            self.assertEqual(list(opening), ["id", "amount", "kind", "ref", "createdAt"])
            self.assertEqual(opening["amount"], 10000)
            self.assertRegex(opening["createdAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

            self.assertEqual(carol.request("POST", "/api/cashier/play-chips", "{}")[0].status, 200)
            self.set_now(T0 + HOUR)
            resp, reply = self.cashier(carol)
            self.assertEqual(reply["playChipGrant"], {"amount": 10000, "nextAtMs": T0 + 24 * HOUR,
                                                      "nowMs": T0 + HOUR})
            self.assertEqual((reply["availableBalance"], reply["totalBalance"]), (20000, 20000))
            self.assertEqual((reply["ledger"][0]["kind"], reply["ledger"][0]["ref"]), ("daily_grant", str(T0)))
        finally:
            self.set_now(T0)

    def test_the_fifty_newest_rows_and_their_tables(self):
        dave = register(self.server, "dave")
        status, seats, _ = Client(self.server.control).json("GET", "/seats")
        self.assertEqual(status, 200, seats)
        table = seats["tables"][0]
        rows = ["('%s', 1, 'test', 'row-%d', '2027-01-15T08:00:%02dZ')" % (dave.id, i, i % 60) for i in range(60)]
        for ref in ("orphan/%s/2/%s/40" % (table["id"], dave.id), "orphan/closed-table/2/%s/40" % dave.id):
            rows.append("('%s', 40, 'cashout', '%s', '2027-01-15T08:01:00.5Z')" % (dave.id, ref))
        self.sql("INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES " + ", ".join(rows))

        resp, reply = self.cashier(dave)
        self.assertEqual(resp.status, 200, reply)
        ledger = reply["ledger"]
        self.assertEqual(len(ledger), 50)
        self.assertEqual([r["id"] for r in ledger], sorted((r["id"] for r in ledger), reverse=True))
        self.assertEqual(ledger[-1]["ref"], "row-12")
        closed, open_ = ledger[0], ledger[1]
        self.assertEqual(list(closed), ["id", "amount", "kind", "ref", "createdAt"])
        self.assertEqual(closed["createdAt"], "2027-01-15T08:01:00Z")
        self.assertEqual(list(open_), ["id", "amount", "kind", "ref", "createdAt", "tableName", "stakes"])
        self.assertEqual((open_["tableName"], open_["stakes"]), (table["name"], "1/2"))
        self.assertEqual((reply["availableBalance"], reply["totalBalance"]), (10000 + 60 + 80, 10000 + 60 + 80))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class PlayChipGrantUnavailable(unittest.TestCase):
    def test_starting_balance_zero_is_409(self):
        server, _ = start(starting_balance=0)
        try:
            alice = register(server, "alice")
            resp, data = alice.request("POST", "/api/cashier/play-chips", "{}")
            self.assertEqual((resp.status, json.loads(data)),
                             (409, {"error": "Play-chip grants are currently unavailable."}))
            self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        finally:
            stop(server)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class Transfers(OneServer):
    USDC = 10_000_000  # alice's available USDC units

    @classmethod
    def prepare(cls):
        cls.bob = register(cls.server, "bob")
        cls.sql("INSERT INTO usdc_ledger (account_id, available_delta, committed_delta, reserved_delta, kind, "
                "ref, created_at) VALUES ('%s', %d, 0, 0, 'deposit', 'seed', '2027-01-01T00:00:00Z')"
                % (cls.alice.id, cls.USDC))

    def balance(self, client):
        return int(self.sql("SELECT coalesce(sum(amount), 0) FROM ledger WHERE account_id = '%s'" % client.id))

    def post(self, path, body, client=None, content_type="application/json", method="POST"):
        resp, data = (client or self.alice).request(method, path, body, content_type=content_type)
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        return resp.status, json.loads(data)

    def test_preview_moves_nothing(self):
        before = (self.balance(self.alice), self.balance(self.bob))
        status, reply = self.post("/api/transfer-preview", {"recipient": "  Bob ", "amount": 100, "currency": "play"})
        self.assertEqual(status, 200, reply)
        self.assertEqual(list(reply), ["recipient", "amount", "currency", "balance"])
        self.assertEqual(reply, {"recipient": "bob", "amount": 100, "currency": "play", "balance": before[0]})
        self.assertEqual((self.balance(self.alice), self.balance(self.bob)), before)

    def test_a_repeated_transfer_moves_once(self):
        before = (self.balance(self.alice), self.balance(self.bob))
        body = {"recipient": "bob", "amount": 250, "currency": "play", "requestId": "repeat-0123456789",
                "confirmed": True}
        first = self.post("/api/transfer", body)
        second = self.post("/api/transfer", body)
        after = {"recipient": "bob", "amount": 250, "currency": "play", "balance": before[0] - 250}
        self.assertEqual(first, (200, after))
        self.assertEqual(second, (200, after))
        self.assertEqual((self.balance(self.alice), self.balance(self.bob)), (before[0] - 250, before[1] + 250))
        self.assertEqual(self.sql("SELECT count(*) FROM ledger WHERE ref = '%s/repeat-0123456789'" % self.alice.id),
                         "2")
        self.assertEqual(self.post("/api/transfer", dict(body, amount=251)),
                         (400, {"error": "transfer reference was already used"}))
        self.assertEqual(self.balance(self.alice), before[0] - 250)

    def test_usdc_amounts_and_a_repeated_usdc_transfer(self):
        status, reply = self.post("/api/transfer-preview", {"recipient": "bob", "amount": 5, "currency": "real"})
        self.assertEqual(status, 200, reply)
        self.assertEqual(reply, {"recipient": "bob", "amountUnits": "5000000", "currency": "real",
                                 "balanceUnits": str(self.USDC)})
        status, reply = self.post("/api/transfer-preview",
                                  {"recipient": "bob", "amountUnits": "1500000", "currency": "real"})
        self.assertEqual((status, reply["amountUnits"]), (200, "1500000"))
        body = {"recipient": "bob", "amountUnits": "1500000", "currency": "real", "requestId": "usdc-0123456789abc",
                "confirmed": True}
        after = {"recipient": "bob", "amountUnits": "1500000", "currency": "real",
                 "balanceUnits": str(self.USDC - 1_500_000)}
        self.assertEqual(self.post("/api/transfer", body), (200, after))
        self.assertEqual(self.post("/api/transfer", body), (200, after))
        self.assertEqual(self.sql("SELECT kind, available_delta FROM usdc_ledger WHERE ref = '%s/usdc-0123456789abc' "
                                  "ORDER BY kind" % self.alice.id).split(),
                         ["transfer_in|1500000", "transfer_out|-1500000"])

    def test_refusals(self):
        play = {"recipient": "bob", "amount": 10, "currency": "play"}
        cases = [
            # (path, body, content type, method, signed in, status, error)
            ("/api/transfer", dict(play, requestId="unconfirmed-0123456", confirmed=False), "application/json",
             "POST", True, 400, "confirm the transfer first"),
            ("/api/transfer", dict(play, requestId="unconfirmed-0123456"), "application/json", "POST", True, 400,
             "confirm the transfer first"),
            ("/api/transfer-preview", dict(play, recipient="nobody"), "application/json", "POST", True, 404,
             "Username not found."),
            ("/api/transfer-preview", dict(play, recipient="ALICE"), "application/json", "POST", True, 400,
             "you cannot transfer chips to yourself"),
            ("/api/transfer-preview", dict(play, amount=1_000_000_000), "application/json", "POST", True, 409,
             "Not enough available chips in the selected balance."),
            ("/api/transfer-preview", {"recipient": "bob", "amount": 11, "currency": "real"}, "application/json",
             "POST", True, 409, "Not enough available chips in the selected balance."),
            ("/api/transfer-preview", {"recipient": "bob", "amountUnits": "0", "currency": "real"},
             "application/json", "POST", True, 400, "Enter a valid USDC amount."),
            ("/api/transfer-preview", {"recipient": "bob", "amountUnits": "05", "currency": "real"},
             "application/json", "POST", True, 400, "Enter a valid USDC amount."),
            ("/api/transfer-preview", '{"recipient":"bob","amount":5.0,"currency":"play"}', "application/json",
             "POST", True, 400, "invalid transfer"),
            ("/api/transfer-preview", dict(play, memo="hi"), "application/json", "POST", True, 400,
             "invalid transfer"),
            ("/api/transfer-preview", dict(play, amount="10"), "application/json", "POST", True, 400,
             "invalid transfer"),
            ("/api/transfer", "{", "application/json", "POST", True, 400, "invalid transfer"),
            ("/api/transfer", dict(play, requestId="x" * 15, confirmed=True), "application/json", "POST", True, 400,
             "invalid transfer reference"),
            ("/api/transfer", play, "text/plain", "POST", True, 415, "send JSON"),
            ("/api/transfer", play, "application/json", "POST", False, 401, "sign in to transfer chips"),
            ("/api/transfer-preview", None, None, "GET", True, 405, "use POST"),
        ]
        before = (self.balance(self.alice), self.balance(self.bob))
        for path, body, ctype, method, signed_in, status, error in cases:
            with self.subTest(path=path, body=body, content_type=ctype, method=method, signed_in=signed_in):
                client = self.alice if signed_in else Client(self.server.port)
                self.assertEqual(self.post(path, body, client, ctype, method), (status, {"error": error}))
        self.assertEqual((self.balance(self.alice), self.balance(self.bob)), before)


    def test_a_club_bot_name_needs_a_treasury(self):
        self.sql("INSERT OR IGNORE INTO bot_transfer_recipients(name, player_id, created_at) "
                 "VALUES ('Rivet', 'bot:rivet', '2027-01-01T00:00:00Z')")
        refused = (400, {"error": "Club-funded bot transfers require Real Money and a configured treasury."})
        real = {"recipient": "rivet*", "amount": 1, "currency": "real"}
        self.assertEqual(self.post("/api/transfer-preview", real), refused)
        self.assertEqual(self.post("/api/transfer", dict(real, requestId="bot-without-treasury", confirmed=True)),
                         refused)
        self.assertEqual(self.post("/api/transfer-preview", dict(real, recipient="nobody*")),
                         (404, {"error": "Username not found."}))
        self.assertEqual(self.sql("SELECT count(*) FROM treasury_club_ledger"), "0")

    def test_a_failing_database_is_500_and_logged(self):
        before = (self.balance(self.alice), self.balance(self.bob))
        self.sql("CREATE TRIGGER failing_transfer BEFORE INSERT ON chip_transfers "
                 "BEGIN SELECT RAISE(ABORT, 'simulated disk failure'); END")
        try:
            body = {"recipient": "bob", "amount": 7, "currency": "play", "requestId": "failing-0123456789",
                    "confirmed": True}
            self.assertEqual(self.post("/api/transfer", body),
                             (500, {"error": "Could not transfer chips. Please try again."}))
        finally:
            self.sql("DROP TRIGGER failing_transfer")
        self.assertEqual((self.balance(self.alice), self.balance(self.bob)), before)
        self.assertIn("transfer /api/transfer from %s: simulated disk failure" % self.alice.id, self.server.log())
        # The refusals a member can act on keep their text.
        self.assertEqual(self.post("/api/transfer", dict(body, recipient="alice")),
                         (400, {"error": "you cannot transfer chips to yourself"}))
        self.assertEqual(self.post("/api/transfer", body)[0], 200)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class ClubTransfers(OneServer):
    TREASURY = TREASURY
    USDC = 10_000_000

    @classmethod
    def prepare(cls):
        cls.sql("INSERT INTO usdc_ledger (account_id, available_delta, committed_delta, reserved_delta, kind, "
                "ref, created_at) VALUES ('%s', %d, 0, 0, 'deposit', 'seed', '2027-01-01T00:00:00Z')"
                % (cls.alice.id, cls.USDC))
        cls.sql("INSERT INTO bot_transfer_recipients(name, player_id, created_at) "
                "VALUES ('Rivet', 'bot:rivet', '2027-01-01T00:00:00Z')")

    def post(self, path, body):
        resp, data = self.alice.request("POST", path, body)
        return resp.status, json.loads(data)

    def test_a_transfer_to_a_bot_name_is_a_club_contribution(self):
        real = {"recipient": " rivet* ", "amount": 2, "currency": "real"}
        self.assertEqual(self.post("/api/transfer-preview", real),
                         (200, {"recipient": "Rivet", "amountUnits": "2000000", "currency": "real",
                                "balanceUnits": str(self.USDC)}))
        body = dict(real, requestId="club-0123456789abcdef", confirmed=True)
        after = (200, {"recipient": "Rivet", "amountUnits": "2000000", "currency": "real",
                       "balanceUnits": str(self.USDC - 2_000_000)})
        self.assertEqual(self.post("/api/transfer", body), after)
        self.assertEqual(self.post("/api/transfer", body), after)
        ref = "%s/club-0123456789abcdef" % self.alice.id
        self.assertEqual(self.sql("SELECT kind, available_delta FROM usdc_ledger WHERE ref = '%s'" % ref),
                         "transfer_out|-2000000")
        self.assertEqual(self.sql("SELECT treasury, kind, available_delta, actor FROM treasury_club_ledger"),
                         "%s|member_contribution|2000000|%s" % (TREASURY.lower(), self.alice.id))
        self.assertEqual(self.post("/api/transfer", dict(body, amount=3)),
                         (400, {"error": "transfer reference was already used"}))
        self.assertEqual(self.post("/api/transfer-preview", dict(real, currency="play")),
                         (400, {"error": "Club-funded bot transfers require Real Money and a configured treasury."}))
        self.assertEqual(self.post("/api/transfer-preview", dict(real, amount=11)),
                         (409, {"error": "Not enough available chips in the selected balance."}))


if __name__ == "__main__":
    unittest.main()
