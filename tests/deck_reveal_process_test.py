"""A player checks the committed shuffle against the real server, over
loopback with a temporary database: it signs up, sits at a play-money table
through /api/sit and plays hands against the table's bots on the table
WebSocket while a second member watches. Every view of a running hand shows
the hand's commitment, the same for both; after the hand /api/hands/<id>
reveals the seed parts, whose commitment is the one shown, and the project's
own Python recomputation (tools/recompute_deck.py, run as a separate
process) gives the hole cards and the board the table dealt. No view ever
carried a seed part, and the watcher, not dealt in, cannot read the hand.

The server runs on a clock the test moves through a file (CARDORA_BIN is the
server built on that clock), twenty times faster than the wall clock, so the
automatic bots arrive in seconds rather than minutes."""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from server_process_test import BIN, Client, Server, signup_body
from table_ws_process_test import WebSocket, first_table

RECOMPUTE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "recompute_deck.py")
SPEED = 20      # clock milliseconds per wall-clock millisecond
HANDS = 3       # finished hands the player was dealt into
# The seat outlives the clock's ten-second unseat (half a wall-clock second
# here) between the sit and the table connection on a loaded machine.
PACING = ('[pacing]\nbot_delay = "100ms"\ndeal_delay = "100ms"\nhand_delay = "200ms"\nnext_hand = "100ms"\n'
          'announce = "100ms"\naction_seconds = 600\ntime_bank_seconds = 600\nunseat_after_seconds = 36000\n')


class FastClock:
    """The server's clock file, moved forward SPEED times faster than the wall
    clock by a thread of its own until stopped."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="cardora-clock-")
        self.path = os.path.join(self.dir.name, "now")
        self.start_ms = int(time.time() * 1000)
        self.start_wall = time.monotonic()
        self.stopped = threading.Event()
        self.write()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def write(self):
        now = self.start_ms + int((time.monotonic() - self.start_wall) * 1000 * SPEED)
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(now))
        os.replace(tmp, self.path)

    def run(self):
        while not self.stopped.wait(0.01):
            self.write()

    def close(self):
        self.stopped.set()
        self.thread.join()
        self.dir.cleanup()


def register(server, name):
    policy = Client(server.port).json("GET", "/api/signup-policy")[1]["version"]
    client = Client(server.port)
    status, body, _ = client.json("POST", "/api/register",
                                  signup_body(policy, name=name, email=name + "@example.com"))
    assert status == 201, body
    return client


class Watcher(threading.Thread):
    """Reads an observer's connection to its end, keeping every view."""

    def __init__(self, ws):
        super().__init__(daemon=True)
        self.ws = ws
        self.texts = []

    def run(self):
        try:
            while True:
                text = self.ws.read()
                if text is None:
                    return
                self.texts.append(text)
        except (OSError, EOFError):
            return


