"""Club funds and the support withdrawal on the real server binary over
loopback, signed in as the test chain's treasury admin: a direct USDC
transfer from the admin wallet is refused until finalized, then credited
once; a transfer from another wallet is refused. No payout worker runs, so
new withdrawals of either kind are refused as unavailable and nothing is
reserved. The database is read back with the sqlite3 CLI."""

import unittest

from admin_chain_process_test import TEST_ADDRESS, USDC, word
import admin_members_process_test as members
from admin_members_process_test import sql
from server_process_test import BIN

MINT = "0x40c10f19"  # mint(address,uint256)
TRANSFER = "0xa9059cbb"  # transfer(address,uint256)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class ClubFundsOnTestChain(unittest.TestCase):
    # The same club, server and admin session as the member routes' test.
    setUpClass = members.AdminMembersOnTestChain.__dict__["setUpClass"]
    tearDownClass = members.AdminMembersOnTestChain.__dict__["tearDownClass"]
    raw = members.AdminMembersOnTestChain.__dict__["raw"]
    sign_in = members.AdminMembersOnTestChain.__dict__["sign_in"]
    call = members.AdminMembersOnTestChain.call

    def send_usdc(self, sender, units):
        """A USDC transfer into the treasury, mined in one block: its hash."""
        chain = self.chain
        chain.rpc("anvil_setBalance", [sender, hex(10 ** 18)])
        chain.transact(USDC, MINT + word(sender) + word(hex(units)))
        chain.rpc("anvil_impersonateAccount", [sender])
        tx_hash = chain.rpc("eth_sendTransaction", [{"from": sender, "to": USDC,
                                                     "data": TRANSFER + word(chain.treasury) + word(hex(units))}])
        chain.rpc("evm_mine", [])
        chain.rpc("anvil_stopImpersonatingAccount", [sender])
        self.assertEqual(chain.rpc("eth_getTransactionReceipt", [tx_hash])["status"], "0x1")
        return tx_hash

    def finalize(self):
        for _ in range(6):
            self.chain.rpc("evm_mine", [])

    def test_deposits_and_refusals(self):
        empty = {"available": "0", "committed": "0", "reserved": "0", "guarantees": "0"}
        self.assertEqual(self.call("GET", "/api/admin/club-funds"), (200, empty))
        self.assertEqual(self.call("PUT", "/api/admin/club-funds", {}), (405, {"error": "use POST"}))
        unverified = {"error": "The direct USDC transfer is not finalized or could not be verified. "
                               "Retry confirmation after finality."}
        own = self.send_usdc(TEST_ADDRESS, 25_000_000)
        deposit = {"action": "deposit", "Hash": " %s " % own.upper().replace("0X", "0x"), "Confirmed": True}
        self.assertEqual(self.call("POST", "/api/admin/club-funds", deposit), (409, unverified))
        self.finalize()
        for _ in range(2):
            self.assertEqual(self.call("POST", "/api/admin/club-funds", deposit), (200, {"ok": True}))
        self.assertEqual(sql(self.db, "SELECT available_delta, reserved_delta FROM treasury_club_ledger"),
                         "25000000|0")
        self.assertEqual(self.call("GET", "/api/admin/club-funds")[1], dict(empty, available="25000000"))
        other = self.send_usdc(self.chain.account, 5_000_000)
        self.finalize()
        self.assertEqual(self.call("POST", "/api/admin/club-funds",
                                   {"Action": "deposit", "Hash": other, "Confirmed": True}), (409, unverified))
        self.assertEqual(self.call("POST", "/api/admin/club-funds",
                                   {"Action": "Deposit", "Hash": own, "Confirmed": True}),
                         (400, {"error": "unsupported club-funds action"}))
        self.assertEqual(sql(self.db, "SELECT COUNT(*) FROM treasury_club_ledger"), "1")

        # New withdrawals need the payout worker, which does not run here.
        withdraw = {"Action": "withdraw", "Amount": "5", "Recipient": "0x" + "3" * 40, "RequestKey": "c" * 64,
                    "Confirmed": True}
        self.assertEqual(self.call("POST", "/api/admin/club-funds", withdraw),
                         (503, {"error": "withdrawals unavailable"}))
        support = {"username": "Ann", "requestKey": "d" * 64, "recipient": "0x" + "3" * 40, "amount": "2",
                   "confirmed": True}
        cases = [
            (dict(support, confirmed=False), 400, "invalid withdrawal details"),
            (dict(support, recipient=self.chain.treasury.upper().replace("0X", "0x")), 400,
             "Enter a valid Polygon wallet address."),
            (dict(support, amount="1.0000001"), 400, "Enter an amount with up to six decimal places."),
            (dict(support, username="nobody"), 404, "Username not found."),
            (support, 503, "Withdrawals are temporarily unavailable. Please try again later."),
        ]
        for body, status, error in cases:
            self.assertEqual(self.call("POST", "/api/admin/withdrawal", body), (status, {"error": error}), body)
        self.assertEqual(sql(self.db, "SELECT COUNT(*) FROM usdc_withdrawals"), "0")
        self.assertEqual(sql(self.db, "SELECT available_delta FROM usdc_ledger WHERE account_id = 'acct-ann'"),
                         "5000000")


if __name__ == "__main__":
    unittest.main()
