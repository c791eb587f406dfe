"""The rebuy and add-on decision route through the real server binary, over
loopback with a temporary database: each refusal with its status and exact
text, in the order the route checks them, and the offer a table asks for."""

import json
import unittest

from server_process_test import BIN, Client
from tournament_registration_process_test import TournamentServerCase, sign_up

PURCHASE = "/api/tournament-purchase"


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TournamentPurchaseRoute(TournamentServerCase, unittest.TestCase):
    def registering_sng(self):
        rows = self.db("SELECT id FROM sng_records WHERE status = 'Registering' "
                       "AND json_extract(data, '$.kind') = 'sng' ORDER BY id")
        self.assertTrue(rows, "no registering sit-and-go:\n" + self.server.log())
        return rows[0][0]

    def test_refusals_in_check_order(self):
        anon = Client(self.server.port)
        for method, body in (("GET", None), ("POST", {"id": "x", "offer": "y", "accept": True}), ("PUT", {})):
            status, got, _ = anon.json(method, PURCHASE + "?table=t", body)
            self.assertEqual((status, got), (401, {"error": "sign in"}), method)

        own = "http://127.0.0.1:%d" % self.server.port
        registering = self.registering_sng()
        cases = [
            # (method, body, content type, extra headers, status, error)
            ("PUT", {"id": "x", "offer": "y"}, "application/json", {}, 400, "send a JSON POST"),
            ("DELETE", None, None, {}, 400, "send a JSON POST"),
            ("POST", {"id": "x", "offer": "y"}, "text/plain", {}, 400, "send a JSON POST"),
            # Two faults at once: the earlier one is reported.
            ("POST", {"id": "x", "offer": "y"}, "text/plain", {"Origin": "https://evil.example"}, 400,
             "send a JSON POST"),
            ("POST", {"id": "x", "offer": "y"}, "application/json", {"Origin": "https://evil.example"}, 403,
             "same-origin JSON required"),
            ("POST", {"id": "x", "bogus": 1}, "application/json", {"Origin": "https://evil.example"}, 403,
             "same-origin JSON required"),
            ("POST", {"id": "x", "offer": "y"}, "application/json", {"Origin": "http://127.0.0.1:1"}, 403,
             "same-origin JSON required"),
            ("POST", {"id": "nowhere", "offer": "y"}, "application/json", {"Origin": "null"}, 409,
             "tournament not found"),
            ("POST", {"id": "nowhere", "offer": "y"}, "application/json", {"Origin": own}, 409,
             "tournament not found"),
            ("POST", {"id": "x", "offer": "y", "bogus": 1}, "application/json", {}, 400, "invalid purchase request"),
            ("POST", {"id": "x", "offer": "y", "accept": "yes"}, "application/json", {}, 400,
             "invalid purchase request"),
            ("POST", {"id": 7, "offer": "y"}, "application/json", {}, 400, "invalid purchase request"),
            ("POST", "", "application/json", {}, 400, "invalid purchase request"),
            ("POST", {"id": "i" * 161, "offer": "y"}, "application/json", {}, 400, "invalid purchase request"),
            ("POST", {"id": "i" * 160, "offer": "y"}, "application/json", {}, 409, "tournament not found"),
            ("POST", {"id": "x", "offer": "o" * 81}, "application/json", {}, 400, "invalid purchase request"),
            ("POST", {"id": "nowhere", "offer": "o" * 80, "accept": True}, "application/json", {}, 409,
             "tournament not found"),
            # Keys are the field names, matched without regard to case.
            ("POST", {"ID": "nowhere", "OFFER": "y", "Accept": False}, "application/json", {}, 409,
             "tournament not found"),
            ("POST", {"id": registering, "offer": "y", "accept": True}, "application/json", {}, 409,
             "you are not registered for this tournament"),
        ]
        for method, body, ctype, headers, want_status, want_error in cases:
            resp, got = self.alice.request(method, PURCHASE, body, content_type=ctype, headers=headers)
            self.assertEqual((resp.status, json.loads(got)), (want_status, {"error": want_error}),
                             (method, body, ctype, headers))

    def test_location_gate_on_accepting_only(self):
        dave = sign_up(self.server.port, "dave")
        status, body, _ = dave.json("POST", PURCHASE, {"id": "nowhere", "offer": "y", "accept": True})
        self.assertEqual((status, body["code"]), (403, "location_declaration_required"), body)
        status, body, _ = dave.json("POST", PURCHASE, {"id": "nowhere", "offer": "y", "accept": False})
        self.assertEqual((status, body), (409, {"error": "tournament not found"}))
        # The body is read before the gate.
        status, body, _ = dave.json("POST", PURCHASE, {"id": "nowhere", "accept": True, "bogus": 1})
        self.assertEqual((status, body), (400, {"error": "invalid purchase request"}))

    def test_no_offer_at_a_table(self):
        for query in ("?table=" + self.registering_sng() + "-table-1", "?table=", ""):
            status, body, resp = self.alice.json("GET", PURCHASE + query)
            self.assertEqual((status, body), (200, {"offer": None}), query)
            self.assertEqual(resp.getheader("Cache-Control"), "no-store")


if __name__ == "__main__":
    unittest.main()
