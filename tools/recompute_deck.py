#!/usr/bin/env python3
"""Recomputes a finished hand's commitment and deck from its published reveal.

Written in Python on hashlib and the plain ChaCha8Rand of chacha8rand.py (the
shuffle of shuffle_golden.py), with nothing taken from the server's C++ code,
so that a player can check a hand without trusting the server's build. Usage:

    python3 tools/recompute_deck.py HAND.json      (or - to read standard input)

HAND.json is the reply of GET /api/hands/<id> (its "reveal" key), a replay's
last frame (its "reveal" key) or the reveal object itself:

    {"version": 2, "commitment": "..", "serverSeed": "..", "tableSalt": "..",
     "playerEntropy": [".." per seat dealt in, in seat order]}

It prints one JSON object: "commitment" (recomputed), "verified" (whether it
equals the reveal's and, when given with --expect, the commitment the table
showed while the hand ran), "deck" (the shuffled deck, first card dealt
first) and, for the hold'em and omaha games when the reply names the variant,
button and seats, "holeCards" (seat -> cards) and "board" (flop, turn, river
as they come off the deck after their burns). The exit status is 0 only when
the reveal verifies.

Dealing order (the hand engine's): cards come off the shuffled deck from
position 0. Hole cards go one at a time round the table, starting with the
first seat dealt in after the button, as many rounds as the game has hole
cards. Each board street burns one card, then deals its cards face up.
"""

import argparse
import hmac
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shuffle_golden import FRESH, card_text, commitment, shuffle  # noqa: E402

# Hole cards per seat of the board games; each board street is (burn, cards).
HOLE_CARDS = {"nlhe": 2, "lhe": 2, "plo": 4, "plo8": 4, "omaha_hilo": 4}
BOARD_STREETS = (3, 1, 1)


def reveal_of(document):
    """The reveal inside a hand reply or replay frame, or the document itself."""
    if isinstance(document, dict) and isinstance(document.get("reveal"), dict):
        return document["reveal"]
    return document


def recompute(reveal):
    """(version, commitment, deck texts) of a reveal; version 0 or absent is 1."""
    version = reveal.get("version") or 1
    if version not in (1, 2):
        raise ValueError("unsupported shuffle version %r" % version)
    seed = {
        "serverSeed": reveal.get("serverSeed") or "",
        "tableSalt": reveal.get("tableSalt") or "",
        "playerEntropy": reveal.get("playerEntropy") or [],
    }
    deck = shuffle(version, seed, FRESH, 0)
    return version, commitment(version, seed), [card_text(c) for c in deck]


def deal_board_game(deck, variant, button, seats):
    """(hole cards by seat, board) of a hold'em or omaha hand dealt from deck."""
    hole_count = HOLE_CARDS[variant]
    dealt_in = sorted(seats)
    # Round the table from the seat after the button.
    order = [s for s in dealt_in if s > button] + [s for s in dealt_in if s <= button]
    pos = 0
    hole = {s: [] for s in dealt_in}
    for _ in range(hole_count):
        for s in order:
            hole[s].append(deck[pos])
            pos += 1
    board = []
    for count in BOARD_STREETS:
        pos += 1  # the burn
        board.extend(deck[pos:pos + count])
        pos += count
    return hole, board


def report(document, expect=None):
    reveal = reveal_of(document)
    _, recomputed, deck = recompute(reveal)
    verified = hmac.compare_digest(recomputed, reveal.get("commitment") or "")
    if expect is not None:
        verified = verified and hmac.compare_digest(recomputed, expect)
    out = {"commitment": recomputed, "verified": verified, "deck": deck}
    variant = document.get("variant") if isinstance(document, dict) else None
    if variant in HOLE_CARDS and "button" in document and "seats" in document:
        hole, board = deal_board_game(deck, variant, document["button"], document["seats"])
        out["holeCards"] = {str(s): cards for s, cards in hole.items()}
        out["board"] = board
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("hand", help="a hand reply, replay frame or reveal as JSON; - for standard input")
    parser.add_argument("--expect", help="the commitment the table showed while the hand ran")
    args = parser.parse_args(argv)
    if args.hand == "-":
        document = json.load(sys.stdin)
    else:
        with open(args.hand, encoding="utf-8") as f:
            document = json.load(f)
    try:
        out = report(document, args.expect)
    except (ValueError, AttributeError, TypeError) as e:
        print("recompute_deck: %s" % e, file=sys.stderr)
        return 2
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")
    return 0 if out["verified"] else 1


if __name__ == "__main__":
    sys.exit(main())
