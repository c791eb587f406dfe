"""docs/api.md and docs/operating.md against the routes the real server
mounts: the control socket's /routes reads the public, admin and control
route tables the running process built, and every route there must be
named on its page; every /api/ path the API page names must be one the
server serves."""

import os
import re
import unittest

from server_process_test import BIN, Client, Server

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs")


def named_paths(page):
    """The backticked paths of a page, without query or fragment."""
    with open(os.path.join(DOCS, page)) as f:
        text = f.read()
    paths = set()
    for token in re.findall(r"`(?:[A-Z]+ )?(/[^`\s]*)`", text):
        paths.add(re.split(r"[?#]", token, 1)[0])
    return paths


def documented(pattern, paths):
    """A pattern is named by itself, or a subtree ("/api/hands/") by a path
    below it ("/api/hands/<id>")."""
    if pattern in paths:
        return True
    return pattern.endswith("/") and pattern != "/" and any(p.startswith(pattern) and p != pattern for p in paths)


def served(path, patterns):
    """Whether a documented /api/ path reaches a route of its own: an exact
    pattern, or a subtree below "/" ("/api/hands/<id>" under "/api/hands/")."""
    if path in patterns:
        return True
    return any(p.endswith("/") and p != "/" and path.startswith(p) for p in patterns)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class MountedRoutesAreDocumented(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # debug_view mounts /api/view too.
        cls.server = Server(top="debug_view = true").wait_ready()
        status, cls.routes, _ = Client(cls.server.control).json("GET", "/routes")
        assert status == 200, status

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_the_listing_comes_from_the_route_tables(self):
        self.assertIn("/api/register", self.routes["public"])
        self.assertIn("/api/hands/", self.routes["public"])
        self.assertIn("/", self.routes["public"])
        self.assertIn({"path": "/api/admin/challenge", "methods": "POST"}, self.routes["admin"])
        self.assertIn("/routes", self.routes["control"])
        resp, _ = Client(self.server.control).request("POST", "/routes", body="{}")
        self.assertEqual(resp.status, 405)

    def test_every_public_and_admin_route_is_on_the_api_page(self):
        paths = named_paths("api.md")
        missing = [p for p in self.routes["public"] if not documented(p, paths)]
        missing += [r["path"] for r in self.routes["admin"] if not documented(r["path"], paths)]
        self.assertEqual(missing, [], "routes the server mounts that docs/api.md does not name")

    def test_every_control_route_is_on_the_operating_page(self):
        paths = named_paths("operating.md")
        missing = [p for p in self.routes["control"] if not documented(p, paths)]
        self.assertEqual(missing, [], "control routes that docs/operating.md does not name")

    def test_the_api_page_names_no_route_the_server_lacks(self):
        patterns = set(self.routes["public"]) | {r["path"] for r in self.routes["admin"]}
        stale = sorted(p for p in named_paths("api.md") if p.startswith("/api/") and not served(p, patterns))
        self.assertEqual(stale, [], "docs/api.md names /api/ paths the server does not serve")


if __name__ == "__main__":
    unittest.main()
