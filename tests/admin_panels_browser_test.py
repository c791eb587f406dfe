"""Runs the browser test of the admin page's panels (tests/browser/
admin_panels.mjs) against the real server binary on the test chain, with
the members of admin_members_process_test. Needs Debian's chromium, the
pinned playwright-core in tests/browser/node_modules (scripts/install-deps)
and the chain tools (scripts/install-chain-tools)."""

import os
import subprocess
import tempfile
import unittest

from admin_chain_process_test import TEST_KEY
from admin_members_process_test import sql, start_club
from server_process_test import BIN

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AdminPanelsInChromium(unittest.TestCase):
    def test_panels(self):
        shots = os.environ.get("SITE_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="admin-shots-")
        os.makedirs(shots, exist_ok=True)
        chain, tmp, server, db = start_club()
        try:
            run = subprocess.run(["node", "admin_panels.mjs", "http://127.0.0.1:%d" % server.port, shots,
                                  os.path.join(ROOT, "tools/chain"), TEST_KEY],
                                 cwd=os.path.join(HERE, "browser"), capture_output=True, text=True, timeout=240)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertEqual(sql(db, "SELECT email FROM accounts WHERE id = 'acct-cat'"), "cathy@example.com")
            self.assertEqual(sql(db, "SELECT amount, kind FROM ledger WHERE account_id = 'acct-cat'"),
                             "250|admin_adjustment")
        finally:
            server.close()
            chain.close()
            tmp.cleanup()
        self.assertTrue(os.path.getsize(os.path.join(shots, "admin-dashboard.png")) > 0)


if __name__ == "__main__":
    unittest.main()
