#!/usr/bin/env python3
"""Writes src/hand/testdata/short_deck_deals.json: hands whose deck runs
short, dealt out by recompute_deck.py. The hand engine's tests play the same
hands and must deal exactly these cards; recompute_deck_test.py checks that
the tool still gives them. Run it from anywhere after a deliberate change:

    python3 tools/deal_order_fixtures.py

Every hand is played passively (check when free, else call) by seats named
p0, p1, ... with 1000 chips, and in triple draw every seat discards its
whole hand at every draw, so the discards of a draw are the cards the seat
received in the draw before (its dealt five at the first).

- stud with eight seats: 56 cards wanted, so 7th street reaches four seats
  and the engine stops the hand;
- triple draw with six seats: 30 dealt and 22 left, so each draw empties
  the deck; the discards go back in by the three rules (only this draw's
  discards exist; earlier draws' discards first; the final draw takes them
  all).
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recompute_deck  # noqa: E402
from shuffle_golden import card_text, commitment  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "src", "hand", "testdata", "short_deck_deals.json")

SEED = {
    "serverSeed": "9d4e2c6a8f0b1d3e5a7c9b2d4f6e8a0c1b3d5f7e9a2c4b6d8f0e1a3c5b7d9f2e",
    "tableSalt": "c0ffee0ddba11",
    "playerEntropy": [],
}


def reveal(entropy):
    seed = dict(SEED, playerEntropy=entropy)
    return {"version": 2, "commitment": commitment(2, seed), "serverSeed": seed["serverSeed"],
            "tableSalt": seed["tableSalt"], "playerEntropy": entropy}


def header(seats):
    return ["Seat %d: p%d (1000 chips)" % (s + 1, s) for s in range(seats)]


def after_button(button, seats):
    return [(button + k) % seats for k in range(1, seats + 1)]


def stud_case(name, seats, button):
    lines = header(seats) + [""]
    for street in ("3rd", "4th", "5th", "6th", "7th"):
        lines.append(street + " street")
    text = "\n".join(lines + ["Summary", ""])
    doc = {"variant": "stud", "button": button, "seats": list(range(seats)), "text": text,
           "reveal": reveal(["e%d" % s for s in range(seats)])}
    out = recompute_deck.report(doc)
    return dict(name=name, **doc, expected={"streets": out["streets"], "ranOut": out["ranOut"]})


def draw_case(name, seats, button):
    order = after_button(button, seats)
    lines = header(seats) + [""]
    rounds = recompute_deck.DRAW_ROUNDS
    for r in range(3):
        lines.append(rounds[r])
        lines += ["p%d draws 5" % s for s in order]
    lines.append(rounds[3])
    text = "\n".join(lines + ["Summary", ""])
    doc = {"variant": "lowball_triple", "button": button, "seats": list(range(seats)), "text": text,
           "reveal": reveal(["e%d" % s for s in range(seats)])}
    # Each draw's discards are the cards received the draw before, which the
    # tool gives once the discards before them are known.
    discards = {str(s): [] for s in range(seats)}
    for k in range(3):
        out = recompute_deck.report(dict(doc, discards=discards))
        for s in range(seats):
            before = out["streets"][str(s)]["dealt" if k == 0 else "draw%d" % k]
            assert None not in before
            discards[str(s)].append(before)
    out = recompute_deck.report(dict(doc, discards=discards))
    return dict(name=name, **doc, discards=discards,
                expected={"streets": out["streets"], "ranOut": out["ranOut"], "reshuffles": out["reshuffles"]})


def main():
    cases = [stud_case("stud_eight_seats", 8, 3), draw_case("triple_draw_six_seats", 6, 4)]
    with open(OUT, "w", encoding="utf-8") as f:
        json.dump({"cases": cases}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
