"""Runs the browser test of the admin page (tests/browser/admin.mjs) against
the admin router and the page's files served by tests/admin_page_server.cpp
on loopback ports. Needs Debian's chromium, the pinned playwright-core in
tests/browser/node_modules (scripts/install-deps) and ethers in
tools/chain/node_modules (scripts/install-chain-tools)."""

import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SERVER = os.environ.get("ADMIN_PAGE_SERVER", "")
TEST_KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"
TEST_ADDRESS = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23"


@unittest.skipUnless(SERVER, "ADMIN_PAGE_SERVER names the test server")
class AdminPageInChromium(unittest.TestCase):
    def test_sign_in_and_out(self):
        shots = os.environ.get("SITE_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="admin-shots-")
        os.makedirs(shots, exist_ok=True)
        server = subprocess.Popen([SERVER, os.path.join(ROOT, "src/site/pages/admin"), TEST_ADDRESS],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            ports = server.stdout.readline().split()
            self.assertEqual(len(ports), 2)
            run = subprocess.run(["node", "admin.mjs", "http://127.0.0.1:%s" % ports[0],
                                  "http://127.0.0.1:%s" % ports[1], shots, os.path.join(ROOT, "tools/chain"),
                                  TEST_KEY],
                                 cwd=os.path.join(HERE, "browser"), capture_output=True, text=True, timeout=240)
        finally:
            server.stdin.close()
            server.wait(timeout=30)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(os.path.getsize(os.path.join(shots, "admin-signed-in.png")) > 0)


if __name__ == "__main__":
    unittest.main()
