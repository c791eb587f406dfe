"""Every game of the club, and every mixed-game rotation, dealt by the real
server over loopback with a temporary database, as its players see it.

One server holds a play-money table of each game and rotation. Two or three
members sit at each table and play a few hands over the table WebSocket,
each answering only what its own views offer: blinds and bring-ins, bets and
raises at the fixed-limit, pot-limit and no-limit sizes the view gives,
calls, checks, folds, the draws and stand-pats of triple draw (once with
every seat drawing five cards three times, which empties the deck and makes
the dealer shuffle the discards back in), and the rotations' change of game.
Then for every hand:

- every action a view offered was accepted, and no table stopped dealing;
- /api/hands/<id> names the game, button and seats the views showed, its
  reveal recomputes the commitment the views carried, and the players' own
  tool (tools/recompute_deck.py, run as a separate process) deals the deck
  out to exactly the cards each player saw, street by street: hole cards
  and board, stud's down and up cards (every seat's up cards too), and the
  replacement cards of every draw;
- the chips add up: each hand's results sum to minus its rake, and each
  member's balance after leaving every table is the starting balance plus
  the results of every hand it played.
"""

import json
import os
import subprocess
import sys
import threading
import time
import unittest

from server_process_test import BIN, NO_TOURNAMENTS, Client, Server, signup_body
from table_ws_process_test import WebSocket

RECOMPUTE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "recompute_deck.py")
MEMBERS = ("alice", "bob", "cara")
START = 10000

# (game text of the table row, members at it, hands to play). A rotation
# moves on after an orbit, so two players reach its second game at hand 3.
TABLES = [
    ("nlhe", 2, 3),
    ("lhe", 2, 3),
    ("plo", 2, 3),
    ("plo8", 3, 3),
    ("omaha_hilo", 3, 3),
    ("stud", 3, 3),
    ("stud_hilo", 3, 3),
    ("razz", 3, 3),
    ("lowball_triple", 3, 3),
    ("horse", 2, 3),
    ("rose", 2, 3),
    ("8-game", 2, 3),
    ("dc", 2, 3),
]
ROTATIONS = {
    "horse": ["lhe", "omaha_hilo", "razz", "stud", "stud_hilo"],
    "rose": ["razz", "omaha_hilo", "stud", "stud_hilo"],
    "8-game": ["lhe", "omaha_hilo", "razz", "stud", "stud_hilo", "nlhe", "plo", "lowball_triple"],
    "dc": ["lhe", "omaha_hilo", "razz", "stud", "stud_hilo"],
}
BOARD_GAMES = ("nlhe", "lhe", "plo", "plo8", "omaha_hilo")
STUD_GAMES = ("stud", "stud_hilo", "razz")
STUD_STREETS = ("3rd", "4th", "5th", "6th", "7th")
DRAW_STREETS = ("predraw1", "predraw2", "predraw3", "final")

# No bots, short pacing, and no decision clock to run out on a loaded
# machine. (A seat without a connection has its turns passed at once, so each
# player sits out until all of its table are connected; see Player.play.)
CONFIG = NO_TOURNAMENTS + (
    '[pacing]\ndisable_bots = true\nhand_delay = "20ms"\nnext_hand = "20ms"\nannounce = "20ms"\n'
    'deal_delay = "10ms"\ntick = "5ms"\naction_seconds = 600\ntime_bank_seconds = 600\n'
    'unseat_after_seconds = 36000\n')
for _game, _, _ in TABLES:
    if _game != "nlhe":  # the provisioned table deals it
        CONFIG += '[[table]]\ngame = "%s"\nseats = 6\nstakes = 1\n' % _game

DEADLINE = 240  # seconds for all tables together, far beyond a loaded sanitizer run


