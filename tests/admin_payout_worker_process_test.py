"""Support and club withdrawals on the real server binary with the payout
worker running on the test chain (anvil's key #1 from its keystore, holding
the treasury's payout role), signed in as the treasury admin. The members'
USDC is written with the sqlite3 CLI and minted to the treasury, so the
chain and the ledger agree; the club is funded by a direct transfer from
the admin wallet.

- The withdrawal refusals that need a ready payout worker, replays of a
  request key (one reservation), and club withdrawals gated by the balance
  audit; stored requests answered while the treasury is paused and new
  ones are refused.
- SIGKILL during a burst of support and club withdrawals. The file is read
  back with the sqlite3 CLI and the server started again on it: every
  withdrawal a reply reported is there, every queued withdrawal has its
  admin action and no admin action lacks its withdrawal, nothing is
  reserved without its open withdrawal, and the balance audit finds the
  treasury's balance equal to the ledger's totals."""

import os
import tempfile
import threading
import time
import unittest

import admin_members_process_test as members
from admin_chain_process_test import TEST_ADDRESS, USDC, TestChain, word
from admin_members_process_test import sql
from server_process_test import BIN, Client, Server

HERE = os.path.dirname(os.path.abspath(__file__))
PAYOUT_FIXTURES = os.path.join(os.path.dirname(HERE), "src", "payments", "testdata", "payout")
MINT = "0x40c10f19"  # mint(address,uint256)
TRANSFER = "0xa9059cbb"  # transfer(address,uint256)
GRANT_ROLE = "0x2f2ff15d"  # grantRole(bytes32,address)
SET_PAUSED = "0x51789ea2"  # setPaused(uint256)
PAUSED = "treasury_paused"  # the withdrawals' reason while the treasury is paused
PAYOUT_ROLE = "5612063648f807201ec1c6d4f999a34ed02c6a8b521b7b99e155a6823c568736"  # keccak256("PAYOUT_ROLE")
MEMBERS = 12
MEMBER_UNITS = 40_000_000
CLUB_UNITS = 30_000_000
PAYEE = "0x" + "3" * 39 + "c"
OPEN = "('queued', 'prepared', 'signed')"
# A withdrawal's states in the payout worker's order: a signed one ends paid
# or cancelled, and an ended row is never written again.
ORDER = {"queued": 0, "prepared": 1, "signed": 2, "paid": 3, "cancelled": 3}
WORKER_WRITES = ("state", "transactionHash", "updatedAt")


def instant(text):
    """A stored time (RFC 3339 in UTC, its fraction of up to nine digits cut
    of trailing zeros) as text that sorts in time order."""
    whole, _, fraction = text.rstrip("Z").partition(".")
    return whole + "." + fraction.ljust(9, "0")


def private_file(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o600)
    return path


class Admin:
    """The administrator's session on one server: the member routes' test's
    sign-in and calls, on this server."""

    def __init__(self, server):
        self.server = server
        self.origin = "http://127.0.0.1:%d" % server.port
        self.session = self.sign_in()

    raw = members.AdminMembersOnTestChain.__dict__["raw"].__func__
    sign_in = members.AdminMembersOnTestChain.__dict__["sign_in"].__func__
    call = members.AdminMembersOnTestChain.call


