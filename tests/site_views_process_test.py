"""Page views of the real server against its database file: a burst of views
costs a few commits, not one each (counted in the write-ahead log's own
commit frames); the stored totals after an orderly stop equal the views
served; after a SIGKILL they are short by at most the views of the last
moments and never above. The totals are read back with the sqlite3 shell."""

import http.client
import os
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process_test import BIN, NO_TOURNAMENTS, Server  # noqa: E402

# Tracked pages by the path asked and the counter it raises.
PAGES = [("/", "/"), ("/about/", "/about"), ("/eula", "/eula"), ("/learn/draw", "/learn/draw"),
         ("/deposit/guide.html", "/deposit/guide.html")]


def stored_counts(db):
    """The page-view counters as the file holds them."""
    run = subprocess.run(["sqlite3", db, "SELECT name, value FROM service_counters WHERE name = 'website_hits' "
                          "OR substr(name, 1, 13) = 'website_page:'"],
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError("sqlite3: " + run.stderr)
    out = {}
    for line in run.stdout.splitlines():
        name, value = line.rsplit("|", 1)
        out[name] = int(value)
    return out


def wal_commits(db):
    """Commit frames in the write-ahead log as it stands: frames whose salts
    match the log's header (the log's current generation) and that end a
    transaction. With the header's salt, so a log started over is told."""
    try:
        with open(db + "-wal", "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None, 0
    if len(data) < 32:
        return None, 0
    page_size = struct.unpack(">I", data[8:12])[0]
    salt = data[16:24]
    commits, at = 0, 32
    while at + 24 + page_size <= len(data):
        header = data[at:at + 24]
        if header[8:16] != salt:
            break
        if struct.unpack(">I", header[4:8])[0] != 0:
            commits += 1
        at += 24 + page_size
    return salt, commits


def views(port, count, connections=4):
    """`count` GETs of the tracked pages in turn over kept-alive connections;
    the views served per counter."""
    served = {counter: 0 for _, counter in PAGES}
    lock = threading.Lock()
    errors = []

    def run(share, offset):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        mine = {counter: 0 for _, counter in PAGES}
        try:
            for i in range(share):
                path, counter = PAGES[(offset + i) % len(PAGES)]
                conn.request("GET", path)
                resp = conn.getresponse()
                resp.read()
                if resp.status != 200:
                    errors.append("%s: %d" % (path, resp.status))
                    return
                mine[counter] += 1
        except OSError as e:
            errors.append(str(e))
        finally:
            conn.close()
            with lock:
                for k, v in mine.items():
                    served[k] += v

    shares = [count // connections + (1 if i < count % connections else 0) for i in range(connections)]
    threads = [threading.Thread(target=run, args=(shares[i], i)) for i in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise AssertionError("views failed: %s" % errors[:3])
    return served


def expected_rows(served):
    rows = {"website_page:" + k: v for k, v in served.items() if v}
    rows["website_hits"] = sum(served.values())
    return rows


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class PageViewsInTheDatabase(unittest.TestCase):
    def start(self):
        server = Server(top=NO_TOURNAMENTS).wait_ready()
        self.addCleanup(server.close)
        return server, os.path.join(server.dir, "cardora.db")

    def wait_for_total(self, db, total, deadline=20):
        end = time.time() + deadline
        while time.time() < end:
            if stored_counts(db).get("website_hits", 0) >= total:
                return
            time.sleep(0.05)
        self.fail("stored views did not reach %d: %s" % (total, stored_counts(db)))

    def test_a_burst_costs_a_few_commits_and_a_stop_stores_every_view(self):
        server, db = self.start()
        salt, before = wal_commits(db)
        began = time.time()
        served = views(server.port, 2000)
        # The waiting views reach the file by themselves, without a stop.
        self.wait_for_total(db, 2000)
        elapsed = time.time() - began
        after_salt, after = wal_commits(db)
        commits = after - before if after_salt == salt else after
        # One write a second at most, plus what the server writes of its own
        # meanwhile: far from one per view.
        self.assertLessEqual(commits, int(elapsed) + 8,
                             "%d commits for 2000 views in %.1f s" % (commits, elapsed))
        more = views(server.port, 300)
        server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait_exit(), 0, server.log())
        for k, v in more.items():
            served[k] += v
        self.assertEqual(stored_counts(db), expected_rows(served))

    def test_a_kill_loses_at_most_the_last_moments(self):
        server, db = self.start()
        first = views(server.port, 600)
        self.wait_for_total(db, 600)
        began = time.time()
        second = views(server.port, 600)
        took = time.time() - began
        server.proc.send_signal(signal.SIGKILL)
        server.proc.wait()
        rows = stored_counts(db)
        total = rows["website_hits"]
        # Everything before the last burst was stored; of the last burst, what
        # a write took before the kill, never more than was served.
        self.assertGreaterEqual(total, 600, rows)
        self.assertLessEqual(total, 1200, rows)
        for _, counter in PAGES:
            name = "website_page:" + counter
            self.assertGreaterEqual(rows.get(name, 0), first[counter], rows)
            self.assertLessEqual(rows.get(name, 0), first[counter] + second[counter], rows)
        # A write is one transaction: the pages add up to the total.
        self.assertEqual(sum(v for k, v in rows.items() if k != "website_hits"), total, rows)
        print("killed %.2f s after the last burst began; %d of its 600 views stored" % (took, total - 600))


if __name__ == "__main__":
    unittest.main()