class Player(threading.Thread):
    """One member at one table: its own WebSocket, answering its own views,
    keeping what it saw of every hand."""

    def __init__(self, server, member, index, client, table, game, hands, shared, stop_at):
        super().__init__(daemon=True)
        self.shared = shared  # the hands the table has started, seen by any of its players
        self.server, self.member, self.index, self.client = server, member, index, client
        self.table, self.game, self.hands, self.stop_at = table, game, hands, stop_at
        self.seat = None
        self.seen = {}        # hand id -> what this player saw of it
        self.order = []       # hand ids in the order they started
        self.errors = []      # refusals and failures
        self.acted = set()    # blind prompts and show choices already answered
        self.answered = None  # the last decision answered: ((hand, street, phase), newest action's event number)
        self.raised = set()   # (hand, street) where this player raised
        self.sat_out = False
        self.done = False
        self.last = None
        self.buy_in = None    # the chips brought to the table
        self.asked_out = False
        self.control = 0
        self.ready = threading.Event()   # connected and sitting out
        self.go = threading.Event()      # every player of the table is ready

    # ---- seeing ----

    def note(self, view):
        hand = view["handId"]
        if not hand:
            return None
        if hand not in self.seen:
            self.order.append(hand)
            with self.shared["lock"]:
                self.shared["hands"].add(hand)
            self.seen[hand] = {"game": view["game"], "button": view["button"], "commitment": view.get("commitment"),
                               "dealt": set(), "streets": {}, "draws": [], "board": [],
                               "nextGame": view["nextGame"]}
        seen = self.seen[hand]
        if view.get("commitment") != seen["commitment"]:
            self.errors.append("hand %s: the commitment changed" % hand)
        for s in view["seats"]:
            if s["holeCount"] > 0 or s["up"]:
                seen["dealt"].add(s["seat"])
        mine = view["seats"][self.seat]
        street = view["street"]
        # Every seat's cards as this player sees them, at the latest view of each street.
        seen["streets"][street] = {s["seat"]: {"hole": list(s["hole"]), "up": list(s["up"]),
                                               "folded": s["folded"]} for s in view["seats"]}
        if mine["hole"] and "??" not in mine["hole"]:
            seen["hole"] = list(mine["hole"])
        seen["folded"] = mine["folded"]
        if view["board"]:
            seen["board"] = list(view["board"])
        return seen

    # ---- answering ----

    def answer(self, view, seen):
        if "blindPost" in view:
            # Views published before the answer lands carry the same request
            # again: each request is answered once (a second answer would be
            # refused as no longer current).
            key = ("blind", view["blindPost"]["token"])
            if key in self.acted:
                return None
            self.acted.add(key)
            return {"type": "blind", "option": "post", "token": view["blindPost"]["token"]}
        if "showChoice" in view:
            key = ("show", view["showChoice"]["handId"])
            if key in self.acted:
                return None
            self.acted.add(key)
            return {"type": "showcards", "enabled": False, "token": view["showChoice"]["handId"]}
        decision = view.get("decision") or {}
        if view["toAct"] != self.seat or not decision or seen is None or view["complete"]:
            return None
        # A decision has no identifier: as docs/api.md tells a client, it is
        # the one answered while the hand, street and phase are the same and
        # no action was taken since (no actionFlash id with a higher event
        # number), however many views (views coalesce and may trail an
        # action) ask it again.
        where = (view["handId"], view["street"], view["phase"])
        newest = max((int(s["actionFlash"]["id"].rsplit(":", 1)[1]) for s in view["seats"] if "actionFlash" in s),
                     default=-1)
        if self.answered is not None and self.answered[0] == where and newest <= self.answered[1]:
            return None
        self.answered = (where, newest)
        number = self.order.index(view["handId"])
        if "draw" in decision:
            return self.draw(view, seen, number, decision["draw"])
        return {"type": "act", "action": self.bet(view, number, decision["bet"])}

    def draw(self, view, seen, number, draw):
        hole = list(view["seats"][self.seat]["hole"])
        players = sum(1 for s in view["seats"] if s["holeCount"] > 0 and not s["folded"])
        if number < 2 and players == 3:
            # Everyone draws five, three times: 15 dealt and 45 drawn empty the deck.
            discard = list(range(min(5, draw["max"], len(hole))))
        elif number == 1 and self.index == 0:
            discard = []  # stands pat
        else:
            # Keep the cards of a seven-low; throw pairs and high cards.
            ranks, discard = set(), []
            for i, card in enumerate(hole):
                r = "23456789TJQKA".index(card[0])
                if r > 5 or r in ranks:
                    discard.append(i)
                ranks.add(r)
            discard = discard[:draw["max"]]
        seen["draws"].append({"street": view["street"], "before": hole, "discard": discard})
        if not discard:
            return {"type": "act", "action": {"name": "stand"}}
        return {"type": "act", "action": {"name": "draw", "discard": discard}}

    def bet(self, view, number, legal):
        street = view["street"]
        streets = STUD_STREETS if view["game"] in STUD_GAMES else DRAW_STREETS if view["game"] == "lowball_triple" \
            else ("preflop", "flop", "turn", "river")
        index = streets.index(street) if street in streets else 0
        stack = view["seats"][self.seat]["stack"]
        if legal["fixed"] and legal["canBet"]:
            # Fixed limit: the small bet on the first two streets, the big bet after.
            size = view["stakes"]["smallBet" if index < 2 else "bigBet"]
            if (legal["betMin"], legal["betMax"]) != (size, size) and stack >= size:
                self.errors.append("%s at %s: bet sizes %s on %s" % (self.member, self.table, legal, street))
        # The third member folds on the second street of the second hand (of
        # the third in triple draw, whose first two empty the deck); the
        # first member of a heads-up table folds the third hand at once.
        if legal["canFold"] and not legal["canCheck"]:
            if self.index == 2 and number == (2 if self.game == "lowball_triple" else 1) and index == 1:
                return {"name": "fold"}
            if self.index == 0 and number == 2 and view["rotation"] == "" and self.game in ("nlhe", "plo", "lhe"):
                return {"name": "fold"}
        # One member opens each street, in turn; another raises once.
        opener = self.index == index % 2
        if legal["canBet"] and opener:
            to = legal["betMin"] if legal["fixed"] or legal["betMax"] > stack // 4 else legal["betMax"]
            return {"name": "bet", "to": to}
        raised = (view["handId"], street) in self.raised
        if legal["canRaise"] and not opener and not legal["capped"] and number != 1 and not raised:
            self.raised.add((view["handId"], street))
            to = legal["raiseMin"] if legal["fixed"] or legal["raiseMax"] > stack // 4 else legal["raiseMax"]
            return {"name": "raise", "to": to}
        if legal["canCheck"]:
            return {"name": "check"}
        if legal["canCall"]:
            return {"name": "call"}
        return {"name": "fold"}

    # ---- the connection ----

    def run(self):
        try:
            self.play()
        except Exception as e:  # reported by the test
            self.errors.append("%s at %s: %r; last view %s" % (self.member, self.table, e, (self.last or "")[:3000]))
        finally:
            self.done = True

    def read_frame(self, text):
        """One frame as the server sent it."""
        return json.loads(text)

    def next_view(self, ws):
        """The next view; refusals are kept as errors."""
        while True:
            text = ws.read()
            if text is None:
                raise AssertionError("the table closed the connection")
            frame = self.read_frame(text)
            if frame["type"] == "error":
                self.errors.append("%s at %s: refused: %s" % (self.member, self.table, frame["message"]))
            elif frame["type"] == "view":
                self.control = max(self.control, frame.get("controlId", 0))
                self.last = json.dumps(frame["view"])
                return frame["view"]

    def play(self):
        ws = WebSocket(self.server.port, "/ws?table=%s&seat=%d" % (self.table, self.seat), self.client.cookie,
                       timeout=30)
        try:
            if ws.status != 101:
                raise AssertionError("no connection: %d %s" % (ws.status, ws.body))
            # Sit out until every player of the table is connected: a seat
            # without a connection has its turns passed at once.
            # (A new seat waits for its blind, and in stud, where there is
            # none, is dealt in by the next hand.) The control number tells
            # the views after the sit-out from those before it.
            while True:
                frame_view = self.next_view(ws)
                mine = frame_view["seats"][self.seat]
                if self.control >= 1 and mine["sittingOut"] and not mine["waitingForBlind"]:
                    break
                if not self.asked_out and mine["stack"] > 0:
                    self.asked_out = True
                    ws.send(json.dumps({"type": "sitout", "enabled": True, "controlId": 1}))
            self.ready.set()
            if not self.go.wait(timeout=max(0, self.stop_at - time.time())):
                raise AssertionError("the table's other players never sat down")
            ws.send(json.dumps({"type": "return", "option": "post"}))
            while time.time() < self.stop_at:
                view = self.next_view(ws)
                mine = view["seats"][self.seat]
                seen = self.note(view)
                with self.shared["lock"]:
                    started = len(self.shared["hands"])
                if started >= self.hands and not self.sat_out:
                    # The last hand: sit out after it, so the table stops.
                    ws.send(json.dumps({"type": "sitout", "enabled": True}))
                    self.sat_out = True
                reply = self.answer(view, seen)
                if reply:
                    ws.send(json.dumps(reply))
                mine = view["seats"][self.seat]
                in_hand = view["handId"] and not view["complete"] and (mine["holeCount"] > 0 or mine["up"]) \
                    and not mine["folded"]
                # Done once sitting out took effect between hands.
                # (Views coalesce: a hand may be gone before one showed it complete.)
                if self.sat_out and mine["sittingOut"] and not in_hand and "showChoice" not in view and (
                        view["handId"] == "" or view["complete"]):
                    return
            raise AssertionError("%s at %s: hands stalled after %d hands; last view %s"
                                 % (self.member, self.table, len(self.order), json.dumps(view)[:1500]))
        finally:
            try:
                ws.close()
            except OSError:
                pass
            ws.shut()


