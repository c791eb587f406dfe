"""The real-money routes and the wallet pages of the real server, over
loopback with a temporary database, on a clock the test sets through a file
(CARDORA_BIN is the server built on that clock). The treasury is configured
without endpoints, so no scanner or payout worker runs: the cashier shows
both services disabled, and a stored withdrawal still answers its resend.
The wallet pages' headers are read with curl (libcurl) byte for byte."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from cashier_process_test import T0, HOUR, register
from server_process_test import BIN, Client, Server

TREASURY = "0x00000000000000000000000000000000000000A7"
RECIPIENT = "0x1111111111111111111111111111111111111111"
PASSWORD = "correct horse 1"
CSP = ("default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
       "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'")


def withdrawal(key, amount, recipient=RECIPIENT, password=PASSWORD):
    return {"requestKey": key, "recipient": recipient, "amount": amount, "password": password}


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class RealMoneyProcess(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="cardora-realmoney-")
        cls.static = os.path.join(cls.tmp.name, "static")
        os.makedirs(os.path.join(cls.static, "deposit", "sub"))
        with open(os.path.join(cls.static, "deposit", "notes.txt"), "w") as f:
            f.write("0123456789")
        os.mkfifo(os.path.join(cls.static, "deposit", "pipe"))
        cls.clock = os.path.join(cls.tmp.name, "now")
        cls.set_now(T0)
        top = 'static = "%s"\n[payments]\ntreasury_address = "%s"\n' % (cls.static, TREASURY)
        cls.server = Server(top=top, env={"CARDORA_CLOCK_FILE": cls.clock})
        try:
            cls.server.wait_ready()
            cls.alice = register(cls.server, "alice")
        except Exception:
            cls.server.close()
            cls.tmp.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.tmp.cleanup()

    @classmethod
    def set_now(cls, ms):
        with open(cls.clock + ".tmp", "w") as f:
            f.write(str(ms))
        os.replace(cls.clock + ".tmp", cls.clock)

    @classmethod
    def sql(cls, query):
        return subprocess.run(["sqlite3", "-cmd", ".timeout 5000", os.path.join(cls.server.dir, "cardora.db"),
                               query], capture_output=True, text=True, check=True).stdout.strip()

    def test_cashier_without_running_services(self):
        status, body, resp = self.alice.json("GET", "/api/cashier/real")
        self.assertEqual(status, 200, body)
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        self.assertEqual(body["treasuryAddress"], TREASURY)
        # No endpoints: the inspection fails and only nulls the balance.
        self.assertIsNone(body["treasuryBalanceUnits"])
        self.assertEqual((body["depositsEnabled"], body["depositStatus"]), (False, "scanner_disabled"))
        self.assertEqual((body["withdrawalsEnabled"], body["withdrawalStatus"]), (False, "withdrawals_disabled"))
        self.assertEqual((body["withdrawalMinimumUnits"], body["withdrawalMaximumUnits"]), ("1000000", "10000000000"))
        self.assertEqual((body["availableUnits"], body["totalUnits"], body["ledger"]), ("0", "0", []))

    def test_withdrawals(self):
        bob = register(self.server, "bob")
        key = "ab" * 32
        cases = [
            # (body, status, error)
            (withdrawal(key, "5", password="wrong horse 1"), 403, "Current password is incorrect."),
            (withdrawal(key, "5", recipient=TREASURY.lower()), 400, "Enter a valid Polygon wallet address."),
            (withdrawal(key, "0"), 400, "Enter an amount with up to six decimal places."),
            (withdrawal(key, "1.0000001"), 400, "Enter an amount with up to six decimal places."),
            (withdrawal(key, "5"), 503, "Withdrawals are temporarily unavailable. Please try again later."),
        ]
        for body, status, error in cases:
            with self.subTest(body=body):
                got, reply, resp = bob.json("POST", "/api/cashier/withdraw", body)
                self.assertEqual((got, reply), (status, {"error": error}))
                self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        # A withdrawal paid before withdrawals were turned off answers its resend.
        self.sql("INSERT INTO usdc_withdrawals(id, account_id, request_key, treasury, signer, recipient, amount, state, "
                 "tx_hash, created_at, updated_at) VALUES ('0x%s', '%s', '%s', '%s', '0x%s', '%s', 5000000, 'paid', "
                 "'0x%s', '2027-01-15T08:00:00Z', '2027-01-15T09:00:00Z')"
                 % ("1" * 64, bob.id, key, TREASURY.lower(), "5a".rjust(40, "0"), RECIPIENT, "f" * 64))
        got, reply, _ = bob.json("POST", "/api/cashier/withdraw", withdrawal(key, "5.000000"))
        self.assertEqual(got, 200, reply)
        self.assertEqual(reply, {"id": "0x" + "1" * 64, "requestKey": key, "recipient": RECIPIENT,
                                 "amountUnits": "5000000", "state": "paid", "transactionHash": "0x" + "f" * 64,
                                 "createdAt": "2027-01-15T08:00:00Z", "updatedAt": "2027-01-15T09:00:00Z"})
        got, reply, _ = bob.json("POST", "/api/cashier/withdraw", withdrawal(key, "6"))
        self.assertEqual((got, reply), (409, {"error": "Withdrawal request details changed. Start a new review."}))
        # Seven counted so far; the ninth is refused even with the right password.
        self.assertEqual(bob.json("POST", "/api/cashier/withdraw", withdrawal(key, "5"))[0], 200)
        got, reply, _ = bob.json("POST", "/api/cashier/withdraw", withdrawal(key, "5"))
        self.assertEqual((got, reply), (429, {"error": "too many attempts; wait a few minutes"}))
        status, cashier, _ = bob.json("GET", "/api/cashier/real")
        self.assertEqual([w["state"] for w in cashier["withdrawals"]], ["paid"])

    def test_deposit_link_and_session(self):
        try:
            status, body, resp = self.alice.json("POST", "/api/cashier/deposit-link", {})
            self.assertEqual(status, 200, body)
            token = body["url"][len("/deposit/#"):]
            self.assertEqual(body["url"], "/deposit/#" + token)
            anyone = Client(self.server.port)
            status, session, _ = anyone.json("POST", "/api/deposit/session", {"token": token})
            self.assertEqual(status, 200, session)
            self.assertEqual(session["reference"],
                             self.sql("SELECT reference FROM usdc_deposit_references WHERE account_id = '%s'"
                                      % self.alice.id))
            self.assertEqual((session["accountName"], session["serverNowMs"], session["expiresAtMs"]),
                             ("alice", T0, T0 + HOUR))
            self.assertEqual(session["playLocation"], {"country": "", "countryName": "", "prohibited": False})
            self.assertEqual((session["depositsEnabled"], session["unavailableReason"]), (False, "scanner_disabled"))
            for body, status, error in [
                    ({}, 401, "This deposit link has expired. Open a new one from the cashier."),
                    ("token", 400, "Invalid deposit link.")]:
                with self.subTest(body=body):
                    self.assertEqual(anyone.json("POST", "/api/deposit/session", body)[:2], (status, {"error": error}))
            self.set_now(T0 + HOUR)
            self.assertEqual(anyone.json("POST", "/api/deposit/session", {"token": token})[:2],
                             (401, {"error": "This deposit link has expired. Open a new one from the cashier."}))
        finally:
            self.set_now(T0)

    def curl(self, *args):
        run = subprocess.run(["curl", "-sS", "--path-as-is", "-D", "-", "-o", "/dev/null", *args],
                             capture_output=True, check=True)
        return run.stdout.decode()

    @unittest.skipUnless(shutil.which("curl"), "curl is installed")
    def test_wallet_page_headers_byte_for_byte(self):
        head = self.curl("http://127.0.0.1:%d/deposit/" % self.server.port)
        lines = head.split("\r\n")
        self.assertEqual(lines[0], "HTTP/1.1 200 OK")
        for line in ["Cache-Control: no-store", "Referrer-Policy: no-referrer", "Content-Security-Policy: " + CSP,
                     "Content-Type: text/html; charset=utf-8"]:
            self.assertIn(line, lines)
        head = self.curl("-r", "2-4", "http://127.0.0.1:%d/deposit/notes.txt" % self.server.port)
        self.assertTrue(head.startswith("HTTP/1.1 206 Partial Content\r\n"), head)
        self.assertIn("Content-Range: bytes 2-4/10\r\n", head)

    def test_wallet_pages(self):
        anyone = Client(self.server.port)
        page = None
        for path in ["/deposit", "/deposit/"]:
            resp, data = anyone.request("GET", path)
            self.assertEqual(resp.status, 200, path)
            self.assertIn(b'<script src="/deposit/deposit.js" defer></script>', data)
            page = page or data
            self.assertEqual(data, page)
        resp, _ = anyone.request("GET", "/deposit/index.html")
        self.assertEqual((resp.status, resp.getheader("Location")), (301, "/deposit/"))
        resp, data = anyone.request("GET", "/admin/")
        self.assertEqual(resp.status, 200)
        self.assertIn(b"Club administration", data)
        for path in ["/deposit/sub", "/deposit/pipe", "/deposit/a..b", "/deposit/a%5cb", "/deposit/%5c..%5cx",
                     "/deposit/a%00b", "/deposit/absent.js"]:
            with self.subTest(path=path):
                resp, data = anyone.request("GET", path)
                self.assertEqual((resp.status, data), (404, b"404 page not found\n"))
        resp, _ = anyone.request("GET", "/deposit/../x")
        self.assertEqual((resp.status, resp.getheader("Location")), (301, "/x"))
        resp, data = anyone.request("POST", "/deposit/", "{}")
        self.assertEqual((resp.status, data, resp.getheader("Allow")), (405, b"use GET or HEAD\n", "GET, HEAD"))
        resp, data = anyone.request("HEAD", "/deposit/")
        self.assertEqual((resp.status, data, resp.getheader("Content-Length")), (200, b"", str(len(page))))
        # The page views reach the stored counters, in the server's next
        # write of them (within a second or so).
        query = "SELECT value FROM service_counters WHERE name = 'website_page:/deposit/'"
        deadline = time.time() + 20
        while int(self.sql(query) or 0) < 2 and time.time() < deadline:
            time.sleep(0.05)
        self.assertGreaterEqual(int(self.sql(query) or 0), 2)


if __name__ == "__main__":
    unittest.main()
