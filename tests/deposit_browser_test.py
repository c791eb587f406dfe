"""Runs the browser test of the deposit page (tests/browser/deposit.mjs)
against the real server on a loopback port: a member's deposit link opened
in Chromium with a stand-in wallet. Needs Debian's chromium and the pinned
playwright-core in tests/browser/node_modules (scripts/install-deps)."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cashier_process_test import register  # noqa: E402
from server_process_test import BIN, Server  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TREASURY = "0x00000000000000000000000000000000000000a7"


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class DepositPageInChromium(unittest.TestCase):
    def test_deposit_with_a_stand_in_wallet(self):
        shots = os.environ.get("SITE_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="deposit-shots-")
        os.makedirs(shots, exist_ok=True)
        server = Server(top='[payments]\ntreasury_address = "%s"\n' % TREASURY).wait_ready()
        try:
            alice = register(server, "alice")
            status, body, _ = alice.json("POST", "/api/cashier/deposit-link", {})
            self.assertEqual(status, 200, body)
            run = subprocess.run(["node", "deposit.mjs", "http://127.0.0.1:%d" % server.port, body["url"], shots],
                                 cwd=os.path.join(HERE, "browser"), capture_output=True, text=True, timeout=240)
        finally:
            server.close()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(os.path.getsize(os.path.join(shots, "deposit-sent.png")) > 0)


if __name__ == "__main__":
    unittest.main()
