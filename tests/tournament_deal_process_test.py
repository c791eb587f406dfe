"""The player deal route through the real server binary, over loopback with a
temporary database: every refusal with its status and exact text, in the
order the route checks them, the view's empty forms, and refusals that store
nothing."""

import json
import os
import sqlite3
import unittest

from server_process_test import BIN, Client
from table_ws_process_test import start
from tournament_registration_process_test import REGISTER, declare

DEAL = "/api/tournament-deal"
KEY = "ab" * 32


def deal(tid="nowhere", **fields):
    body = {"ID": tid, "Session": "", "Action": "wish", "RequestKey": KEY, "Text": "", "Epoch": 0,
            "Proposal": 0, "Delta": 0, "Wish": True}
    body.update(fields)
    return body


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TournamentDealRoute(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.alice = start("[pacing]\ndisable_bots = true")
        declare(cls.alice)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def db(self, sql, *args):
        with sqlite3.connect(os.path.join(self.server.dir, "cardora.db"), timeout=10) as conn:
            return conn.execute(sql, args).fetchall()

    def registering_sng(self):
        rows = self.db("SELECT id FROM sng_records WHERE status = 'Registering' "
                       "AND json_extract(data, '$.kind') = 'sng' AND json_extract(data, '$.realMoney') IS NULL "
                       "AND json_extract(data, '$.config.Entry') BETWEEN 1 AND 10000 "
                       "ORDER BY json_extract(data, '$.config.Entry'), id")
        self.assertTrue(rows, "no registering sit-and-go:\n" + self.server.log())
        return rows[0][0]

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


if __name__ == "__main__":
    unittest.main()