def recompute(reply):
    run = subprocess.run([sys.executable, RECOMPUTE, "-"], input=json.dumps(reply), capture_output=True,
                         text=True, timeout=60)
    return run.returncode, run.stdout, run.stderr


def summary_nets(text):
    """seat -> net of the hand, and the rake, from a hand-history text."""
    nets, rake = {}, 0
    lines = text.split("\n")
    for line in lines[lines.index("Summary") + 1:]:
        if line.startswith("Rake: "):
            rake = int(line.split()[1])
        elif line.startswith("Seat "):
            head, rest = line.split(": ", 1)
            sign = rest.rsplit(" (", 1)[0].rsplit(" ", 1)[1]
            nets[int(head.split()[1]) - 1] = int(sign.split(";")[0])
    return nets, rake


def sign_up_members(server, names, client_class=Client):
    """A signed-up client (of `client_class`) for each name, and the lobby's
    first table of each game: (clients, {game: table ID})."""
    policy = Client(server.port).json("GET", "/api/signup-policy")[1]["version"]
    members = []
    for name in names:
        client = client_class(server.port)
        status, body, _ = client.json("POST", "/api/register",
                                      signup_body(policy, name=name, email=name + "@example.com"))
        assert status == 201, (name, status, body)
        members.append(client)
    status, lobby, _ = members[0].json("GET", "/api/lobby")
    assert status == 200, (status, lobby)
    tables = {}
    for row in lobby["tables"]:
        tables.setdefault(row["game"], row["id"])
    return members, tables