def reply_to(view, seat):
    """The player's answer to a view: post a blind, check or call a small bet,
    else fold; None when nothing is asked of it."""
    if "blindPost" in view:
        return {"type": "blind", "option": "post", "token": view["blindPost"]["token"]}
    decision = view.get("decision") or {}
    if view.get("toAct") == seat and "bet" in decision:
        bet = decision["bet"]
        name = "check" if bet["canCheck"] else "call" if bet["canCall"] and bet["call"] <= 10 else "fold"
        return {"type": "act", "action": {"name": name}}
    return None


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class CommittedShuffle(unittest.TestCase):
    def setUp(self):
        self.clock = FastClock()
        self.addCleanup(self.clock.close)
        self.server = Server(top=PACING, env={"CARDORA_CLOCK_FILE": self.clock.path})
        self.addCleanup(self.server.close)
        self.server.wait_ready()

    def hand_reply(self, client, hand):
        """/api/hands/<hand> once the maintenance pass has stored the hand."""
        deadline = time.time() + 30
        while True:
            status, body, _ = client.json("GET", "/api/hands/" + hand)
            if status == 200 or time.time() > deadline:
                return status, body
            time.sleep(0.1)

    def test_each_hand_is_recomputed_from_its_reveal(self):
        alice, bob = register(self.server, "alice"), register(self.server, "bob")
        table = first_table(self.server)
        status, body, _ = alice.json("POST", "/api/sit", {"table": table, "buyIn": 0})
        self.assertEqual(status, 200, body)
        seat = body["seat"]

        player = WebSocket(self.server.port, "/ws?table=%s&seat=%d" % (table, seat), alice.cookie)
        self.addCleanup(player.shut)
        self.assertEqual(player.json()["type"], "welcome")
        # A new seat sits out until its player says it is back.
        player.send(json.dumps({"type": "return", "option": "post"}))
        observer = WebSocket(self.server.port, "/ws?table=" + table, bob.cookie)
        self.addCleanup(observer.shut)
        self.assertEqual(observer.json(), {"type": "welcome", "you": -1, "layout": 6})
        watcher = Watcher(observer)
        watcher.start()

        texts = []          # every view the player was sent
        commitments = {}    # hand -> the commitment shown while it ran
        holes, boards = {}, {}
        order = []          # hands in the order they started
        deadline = time.time() + 120
        while time.time() < deadline:
            text = player.read()
            self.assertIsNotNone(text, "the table closed the connection")
            frame = json.loads(text)
            if frame["type"] != "view":
                continue
            texts.append(text)
            view = frame["view"]
            hand = view["handId"]
            if not hand:
                self.assertNotIn("commitment", view, text)
                continue
            self.assertRegex(view.get("commitment", ""), r"^[0-9a-f]{64}$", text)
            self.assertEqual(commitments.setdefault(hand, view["commitment"]), view["commitment"], hand)
            if hand not in order:
                order.append(hand)
            hole = view["seats"][seat]["hole"]
            if len(hole) == 2:
                holes[hand] = hole
            boards[hand] = view["board"]
            # A hand has ended once the next one has started.
            if len([h for h in order[:-1] if h in holes]) >= HANDS:
                break
            answer = reply_to(view, seat)
            if answer:
                player.send(json.dumps(answer))
        played = [h for h in order[:-1] if h in holes]
        self.assertGreaterEqual(len(played), HANDS, "hands did not run:\n" + self.server.log())

        secrets = []
        for hand in played[:HANDS]:
            with self.subTest(hand=hand):
                status, reply = self.hand_reply(alice, hand)
                self.assertEqual(status, 200, reply)
                self.assertEqual(list(reply)[-1], "reveal")
                reveal = reply["reveal"]
                secrets += [reveal["serverSeed"], reveal["tableSalt"]] + list(reveal["playerEntropy"])
                self.assertEqual(reveal["commitment"], commitments[hand])
                # The players' own check, as a separate process.
                run = subprocess.run([sys.executable, RECOMPUTE, "-", "--expect", commitments[hand]],
                                     input=json.dumps(reply), capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr + run.stdout)
                out = json.loads(run.stdout)
                self.assertTrue(out["verified"])
                self.assertEqual(out["commitment"], commitments[hand])
                self.assertEqual(out["holeCards"][str(seat)], holes[hand])
                seen = boards[hand]
                self.assertEqual(out["board"][:len(seen)], seen)
                # Dealt out of another hand, the watcher is refused it.
                self.assertEqual(bob.json("GET", "/api/hands/" + hand)[:2], (404, {"error": "no such hand"}))

        player.close()
        observer.close()
        watcher.join(timeout=30)
        # The watcher saw each hand's commitment too; neither connection was
        # ever sent a seed part.
        shown = {}
        for text in watcher.texts:
            frame = json.loads(text)
            if frame["type"] == "view" and frame["view"]["handId"]:
                shown.setdefault(frame["view"]["handId"], frame["view"].get("commitment"))
        for hand in played[:HANDS]:
            self.assertEqual(shown.get(hand), commitments[hand], hand)
        # The table's salt and a seat's entropy may serve several hands.
        secrets = sorted(set(secrets))
        self.assertNotIn("", secrets)
        for text in texts + watcher.texts:
            for secret in secrets:
                self.assertNotIn(secret, text)


if __name__ == "__main__":
    unittest.main()
