"""Tournament registration and acknowledgements through the real server
binary, over loopback with a temporary database: each refusal of the two
routes with its status and exact text, an entry charged once and refunded,
and acknowledgements that change nothing writing nothing."""

import json
import os
import sqlite3
import tempfile
import threading
import time
import unittest

from server_process_test import BIN, GEOIP_FIXTURE, Client, Server, mmdb_with_build, signup_body
from table_ws_process_test import WebSocket, first_table, start

REGISTER = "/api/tournament-register"
ACK = "/api/tournament-ack"


def declare(client):
    status, body, _ = client.json("POST", "/api/location-declaration",
                                  {"jurisdictionAccepted": True, "declarationVersion": "2026-11-03-v2"})
    assert status == 200, body


def sign_up(port, name):
    client = Client(port)
    policy = client.json("GET", "/api/signup-policy")[1]["version"]
    status, body, _ = client.json("POST", "/api/register",
                                  signup_body(policy, name=name, email=name + "@example.com"))
    assert status == 201, body
    return client


class TournamentServerCase:
    """Mixed into a TestCase: one server for the class without bots, with
    alice signed up and declared; the database read back, and the cheapest
    play-chip sit-and-go still registering."""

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


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TournamentRegistration(TournamentServerCase, unittest.TestCase):

    def test_refusals_in_check_order(self):
        anon = Client(self.server.port)
        for path in (REGISTER, ACK):
            for method in ("POST", "GET"):
                status, body, _ = anon.json(method, path, {"id": "x"} if method == "POST" else None)
                self.assertEqual((status, body), (401, {"error": "sign in"}), (method, path))

        alice = self.alice
        cases = [
            # (method, path, body, content type, status, error)
            ("GET", REGISTER, None, "application/json", 400, "send a JSON POST"),
            ("POST", REGISTER, {"id": "x"}, "text/plain", 400, "send a JSON POST"),
            # Two faults at once: the earlier one is reported.
            ("POST", REGISTER, {"id": "x", "bogus": 1}, "text/plain", 400, "send a JSON POST"),
            ("POST", REGISTER, {"id": "x", "bogus": 1}, "application/json", 400, "invalid tournament request"),
            ("POST", REGISTER, {"id": 7}, "application/json", 400, "invalid tournament request"),
            ("POST", REGISTER, {"unregister": "yes"}, "application/json", 400, "invalid tournament request"),
            ("POST", REGISTER, {"id": "nowhere"}, "application/json", 409, "tournament not found"),
            ("POST", REGISTER, {"id": "nowhere", "unregister": True}, "application/json", 409,
             "tournament not found"),
            ("GET", ACK, None, "application/json", 400, "send a JSON POST"),
            ("POST", ACK, {"id": "x", "type": "start"}, "text/plain", 400, "send a JSON POST"),
            ("POST", ACK, {"id": "x", "type": "start", "bogus": 1}, "application/json", 400,
             "invalid tournament request"),
            ("POST", ACK, {"id": "x", "type": "seen"}, "application/json", 400, "invalid acknowledgement"),
            ("POST", ACK, {"id": "x"}, "application/json", 400, "invalid acknowledgement"),
            ("POST", ACK, {"id": "nowhere", "type": "start"}, "application/json", 404, "tournament not found"),
            ("POST", ACK, {"id": "nowhere", "type": "result"}, "application/json", 404, "tournament not found"),
        ]
        for method, path, body, ctype, want_status, want_error in cases:
            resp, got = alice.request(method, path, body, content_type=ctype)
            self.assertEqual((resp.status, json.loads(got)), (want_status, {"error": want_error}),
                             (method, path, body, ctype))
        # The location gate answers for itself when registering, not when leaving.
        dave = sign_up(self.server.port, "dave")
        status, body, _ = dave.json("POST", REGISTER, {"id": "nowhere"})
        self.assertEqual((status, body["code"]), (403, "location_declaration_required"))
        status, body, _ = dave.json("POST", REGISTER, {"id": "nowhere", "unregister": True})
        self.assertEqual((status, body), (409, {"error": "tournament not found"}))
        # Empty body.
        resp, got = alice.request("POST", REGISTER, "")
        self.assertEqual((resp.status, json.loads(got)), (400, {"error": "invalid tournament request"}))

    def test_entry_charged_once_refunded_and_acknowledged(self):
        tid = self.registering_sng()
        bob = sign_up(self.server.port, "bob")
        declare(bob)

        status, body, _ = bob.json("POST", REGISTER, {"id": tid})
        self.assertEqual((status, body), (200, {"ok": True}), self.server.log())
        revision = self.db("SELECT revision FROM sng_records WHERE id = ?", tid)[0][0]
        status, body, _ = bob.json("POST", REGISTER, {"id": tid})
        self.assertEqual((status, body), (200, {"ok": True}))
        self.assertEqual(self.db("SELECT COUNT(*) FROM sng_money WHERE tournament_id = ? AND kind = 'sng_entry'",
                                 tid)[0][0], 1)
        self.assertEqual(self.db("SELECT revision FROM sng_records WHERE id = ?", tid)[0][0], revision)
        players = self.db("SELECT json_extract(data, '$.players') FROM sng_records WHERE id = ?", tid)[0][0]
        self.assertIn('"127.0.0.1"', players)

        # A second account from the same address is refused, with one location row each.
        status, body, _ = self.alice.json("POST", REGISTER, {"id": tid})
        self.assertEqual((status, body), (409, {"error": "another player using your IP address is already "
                                                         "registered for this tournament; you can register "
                                                         "for a different tournament"}))
        self.assertEqual(self.db("SELECT COUNT(*) FROM account_location_checks WHERE reason = "
                                 "'shared_tournament_ip' AND event = ?", "tournament_shared_ip:" + tid)[0][0], 2)

        # Acknowledgements that change nothing write nothing.
        for who in (bob, self.alice):
            status, body, _ = who.json("POST", ACK, {"id": tid, "type": "start", "assignment": 0})
            self.assertEqual((status, body), (200, {"ok": True}))
        after_start = self.db("SELECT revision FROM sng_records WHERE id = ?", tid)[0][0]
        self.assertEqual(after_start, revision + 1)
        status, body, _ = bob.json("POST", ACK, {"id": tid, "type": "start", "assignment": 0})
        self.assertEqual((status, body), (200, {"ok": True}))
        status, body, _ = bob.json("POST", ACK, {"id": tid, "type": "start", "assignment": 4})
        self.assertEqual((status, body), (409, {"error": "table assignment changed; retry"}))
        self.assertEqual(self.db("SELECT revision FROM sng_records WHERE id = ?", tid)[0][0], after_start)

        status, body, _ = bob.json("POST", REGISTER, {"id": tid, "unregister": True})
        self.assertEqual((status, body), (200, {"ok": True}))
        self.assertEqual(self.db("SELECT COUNT(*) FROM sng_money WHERE tournament_id = ? AND kind = 'sng_refund'",
                                 tid)[0][0], 1)
        status, body, _ = bob.json("POST", REGISTER, {"id": tid, "unregister": True})
        self.assertEqual((status, body), (200, {"ok": True}))


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TournamentRegistrationCrash(unittest.TestCase):
    def test_kill_during_a_registration_burst_refunds_every_entry(self):
        server = Server(top="[pacing]\ndisable_bots = true")
        try:
            server.wait_ready()
            members = [sign_up(server.port, name) for name in ("erin", "fred", "gina", "hugo")]
            for member in members:
                declare(member)
            db = os.path.join(server.dir, "cardora.db")

            def query(sql, *args):
                with sqlite3.connect(db, timeout=10) as conn:
                    return conn.execute(sql, args).fetchall()

            ids = [row[0] for row in query(
                "SELECT id FROM sng_records WHERE status = 'Registering' AND json_extract(data, '$.kind') = 'sng' "
                "AND json_extract(data, '$.realMoney') IS NULL "
                "AND json_extract(data, '$.config.Entry') BETWEEN 1 AND 1000")]
            self.assertTrue(ids, server.log())
            entered = []

            def burst(member):
                # One member per tournament: loopback is one address for all of them.
                for tid in ids[members.index(member)::len(members)] * 50:
                    try:
                        status, _, _ = member.json("POST", "/api/tournament-register",
                                                   {"id": tid, "unregister": len(entered) % 2 == 1})
                        if status == 200:
                            entered.append(tid)
                    except OSError:
                        return

            threads = [threading.Thread(target=burst, args=(m,)) for m in members]
            for t in threads:
                t.start()
            deadline = time.time() + 30
            while len(entered) < 20 and time.time() < deadline:
                time.sleep(0.005)
            server.proc.kill()
            server.proc.wait()
            for t in threads:
                t.join(timeout=150)
            self.assertTrue(entered)
            self.assertGreater(query("SELECT COUNT(*) FROM sng_money WHERE kind = 'sng_entry'")[0][0], 0)

            again = Server(directory=server.dir, public_port=server.port, control_port=server.control,
                           top="[pacing]\ndisable_bots = true")
            try:
                again.wait_ready()
                # Every entry's money came back: per tournament and account the rows sum to zero.
                self.assertEqual(query("SELECT tournament_id, account_id, SUM(amount) FROM sng_money "
                                       "WHERE account_id <> '' GROUP BY 1, 2 HAVING SUM(amount) <> 0"), [])
                touched = query("SELECT DISTINCT tournament_id FROM sng_money WHERE kind = 'sng_entry'")
                for (tid,) in touched:
                    self.assertEqual(query("SELECT status FROM sng_records WHERE id = ?", tid)[0][0], "Voided", tid)
                for member in members:
                    status, me, _ = member.json("GET", "/api/me")
                    self.assertEqual((status, me["account"]["balance"]), (200, 10000), me)
            finally:
                again.close()
        finally:
            server.close()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TournamentRegistrationLocatedAndStopping(unittest.TestCase):
    """A server with GeoIP on (the test country database, built now) behind a
    trusted loopback proxy: the location gate's refusals come before the
    stopping check, and once a stop is draining a hand every registration is
    503."""

    def test_location_refusals_then_stopping(self):
        tmp = tempfile.TemporaryDirectory(prefix="cardora-geo-")
        self.addCleanup(tmp.cleanup)
        mmdb = os.path.join(tmp.name, "country.mmdb")
        mmdb_with_build(GEOIP_FIXTURE, mmdb, int(time.time()))
        server = Server(directory=tmp.name, geoip_enabled=True,
                        top="[pacing]\ndisable_bots = true\naction_seconds = 600\ntime_bank_seconds = 0\n"
                            "unseat_after_seconds = 3600",
                        geoip='database = "%s"\nbanned_countries = ["US"]\ntrusted_proxies = ["127.0.0.1/32"]\n'
                              % mmdb)
        self.addCleanup(server.close)
        server.wait_ready()
        alice = sign_up(server.port, "alice")
        declare(alice)
        db = os.path.join(server.dir, "cardora.db")

        def query(sql, *args):
            with sqlite3.connect(db, timeout=10) as conn:
                return conn.execute(sql, args).fetchall()

        tid = query("SELECT id FROM sng_records WHERE status = 'Registering' AND json_extract(data, '$.kind') = 'sng' "
                    "AND json_extract(data, '$.realMoney') IS NULL "
                    "AND json_extract(data, '$.config.Entry') BETWEEN 1 AND 10000 ORDER BY id")[0][0]
        banned = ("Tournament registration is not available from this country.")
        unverified = ("Your current country could not be verified. Tournament registration is unavailable; login "
                      "and cashier access remain available.")
        cases = [
            # (forwarded address, body, status, reply, stored reason or None when no gate row)
            ("198.51.100.7", {"id": tid}, 403, {"error": banned, "code": "location_banned_country"},
             "banned_country"),
            # The gate answers before the tournament is looked up.
            ("198.51.100.7", {"id": "nowhere"}, 403, {"error": banned, "code": "location_banned_country"},
             "banned_country"),
            ("8.8.8.8", {"id": tid}, 403, {"error": unverified, "code": "location_unknown"}, "unknown"),
            # Leaving is never gated.
            ("198.51.100.7", {"id": tid, "unregister": True}, 200, {"ok": True}, None),
            ("203.0.113.5", {"id": tid}, 200, {"ok": True}, ""),
        ]
        for address, body, want_status, want, reason in cases:
            with self.subTest(address=address, body=body):
                before = query("SELECT COUNT(*), COALESCE(SUM(attempts), 0) FROM account_location_checks "
                               "WHERE event = 'tournament_registration'")[0]
                status, got, _ = alice.json("POST", REGISTER, body, headers={"X-Forwarded-For": address})
                self.assertEqual((status, got), (want_status, want), server.log())
                after = query("SELECT COUNT(*), COALESCE(SUM(attempts), 0) FROM account_location_checks "
                              "WHERE event = 'tournament_registration'")[0]
                if reason is None:
                    self.assertEqual(after, before)
                    continue
                self.assertEqual(after[1], before[1] + 1)
                self.assertEqual(query("SELECT reason, baseline_country FROM account_location_checks "
                                       "WHERE event = 'tournament_registration' AND ip = ? ORDER BY last_seen DESC, "
                                       "id DESC LIMIT 1", address), [(reason, "GB")])
        # Refused entries charged nothing; the passing one entered from its forwarded address.
        self.assertEqual(query("SELECT COUNT(*) FROM sng_money WHERE tournament_id = ? AND kind = 'sng_entry'",
                               tid)[0][0], 1)
        self.assertIn('"203.0.113.5"', query("SELECT json_extract(data, '$.players') FROM sng_records "
                                             "WHERE id = ?", tid)[0][0])

        # Two members in a hand at a cash table hold the stop while it drains.
        bob = sign_up(server.port, "bob")
        declare(bob)
        table = first_table(server)
        for member in (alice, bob):
            status, body, _ = member.json("POST", "/api/sit", {"table": table})
            self.assertEqual(status, 200, body)
            # A new seat sits out until its player, connected, says it is back.
            ws = WebSocket(server.port, "/ws?table=%s&seat=%d" % (table, body["seat"]), member.cookie)
            self.addCleanup(ws.shut)
            self.assertEqual(ws.json()["type"], "welcome")
            ws.send(json.dumps({"type": "return", "option": "post"}))
        control = Client(server.control)
        deadline = time.time() + 60
        while control.json("GET", "/status")[1]["handsPlaying"] < 1:
            self.assertLess(time.time(), deadline, "no hand started:\n" + server.log())
            time.sleep(0.05)
        status, body, _ = control.json("POST", "/stop", "")
        self.assertEqual((status, body["stopping"], body["handsPlaying"]), (202, True, 1), body)
        cases = [
            # A location refusal still answers first; then the stop.
            ({"X-Forwarded-For": "198.51.100.7"}, {"id": tid}, 403, "location_banned_country"),
            ({}, {"id": tid}, 503, None),
            ({}, {"id": "nowhere"}, 503, None),
            ({}, {"id": tid, "unregister": True}, 503, None),
        ]
        for headers, body, want_status, code in cases:
            with self.subTest(headers=headers, body=body):
                status, got, _ = bob.json("POST", REGISTER, body, headers=headers)
                if code:
                    self.assertEqual((status, got["code"]), (want_status, code))
                else:
                    self.assertEqual((status, got), (503, {"error": "server is stopping"}))
        self.assertEqual(control.json("GET", "/status")[1]["stopping"], True)


if __name__ == "__main__":
    unittest.main()
