"""The upcoming weekly tournaments on the real cardora binary: a weekly
schedule provisions its next occurrences, which the feed and the home page
list."""

import datetime
import http.client
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process_test import Server  # noqa: E402

ENTRY = ('[[weekly_schedule.entries]]\nid = "%s"\nenabled = true\nday = %d\ntime = "%s"\nname = "%s"\n'
         'game = "%s"\nprofile = "normal"\nbuyin = "%s"\nguarantee = "%s"\nminimum_players = 2\n'
         'seats_per_table = 6\n')


class UpcomingFeedTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Two entries a day apart from today's weekday: both lie ahead.
        today = datetime.datetime.now(datetime.timezone.utc).isoweekday()
        later = today % 7 + 1
        after = later % 7 + 1
        top = ('tournaments = []\n[weekly_schedule]\ntimezone = "UTC"\n'
               + ENTRY % ("tagged", later, "18:00", "<b>Tagged</b> & Co", "nlhe", "1000", "50000")
               + ENTRY % ("razz-night", after, "20:30", "Razz Night", "razz", "500", "0"))
        cls.server = Server(top=top).wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def fetch(self, method, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        conn.request(method, path)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp, data

    def test_feed_lists_the_provisioned_occurrences(self):
        resp, data = self.fetch("GET", "/site-upcoming.json")
        self.assertEqual(resp.status, 200, self.server.log())
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        self.assertEqual(resp.getheader("X-Content-Type-Options"), "nosniff")
        self.assertTrue(resp.getheader("Content-Type").startswith("application/json"))
        # The markup in the name reaches the client escaped.
        self.assertIn(b"\\u003cb\\u003eTagged\\u003c/b\\u003e \\u0026 Co", data)
        self.assertNotIn(b"<", data)
        reply = json.loads(data)
        self.assertIsInstance(reply["nowMs"], int)
        names = [t["name"] for t in reply["tournaments"]]
        self.assertEqual(names, ["<b>Tagged</b> & Co", "Razz Night"])
        tagged, razz = reply["tournaments"]
        self.assertEqual((tagged["game"], tagged["buyinLabel"], tagged["guaranteeLabel"]), ("nlhe", "1000", "50000"))
        self.assertEqual((razz["game"], razz["buyinLabel"], razz["guaranteeLabel"]), ("razz", "500", ""))
        for t in reply["tournaments"]:
            start = datetime.datetime.strptime(t["startsAt"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
            self.assertGreater(start.timestamp() * 1000, reply["nowMs"])
            self.assertEqual(t["dateLabel"], start.strftime("%a %d %b · %H:%M UTC"))
            self.assertIn(t["startLabel"], (t["dateLabel"],) + tuple("%dh %02dm" % (h, m) for h in range(12)
                                                                      for m in range(60)))

    def test_head_and_other_methods(self):
        resp, data = self.fetch("HEAD", "/site-upcoming.json")
        self.assertEqual(resp.status, 200)
        self.assertEqual(data, b"")
        self.assertEqual(resp.getheader("Content-Type"), "application/json; charset=utf-8")
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        resp, data = self.fetch("POST", "/site-upcoming.json")
        self.assertEqual(resp.status, 405)
        self.assertEqual(resp.getheader("Allow"), "GET, HEAD")

    def test_home_page_shows_the_cards(self):
        resp, data = self.fetch("GET", "/")
        self.assertEqual(resp.status, 200)
        page = data.decode("utf-8")
        self.assertIn('<h3 class="upcoming-name">&lt;b&gt;Tagged&lt;/b&gt; &amp; Co</h3>', page)
        self.assertIn('<p class="upcoming-ribbon">50000 GTD</p>', page)
        self.assertIn('500 <span class="upcoming-game">Razz</span>', page)
        self.assertEqual(page.count('class="upcoming-card"'), 2)


if __name__ == "__main__":
    unittest.main()
