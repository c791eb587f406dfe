"""docs/api.md and docs/operating.md against the routes the real server
mounts: the control socket's /routes reads the public, admin and control
route tables the running process built, and every route there must be
named on its page; every /api/ path the API page names must be one the
server serves.

With a client build in `static`, the paths api.md's conventions name are
exactly the mounted /api/ routes that refuse a client without the build's
identifier (426), and the build's files go to the desktop client alone, as
the page's "Pages and files under /" says."""

import json
import os
import re
import tempfile
import unittest

from api_reference import read_page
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


def gated_paths():
    """The paths of api.md's conventions that refuse an outdated client, and
    the count the bullet gives."""
    text = read_page("api.md")
    start = text.index("- The client's build identifier.")
    bullet = " ".join(text[start:text.index("\n- ", start + 1)].split())
    named = bullet[bullet.index("before anything else:"):bullet.index("Every other path")]
    count = int(re.search(r"these (\d+) paths", bullet).group(1))
    return set(re.findall(r"`(/api/[^`]*)`", named)), count


BUILD = "docs-build-7"
ELECTRON = {"User-Agent": "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Cardora/1.0 Electron/30.0.0"}


def client_build(directory):
    """A client build: its page, an asset and the build file."""
    os.makedirs(os.path.join(directory, "assets"))
    for name, text in (("index.html", "<!doctype html><title>client</title>"), ("assets/app.js", "client();"),
                       ("client-version.json", '{"buildId": "%s"}' % BUILD)):
        with open(os.path.join(directory, name), "w") as f:
            f.write(text)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TheClientBuild(unittest.TestCase):
    maxDiff = None

    def serve(self, debug_view):
        tmp = tempfile.TemporaryDirectory(prefix="cardora-client-build-")
        self.addCleanup(tmp.cleanup)
        client_build(tmp.name)
        server = Server(top='static = "%s"\ndebug_view = %s\n' % (tmp.name, debug_view))
        self.addCleanup(server.close)
        return server.wait_ready()

    def test_the_named_paths_refuse_a_client_without_the_builds_identifier(self):
        gated, count = gated_paths()
        self.assertEqual(len(gated), count, sorted(gated))
        server = self.serve("true")
        routes = Client(server.control).json("GET", "/routes")[1]["public"]
        api = [r + "x" if r.endswith("/") else r for r in routes if r.startswith("/api/")]
        self.assertEqual(sorted(gated - set(api)), [], "named paths the server does not mount")

        status, body, resp = Client(server.port).json("GET", "/api/client-version")
        self.assertEqual((status, body, resp.getheader("X-Cardora-Client")), (200, {"buildId": BUILD}, BUILD))
        refusal = {"buildId": BUILD, "code": "client_outdated",
                   "error": "This client is out of date. Exit and reopen the client to continue."}
        for path in api:
            for sent in (None, "docs-build-6", BUILD, "development"):
                headers = {} if sent is None else {"X-Cardora-Client": sent}
                resp, data = Client(server.port).request("POST", path, body="{}", headers=headers)
                refused = resp.status == 426
                self.assertEqual(refused, path in gated and sent in (None, "docs-build-6"), (path, sent, data))
                if refused:
                    self.assertEqual(json.loads(data), refusal, path)

    def test_development_passes_only_with_debug_view(self):
        server = self.serve("false")
        status, body, _ = Client(server.port).json("POST", "/api/login", {"username": "nobody", "password": "x" * 8},
                                                   headers={"X-Cardora-Client": "development"})
        self.assertEqual((status, body["code"]), (426, "client_outdated"))

    def test_the_builds_files_go_to_the_desktop_client_alone(self):
        server = self.serve("true")
        cases = [
            # (path, desktop client, status, the body begins with)
            ("/", True, 200, b"<!doctype html><title>client</title>"),
            ("/assets/app.js", True, 200, b"client();"),
            ("/learn", True, 200, b"<!doctype html><title>client</title>"),
            ("/api/nothing-here", True, 200, b"<!doctype html><title>client</title>"),
            ("/index.html", True, 301, b""),
            ("/assets/app.js", False, 404, b"404 page not found"),
        ]
        for path, desktop, status, begins in cases:
            resp, data = Client(server.port).request("GET", path, headers=ELECTRON if desktop else {})
            self.assertEqual((resp.status, data[:len(begins)]), (status, begins), (path, desktop))
        # A browser's "/" is the web site's home page, and the site's pages
        # are the site's for the desktop client too.
        for headers in ({}, ELECTRON):
            resp, data = Client(server.port).request("GET", "/about" if headers else "/", headers=headers)
            self.assertEqual(resp.status, 200)
            self.assertNotIn(b"<title>client</title>", data)


if __name__ == "__main__":
    unittest.main()
