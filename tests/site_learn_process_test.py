"""The learning guides, the shuffle audit page and the page-view counters on
the real cardora binary: pages read with Python's HTML parser against the
built-in files they come from, counters read back from the database with the
sqlite3 command-line shell."""

import hashlib
import http.client
import json
import os
import re
import struct
import subprocess
import sys
import time
import unittest
from html.parser import HTMLParser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process_test import BIN, Server  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILES = os.path.join(ROOT, "src", "site", "files")

RANKS = {"A": "Ace", "K": "King", "Q": "Queen", "J": "Jack", "T": "10"}
SUITS = {"s": "spades", "h": "hearts", "d": "diamonds", "c": "clubs"}


def load(name):
    with open(os.path.join(FILES, name), encoding="utf-8") as f:
        return json.load(f)


def card_label(card, messages):
    code = card["code"]
    if code == "back":
        label = "Private card"
    else:
        label = "%s of %s" % (RANKS.get(code[0], code[0]), SUITS[code[1]])
    if card.get("selected"):
        label += " · " + messages["learnSelected"]
    if card.get("discard"):
        label += " · " + messages["learnDiscard"]
    return label


class Outline(HTMLParser):
    """What a reader (or a screen reader) takes from a page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.h1 = ""
        self.ids = []
        self.links = []
        self.current = []
        self.card_labels = []
        self.scripts = 0
        self.inline = 0
        self.cells = []  # rows of the audit table: [header, cells...]
        self.texts = {}  # text of elements by class
        self._class_stack = []
        self.check_marks = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.stack.append(tag)
        self._class_stack.append(a.get("class", ""))
        if "id" in a and tag == "section":
            self.ids.append(a["id"])
        if tag == "a" and "href" in a:
            self.links.append(a)
            if a.get("aria-current") == "page":
                self.current.append(a["href"])
        if a.get("role") == "img" and "card" in a.get("class", "").split():
            self.card_labels.append(a.get("aria-label"))
        if "audit-check" in a.get("class", "").split():
            self.check_marks += 1
        if tag == "script":
            self.scripts += 1
        if tag == "style" or "style" in a or any(k.startswith("on") for k in a):
            self.inline += 1
        if tag == "tr" and "tbody" in self.stack:
            self.cells.append([])
        if tag in ("th", "td") and "tbody" in self.stack:
            self.cells[-1].append("")

    def handle_endtag(self, tag):
        while self.stack:
            self._class_stack.pop()
            if self.stack.pop() == tag:
                break

    def handle_data(self, data):
        if "h1" in self.stack:
            self.h1 += data
        if "tbody" in self.stack and self.stack[-1] in ("th", "td"):
            self.cells[-1][-1] += data.strip()
        for cls in self._class_stack:
            for c in cls.split():
                self.texts[c] = self.texts.get(c, "") + data


def fetch(port, method, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request(method, path)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp, data


def outline(port, path):
    resp, data = fetch(port, "GET", path)
    if resp.status != 200:
        raise AssertionError("%s answered %d" % (path, resp.status))
    p = Outline()
    p.feed(data.decode("utf-8"))
    return p


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class GuideAndAuditPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server().wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_guides_read_back_from_their_file(self):
        guides = load("learn-en.json")["guides"]
        messages = load("en.json")
        nav = ["/learn/" + g["id"] for g in guides]
        for g in guides:
            for path in ["/learn/" + g["id"], "/learn/" + g["id"] + "/"]:
                p = outline(self.server.port, path)
                self.assertEqual(p.h1.strip(), g["title"], path)
                self.assertEqual(p.current, ["/learn/" + g["id"]], path)
                hrefs = [a["href"] for a in p.links]
                for link in nav:
                    self.assertIn(link, hrefs, path)
                sections = [s["id"] for s in g["sections"]]
                self.assertEqual(p.ids, sections, path)
                self.assertEqual([h for h in hrefs if h.startswith("#")], ["#" + s for s in sections], path)
                want = [card_label(c, messages) for s in g["sections"] if s.get("diagram")
                        for grp in s["diagram"].get("groups", []) for c in grp["cards"]]
                self.assertEqual(p.card_labels, want, path)
                outside = [a for a in p.links if a["href"].startswith("https://")]
                self.assertEqual([a["href"] for a in outside], [s["url"] for s in g["sources"]], path)
                for a in outside:
                    self.assertEqual((a.get("target"), a.get("rel")), ("_blank", "noopener noreferrer"))
                self.assertEqual((p.scripts, p.inline), (0, 0), path)

    def test_audit_page_shows_the_built_in_report(self):
        report = load("rng-audit.json")
        messages = load("rng-en.json")
        p = outline(self.server.port, "/rng-audit")
        self.assertEqual(p.h1.strip(), messages["auditTitle"])
        self.assertEqual((p.scripts, p.inline), (0, 0))
        runs = report["runs"]
        total = sum(r["samples"] for r in runs)
        self.assertEqual(p.texts["audit-samples"], "{:,}".format(total))
        self.assertEqual(p.texts["audit-runs"], str(len(runs)))
        passed = (runs and report["regressionTestsTotal"] > 0
                  and report["regressionTestsPassed"] == report["regressionTestsTotal"]
                  and all(r["passed"] for r in runs))
        self.assertEqual(p.texts["audit-result"], messages["auditPass" if passed else "auditFail"])
        self.assertEqual(p.check_marks, 1 if passed else 0)
        rows = [
            (messages["auditSampleRow"], lambda r: "{:,}".format(r["samples"]), "—"),
            (messages["auditInvalid"], lambda r: str(r["invalidPermutations"]), "0"),
            (messages["auditDuplicateSeeds"], lambda r: str(r["duplicateSeeds"]), "0"),
            (messages["auditDuplicateDecks"], lambda r: str(r["duplicateDecks"]), "0"),
            (messages["auditPosition"], lambda r: "%.3f" % r["maximumCardPositionAbsZ"], "< 7"),
            (messages["auditPairs"], lambda r: "%.3f" % r["maximumFirstTwoCardsAbsZ"], "< 7"),
            (messages["auditRepeat"], lambda r: "%.3f" % r["consecutiveFirstCardRepeatZ"], "|Z| < 7"),
            (messages["auditSuit"], lambda r: "%.3f" % r["firstCardSuitChiSquare"], "< 40"),
            (messages["auditRank"], lambda r: "%.3f" % r["firstCardRankChiSquare"], "< 70"),
        ]
        self.assertEqual(p.cells, [[label] + [f(r) for r in runs] + [limit] for label, f, limit in rows])
        resp, data = fetch(self.server.port, "GET", "/rng-audit.json")
        self.assertEqual((resp.status, resp.getheader("Content-Type")), (200, "application/json"))
        self.assertEqual(json.loads(data), report)


class VerifyPanel(HTMLParser):
    """The audit page's panel on checking a hand, and every link of the page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.depth = 0  # open elements inside the panel
        self.current = None
        self.title = ""
        self.paragraphs = []
        self.labels = []  # [name, label]
        self.links = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a":
            self.links.append(a.get("href", ""))
        if self.depth == 0:
            if tag == "section" and "audit-verify" in a.get("class", "").split():
                self.depth = 1
            return
        self.depth += 1
        if tag in ("h2", "p", "dt", "code"):
            self.current = tag
            if tag == "p":
                self.paragraphs.append("")
            if tag == "dt":
                self.labels.append(["", ""])

    def handle_endtag(self, tag):
        if self.depth > 0:
            self.depth -= 1
            self.current = None

    def handle_data(self, data):
        if self.current == "h2":
            self.title += data
        elif self.current == "p":
            self.paragraphs[-1] += data
        elif self.current == "dt":
            self.labels[-1][0] += data
        elif self.current == "code":
            self.labels[-1][1] += data


