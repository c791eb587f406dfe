"""recompute_deck.py on the deck package's fixtures (which the C++ shuffle is
tested against), on the dealing order of the hold'em, stud and draw games,
and on the hands of the hand engine's short-deck fixtures (which the C++
engine is tested against)."""

import io
import json
import os
import unittest
from contextlib import redirect_stdout

import recompute_deck
from shuffle_golden import card_text, shuffle

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOLDEN = os.path.join(ROOT, "src", "deck", "testdata", "shuffle_golden.json")
SHORT_DECK = os.path.join(ROOT, "src", "hand", "testdata", "short_deck_deals.json")
REVEAL_KEYS = ("version", "commitment", "serverSeed", "tableSalt", "playerEntropy")


def fresh_deck_cases():
    with open(GOLDEN, encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    fresh = cases[0]["input"]
    return [c for c in cases if c["at"] == 0 and c["input"] == fresh]


class RecomputeDeck(unittest.TestCase):
    def test_reveals_recompute_the_fixtures(self):
        cases = fresh_deck_cases()
        self.assertGreaterEqual(len(cases), 3)
        for case in cases:
            with self.subTest(version=case["version"], entropy=len(case["playerEntropy"])):
                reveal = {
                    "version": case["version"],
                    "commitment": case["commitment"],
                    "serverSeed": case["serverSeed"],
                    "tableSalt": case["tableSalt"],
                    # The stored form writes an empty list as null.
                    "playerEntropy": case["playerEntropy"] or None,
                }
                if case["version"] == 1:
                    del reveal["version"]  # reveals from before versions
                out = recompute_deck.report({"reveal": reveal}, expect=case["commitment"])
                self.assertEqual(out["commitment"], case["commitment"])
                self.assertTrue(out["verified"])
                self.assertEqual(" ".join(out["deck"]), case["deck"])

    def test_a_changed_part_or_expected_commitment_does_not_verify(self):
        case = fresh_deck_cases()[1]
        reveal = {k: case[k] for k in ("version", "commitment", "serverSeed", "tableSalt", "playerEntropy")}
        changes = [
            ("server seed", dict(reveal, serverSeed="0" + reveal["serverSeed"][1:]), None),
            ("entropy order", dict(reveal, playerEntropy=list(reversed(reveal["playerEntropy"]))), None),
            ("claimed commitment", dict(reveal, commitment="f" * 64), None),
            ("commitment shown at the table", reveal, "f" * 64),
        ]
        for name, changed, expect in changes:
            with self.subTest(name):
                self.assertFalse(recompute_deck.report(changed, expect)["verified"])
        with self.assertRaises(ValueError):
            recompute_deck.report(dict(reveal, version=3))

    def test_holdem_deals_round_the_table_after_the_button_then_burns(self):
        case = fresh_deck_cases()[1]
        deck = case["deck"].split()
        reply = {"variant": "nlhe", "button": 4, "seats": [1, 4, 5],
                 "reveal": {k: case[k] for k in ("version", "commitment", "serverSeed", "tableSalt", "playerEntropy")}}
        out = recompute_deck.report(reply)
        # Seat 5 follows the button, then 1, then the button's own seat 4.
        self.assertEqual(out["holeCards"], {"5": [deck[0], deck[3]], "1": [deck[1], deck[4]],
                                            "4": [deck[2], deck[5]]})
        self.assertEqual(out["board"], deck[7:10] + [deck[11], deck[13]])

    def test_stud_deals_round_the_table_skipping_folded_seats(self):
        case = fresh_deck_cases()[1]
        deck = case["deck"].split()
        text = "\n".join([
            "Seat 1: ann (400 chips)", "Seat 3: bo b (400 chips)", "Seat 4: cy (400 chips; not dealt in)",
            "Seat 6: bo (400 chips)", "",
            "ann posts the ante of 1", "bo b posts the ante of 1", "bo posts the ante of 1", "3rd street",
            "bo posts the bring-in of 2", "ann calls 2", "bo b calls 2", "4th street", "bo b bets 2",
            "ann raises to 4", "bo folds", "bo b calls 2", "5th street", "ann bets 4, and is all in",
            "bo b calls 4, and is all in", "6th street", "7th street", "Showdown", "Summary",
            "Seat 1: ann +0 (0 chips)", ""])
        reply = {"variant": "stud", "button": 2, "seats": [0, 2, 5], "text": text,
                 "reveal": {k: case[k] for k in REVEAL_KEYS}}
        out = recompute_deck.report(reply)
        self.assertFalse(out["ranOut"])
        # From the seat after the button (2): 5, 0, 2; two down, one up.
        self.assertEqual(out["streets"]["5"], {"3rd": {"down": [deck[0], deck[3]], "up": [deck[6]]},
                                               "4th": {"down": [], "up": [deck[9]]}})
        # Seat 5 ("bo", whose name begins another's) folded on 4th street;
        # both left are all in from 5th, so 6th's up card comes face down.
        self.assertEqual(out["streets"]["0"], {"3rd": {"down": [deck[1], deck[4]], "up": [deck[7]]},
                                               "4th": {"down": [], "up": [deck[10]]},
                                               "5th": {"down": [], "up": [deck[12]]},
                                               "6th": {"down": [deck[14]], "up": []},
                                               "7th": {"down": [deck[16]], "up": []}})
        self.assertEqual(out["streets"]["2"]["5th"], {"down": [], "up": [deck[13]]})
        self.assertEqual(out["streets"]["2"]["7th"], {"down": [deck[17]], "up": []})

    def test_triple_draw_gives_replacements_in_turn_until_the_deck_is_empty(self):
        case = fresh_deck_cases()[1]
        deck = case["deck"].split()
        text = "\n".join(["Seat 1: ann (400 chips)", "Seat 2: bo (400 chips)", "",
                          "First betting round", "bo draws 2", "ann stands pat", "Second betting round",
                          "bo draws 1", "ann draws 3", "Third betting round", "bo folds", "Summary", ""])
        reply = {"variant": "lowball_triple", "button": 0, "seats": [0, 1], "text": text,
                 "reveal": {k: case[k] for k in REVEAL_KEYS}}
        out = recompute_deck.report(reply)
        self.assertEqual(out["streets"], {
            "1": {"dealt": deck[0:10:2], "draw1": deck[10:12], "draw2": deck[12:13]},
            "0": {"dealt": deck[1:10:2], "draw1": [], "draw2": deck[13:16]},
        })
        self.assertEqual((out["reshuffles"], out["ranOut"]), ([], False))

    def test_the_engines_short_deck_hands(self):
        with open(SHORT_DECK, encoding="utf-8") as f:
            cases = {c["name"]: c for c in json.load(f)["cases"]}
        self.assertEqual(sorted(cases), ["stud_eight_seats", "triple_draw_six_seats"])
        for name, case in cases.items():
            with self.subTest(name):
                out = recompute_deck.report(case)
                self.assertTrue(out["verified"])
                for key, want in case["expected"].items():
                    self.assertEqual(out[key], want, key)

        # Stud at eight seats: 7th street reaches the four seats after the
        # button (3) and the rest get nothing; no card is shared.
        stud = cases["stud_eight_seats"]
        deck = recompute_deck.report(stud)["deck"]
        got = recompute_deck.report(stud)["streets"]
        self.assertEqual([got[str(s)].get("7th") for s in (4, 5, 6, 7, 0, 1, 2, 3)],
                         [{"down": [deck[48 + i]], "up": []} for i in range(4)] + [None] * 4)

        # Triple draw at six seats, button 4: 30 dealt, 22 left. The first
        # draw: seats 5, 0, 1, 2 take 20; seat 3 the last two, then only this
        # draw's discards exist, so they are shuffled back at index 1 (seat
        # 3's own among them) and it takes three of them.
        draw = cases["triple_draw_six_seats"]
        version, seed = 2, {k: draw["reveal"][k] for k in ("serverSeed", "tableSalt", "playerEntropy")}
        deck = recompute_deck.report(draw)["deck"]
        value = recompute_deck.card_value
        d = {int(s): [[value(c) for c in cards] for cards in draws] for s, draws in draw["discards"].items()}
        pool = [c for s in (5, 0, 1, 2, 3) for c in d[s][0]]
        first = [card_text(c) for c in shuffle(version, seed, pool, 1)]
        got = recompute_deck.report(draw)["streets"]
        self.assertEqual(got["3"]["draw1"], deck[50:52] + first[:3])
        self.assertEqual(got["4"]["draw1"], first[3:8])
        # Second draw: seats 5, 0, 1 take 15 (two left); seat 2 takes them,
        # then the earlier draw's discards still in the muck (seat 4's) come
        # back at index 2, this draw's staying out.
        second = [card_text(c) for c in shuffle(version, seed, d[4][0], 2)]
        self.assertEqual(got["2"]["draw2"], first[23:25] + second[:3])
        # Seat 3 takes the last two, then with no earlier discards left every
        # discard of this draw comes back at index 3.
        pool = [c for s in (5, 0, 1, 2, 3) for c in d[s][1]]
        third = [card_text(c) for c in shuffle(version, seed, pool, 3)]
        self.assertEqual(got["3"]["draw2"], second[3:5] + third[:3])
        # The final draw takes every discard, its own included, at index 4.
        pool = [c for c in d[4][1]] + [c for s in (5, 0, 1, 2) for c in d[s][2]]
        self.assertEqual(got["2"]["draw3"][2:], [card_text(c) for c in shuffle(version, seed, pool, 4)][:3])
        self.assertEqual([r["index"] for r in recompute_deck.report(draw)["reshuffles"]], [1, 2, 3, 4])

        # Without one seat's discards the reshuffled cards cannot be known;
        # those dealt before the deck ran empty still are.
        hidden = dict(draw, discards={s: v for s, v in draw["discards"].items() if s != "1"})
        out = recompute_deck.report(hidden)
        self.assertEqual(out["streets"]["3"]["draw1"], deck[50:52] + [None] * 3)
        self.assertEqual(out["streets"]["2"]["draw1"], got["2"]["draw1"])
        self.assertFalse(out["reshuffles"][0]["known"])

    def test_the_command_line_exits_by_the_verdict(self):
        case = fresh_deck_cases()[1]
        reveal = {k: case[k] for k in ("version", "commitment", "serverSeed", "tableSalt", "playerEntropy")}
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "recompute-deck-%d.json" % os.getpid())
        try:
            for changed, status in ((reveal, 0), (dict(reveal, tableSalt="x"), 1)):
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(changed, f)
                buf = io.StringIO()
                with redirect_stdout(buf):
                    self.assertEqual(recompute_deck.main([path]), status)
                self.assertEqual(json.loads(buf.getvalue())["verified"], status == 0)
        finally:
            os.remove(path)


if __name__ == "__main__":
    unittest.main()
