"""tools/geoip_walk.c, the network lister of scripts/install-geoip, on the
test country database and on search trees a hostile package could carry: a
node that is its own child and a path longer than the address. Each ends
with status 1 and a message, never a crash."""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
FIXTURE = os.path.join(ROOT, "src", "location", "testdata", "test-country.mmdb")


def control(kind, size):
    if kind <= 7:
        return bytes([kind << 5 | size])
    return bytes([size, kind - 7])


def text(s):
    return control(2, len(s)) + s.encode()


def uint(kind, value):
    raw = value.to_bytes(8, "big").lstrip(b"\0")
    return control(kind, len(raw)) + raw


def mmdb(nodes):
    """An IPv4 file with 24-bit records: nodes is a list of (left, right)
    record values (a node number, or len(nodes) for empty)."""
    tree = b"".join(l.to_bytes(3, "big") + r.to_bytes(3, "big") for l, r in nodes)
    meta = (control(7, 9) + text("binary_format_major_version") + uint(5, 2) +
            text("binary_format_minor_version") + uint(5, 0) + text("build_epoch") + uint(9, 1767225600) +
            text("database_type") + text("Walk-Country") + text("description") + control(7, 1) + text("en") +
            text("walk") + text("ip_version") + uint(5, 4) + text("languages") + control(11, 1) + text("en") +
            text("node_count") + uint(6, len(nodes)) + text("record_size") + uint(5, 24))
    return tree + bytes(16) + text("x") + b"\xab\xcd\xefMaxMind.com" + meta


@unittest.skipUnless(shutil.which("cc"), "needs a C compiler")
class GeoIPWalk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="cardora-walk-")
        cls.walk = os.path.join(cls.tmp.name, "walk")
        subprocess.run(["cc", "-O2", "-o", cls.walk, os.path.join(ROOT, "tools", "geoip_walk.c"), "-lmaxminddb"],
                       check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_on(self, data):
        path = os.path.join(self.tmp.name, "db.mmdb")
        with open(path, "wb") as f:
            f.write(data)
        return subprocess.run([self.walk, path], capture_output=True, text=True, timeout=30)

    def test_fixture_networks(self):
        p = subprocess.run([self.walk, FIXTURE], capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.splitlines(), ["1767225600", "81.2.69.0/24\tGB", "192.0.2.0/25\tXK",
                                                 "198.51.100.0/24\tUS", "203.0.113.0/24\tDE",
                                                 "2001:db8::/32\tFR"])

    def test_hostile_trees(self):
        cases = [
            # libmaxminddb itself refuses a record pointing back at the root.
            ("a node that is its own left child", [(1, 2), (1, 2)], "search tree cycle at node 1"),
            ("a cycle through two nodes", [(1, 3), (3, 2), (1, 3)], "search tree cycle at node 1"),
            ("a path of 33 nodes under a 32-bit address", [(i + 1, 33) for i in range(32)] + [(33, 33)],
             "search tree deeper than 32 bits at node 32"),
        ]
        for what, nodes, message in cases:
            with self.subTest(what):
                p = self.run_on(mmdb(nodes))
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(message, p.stderr)


if __name__ == "__main__":
    unittest.main()
