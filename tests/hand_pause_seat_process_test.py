"""A seat taken in the pause after a hand, through the real server binary
(built on a clock the test sets: CARDORA_CLOCK_FILE), over loopback with a
temporary database. Two members play a hand at a cash table; the one who
was dealt in and never folded stands up while the finished hand is still
on the table (the clock stands inside the pause before the table clears
it), and a newcomer sits in that seat. The newcomer was not dealt into that
hand: it sits out at once, its return holds when the hand clears, and it is
dealt into the next hand."""

import json
import select
import time
import unittest

from server_process_test import BIN, Server
from table_ws_process_test import WebSocket, first_table
from tournament_registration_process_test import sign_up
from tournament_return_process_test import StoppedClock

# No computer players; a seat without an open socket stays for an hour; the
# table holds a finished hand for five seconds of its clock and deals the
# next two seconds later.
TOP = ('[pacing]\ndisable_bots = true\nunseat_after_seconds = 3600\nhand_delay = "5s"\nnext_hand = "2s"\n'
       '[fast]\nenabled = false\n')


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class SeatInThePause(unittest.TestCase):

    def setUp(self):
        self.clock = StoppedClock()
        self.addCleanup(self.clock.close)
        self.server = Server(top=TOP, env={"CARDORA_CLOCK_FILE": self.clock.path})
        self.addCleanup(self.server.close)
        self.server.wait_ready()
        self.table = first_table(self.server)

    def fail_with_log(self, what):
        self.fail("%s:\n%s" % (what, self.server.log()[-20000:]))

    def socket(self, client, seat):
        ws = WebSocket(self.server.port, "/ws?table=%s&seat=%d" % (self.table, seat), client.cookie)
        self.addCleanup(ws.shut)
        self.assertEqual(ws.status, 101, ws.body)
        self.assertEqual(ws.json()["type"], "welcome")
        return ws

    def views(self, sockets, what, until, advance=0, timeout=30):
        """Reads the sockets' views until until(name, view, frame) is true for
        one (that view); the clock moves by `advance` seconds whenever a
        second passes with nothing to read. Fails naming `what`."""
        by_sock = {ws.sock: name for name, ws in sockets.items()}
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select(list(by_sock), [], [], 1.0)
            if not ready and advance:
                self.clock.advance(advance)
            for sock in ready:
                name = by_sock[sock]
                frame = sockets[name].json(control=True)
                if frame is WebSocket.CONTROL:
                    continue
                self.assertIsNotNone(frame, "%s's connection closed" % name)
                self.assertNotEqual(frame["type"], "error", (name, frame))
                if frame["type"] == "view" and until(name, frame["view"], frame):
                    return frame["view"]
        self.fail_with_log("waited for " + what)

    def test_a_newcomer_in_the_pause_returns_and_is_dealt_into_the_next_hand(self):
        port = self.server.port
        dealt, other, newcomer = (sign_up(port, name) for name in ("dana", "eli", "fay"))
        # dana posts her blinds when she sits; eli and the newcomer keep a new
        # account's default and sit out until they return. A seat asked to act
        # with no socket open is acted for at once, so no hand may be dealt
        # before both sockets are open: dana sits alone and opens hers, and
        # eli returns only once his is open.
        status, body, _ = dealt.json("POST", "/api/betting-options", {"autoPostBlindsDefault": True})
        self.assertEqual(status, 200, body)
        seats, sockets = {}, {}
        for name, member in (("dana", dealt), ("eli", other)):
            status, body, _ = member.json("POST", "/api/sit", {"table": self.table, "buyIn": 0})
            self.assertEqual(status, 200, body)
            seats[name] = body["seat"]
            sockets[name] = self.socket(member, seats[name])
        sockets["eli"].send('{"type":"return","option":"post","controlId":1}')

        # dana bets or raises whenever asked, eli folds to a bet and checks
        # otherwise: the hand ends with dana never folded.
        asked = set()

        def first_hand_over(name, view, _):
            if view["handNumber"] == 1 and view["complete"]:
                return True
            key = (view["handNumber"], view.get("street"), view["toAct"], view.get("seq"))
            if view["toAct"] != seats[name] or "decision" not in view or (name, key[:3]) in asked:
                return False
            asked.add((name, key[:3]))
            bet = view["decision"]["bet"]
            if name == "dana":
                if bet["canRaise"]:
                    action = {"name": "raise", "to": bet["raiseMin"]}
                elif bet["canBet"]:
                    action = {"name": "bet", "to": bet["betMin"]}
                else:
                    action = {"name": "check" if bet["canCheck"] else "call"}
            else:
                action = {"name": "check" if bet["canCheck"] else "fold"}
            sockets[name].send(json.dumps({"type": "act", "action": action}))
            return False

        self.clock.advance(3)  # the first deal
        over = self.views(sockets, "the first hand to end", first_hand_over, advance=1)
        self.assertFalse(over["seats"][seats["dana"]]["folded"], over)
        self.assertEqual(over["seats"][seats["eli"]]["folded"], True, over)

        # The clock stands inside the pause: dana stands up and fay sits in
        # the seat dana was dealt in with.
        sockets.pop("dana").shut()
        status, body, _ = dealt.json("POST", "/api/leave", {"table": self.table})
        self.assertEqual(status, 200, body)
        status, body, _ = newcomer.json("POST", "/api/sit", {"table": self.table, "buyIn": 0})
        self.assertEqual(status, 200, body)
        fay = body["seat"]
        self.assertEqual(fay, seats["dana"])
        sockets["fay"] = self.socket(newcomer, fay)

        view = self.views(sockets, "fay's first view", lambda name, view, _: name == "fay")
        self.assertEqual((view["handNumber"], view["complete"]), (1, True), view)
        self.assertTrue(view["seats"][fay]["sittingOut"], view)
        sockets["fay"].send('{"type":"return","option":"post","controlId":1}')
        view = self.views(sockets, "fay's return to be applied",
                          lambda name, view, frame: name == "fay" and frame.get("controlId", 0) >= 1)
        self.assertEqual((view["handNumber"], view["complete"]), (1, True), view)
        self.assertFalse(view["seats"][fay]["sittingOut"], view)
        self.assertNotIn("return", view)

        # The clock moves on: the hand clears and the next is dealt with fay,
        # whose return holds throughout.
        view = self.views(sockets, "a second hand, or fay sitting out again",
                          lambda name, view, _: name == "fay" and (view["handNumber"] >= 2
                                                                    or view["seats"][fay]["sittingOut"]),
                          advance=1)
        me = view["seats"][fay]
        self.assertFalse(me["sittingOut"], view)
        self.assertNotIn("return", view)
        self.assertEqual((view["handNumber"], me["holeCount"]), (2, 2), view)


if __name__ == "__main__":
    unittest.main()