class PayoutWorkerOnTestChain(unittest.TestCase):
    """The test chain, the payout worker's configuration and helpers."""

    def setUp(self):
        self.chain = TestChain()
        self.addCleanup(self.chain.close)
        self.tmp = tempfile.TemporaryDirectory(prefix="cardora-admin-crash-")
        self.addCleanup(self.tmp.cleanup)
        chain = self.chain
        self.wallet = chain.rpc("eth_accounts", [])[1].lower()
        chain.transact(chain.treasury, GRANT_ROLE + PAYOUT_ROLE + word(self.wallet))
        with open(os.path.join(PAYOUT_FIXTURES, "anvil1-n13.json")) as f:
            keystore = private_file(self.tmp.name, "payout.json", f.read())
        password = private_file(self.tmp.name, "payout.pw", "anvil one\n")
        self.payments = private_file(
            self.tmp.name, "payments.toml",
            '[payments]\ntreasury_address = "%s"\ndeposits_enabled = true\nrpc_urls = ["%s", "%s"]\n'
            'deposit_start_block = 1\nscan_interval = "1s"\nwithdrawals_enabled = true\n'
            'payout_wallet_address = "%s"\npayout_keystore_file = "%s"\npayout_password_file = "%s"\n'
            'withdrawal_minimum_usdc = "1"\nwithdrawal_maximum_usdc = "100"\nwithdrawal_requests_per_day = 100\n'
            % (chain.treasury, chain.url, chain.proxy_url, self.wallet, keystore, password))

    def start(self, **kw):
        server = Server(extra_args=["-payments", self.payments], **kw)
        self.addCleanup(server.close)
        server.wait_ready()
        return server

    def mine(self, blocks=3):
        for _ in range(blocks):
            self.chain.rpc("evm_mine", [])

    def wait_for(self, what, ready, server, timeout=90):
        deadline = time.time() + timeout
        while not ready():
            self.assertLess(time.time(), deadline, "%s:\n%s" % (what, server.log()))
            self.mine(1)
            time.sleep(0.2)

    def seed(self, db, units):
        """Members by name with their USDC in the ledger and in the treasury."""
        sql(db, "BEGIN; INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES %s; "
                "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
                "created_at) VALUES %s; COMMIT;"
            % (",".join("('acct-%s','%s','%s@example.com','s','h',1,'2026-01-01T00:00:00Z')" % (n, n, n)
                        for n in units),
               ",".join("('acct-%s', %d, 0, 0, 'deposit', '137:seed:%s', '2026-01-01T00:00:00Z')"
                        % (n, u, n) for n, u in units.items())))
        self.chain.transact(USDC, MINT + word(self.chain.treasury) + word(hex(sum(units.values()))))

    def send_club_funds(self, units):
        """A direct USDC transfer from the admin wallet into the treasury,
        finalized: its hash."""
        chain = self.chain
        chain.rpc("anvil_setBalance", [TEST_ADDRESS, hex(10 ** 18)])
        chain.transact(USDC, MINT + word(TEST_ADDRESS) + word(hex(units)))
        chain.rpc("anvil_impersonateAccount", [TEST_ADDRESS])
        funding = chain.rpc("eth_sendTransaction", [{"from": TEST_ADDRESS, "to": USDC,
                                                     "data": TRANSFER + word(chain.treasury) + word(hex(units))}])
        chain.rpc("anvil_stopImpersonatingAccount", [TEST_ADDRESS])
        self.mine(6)
        return funding

    def wait_ready(self, server):
        control = Client(server.control)

        def withdrawals_ready():
            status = control.json("GET", "/status")[1]
            return status.get("withdrawals", {}).get("ready") is True

        self.wait_for("the payout worker never became ready", withdrawals_ready, server)

    def assert_replayed_as_stored(self, db, created, replay, states):
        """replay() asks again for the withdrawal whose creation answered
        created: 200 with the row as stored at some moment of the replay.
        Only the payout worker writes the row meanwhile: its state (one of
        states), its transaction hash once signed, and its updatedAt, which a
        step that fails on the job moves too. All else is as created."""
        def stored():
            line = sql(db, "SELECT state, tx_hash, updated_at FROM usdc_withdrawals WHERE id = '%s'" % created["id"])
            return dict(zip(WORKER_WRITES, line.split("|")))

        before = stored()
        status, reply = replay()
        after = stored()
        unwritten = dict.fromkeys(WORKER_WRITES)
        self.assertEqual((status, dict(reply, **unwritten)), (200, dict(created, **unwritten)))
        seen = {k: reply[k] for k in WORKER_WRITES}
        self.assertIn(seen["state"], states, reply)
        if seen not in (before, after):
            # A write of the worker's that a later one replaced during the
            # replay: an open state between the two, written between them.
            rows = (before, seen, after)
            times = [instant(r["updatedAt"]) for r in rows]
            self.assertTrue(times[0] < times[1] < times[2], rows)
            steps = [ORDER[r["state"]] for r in rows]
            self.assertTrue(steps[0] <= steps[1] <= min(steps[2], ORDER["signed"]), rows)
            self.assertEqual(seen["transactionHash"], after["transactionHash"] if seen["state"] == "signed" else "",
                             rows)

    def wait_matched(self, admin, server):
        def audit_matched():
            return admin.call("GET", "/api/admin/balance-audit")[1].get("status") == "matched"

        self.wait_for("the balance audit never matched", audit_matched, server)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class WithdrawalsWithThePayoutWorker(PayoutWorkerOnTestChain):
    def test_refusals_replays_and_the_audit(self):
        server = self.start()
        db = os.path.join(server.dir, "cardora.db")
        self.seed(db, {"Ann": 40_000_000, "Bob": 40_000_000, "Cat": 1_000_000})
        admin = Admin(server)
        self.wait_ready(server)

        def club(key, amount):
            return admin.call("POST", "/api/admin/club-funds", {"action": "withdraw", "Amount": amount,
                                                                 "Recipient": PAYEE, "RequestKey": key,
                                                                 "Confirmed": True})

        def support(name, key, amount):
            return admin.call("POST", "/api/admin/withdrawal", {"username": name, "requestKey": key,
                                                                 "recipient": PAYEE, "amount": amount,
                                                                 "confirmed": True})

        audit_refusal = (409, {"error": "A matched balance audit is required before withdrawing club funds."})
        club_refusal = (409, {"error": "Insufficient uncommitted club funds or conflicting withdrawal request."})
        # The club's transfer has arrived but is not credited: the audit does not match.
        funding = self.send_club_funds(CLUB_UNITS)
        # The audit is kept for a few seconds: wait until it has seen the transfer.
        self.wait_for("the balance audit never saw the club's transfer",
                      lambda: admin.call("GET", "/api/admin/balance-audit")[1].get("status") != "matched", server)
        self.assertEqual(club("c" * 64, "1"), audit_refusal)
        self.assertEqual(admin.call("POST", "/api/admin/club-funds",
                                    {"Action": "deposit", "Hash": funding, "Confirmed": True}), (200, {"ok": True}))
        self.wait_matched(admin, server)
        self.assertEqual(club("c" * 64, "30.000001"), club_refusal)
        status, row = club("c" * 64, "5")
        self.assertEqual((status, row["amountUnits"], row["recipient"]), (201, "5000000", PAYEE), row)

        key = "a" * 64
        cases = [
            # (name, key, amount, status, reply or None for the stored row)
            ("Cat", "e" * 64, "2", 409, {"error": "Insufficient available balance."}),
            ("Ann", key, "2.5", 201, None),
            ("Ann", key, "2.500000", 200, None),
            ("Ann", key, "3", 409, {"error": "Withdrawal request details changed. Start a new review."}),
            ("Ann", "b" * 64, "1", 409, {"error": "This user already has a pending withdrawal."}),
            ("Bob", key, "2.5", 409, {"error": "account changed or request reference was already used; refresh "
                                               "and review again"}),
        ]
        stored = None
        for name, k, amount, want_status, want in cases:
            with self.subTest(name=name, key=k[:1], amount=amount):
                status, reply = support(name, k, amount)
                if want is None:
                    stored = stored or reply
                    self.assertEqual((status, reply), (want_status, stored))
                else:
                    self.assertEqual((status, reply), (want_status, want))
        self.assertEqual(sql(db, "SELECT a.name, w.amount, w.recipient FROM usdc_withdrawals w JOIN accounts a "
                                 "ON a.id = w.account_id"), "Ann|2500000|" + PAYEE)
        self.assertEqual(sql(db, "SELECT SUM(available_delta), SUM(reserved_delta) FROM usdc_ledger "
                                 "WHERE account_id = 'acct-Ann'"), "37500000|2500000")
        self.assertEqual(sql(db, "SELECT SUM(available_delta), SUM(reserved_delta) FROM treasury_club_ledger"),
                         "%d|5000000" % (CLUB_UNITS - 5_000_000))

        # Stored requests are answered from the store while the payout
        # worker is not ready, when a new request of either kind is refused.
        # The treasury is paused for that; the chain itself stays up, as the
        # administrator's session is checked against it at every use (a
        # stopped chain refuses the session once its last check is older
        # than the reuse time).
        self.chain.transact(self.chain.treasury, SET_PAUSED + word("0x1"))
        control = Client(server.control)
        self.wait_for("the payout worker never saw the pause",
                      lambda: control.json("GET", "/status")[1].get("withdrawals", {}).get("reason") == PAUSED,
                      server)
        self.assertEqual(support("Bob", "f" * 64, "1"),
                         (503, {"error": "Withdrawals are temporarily unavailable. Please try again later."}))
        self.assertEqual(club("d" * 64, "1"), (503, {"error": "withdrawals unavailable"}))
        # A replay answers the row as stored then. The club's withdrawal is
        # the worker's job, Ann's waits behind it, and nothing holds the
        # worker back until it sees the pause: a step of its (one every few
        # seconds) after the request prepared the job, the next signed it,
        # the one after sent it. A sent payout mined before the pause ends
        # paid, one mined after it cancelled, while paused too. A step that
        # fails on the job (an estimate reverted by a pause not yet final)
        # moves the row's updatedAt. Ann's stays queued: the chain mines only
        # when asked, first for the pause, so the club's payout is final no
        # sooner than the pause, when the worker prepares nothing.
        self.assert_replayed_as_stored(db, stored, lambda: support("Ann", key, "2.5"), ["queued"])
        self.assert_replayed_as_stored(db, row, lambda: club("c" * 64, "5.0"), list(ORDER))
        self.assertEqual(sql(db, "SELECT COUNT(*) FROM usdc_withdrawals"), "2")


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AdminWithdrawalCrash(PayoutWorkerOnTestChain):
    def test_kill_mid_burst(self):
        server = self.start()
        db = os.path.join(server.dir, "cardora.db")
        names = ["m%02d" % i for i in range(MEMBERS)]
        self.seed(db, {n: MEMBER_UNITS for n in names})
        funding = self.send_club_funds(CLUB_UNITS)
        admin = Admin(server)
        self.assertEqual(admin.call("POST", "/api/admin/club-funds",
                                    {"Action": "deposit", "Hash": funding, "Confirmed": True}), (200, {"ok": True}))
        self.wait_ready(server)
        self.wait_matched(admin, server)

        # The burst: a support withdrawal per member and club withdrawals,
        # some sent twice under one key, from several threads at once. The
        # write gate lets 20 writes a minute through.
        requests = []
        for i, name in enumerate(names):
            requests.append(("/api/admin/withdrawal", {"username": name, "requestKey": "%064x" % (i + 1),
                                                       "recipient": PAYEE, "amount": "%d.5" % (1 + i % 7),
                                                       "confirmed": True}))
            if i % 3 == 0:
                requests.append(("/api/admin/club-funds",
                                 {"Action": "withdraw", "Amount": "%d.25" % (2 + i), "Recipient": PAYEE,
                                  "RequestKey": "%064x" % (1000 + i), "Confirmed": True}))
            if i % 4 == 1:
                requests.append(requests[-1])
        replies = []
        lock = threading.Lock()

        def send(batch):
            for path, body in batch:
                try:
                    status, reply = admin.call("POST", path, body)
                except (OSError, ValueError):
                    return
                with lock:
                    replies.append((path, body, status, reply))

        threads = [threading.Thread(target=send, args=(requests[k::5],)) for k in range(5)]
        for t in threads:
            t.start()
        deadline = time.time() + 60
        while time.time() < deadline:
            with lock:
                created = sum(1 for r in replies if r[2] == 201)
            if created >= 4:
                break
            time.sleep(0.002)
        server.proc.kill()
        server.proc.wait()
        for t in threads:
            t.join(timeout=120)
        created = [r for r in replies if r[2] in (200, 201)]
        self.assertTrue(created, replies)

        # Read back before anything else opens the file.
        self.assertEqual(sql(db, "PRAGMA integrity_check"), "ok")
        for path, body, status, reply in created:
            self.assertEqual(sql(db, "SELECT amount FROM usdc_withdrawals WHERE id = '%s'" % reply["id"]),
                             str(int(float(body.get("amount") or body.get("Amount")) * 1_000_000)), reply)
        self.assertEqual(sql(db, "SELECT COUNT(*) FROM usdc_withdrawals w WHERE NOT EXISTS (SELECT 1 FROM "
                                 "admin_actions a WHERE a.request_id = (CASE WHEN w.account_id IS NULL THEN 'club-' "
                                 "ELSE 'withdraw-' END) || w.request_key)"), "0")
        self.assertEqual(sql(db, "SELECT COUNT(*) FROM admin_actions WHERE request_id LIKE 'withdraw-%' OR "
                                 "request_id LIKE 'club-%'"), sql(db, "SELECT COUNT(*) FROM usdc_withdrawals"))
        # Nothing reserved without its open withdrawal; nothing made or lost.
        for name in names:
            account = "acct-" + name
            held = int(sql(db, "SELECT COALESCE(SUM(amount), 0) FROM usdc_withdrawals WHERE account_id = '%s' "
                               "AND state IN %s" % (account, OPEN)))
            self.assertEqual(sql(db, "SELECT SUM(available_delta), SUM(committed_delta), SUM(reserved_delta) "
                                     "FROM usdc_ledger WHERE account_id = '%s'" % account),
                             "%d|0|%d" % (MEMBER_UNITS - held, held), name)
        club_held = int(sql(db, "SELECT COALESCE(SUM(amount), 0) FROM usdc_withdrawals WHERE account_id IS NULL "
                                "AND state IN %s" % OPEN))
        self.assertEqual(sql(db, "SELECT SUM(available_delta), SUM(committed_delta), SUM(reserved_delta) "
                                 "FROM treasury_club_ledger"), "%d|0|%d" % (CLUB_UNITS - club_held, club_held))
        self.assertEqual(sql(db, "SELECT COUNT(*) FROM usdc_withdrawals WHERE state NOT IN %s" % OPEN), "0")

        # Started again on the file: the audit's totals equal the treasury's balance.
        again = self.start(directory=server.dir, public_port=server.port, control_port=server.control)
        admin = Admin(again)
        self.mine(3)
        deadline = time.time() + 60
        while True:
            status, audit = admin.call("GET", "/api/admin/balance-audit")
            if status == 200:
                break
            self.assertLess(time.time(), deadline, (status, audit, again.log()))
            time.sleep(0.2)
        self.assertEqual(audit["differenceUnits"], "0", audit)
        self.assertEqual(audit["chain"]["treasuryUnits"], str(MEMBERS * MEMBER_UNITS + CLUB_UNITS), audit)


if __name__ == "__main__":
    unittest.main()