def deck_labels():
    with open(os.path.join(ROOT, "src", "deck", "labels.h"), encoding="utf-8") as f:
        return dict(re.findall(r'inline constexpr std::string_view (\w+) = "([^"]*)";', f.read()))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class AuditPageRecipe(unittest.TestCase):
    """The page says where a hand's commitment and reveal are and how to check
    them, with the fixed labels of src/deck/labels.h; following its words
    gives the commitment of the deck package's fixture."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server().wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_the_page_tells_where_the_values_are_and_how_to_recompute(self):
        messages = load("rng-en.json")
        resp, data = fetch(self.server.port, "GET", "/rng-audit")
        self.assertEqual(resp.status, 200)
        p = VerifyPanel()
        p.feed(data.decode("utf-8"))
        self.assertEqual(p.title, messages["auditVerifyTitle"])
        self.assertEqual([t.strip() for t in p.paragraphs],
                         [messages[k] for k in ("auditVerifyWhere", "auditVerifyCommitment", "auditVerifyDeck",
                                                "auditVerifyDeal", "auditVerifyLabels")])
        for word in ("commitment", "/api/hands/", "reveal", "replay"):
            self.assertIn(word, messages["auditVerifyWhere"])
        fixed = deck_labels()
        self.assertEqual(p.labels, [
            [messages["auditLabelCommitment"], fixed["kLabelV2Commitment"]],
            [messages["auditLabelKey"], fixed["kLabelV2Key"]],
            [messages["auditLabelShuffle"], fixed["kLabelV2Shuffle"]],
            [messages["auditLabelPlayers"], fixed["kPlayersSeparator"]],
            [messages["auditLabelV1"], fixed["kLabelV1"]],
        ])
        # Nothing outside the site.
        self.assertTrue(p.links)
        self.assertEqual([h for h in p.links if not h.startswith("/") or h.startswith("//")], [])
        # The commitment recipe, followed with the labels as printed.
        with open(os.path.join(ROOT, "src", "deck", "testdata", "shuffle_golden.json"), encoding="utf-8") as f:
            case = next(c for c in json.load(f)["cases"] if c["version"] == 2 and c["playerEntropy"])
        field = lambda text: struct.pack(">Q", len(text.encode())) + text.encode()  # noqa: E731
        parts = [p.labels[0][1], case["serverSeed"], case["tableSalt"], p.labels[3][1]] + case["playerEntropy"]
        self.assertEqual(hashlib.sha256(b"".join(field(t) for t in parts)).hexdigest(), case["commitment"])


def counters(db):
    out = subprocess.run(["sqlite3", "-readonly", db,
                          "SELECT name, value FROM service_counters WHERE name LIKE 'website%' ORDER BY name"],
                         check=True, capture_output=True, text=True).stdout
    return dict(line.split("|", 1) for line in out.splitlines() if line)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class PageViewCounters(unittest.TestCase):
    def setUp(self):
        self.server = Server().wait_ready()
        self.db = os.path.join(self.server.dir, "cardora.db")

    def tearDown(self):
        self.server.close()

    def test_only_page_gets_are_counted(self):
        for method, path in [("HEAD", "/about"), ("GET", "/site.css"), ("GET", "/learn/nothing"),
                             ("GET", "/rng-audit.json")]:
            fetch(self.server.port, method, path)
        self.assertEqual(counters(self.db), {})
        for _ in range(2):
            resp, _ = fetch(self.server.port, "GET", "/about")
            self.assertEqual(resp.status, 200)
        fetch(self.server.port, "GET", "/learn/omaha/")
        # The views reach the file in the server's next write of them, within
        # a second or so; the uncounted requests before would be in it too.
        deadline = time.time() + 20
        got = counters(self.db)
        while got.get("website_hits") != "3" and time.time() < deadline:
            time.sleep(0.05)
            got = counters(self.db)
        self.assertEqual(got.pop("website_page_views_since", "").isdigit(), True, got)
        self.assertEqual(got, {"website_hits": "3", "website_page:/about": "2", "website_page:/learn/omaha": "1"})


if __name__ == "__main__":
    unittest.main()
