"""Client downloads as players and the installer meet them: the real cardora
binary on a loopback port with a temporary downloads directory, the home
page's links, "setup.ini", ranges and counting (read back with the sqlite3
command-line tool), and the redirects of external downloads."""

import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process_test import BIN, Server  # noqa: E402
from site_process_test import Page  # noqa: E402
from site_views_process_test import wal_commits  # noqa: E402

SHA = "ab" * 32


def manifest(name="client-1.2.3.zip", size=10, **extra):
    m = {"schemaVersion": 1, "productName": "Cardora Club", "filename": name, "version": "1.2.3",
         "sha256": SHA, "size": size}
    m.update(extra)
    return json.dumps(m)


class DownloadsServer:
    """A server whose downloads directory the test fills."""

    def __init__(self, env=None):
        self.downloads = tempfile.mkdtemp(prefix="cardora-downloads-")
        # No computer players: their hands would be commits of their own
        # beside the downloads' counts, which a test here counts.
        self.server = Server(top='downloads = "%s"\n[pacing]\ndisable_bots = true\n' % self.downloads,
                             env=env).wait_ready()

    def close(self):
        self.server.close()
        shutil.rmtree(self.downloads, ignore_errors=True)

    def reset(self):
        for name in os.listdir(self.downloads):
            path = os.path.join(self.downloads, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)

    def write(self, name, data):
        with open(os.path.join(self.downloads, name), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)

    def sized(self, name, size):
        with open(os.path.join(self.downloads, name), "wb") as f:
            f.truncate(size)

    def fetch(self, method, path, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        conn.request(method, path, headers=headers or {})
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp, data

    def home(self):
        resp, data = self.fetch("GET", "/")
        assert resp.status == 200, resp.status
        page = Page()
        page.feed(data.decode())
        return page, data.decode()

    def downloads_count(self):
        db = os.path.join(self.server.dir, "cardora.db")
        out = subprocess.run(["sqlite3", "-cmd", ".timeout 20000", db,
                              "SELECT value FROM service_counters WHERE name = 'client_downloads'"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return int(out or 0)

    def settled_count(self, want=None):
        # The count is written after the reply's last byte, off the request:
        # wait until it reaches `want`, or stays put for a moment.
        deadline = time.time() + 10
        last = self.downloads_count()
        while time.time() < deadline:
            time.sleep(0.05)
            now = self.downloads_count()
            if want is not None and now == want:
                return now
            if want is None and now == last:
                return now
            last = now
        return self.downloads_count()


def download_links(page):
    return [h for h in page.links if h.startswith("/downloads/")]


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class LocalDownloads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = DownloadsServer()

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def setUp(self):
        self.d.reset()

    def test_manifest_table(self):
        d = self.d
        cases = [
            (".a.zip", 10, 10, False),
            ("a/b.zip", 10, 10, False),
            ("A.ZIP", 10, 10, False),
            ("client.zip", 10, 10, True),
            ("client.zip", 0, 0, False),
            ("client.zip", 10, 9, False),
        ]
        for name, size, on_disk, ready in cases:
            d.reset()
            d.write("latest.json", manifest(name, size))
            if "/" not in name:
                d.sized(name, on_disk)
            page, _ = d.home()
            links = download_links(page)
            resp, data = d.fetch("GET", "/downloads/" + name)
            if ready:
                self.assertEqual(links, ["/downloads/" + name], name)
                self.assertEqual(resp.status, 200)
                self.assertEqual(data, b"\0" * size)
                self.assertEqual(resp.getheader("Content-Type"), "application/zip")
                self.assertEqual(resp.getheader("Content-Disposition"), 'attachment; filename="%s"' % name)
                self.assertEqual(resp.getheader("Cache-Control"), "no-cache")
            else:
                self.assertEqual(links, [], (name, size, on_disk))
                self.assertEqual((resp.status, data), (404, b"404 page not found\n"), (name, size, on_disk))
        for schema in (2, "1"):
            d.reset()
            d.write("latest.json", manifest("client.zip", 10, schemaVersion=schema))
            d.sized("client.zip", 10)
            self.assertEqual(download_links(d.home()[0]), [])
            self.assertEqual(d.fetch("GET", "/downloads/client.zip")[0].status, 404)
        # A symbolic link to a right-sized file is not the file.
        d.reset()
        d.write("latest.json", manifest("client.zip", 10))
        d.sized("real.bin", 10)
        os.symlink(os.path.join(d.downloads, "real.bin"), os.path.join(d.downloads, "client.zip"))
        self.assertEqual(download_links(d.home()[0]), [])
        self.assertEqual(d.fetch("GET", "/downloads/client.zip")[0].status, 404)
        self.assertEqual(d.fetch("GET", "/downloads/real.bin")[0].status, 404)

    def test_quote_and_hash_in_the_name(self):
        d = self.d
        for name in ('cli"ent.zip', "cli#ent?.zip", "cli;ent x.zip"):
            d.reset()
            d.write("latest.json", manifest(name, 4))
            d.write(name, b"PK\x03\x04")
            links = download_links(d.home()[0])
            self.assertEqual(len(links), 1, name)
            resp, data = d.fetch("GET", links[0])
            self.assertEqual((resp.status, data), (200, b"PK\x03\x04"), name)
            dispositions = [v for k, v in resp.getheaders() if k.lower() == "content-disposition"]
            escaped = name.replace("\\", "\\\\").replace('"', '\\"')
            self.assertEqual(dispositions, ['attachment; filename="%s"' % escaped], name)
        # A control character makes the release unavailable.
        d.reset()
        d.write("latest.json", manifest("cli\tent.zip", 4))
        d.write("cli\tent.zip", b"PK\x03\x04")
        self.assertEqual(download_links(d.home()[0]), [])
        self.assertEqual(d.fetch("GET", "/downloads/cli%09ent.zip")[0].status, 404)

    def test_home_page_from_real_manifests(self):
        d = self.d
        page, html = d.home()
        self.assertIn('<span class="brand-name">Cardora</span>', html)
        self.assertIn('class="download-soon"', html)
        self.assertEqual(download_links(page), [])

        d.write("latest.json", manifest("win.zip", 10, locale="de",
                                        messages={"headline": "Fresh <b>cards</b>", "noSuchKey": "Unseen"},
                                        installer={"filename": "setup-1.exe", "size": 20 * 1024 * 1024 + 1,
                                                   "sha256": SHA, "zipEntry": "setup.exe"}))
        d.sized("win.zip", 10)
        d.sized("setup-1.exe", 20 * 1024 * 1024 + 1)
        page, html = d.home()
        self.assertIn("<title>Cardora Club · Fresh &lt;b&gt;cards&lt;/b&gt;</title>", html)
        self.assertEqual(page.lang, "de")
        self.assertNotIn("Unseen", html)
        self.assertIn('class="site-public mark-mask"', html)
        self.assertNotIn('class="download-soon"', html)
        self.assertEqual(download_links(page), ["/downloads/win.zip"])
        self.assertEqual(d.fetch("GET", "/downloads/setup-1.exe")[0].status, 404)

        d.write("latest.json", manifest("win.zip", 10, installer={"filename": "setup-1.exe", "size": 20 * 1024 * 1024,
                                                                  "sha256": SHA}))
        d.sized("setup-1.exe", 20 * 1024 * 1024)
        d.write("latest-mac.json", manifest("mac.zip", 7))
        d.sized("mac.zip", 7)
        page, html = d.home()
        self.assertEqual(download_links(page), ["/downloads/setup-1.exe", "/downloads/win.zip", "/downloads/mac.zip"])
        self.assertIn("Apple Silicon", html)
        resp, _ = d.fetch("HEAD", "/downloads/setup-1.exe")
        self.assertEqual((resp.status, resp.getheader("Content-Type"), resp.getheader("Content-Length")),
                         (200, "application/octet-stream", str(20 * 1024 * 1024)))
        self.assertEqual(resp.getheader("Content-Disposition"), 'attachment; filename="setup-1.exe"')
        resp, data = d.fetch("GET", "/downloads/latest-mac.json")
        self.assertEqual((resp.status, resp.getheader("Cache-Control")), (200, "no-store"))
        self.assertEqual(resp.getheader("Content-Type"), "application/json")
        self.assertEqual(json.loads(data)["filename"], "mac.zip")
        self.assertEqual(d.fetch("GET", "/downloads/other.zip")[0].status, 404)
        resp, data = d.fetch("POST", "/downloads/win.zip")
        self.assertEqual((resp.status, resp.getheader("Allow"), data), (405, "GET, HEAD", b"use GET or HEAD\n"))

    def test_setup_ini(self):
        d = self.d
        d.write("latest.json", manifest("client-1.2.3.zip", 10))
        d.sized("client-1.2.3.zip", 10)
        resp, data = d.fetch("GET", "/downloads/setup.ini")
        self.assertEqual(resp.status, 200)
        self.assertEqual(data, ("[release]\nfilename=client-1.2.3.zip\nsha256=%s\nsize=10\nversion=1.2.3\n" % SHA)
                         .encode())
        self.assertEqual(resp.getheader("Content-Type"), "text/plain; charset=utf-8")
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        resp, data = d.fetch("HEAD", "/downloads/setup.ini")
        self.assertEqual((resp.status, data), (200, b""))
        d.write("latest.json", manifest("client-1.2.3.zip", 10, version="v1"))
        resp, data = d.fetch("GET", "/downloads/setup.ini")
        self.assertEqual((resp.status, data), (503, b"client download unavailable\n"))

    def test_counting(self):
        d = self.d
        size = 64 * 1024 * 1024
        d.write("latest.json", manifest("big.zip", size))
        d.sized("big.zip", size)
        start = d.downloads_count()
        # A client that leaves mid-body.
        with socket.create_connection(("127.0.0.1", d.server.port)) as s:
            s.sendall(b"GET /downloads/big.zip HTTP/1.1\r\nHost: x\r\n\r\n")
            s.recv(4096)
        resp, data = d.fetch("GET", "/downloads/big.zip", {"Range": "bytes=100-199"})
        self.assertEqual((resp.status, len(data)), (206, 100))
        resp, data = d.fetch("HEAD", "/downloads/big.zip")
        self.assertEqual((resp.status, data), (200, b""))
        last_modified = resp.getheader("Last-Modified")
        resp, _ = d.fetch("GET", "/downloads/big.zip", {"If-Modified-Since": last_modified})
        self.assertEqual(resp.status, 304)
        # A part from the first byte is no download either.
        for part in ("bytes=0-99", "bytes=0-0", "bytes=0-%d" % (size - 2)):
            resp, data = d.fetch("GET", "/downloads/big.zip", {"Range": part})
            self.assertEqual((resp.status, resp.getheader("Content-Range").split("/")[0]),
                             (206, "bytes " + part[len("bytes="):]), part)
        self.assertEqual(d.settled_count(), start)
        # The whole file, asked as a range of it, is.
        resp, data = d.fetch("GET", "/downloads/big.zip", {"Range": "bytes=0-"})
        self.assertEqual((resp.status, resp.getheader("Content-Range"), len(data)),
                         (206, "bytes 0-%d/%d" % (size - 1, size), size))
        self.assertEqual(d.settled_count(start + 1), start + 1)
        resp, data = d.fetch("GET", "/downloads/big.zip")
        self.assertEqual((resp.status, len(data)), (200, size))
        self.assertEqual(d.settled_count(start + 2), start + 2)
        self.assertEqual(d.settled_count(), start + 2)

    def test_a_burst_of_downloads_costs_a_few_commits(self):
        d = self.d
        d.write("latest.json", manifest("small.zip", 10))
        d.sized("small.zip", 10)
        db = os.path.join(d.server.dir, "cardora.db")
        start = d.settled_count()
        salt, before = wal_commits(db)
        began = time.time()
        asked = {"": 0, "bytes=0-0": 0, "bytes=1-": 0, "bytes=0-9": 0}
        conn = http.client.HTTPConnection("127.0.0.1", d.server.port, timeout=30)
        try:
            for i in range(800):
                part = list(asked)[i % len(asked)]
                conn.request("GET", "/downloads/small.zip", headers={"Range": part} if part else {})
                resp = conn.getresponse()
                resp.read()
                self.assertIn(resp.status, (200, 206))
                asked[part] += 1
        finally:
            conn.close()
        # The whole file counts, asked plainly or as its whole range; the
        # counts reach the file by themselves, a few writes for all.
        whole = asked[""] + asked["bytes=0-9"]
        self.assertEqual(d.settled_count(start + whole), start + whole)
        elapsed = time.time() - began
        after_salt, after = wal_commits(db)
        commits = after - before if after_salt == salt else after
        self.assertLessEqual(commits, int(elapsed) + 8, "%d commits for %d downloads in %.1f s" % (commits, whole, elapsed))
        self.assertEqual(d.settled_count(), start + whole)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class ExternalDownloads(unittest.TestCase):
    def serve(self, mode, base):
        d = DownloadsServer(env={"ORVIK_EXTERNAL_DOWNLOADS": mode, "ORVIK_EXTERNAL_DOWNLOAD_BASE_URL": base})
        self.addCleanup(d.close)
        d.write("latest.json", manifest("client.zip", 10, installer={"filename": "setup-1.exe", "size": 5,
                                                                    "sha256": SHA}))
        return d

    def test_redirects_and_their_count(self):
        d = self.serve("true", "https://h/b/")
        page, _ = d.home()
        # Nothing is on the local disk: the outside host has the files.
        self.assertEqual(download_links(page), ["/downloads/setup-1.exe", "/downloads/client.zip"])
        cases = [
            ("GET", {}, True),
            ("GET", {"Range": "bytes=0-"}, True),
            ("GET", {"Range": "bytes=0-99"}, True),  # the archive has 10 bytes
            ("GET", {"Range": "bytes=0-8"}, False),
            ("GET", {"Range": "bytes=100-"}, False),
            ("GET", {"If-None-Match": '"x"'}, False),
            ("HEAD", {}, False),
        ]
        start = d.downloads_count()
        counted = 0
        for method, headers, counts in cases:
            resp, _ = d.fetch(method, "/downloads/client.zip", headers)
            self.assertEqual(resp.status, 307, (method, headers))
            self.assertEqual(resp.getheader("Location"), "https://h/b/client.zip")
            self.assertEqual(resp.getheader("X-Orvik-Download-Redirect"), "1")
            self.assertEqual(resp.getheader("Cache-Control"), "no-store")
            counted += counts
            # Counts reach the file within a second or so: one counted too
            # many would leave the total past this for good.
            self.assertEqual(d.settled_count(start + counted), start + counted, (method, headers))
        resp, _ = d.fetch("GET", "/downloads/setup-1.exe")
        self.assertEqual((resp.status, resp.getheader("Location")), (307, "https://h/b/setup-1.exe"))
        # The installer is not an archive: the next archive is the next count.
        d.fetch("GET", "/downloads/client.zip")
        self.assertEqual(d.settled_count(start + counted + 1), start + counted + 1)
        # The manifests themselves stay local.
        self.assertEqual(d.fetch("GET", "/downloads/latest.json")[0].status, 200)

    def test_http_base_and_upper_case_switch(self):
        d = self.serve("true", "http://h/b/")
        for path in ("/downloads/client.zip", "/downloads/setup.ini"):
            resp, data = d.fetch("GET", path)
            self.assertEqual((resp.status, data), (503, b"client download unavailable\n"), path)
        off = self.serve("TRUE", "https://h/b/")
        self.assertEqual(download_links(off.home()[0]), [])
        self.assertEqual(off.fetch("GET", "/downloads/client.zip")[0].status, 404)


if __name__ == "__main__":
    unittest.main()