def play_at_tables(case, server, members, tables, layout, make_player, stop_at):
    """For each (game, count, hands) of `layout`, seats members[:count] at
    the game's table and starts a player thread for each seat, made by
    make_player(i, game, hands, shared) once member i sits (`shared` is the
    table's); a table's players go together once all are connected. Waits
    for every player until `stop_at` (and 30 s more); none may have met an
    error, each must be done. The players, in the order they sat."""
    players = []
    for game, count, hands in layout:
        case.assertIn(game, tables)
        shared = {"lock": threading.Lock(), "hands": set()}
        at = []
        for i in range(count):
            status, body, _ = members[i].json("POST", "/api/sit", {"table": tables[game], "buyIn": 0})
            case.assertEqual(status, 200, (game, body))
            p = make_player(i, game, hands, shared)
            p.seat = body["seat"]
            p.start()
            case.assertTrue(p.ready.wait(timeout=60), (p.member, game, p.errors, p.last))
            at.append(p)
        for p in at:
            p.go.set()
        players += at
    for p in players:
        p.join(timeout=max(1, stop_at - time.time() + 30))
    case.assertEqual([e for p in players for e in p.errors], [], server.log()[-3000:])
    case.assertTrue(all(p.done for p in players))
    return players


@unittest.skipUnless(BIN, "CARDORA_BIN names the server binary")
class EveryGame(unittest.TestCase):
    def setUp(self):
        self.server = Server(top=CONFIG).wait_ready()
        self.addCleanup(self.server.close)

    def test_every_game_and_rotation_deals_what_the_deck_says(self):
        members, tables = sign_up_members(self.server, MEMBERS)

        stop_at = time.time() + DEADLINE
        balances = {}
        for name, client in zip(MEMBERS, members):
            status, body, _ = client.json("GET", "/api/me")
            self.assertEqual(status, 200, body)
            balances[name] = body["account"]["balance"]

        def seated(i, game, hands, shared):
            p = Player(self.server, MEMBERS[i], i, members[i], tables[game], game, hands, shared, stop_at)
            status, body, _ = members[i].json("GET", "/api/me")
            self.assertEqual(status, 200, body)
            p.buy_in = balances[p.member] - body["account"]["balance"]
            balances[p.member] = body["account"]["balance"]
            return p

        players = play_at_tables(self, self.server, members, tables, TABLES, seated, stop_at)

        # Everyone leaves with its chips.
        cash_outs = {}
        for p in players:
            status, body, _ = p.client.json("POST", "/api/leave", {"table": p.table})
            self.assertEqual(status, 200, (p.table, body))
            cash_outs[p.member, p.table] = body["balance"] - balances[p.member]
            balances[p.member] = body["balance"]

        by_table = {}
        for p in players:
            by_table.setdefault(p.table, []).append(p)
        results = {(p.member, p.table): 0 for p in players}
        games_dealt = set()
        reshuffled = False
        for game, _, hands in TABLES:
            at = by_table[tables[game]]
            # Every player was connected before the first deal and saw every hand.
            hand_ids = at[0].order
            for p in at[1:]:
                self.assertEqual(p.order, hand_ids, game)
            self.assertGreaterEqual(len(hand_ids), hands, game)
            if game in ROTATIONS:
                first_seen = {h: next(p.seen[h] for p in at if h in p.seen) for h in hand_ids}
                played = [first_seen[h]["game"] for h in hand_ids]
                wheel = ROTATIONS[game]
                self.assertEqual(played[0], wheel[0], (game, played))
                # The game changes at the orbit's end to the next of the wheel,
                # as the views announced.
                changes = [i for i in range(1, len(played)) if played[i] != played[i - 1]]
                self.assertTrue(changes, (game, played))
                first = changes[0]
                self.assertEqual(played[first], wheel[1], (game, played))
                self.assertEqual(first_seen[hand_ids[first - 1]]["nextGame"], wheel[1], game)
            for hand in hand_ids:
                with self.subTest(table=game, hand=hand):
                    reshuffled |= self.check_hand(hand, at, results, games_dealt)
        self.assertEqual(games_dealt, {"nlhe", "lhe", "plo", "plo8", "omaha_hilo", "stud", "stud_hilo", "razz",
                                       "lowball_triple"})
        self.assertTrue(reshuffled, "no triple-draw hand emptied the deck")
        # What left each table is what was brought to it plus the results;
        # what each member holds is what it started with plus its results.
        for p in players:
            self.assertEqual(cash_outs[p.member, p.table], p.buy_in + results[p.member, p.table], (p.member, p.game))
        for name in MEMBERS:
            self.assertEqual(balances[name], START + sum(r for (m, _), r in results.items() if m == name), name)

    def hand_reply(self, client, hand):
        """/api/hands/<hand> once the maintenance pass has stored it."""
        deadline = time.time() + 60
        while True:
            status, body, _ = client.json("GET", "/api/hands/" + hand)
            if status == 200 or time.time() > deadline:
                return status, body
            time.sleep(0.1)

    def check_hand(self, hand, at, results, games_dealt):
        """Checks one hand against every player's views; True when its deck ran
        empty and was reshuffled."""
        reply = None
        dealt = [p for p in at if hand in p.seen and p.seat in p.seen[hand]["dealt"]]
        for p in dealt:
            status, body = self.hand_reply(p.client, hand)
            self.assertEqual(status, 200, body)
            reply = reply or body
            self.assertEqual(body["reveal"], reply["reveal"])
        seen0 = dealt[0].seen[hand]
        game = seen0["game"]
        games_dealt.add(game)
        self.assertEqual(reply["variant"], game)
        self.assertEqual(reply["button"], seen0["button"])
        self.assertEqual(reply["seats"], sorted(seen0["dealt"]))
        self.assertEqual(reply["reveal"]["commitment"], seen0["commitment"])

        nets, rake = summary_nets(reply["text"])
        self.assertEqual(sum(nets.values()) + rake, 0, reply["text"])
        for p in dealt:
            results[p.member, p.table] += nets[p.seat]
        # The pots paid out are the pot less the rake, in hi-lo games split
        # between the high and a qualifying low.
        paid = [int(line.rsplit(" (", 1)[1].split(")")[0]) if not line.endswith(("(high)", "(low)"))
                else int(line.rsplit(" (", 2)[1].split(")")[0])
                for line in reply["text"].split("\n") if " wins the " in line]
        self.assertEqual(sum(paid), reply["pot"] - rake, reply["text"])

        # The players' own tool, given every player's discards.
        document = dict(reply)
        if game == "lowball_triple":
            document["discards"] = {str(p.seat): [[d["before"][i] for i in d["discard"]] for d in p.seen[hand]["draws"]]
                                    for p in dealt}
        code, out, err = recompute(document)
        self.assertEqual(code, 0, err + out)
        out = json.loads(out)
        self.assertTrue(out["verified"])
        self.assertEqual(out["commitment"], seen0["commitment"])

        if game in BOARD_GAMES:
            for p in dealt:
                seen = p.seen[hand]
                self.assertEqual(out["holeCards"][str(p.seat)], seen["hole"], p.member)
                self.assertEqual(out["board"][:len(seen["board"])], seen["board"])
            return False
        if game in STUD_GAMES:
            self.assertFalse(out["ranOut"])
            # The bring-in falls to the lowest up card (razz: the highest, the
            # ace low), of the deal as the tool gives it.
            def key(card):
                rank, suit = "23456789TJQKA".index(card[0]), "cdhs".index(card[1])
                if game == "razz":
                    return (-(1 if rank == 12 else rank + 2), -suit)
                return (rank, suit)
            up = {int(s): streets["3rd"]["up"][0] for s, streets in out["streets"].items()}
            bring_in = min(up, key=lambda s: key(up[s]))
            names = {p.seat: p.member for p in dealt}
            self.assertIn("%s posts the bring-in of " % names[bring_in], reply["text"], up)
            for p in dealt:
                seen = p.seen[hand]
                for street, seats in seen["streets"].items():
                    if street not in STUD_STREETS:
                        continue
                    upto = STUD_STREETS[:STUD_STREETS.index(street) + 1]
                    for seat, cards in seats.items():
                        if seat not in seen["dealt"] or cards["folded"]:
                            continue
                        mapped = out["streets"][str(seat)]
                        down = [c for s in upto for c in mapped.get(s, {}).get("down", [])]
                        up = [c for s in upto for c in mapped.get(s, {}).get("up", [])]
                        # Every seat's up cards in the open; the own down cards too.
                        self.assertEqual(cards["up"], up, (p.member, street, seat))
                        if seat == p.seat and cards["hole"]:
                            self.assertEqual(cards["hole"], down, (p.member, street))
            return False
        # Triple draw: the five dealt, then each draw's replacements after the
        # kept cards.
        self.assertFalse(out["ranOut"])
        for p in dealt:
            seen = p.seen[hand]
            mapped = out["streets"][str(p.seat)]
            hole = list(mapped["dealt"])
            draws = seen["draws"]
            for k, d in enumerate(draws):
                self.assertEqual(d["before"], hole, (p.member, k))
                kept = [c for i, c in enumerate(hole) if i not in d["discard"]]
                received = mapped.get("draw%d" % (DRAW_STREETS.index(d["street"]) + 1), [])
                self.assertEqual(len(received), len(d["discard"]))
                hole = kept + received
            if not seen["folded"]:
                self.assertEqual(seen["hole"], hole, p.member)
        return bool(out["reshuffles"])


if __name__ == "__main__":
    unittest.main()
