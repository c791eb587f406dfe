"""Seating through the real server binary, over loopback with a temporary
database: a signed-in player sits at a play-money table, its seat is its own
on the table WebSocket, it stands up with its chips back, and the client's
exit answers ready; the lobby shows the seat."""

import datetime
import time
import unittest

from server_process_test import BIN, Client
from table_ws_process_test import WebSocket, first_table, start

# No bots; a seat without an open table window stays for an hour rather than
# the default ten seconds, which a loaded machine can spend between a sit and
# the requests after it.
NO_BOTS = "[pacing]\ndisable_bots = true\nunseat_after_seconds = 3600"


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class Seating(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.alice = start(NO_BOTS)
        cls.table = first_table(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_sit_play_and_leave(self):
        alice, table = self.alice, self.table
        status, body, _ = Client(self.server.port).json("POST", "/api/sit", {"table": table})
        self.assertEqual((status, body), (401, {"error": "not signed in"}))
        status, body, _ = alice.json("POST", "/api/sit", {"table": table, "buyIn": 0})
        self.assertEqual(status, 200, body)
        self.assertEqual(list(body), ["table", "seat"])
        self.assertEqual(body["table"], table)
        seat = body["seat"]
        status, lobby, _ = alice.json("GET", "/api/lobby")
        self.assertEqual(status, 200, lobby)
        self.assertEqual(lobby["seated"], {"table": table, "seat": seat, "name": lobby["seated"]["name"]})
        self.assertIn(table, [row["id"] for row in lobby["tables"]])
        self.assertIsNone(lobby["shutdown"])

        ws = WebSocket(self.server.port, "/ws?table=%s&seat=%d" % (table, seat), alice.cookie)
        try:
            self.assertEqual(ws.status, 101, ws.body)
            welcome = ws.json()
            self.assertEqual((welcome["type"], welcome["you"]), ("welcome", seat))
        finally:
            ws.close()
            ws.shut()

        status, body, _ = alice.json("POST", "/api/leave", {"table": ""})
        self.assertEqual(status, 200, body)
        self.assertEqual(body, {"balance": 10000})
        status, body, _ = alice.json("POST", "/api/leave", {"table": table})
        self.assertEqual((status, body), (409, {"error": "you are not seated at this table"}))

    def test_client_exit_then_sitting_is_refused(self):
        bob = Client(self.server.port)
        status, body, _ = bob.json("POST", "/api/client-exit", {})
        self.assertEqual((status, body), (200, {"pendingTables": [], "ready": True}))
        status, body, _ = self.alice.json("POST", "/api/client-exit", {})
        self.assertEqual((status, body), (200, {"pendingTables": [], "ready": True}))
        status, body, _ = self.alice.json("POST", "/api/sit", {"table": self.table})
        self.assertEqual((status, body), (409, {"error": "the client is exiting after its current hands"}))
        # Signing in again clears the mark.
        status, body, _ = self.alice.json("POST", "/api/login",
                                          {"username": "alice", "password": "correct horse 1"})
        self.assertEqual(status, 200, body)
        status, body, _ = self.alice.json("POST", "/api/sit", {"table": self.table})
        self.assertEqual(status, 200, body)
        status, body, _ = self.alice.json("POST", "/api/leave", {"table": self.table})
        self.assertEqual(status, 200, body)


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class LobbyStop(unittest.TestCase):
    def test_the_lobby_shows_the_stop_the_control_program_scheduled(self):
        server, alice = start(NO_BOTS)
        try:
            status, lobby, _ = alice.json("GET", "/api/lobby")
            self.assertEqual((status, lobby["shutdown"]), (200, None))
            ctl = Client(server.control)
            asked = time.monotonic()
            status, body, _ = ctl.json("POST", "/stop", {"graceSeconds": 600})
            self.assertEqual(status, 202, body)
            self.assertTrue(body["scheduled"])
            at = datetime.datetime.strptime(body["stopAt"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
            status, lobby, _ = alice.json("GET", "/api/lobby")
            between_ms = (time.monotonic() - asked) * 1000
            self.assertEqual(status, 200, lobby)
            self.assertEqual(sorted(lobby["shutdown"]), ["atMs", "notice"])
            self.assertEqual(lobby["shutdown"]["notice"], body["notice"])
            # stopAt is whole seconds.
            self.assertIn(lobby["shutdown"]["atMs"] - int(at.timestamp() * 1000), range(1000))
            # Ten minutes after the stop was asked for, which the lobby's
            # clock passed at most the two requests' time before (a second's
            # slack for rounding either way).
            lead = lobby["shutdown"]["atMs"] - lobby["nowMs"]
            self.assertLessEqual(lead, 600_000 + 1000, lobby)
            self.assertGreaterEqual(lead, 600_000 - between_ms - 1000, lobby)
            # Stopping at once replaces the scheduled stop; the server exits.
            status, body, _ = ctl.json("POST", "/stop", "")
            self.assertEqual((status, body["stopping"]), (202, True))
            self.assertEqual(server.wait_exit(), 0, server.log())
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
