"""The player deal route through the real server binary, over loopback with a
temporary database: every refusal with its status and exact text, in the
order the route checks them, the view's empty forms, and refusals that store
nothing; then a heads-up sit-and-go whose two members agree a deal, on a
clock the test runs eight times faster than the wall clock (CARDORA_BIN is
the server built on that clock; without the clock file it keeps the
system's)."""

import json
import os
import sqlite3
import time
import unittest

from deck_reveal_process_test import FastClock
from server_process_test import BIN, Client, Server
from tournament_registration_process_test import REGISTER, TournamentServerCase, declare, sign_up

DEAL = "/api/tournament-deal"
KEY = "ab" * 32


def deal(tid="nowhere", **fields):
    body = {"ID": tid, "Session": "", "Action": "wish", "RequestKey": KEY, "Text": "", "Epoch": 0,
            "Proposal": 0, "Delta": 0, "Wish": True}
    body.update(fields)
    return body


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TournamentDealRoute(TournamentServerCase, unittest.TestCase):

    def test_sign_in_comes_first(self):
        anon = Client(self.server.port)
        for method, body in (("GET", None), ("POST", deal()), ("PUT", {}), ("DELETE", None)):
            status, got, resp = anon.json(method, DEAL + "?table=t", body)
            self.assertEqual((status, got), (401, {"error": "sign in"}), method)
            self.assertEqual(resp.getheader("Cache-Control"), "no-store")

    def test_refusals_in_check_order(self):
        own = "http://127.0.0.1:%d" % self.server.port
        evil = {"Origin": "https://evil.example"}
        cases = [
            # (method, body, content type, extra headers, status, error)
            ("PUT", deal(), "application/json", {}, 400, "send a JSON POST"),
            ("DELETE", None, None, {}, 400, "send a JSON POST"),
            ("PATCH", deal(), "application/json", {}, 400, "send a JSON POST"),
            ("POST", deal(), "text/plain", {}, 400, "send a JSON POST"),
            ("POST", deal(), None, {}, 400, "send a JSON POST"),
            # Two faults at once: the earlier one is reported.
            ("POST", deal(), "text/plain", evil, 400, "send a JSON POST"),
            ("POST", deal(), "application/json", evil, 403, "same-origin JSON required"),
            ("POST", {"ID": "x", "bogus": 1}, "application/json", evil, 403, "same-origin JSON required"),
            ("POST", deal(), "application/json", {"Origin": "http://127.0.0.1:1"}, 403,
             "same-origin JSON required"),
            ("POST", deal(), "APPLICATION/JSON; charset=utf-8", {"Origin": "null"}, 409, "tournament not found"),
            ("POST", deal(), "application/json", {"Origin": own}, 409, "tournament not found"),
            # The body: the nine keys (any letter case), of their types, within their sizes.
            ("POST", deal(bogus=1), "application/json", {}, 400, "invalid deal request"),
            ("POST", deal(Epoch="0"), "application/json", {}, 400, "invalid deal request"),
            ("POST", deal(Epoch=1.5), "application/json", {}, 400, "invalid deal request"),
            ("POST", deal(Wish="yes"), "application/json", {}, 400, "invalid deal request"),
            ("POST", deal(ID=7), "application/json", {}, 400, "invalid deal request"),
            ("POST", "", "application/json", {}, 400, "invalid deal request"),
            ("POST", "{", "application/json", {}, 400, "invalid deal request"),
            ("POST", deal(ID="i" * 161), "application/json", {}, 400, "invalid deal request"),
            ("POST", deal(ID="i" * 160), "application/json", {}, 409, "tournament not found"),
            ("POST", deal(RequestKey="a" * 63), "application/json", {}, 400, "invalid deal request"),
            ("POST", deal(RequestKey="a" * 65), "application/json", {}, 400, "invalid deal request"),
            ("POST", {k: v for k, v in deal().items() if k != "RequestKey"}, "application/json", {}, 400,
             "invalid deal request"),
            ("POST", deal(Session="s" * 81), "application/json", {}, 400, "invalid deal request"),
            ("POST", deal(Session="s" * 80), "application/json", {}, 409, "tournament not found"),
            ("POST", deal(Text="t" * 1201), "application/json", {}, 400, "invalid deal request"),
            ("POST", deal(Text="t" * 1200), "application/json", {}, 409, "tournament not found"),
            ("POST", deal(RequestKey="g" * 64), "application/json", {}, 400, "invalid request reference"),
            ("POST", deal(RequestKey="0123456789ABCDEF" * 3 + "0123456789abcdeZ"), "application/json", {}, 400,
             "invalid request reference"),
            ("POST", deal(RequestKey="0123456789ABCDEF" * 4), "application/json", {}, 409, "tournament not found"),
            ("POST", {"id": "nowhere", "requestkey": KEY, "ACTION": "wish", "wish": True}, "application/json", {},
             409, "tournament not found"),
        ]
        for method, body, ctype, headers, want_status, want_error in cases:
            resp, got = self.alice.request(method, DEAL, body, content_type=ctype, headers=headers)
            self.assertEqual((resp.status, json.loads(got)), (want_status, {"error": want_error}),
                             (method, str(body)[:80], ctype, headers))
            self.assertEqual(resp.getheader("Cache-Control"), "no-store")

    def test_view_forms_and_table_limit(self):
        status, body, resp = self.alice.json("GET", DEAL + "?table=" + "t" * 161)
        self.assertEqual((status, body), (400, {"error": "invalid table"}))
        self.assertEqual(resp.getheader("Cache-Control"), "no-store")
        for query in ("?table=" + "t" * 160, "?table=", "", "?table=" + self.registering_sng() + "-table"):
            status, body, resp = self.alice.json("GET", DEAL + query)
            self.assertEqual((status, body), (200, {"negotiation": None, "available": False}), query)
            self.assertEqual(resp.getheader("Cache-Control"), "no-store")

    def test_refusals_on_a_registering_tournament_store_nothing(self):
        tid = self.registering_sng()
        status, body, _ = self.alice.json("POST", REGISTER, {"id": tid})
        self.assertEqual((status, body), (200, {"ok": True}), self.server.log())
        revision = self.db("SELECT revision FROM sng_records WHERE id = ?", tid)[0][0]
        cases = [
            (deal(tid, Epoch=1), "deal negotiation changed; refresh and try again"),
            (deal(tid), "dealmaking is available at the final table only"),
            (deal(tid, Action="chat", Text="hello"), "dealmaking is available at the final table only"),
            (deal(tid, Action="dance"), "dealmaking is available at the final table only"),
        ]
        for body, want in cases:
            status, got, _ = self.alice.json("POST", DEAL, body)
            self.assertEqual((status, got), (409, {"error": want}), body)
        self.assertEqual(self.db("SELECT revision FROM sng_records WHERE id = ?", tid)[0][0], revision)
        requests = self.db("SELECT json_extract(data, '$.dealRequests') FROM sng_records WHERE id = ?", tid)[0][0]
        self.assertIsNone(requests)
        status, body, _ = self.alice.json("POST", REGISTER, {"id": tid, "unregister": True})
        self.assertEqual((status, body), (200, {"ok": True}))


