"""The public web site as a browser meets it: the real cardora binary on a
loopback port, its pages read with Python's HTML parser."""

import hashlib
import http.client
import os
import sys
import unittest
from html.parser import HTMLParser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process_test import Server  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILES = os.path.join(ROOT, "src", "site", "files")
CSP = ("default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'self'; img-src 'self'; "
       "base-uri 'none'; frame-ancestors 'none'; form-action 'none'")


class Page(HTMLParser):
    """Headings, link targets, list items, scripts and the text of <pre>."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.h1 = []
        self.links = []
        self.items = []
        self.scripts = 0
        self.inline_styles = 0
        self.pre = []
        self.lang = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.stack.append(tag)
        if tag == "html":
            self.lang = a.get("lang")
        if tag == "a" and "href" in a:
            self.links.append(a["href"])
        if tag == "script":
            self.scripts += 1
        if tag == "style" or "style" in a:
            self.inline_styles += 1
        if tag == "pre":
            self.pre.append("")
        if tag == "li":
            self.items.append("")

    def handle_endtag(self, tag):
        while self.stack and self.stack.pop() != tag:
            pass

    def handle_data(self, data):
        if "h1" in self.stack:
            self.h1.append(data.strip())
        if "pre" in self.stack:
            self.pre[-1] += data
        if self.stack and self.stack[-1] == "li":
            self.items[-1] += data.strip()


class PublicSite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server().wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def fetch(self, method, path, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        conn.request(method, path, headers=headers or {})
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp, data

    def page(self, path):
        resp, data = self.fetch("GET", path)
        self.assertEqual(resp.status, 200, path)
        self.assertEqual(resp.getheader("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(resp.getheader("Content-Security-Policy"), CSP)
        p = Page()
        p.feed(data.decode("utf-8"))
        return p

    def test_wrong_method_and_not_found(self):
        resp, data = self.fetch("POST", "/")
        self.assertEqual((resp.status, resp.getheader("Allow"), data), (405, "GET, HEAD", b"use GET or HEAD\n"))
        for path in ["/no-such-page", "/learn/nothing"]:
            resp, data = self.fetch("GET", path)
            self.assertEqual((resp.status, data), (404, b"404 page not found\n"), path)
            self.assertEqual(resp.getheader("Content-Security-Policy"), CSP)
            self.assertEqual(resp.getheader("Content-Type"), "text/plain; charset=utf-8")

    def test_style_sheet_digest_conditions_and_range(self):
        with open(os.path.join(FILES, "site.css"), "rb") as f:
            source = f.read()
        etag = '"%s"' % hashlib.sha256(source).hexdigest()
        resp, data = self.fetch("GET", "/site.css")
        self.assertEqual((resp.status, data), (200, source))
        self.assertEqual(resp.getheader("ETag"), etag)
        self.assertEqual(resp.getheader("Cache-Control"), "no-cache")
        self.assertEqual(resp.getheader("Content-Type"), "text/css; charset=utf-8")
        self.assertIsNone(resp.getheader("Last-Modified"))
        resp, data = self.fetch("GET", "/site.css", {"If-None-Match": etag})
        self.assertEqual((resp.status, data), (304, b""))
        resp, data = self.fetch("GET", "/site.css", {"Range": "bytes=0-9"})
        self.assertEqual((resp.status, data), (206, source[:10]))
        self.assertEqual(resp.getheader("Content-Range"), "bytes 0-9/%d" % len(source))

    def test_head_has_the_headers_and_no_body(self):
        resp, data = self.fetch("HEAD", "/about")
        self.assertEqual(resp.status, 200)
        self.assertEqual(data, b"")
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        self.assertEqual(resp.getheader("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(resp.getheader("Content-Security-Policy"), CSP)

    def test_pages_read_in_full_without_script(self):
        footer = ["/", "/eula", "/prohibited-jurisdictions", "/rng-audit/", "/deposit/guide.html", "/admin"]
        for path in ["/about", "/eula/", "/prohibited-jurisdictions"]:
            p = self.page(path)
            self.assertEqual(p.lang, "en", path)
            self.assertEqual(p.scripts, 0, path)
            self.assertEqual(p.inline_styles, 0, path)
            self.assertEqual(len(p.h1), 1, path)
            for link in footer:
                self.assertIn(link, p.links, path)
        licence = self.page("/eula")
        with open(os.path.join(FILES, "eula-en.txt"), encoding="utf-8") as f:
            self.assertEqual(licence.pre, [f.read()])
        # No settings document: the built-in prohibited list, names in byte order.
        names = self.page("/prohibited-jurisdictions").items
        self.assertGreater(len(names), 0)
        self.assertEqual(names, sorted(names, key=lambda n: n.encode("utf-8")))

    def test_home_page_without_release(self):
        p = self.page("/")
        self.assertEqual(p.scripts, 2)
        self.assertIn("/learn/holdem", p.links)
        resp, data = self.fetch("GET", "/")
        self.assertIn(b'<span class="brand-name">Cardora</span>', data)
        self.assertIn(b'class="download-soon"', data)


if __name__ == "__main__":
    unittest.main()
