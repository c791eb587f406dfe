"""The cardora executable with real money configured: a payments file naming
a local anvil node twice ("http://127.0.0.1:P" and "http://localhost:P"), the
deposit scanner's status on the control socket and the treasury status
route, the orderly stop with the scanner running, and a payments file that
breaks a rule."""

import http.client
import json
import os
import signal
import tempfile
import time
import unittest

from admin_chain_process_test import start_anvil
from server_process_test import Server

BIN = os.environ.get("CARDORA_BIN", "")
ANVIL = os.environ.get("CARDORA_ANVIL", "")
TREASURY = "0x" + "0" * 38 + "7e"


def get(port, path, method="GET"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    conn.request(method, path)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp, data


class Anvil:
    """A chain node with chain id 137 on a loopback port; no blocks mined."""

    def __init__(self):
        self.proc, self.port = start_anvil(ANVIL)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def payments_file(directory, anvil_port, extra=""):
    path = os.path.join(directory, "payments.toml")
    with open(path, "w") as f:
        f.write('[payments]\ntreasury_address = "%s"\ndeposits_enabled = true\n'
                'rpc_urls = ["http://127.0.0.1:%d", "http://localhost:%d"]\ndeposit_start_block = 1\n%s'
                % (TREASURY, anvil_port, anvil_port, extra))
    os.chmod(path, 0o600)
    return path


@unittest.skipUnless(BIN and ANVIL, "CARDORA_BIN and CARDORA_ANVIL name the server and anvil")
class PaymentWorkersProcess(unittest.TestCase):
    def setUp(self):
        self.anvil = Anvil()
        self.addCleanup(self.anvil.close)

    def start(self, extra=""):
        tmp = tempfile.TemporaryDirectory(prefix="cardora-pay-")
        self.addCleanup(tmp.cleanup)
        path = payments_file(tmp.name, self.anvil.port, extra)
        server = Server(directory=tmp.name, extra_args=["-payments", path])
        self.addCleanup(server.close)
        return server

    def test_status_shows_the_scanner_and_sigterm_stops_cleanly(self):
        server = self.start().wait_ready()
        # The first pass finds no finalized treasury deployment on the empty
        # chain: the scanner runs, and says why it is not ready.
        deadline = time.time() + 60
        status = None
        while time.time() < deadline:
            resp, data = get(server.control, "/status")
            self.assertEqual(resp.status, 200)
            status = json.loads(data)
            if status.get("deposits", {}).get("reason") not in (None, "scanner_syncing"):
                break
            time.sleep(0.05)
        keys = list(status.keys())
        self.assertEqual(keys[keys.index("stopInSeconds") + 1:], ["deposits", "depositsEnabled"], keys)
        deposits = status["deposits"]
        self.assertEqual(list(deposits.keys()),
                         ["ready", "reason", "nextBlock", "finalizedBlock", "checkedAt", "uncreditedReceipts",
                          "error"])
        self.assertEqual(deposits["reason"], "scanner_unavailable", status)
        self.assertFalse(deposits["ready"])
        self.assertEqual(deposits["error"], "treasury deployment is not finalized")
        self.assertFalse(status["depositsEnabled"])
        deadline = time.time() + 10
        want = "deposit scanner: scanner_unavailable; next=0 finalized=0 uncredited=0 " \
               "treasury deployment is not finalized"
        while time.time() < deadline and not any(line.endswith(want) for line in server.stderr_lines):
            time.sleep(0.05)
        self.assertTrue(any(line.endswith(want) for line in server.stderr_lines), server.log())

        # The treasury status from the same scanner.
        resp, data = get(server.port, "/api/treasury-admin")
        self.assertEqual(resp.status, 200)
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        self.assertEqual(json.loads(data), {
            "treasuryAddress": TREASURY, "tokenAddress": "0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359",
            "chainId": 137, "decimals": 6, "unpauseReady": False, "depositStatus": "scanner_unavailable",
            "depositsConfigured": True})
        resp, data = get(server.port, "/api/treasury-admin", "HEAD")
        self.assertEqual((resp.status, data), (200, b""))
        resp, data = get(server.port, "/api/treasury-admin", "POST")
        self.assertEqual((resp.status, data, resp.getheader("Allow")), (405, b"use GET or HEAD\n", "GET, HEAD"))

        server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait_exit(), 0, server.log())
        self.assertIn("stopped cleanly", server.log())

    def test_a_bad_withdrawal_setting_ends_the_start(self):
        server = self.start('payout_wallet_address = "0x%s5a"\nwithdrawal_requests_per_day = 101\n' % ("0" * 38))
        self.assertEqual(server.wait_exit(), 1)
        self.assertIn("payments.withdrawal_requests_per_day must be 1..100", server.log())

    def test_status_shows_the_payout_worker_after_the_scanner(self):
        server = self.start('payout_wallet_address = "0x%s5a"\n' % ("0" * 38)).wait_ready()
        deadline = time.time() + 60
        status = None
        while time.time() < deadline:
            resp, data = get(server.control, "/status")
            self.assertEqual(resp.status, 200)
            status = json.loads(data)
            if status.get("withdrawals", {}).get("reason") not in (None, "withdrawals_starting"):
                break
            time.sleep(0.05)
        keys = list(status.keys())
        self.assertEqual(keys[keys.index("stopInSeconds") + 1:], ["deposits", "depositsEnabled", "withdrawals"], keys)
        # Withdrawals are not enabled and nothing is queued: the worker reads
        # no chain and says so.
        self.assertEqual(status["withdrawals"]["reason"], "withdrawals_disabled", status)
        self.assertFalse(status["withdrawals"]["ready"])
        self.assertEqual(status["withdrawals"]["nonce"], -1)
        server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait_exit(), 0, server.log())
        self.assertIn("stopped cleanly", server.log())

    def test_a_missing_keystore_ends_the_start(self):
        missing = os.path.join(tempfile.gettempdir(), "cardora-no-such-keystore-%d.json" % os.getpid())
        server = self.start('payout_wallet_address = "0x%s5a"\nwithdrawals_enabled = true\n'
                            'payout_keystore_file = "%s"\npayout_password_file = "%s.pw"\n'
                            % ("0" * 38, missing, missing))
        self.assertEqual(server.wait_exit(), 1)
        self.assertIn("withdrawal worker: payout secret file is missing, linked or invalid", server.log())


if __name__ == "__main__":
    unittest.main()
