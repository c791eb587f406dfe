"""A tournament player's single "return" over the table WebSocket of the real
server binary (built on a clock the test sets: CARDORA_CLOCK_FILE), over
loopback with a temporary database. In a heads-up sit-and-go the player's
decision on a bet runs out, so it is folded and sat out; while the hand is
held for the winner's show-cards choice it sends one return. Its own views
show it in play at once, and in the next hand it is asked on the normal
clock and acts."""

import json
import os
import select
import sqlite3
import tempfile
import time
import unittest

from server_process_test import BIN, Server
from table_ws_process_test import WebSocket
from tournament_registration_process_test import REGISTER, declare, sign_up

# A 15-second decision with no time bank, no computer players, nlhe only; the
# tournament starts 10 seconds of the server's clock after it fills.
TOP = ('[pacing]\ndisable_bots = true\naction_seconds = 15\ntime_bank_seconds = 0\ntime_bank_regen_seconds = 0\n'
       '[sng]\nstart_delay = "10s"\ngames = ["nlhe"]\nheads_up_games = ["nlhe"]\n')
MEMBERS = {"ivy": "203.0.113.31", "jon": "203.0.113.32"}


class StoppedClock:
    """The server's clock file: it stands still until the test moves it."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="cardora-clock-")
        self.path = os.path.join(self.dir.name, "now")
        self.now_ms = int(time.time() * 1000)
        self.write()

    def advance(self, seconds):
        self.now_ms += int(seconds * 1000)
        self.write()

    def write(self):
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(self.now_ms))
        os.replace(tmp, self.path)

    def close(self):
        self.dir.cleanup()


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class TournamentReturn(unittest.TestCase):

    def setUp(self):
        self.clock = StoppedClock()
        self.addCleanup(self.clock.close)
        self.server = Server(top=TOP, geoip='trusted_proxies = ["127.0.0.1/32"]\n',
                             env={"CARDORA_CLOCK_FILE": self.clock.path})
        self.addCleanup(self.server.close)
        self.server.wait_ready()

    def fail_with_log(self, what):
        self.fail("%s:\n%s" % (what, self.server.log()[-20000:]))

    def query(self, sql, *args):
        path = os.path.join(self.server.dir, "cardora.db")
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=10) as conn:
            return conn.execute(sql, args).fetchall()

    def wait_for(self, what, ready, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            got = ready()
            if got:
                return got
            if time.monotonic() > deadline:
                self.fail_with_log(what)
            time.sleep(0.02)

    def test_one_return_brings_a_timed_out_player_back_for_the_next_hand(self):
        clients = {name: sign_up(self.server.port, name) for name in MEMBERS}
        for client in clients.values():
            declare(client)
        tid = self.wait_for("no registering heads-up sit-and-go", lambda: self.query(
            "SELECT id FROM sng_records WHERE status = 'Registering' AND json_extract(data, '$.kind') = 'sng' "
            "AND json_extract(data, '$.maxPlayers') = 2 AND json_extract(data, '$.realMoney') IS NULL "
            "ORDER BY id"))[0][0]
        for name, address in MEMBERS.items():
            status, body, _ = clients[name].json("POST", REGISTER, {"id": tid}, headers={"X-Forwarded-For": address})
            self.assertEqual((status, body), (200, {"ok": True}), self.server.log()[-20000:])
        self.wait_for("the tournament never started",
                      lambda: self.query("SELECT 1 FROM sng_records WHERE id = ? AND status = 'Running'", tid))
        table = tid + "-table"

        # The seats, from a watcher's view; then both players connect before
        # the first deal (the clock stands before the start).
        watcher = WebSocket(self.server.port, "/ws?table=" + table, clients["jon"].cookie)
        self.addCleanup(watcher.shut)
        self.assertEqual(watcher.status, 101, watcher.body)
        seats = {}
        while len(seats) < 2:
            frame = watcher.json()
            self.assertIsNotNone(frame, "the watcher's connection closed")
            if frame["type"] == "view":
                seats = {s["name"]: s["seat"] for s in frame["view"]["seats"] if s["name"] in MEMBERS}
                self.assertEqual(frame["view"]["handNumber"], 0)
        watcher.shut()
        sockets = {}
        for name in MEMBERS:
            ws = WebSocket(self.server.port, "/ws?table=%s&seat=%d" % (table, seats[name]), clients[name].cookie)
            self.addCleanup(ws.shut)
            self.assertEqual(ws.status, 101, ws.body)
            self.assertEqual(ws.json()["type"], "welcome")
            sockets[name] = ws
        # With Auto Muck off the winner of an uncontested pot is asked whether
        # to show: the completed hand is held while the clock stands. The
        # choice shows in no view, but a socket's frames are handled in turn:
        # a view carrying the control number of the sitoutbb sent after it
        # (which changes nothing) shows the choice applied, and only then
        # does the clock reach the first deal.
        sockets["jon"].send('{"type":"automuck","enabled":false}')
        sockets["jon"].send('{"type":"sitoutbb","enabled":false,"controlId":1}')
        deadline = time.monotonic() + 30
        while True:
            if time.monotonic() > deadline:
                self.fail_with_log("no view confirmed jon's Auto Muck choice")
            if not select.select([sockets["jon"].sock], [], [], 1.0)[0]:
                continue
            frame = sockets["jon"].json(control=True)
            if frame is WebSocket.CONTROL:
                continue
            self.assertIsNotNone(frame, "jon's connection closed")
            self.assertNotEqual(frame["type"], "error", frame)
            if frame["type"] == "view" and frame.get("controlId", 0) >= 1:
                break
        by_sock = {ws.sock: name for name, ws in sockets.items()}
        ivy = seats["ivy"]
        self.clock.advance(11)

        pending = set()  # players whose act no view has shown yet

        def act(name, bet, aggressive=False):
            pending.add(name)
            if aggressive and bet["canRaise"]:
                action = {"name": "raise", "to": bet["raiseMin"]}
            else:
                action = {"name": "check" if bet["canCheck"] else "call"}
            sockets[name].send(json.dumps({"type": "act", "action": action}))

        timed_out = None   # the hand in which ivy's decision ran out
        returned = None    # the hand of the view that confirmed ivy's return
        acted = None       # the hand of ivy's own decision after the return
        acted_street = None
        prompted = False   # the winner was asked whether to show
        sent_return = False
        released = False
        deadline = time.monotonic() + 60
        while True:
            if time.monotonic() > deadline:
                self.fail_with_log("stuck (timed out in %s, returned in %s, acted in %s)"
                                   % (timed_out, returned, acted))
            ready, _, _ = select.select(list(by_sock), [], [], 1.0)
            frames = []
            for sock in ready:
                name = by_sock[sock]
                # A socket silent for a while is pinged: readable with no view.
                frame = sockets[name].json(control=True)
                if frame is WebSocket.CONTROL:
                    continue
                self.assertIsNotNone(frame, "%s's connection closed" % name)
                self.assertNotEqual(frame["type"], "error", (name, frame))
                if frame["type"] == "view":
                    frames.append((name, frame))
            for name, frame in frames:
                view = frame["view"]
                me = view["seats"][ivy]
                if view["toAct"] != seats[name]:
                    pending.discard(name)
                on_clock = (view["toAct"] == seats[name] and "decision" in view and view["deadlineMs"] > 0
                            and name not in pending)
                if name == "jon":
                    if "showChoice" in view and timed_out is not None:
                        prompted = True
                    if on_clock:
                        act("jon", view["decision"]["bet"], aggressive=timed_out is None)
                elif timed_out is None:
                    if on_clock:
                        # Facing a bet it cannot check, the player lets the clock run out.
                        self.assertFalse(view["decision"]["bet"]["canCheck"], view)
                        self.assertEqual(view["deadlineMs"], self.clock.now_ms + 15000, view)
                        timed_out = view["handNumber"]
                        self.clock.advance(16)
                elif returned is None:
                    if frame.get("controlId", 0) >= 1:
                        # The return came while the folded hand was still held.
                        self.assertEqual((view["handNumber"], view["complete"]), (timed_out, True), view)
                        returned = view["handNumber"]
                        # Shown in play at once: no sitting out, no return offer.
                        self.assertFalse(me["sittingOut"], view)
                        self.assertNotIn("return", view)
                    elif me["folded"] and me["sittingOut"] and view["complete"] and not sent_return:
                        sockets["ivy"].send('{"type":"return","option":"post","controlId":1}')
                        sent_return = True
                if returned is not None and prompted and not released:
                    self.clock.advance(4)  # the winner's choice lapses; the next hand comes
                    released = True
                if name == "jon" or returned is None:
                    continue
                # From the accepted return on the player is shown in play.
                self.assertFalse(me["sittingOut"], view)
                self.assertNotIn("return", view)
                if acted is None:
                    if on_clock:
                        self.assertEqual(view["deadlineMs"], self.clock.now_ms + 15000, view)
                        act("ivy", view["decision"]["bet"])
                        acted, acted_street = view["handNumber"], view["street"]
                elif (view["handNumber"], view["street"], view["toAct"]) != (acted, acted_street, ivy):
                    # The act was taken: still in the hand, not folded by a
                    # timeout. Views coalesce, so the street's last action and
                    # the next street's deal may come in one view, asking the
                    # player again (as the big blind, first after the flop).
                    self.assertEqual(view["handNumber"], acted, view)
                    self.assertFalse(me["folded"], view)
                    break
            else:
                continue
            break
        self.assertEqual((returned, acted), (timed_out, timed_out + 1))


if __name__ == "__main__":
    unittest.main()
