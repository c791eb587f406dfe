"""Runs the browser tests of the home page (tests/browser/home.mjs and
upcoming.mjs) against the real server on a loopback port. Needs Debian's chromium and the pinned
playwright-core in tests/browser/node_modules (scripts/install-deps)."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process_test import Server  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER_DIR = os.path.join(HERE, "browser")


class HomePageInChromium(unittest.TestCase):
    def test_home_page(self):
        shots = os.environ.get("SITE_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="site-shots-")
        os.makedirs(shots, exist_ok=True)
        server = Server().wait_ready()
        try:
            run = subprocess.run(["node", "home.mjs", "http://127.0.0.1:%d" % server.port, shots],
                                 cwd=BROWSER_DIR, capture_output=True, text=True, timeout=240)
        finally:
            server.close()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        for width in (1280, 390):
            self.assertTrue(os.path.getsize(os.path.join(shots, "home-%d.png" % width)) > 0)

    def test_upcoming_script(self):
        server = Server().wait_ready()
        try:
            run = subprocess.run(["node", "upcoming.mjs", "http://127.0.0.1:%d" % server.port],
                                 cwd=BROWSER_DIR, capture_output=True, text=True, timeout=240)
        finally:
            server.close()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