class DealClock(FastClock):
    """The server's clock at eight times the wall clock's pace: hands pass
    quickly, and the two minutes of a negotiation still last fifteen
    seconds of the test's own requests."""

    SPEED = 8

    def write(self):
        now = self.start_ms + int((time.monotonic() - self.start_wall) * 1000 * self.SPEED)
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(now))
        os.replace(tmp, self.path)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TournamentDealAgreed(unittest.TestCase):
    """Two members of a play-money heads-up sit-and-go wish a deal, the pass
    opens the negotiation at a hand boundary, the chip leader proposes chip
    equity and both accept: the pool is paid once and the escrow is empty."""

    MEMBERS = {"ivy": "203.0.113.21", "jon": "203.0.113.22"}

    def setUp(self):
        self.clock = DealClock()
        self.addCleanup(self.clock.close)
        self.server = Server(env={"CARDORA_CLOCK_FILE": self.clock.path}, top="[pacing]\ndisable_bots = true",
                             geoip='trusted_proxies = ["127.0.0.1/32"]\n')
        self.addCleanup(self.server.close)
        self.server.wait_ready()
        self.conn = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.server.dir, "cardora.db"), uri=True,
                                    timeout=10)
        self.addCleanup(self.conn.close)

    def query(self, sql, *args):
        return self.conn.execute(sql, args).fetchall()

    def record(self, tid):
        status, data = self.query("SELECT status, data FROM sng_records WHERE id = ?", tid)[0]
        return status, json.loads(data)

    def wait_for(self, what, ready, timeout=120):
        deadline = time.time() + timeout
        while True:
            got = ready()
            if got:
                return got
            self.assertLess(time.time(), deadline, "%s:\n%s" % (what, self.server.log()[-20000:]))
            time.sleep(0.01)

    def post(self, who, body, want=(200, {"ok": True})):
        status, got, _ = who.json("POST", DEAL, body)
        self.assertEqual((status, got), want, (body, self.server.log()[-5000:]))

    def test_a_unanimous_deal_is_paid_once(self):
        clients = {}
        for name in self.MEMBERS:
            clients[name] = sign_up(self.server.port, name)
            declare(clients[name])
        rows = self.query("SELECT id FROM sng_records WHERE status = 'Registering' "
                          "AND json_extract(data, '$.kind') = 'sng' AND json_extract(data, '$.maxPlayers') = 2 "
                          "AND json_extract(data, '$.realMoney') IS NULL ORDER BY id")
        self.assertTrue(rows, "no registering heads-up sit-and-go:\n" + self.server.log())
        tid = rows[0][0]
        for name, address in self.MEMBERS.items():
            status, body, _ = clients[name].json("POST", REGISTER, {"id": tid}, headers={"X-Forwarded-For": address})
            self.assertEqual((status, body), (200, {"ok": True}), self.server.log()[-20000:])
        self.wait_for("the tournament never started", lambda: self.record(tid)[0] == "Running")
        table = tid + "-table"
        ivy, jon = clients["ivy"], clients["jon"]

        status, view, _ = ivy.json("GET", DEAL + "?table=" + table)
        self.assertEqual(status, 200, view)
        self.assertEqual((view["negotiation"], view["available"], view["id"], view["epoch"], view["wish"],
                          view["wishing"], view["remaining"], view["realMoney"]),
                         (None, True, tid, 0, False, 0, 2, False), view)

        wish = deal(tid, RequestKey="%064x" % 1)
        self.post(ivy, wish)
        self.post(ivy, wish)  # the same key and body: no second effect
        self.post(ivy, dict(wish, Wish=False), (409, {"error": "deal request details changed"}))
        self.post(jon, deal(tid, RequestKey="%064x" % 2))

        def opened():
            status, view, _ = ivy.json("GET", DEAL + "?table=" + table)
            return view if status == 200 and view["negotiation"] else None

        view = self.wait_for("the negotiation never opened", opened)
        negotiation = view["negotiation"]
        self.assertEqual((negotiation["steps"], negotiation["proposal"], negotiation["voteOpen"]), (20, 0, False))
        self.assertEqual(sum(row["amount"] for row in negotiation["rows"]), negotiation["pool"])
        leader, other = (ivy, jon) if negotiation["isLeader"] else (jon, ivy)
        session = negotiation["id"]

        def act(who, n, action, **fields):
            body = deal(tid, Session=session, Action=action, RequestKey="%064x" % n)
            body.update(fields)
            return body

        self.post(other, act(other, 10, "propose"), (409, {"error": "only the chip leader can propose a deal"}))
        self.post(leader, act(leader, 11, "propose"))
        self.post(other, act(other, 12, "accept", Proposal=1))
        last = act(leader, 13, "accept", Proposal=1)
        self.post(leader, last)

        status, data = self.record(tid)
        self.assertEqual((status, data.get("playerDeal"), data.get("adminDeal")), ("Finished", True, True))
        self.assertNotIn("negotiation", data)
        self.assertEqual(data["dealSummary"][0], "The deal was accepted 2/2.")
        prizes = self.query("SELECT account_id, amount FROM sng_money WHERE tournament_id = ? AND kind = 'sng_prize'",
                            tid)
        self.assertEqual(len(prizes), 2, prizes)
        self.assertEqual(sum(a for _, a in prizes), negotiation["pool"])
        self.assertEqual(self.query("SELECT SUM(amount) FROM sng_money WHERE tournament_id = ?", tid)[0][0], 0)
        # The accept again with its key: nothing more; a new one: refused.
        self.post(leader, last)
        self.post(other, act(other, 14, "accept", Proposal=1),
                  (409, {"error": "dealmaking is available at the final table only"}))
        time.sleep(0.2)
        self.assertEqual(len(self.query("SELECT 1 FROM sng_money WHERE tournament_id = ? AND kind = 'sng_prize'",
                                        tid)), 2)
        self.assertEqual(self.query("SELECT SUM(amount) FROM sng_money WHERE tournament_id = ?", tid)[0][0], 0)


if __name__ == "__main__":
    unittest.main()
