"""Runs the browser test of the admin page's settings panel
(tests/browser/admin_settings.mjs) against the real server binary on the
test chain. Needs Debian's chromium, the pinned playwright-core in
tests/browser/node_modules (scripts/install-deps) and the chain tools
(scripts/install-chain-tools)."""

import os
import subprocess
import tempfile
import unittest

from admin_chain_process_test import TEST_KEY, TestChain
from admin_settings_process_test import CATALOGUE, sql
from server_process_test import BIN, Server

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AdminSettingsInChromium(unittest.TestCase):
    def test_settings_panel(self):
        shots = os.environ.get("SITE_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="admin-shots-")
        os.makedirs(shots, exist_ok=True)
        chain = TestChain()
        tmp = tempfile.TemporaryDirectory(prefix="cardora-admin-settings-")
        server = None
        try:
            payments = os.path.join(tmp.name, "payments.toml")
            with open(payments, "w") as f:
                f.write('[payments]\ntreasury_address = "%s"\nrpc_urls = ["%s", "%s"]\ndeposit_start_block = 1\n'
                        % (chain.treasury, chain.url, chain.proxy_url))
            server = Server(top=CATALOGUE, extra_args=["-payments", payments]).wait_ready()
            run = subprocess.run(["node", "admin_settings.mjs", "http://127.0.0.1:%d" % server.port, shots,
                                  os.path.join(ROOT, "tools/chain"), TEST_KEY],
                                 cwd=os.path.join(HERE, "browser"), capture_output=True, text=True, timeout=240)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            db = os.path.join(server.dir, "cardora.db")
            self.assertEqual(sql(db, "SELECT json_extract(document, '$.starting_balance') FROM server_configuration"),
                             "777")
        finally:
            if server:
                server.close()
            chain.close()
            tmp.cleanup()
        self.assertTrue(os.path.getsize(os.path.join(shots, "admin-settings-conflict.png")) > 0)


if __name__ == "__main__":
    unittest.main()
