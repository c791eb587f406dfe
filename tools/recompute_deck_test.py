"""recompute_deck.py on the deck package's fixtures (which the C++ shuffle is
tested against) and on the dealing order of a hold'em hand."""

import io
import json
import os
import unittest
from contextlib import redirect_stdout

import recompute_deck

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOLDEN = os.path.join(ROOT, "src", "deck", "testdata", "shuffle_golden.json")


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
