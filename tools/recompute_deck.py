#!/usr/bin/env python3
"""Recomputes a finished hand's commitment and deck from its published reveal,
and deals the deck out as the hand engine dealt it.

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
showed while the hand ran) and "deck" (the shuffled deck, first card dealt
first). When the reply names the variant, button and seats (a hand reply
does), the deck is dealt out in every game:

- hold'em and Omaha (hi-lo too): "holeCards" (seat -> cards) and "board"
  (flop, turn, river as they come off the deck after their burns);
- seven card stud, stud hi-lo and razz: "streets" (seat -> street -> its
  "down" and "up" cards, streets "3rd" to "7th" as far as the hand went);
- triple draw: "streets" (seat -> "dealt" and, per draw, "draw1" to "draw3":
  the replacement cards received, in the order they were given).

Stud and draw hands depend on the play: a folded seat is dealt nothing more,
the draws take as many cards as were discarded, and a street the hand never
reached is not dealt. These moves are read from the reply's hand-history
"text", which every dealt-in player may read.

When a draw empties the deck, the engine shuffles the discards back in (see
below); which cards were discarded is private to each player. The optional
key "discards" of the input, seat -> one list per draw of the discarded cards
in the order they sat in the hand, supplies them: with every discard of the
muck known the reshuffle is recomputed, otherwise the cards dealt from it
are printed as null. "reshuffles" lists each reshuffle (the draw, the
shuffle index, the cards shuffled and whether they were known). "ranOut" is
true when a street needed more cards than were left (the engine then stops
the hand with an error; it never deals a shared card instead).

The exit status is 0 only when the reveal verifies.

Dealing order (the hand engine's): cards come off the shuffled deck from
position 0. Cards to seats go one at a time round the table, starting with
the first dealt-in seat after the button and skipping folded seats, one pass
per card of the deal. Hold'em and Omaha deal their hole cards this way, then
each board street burns one card and deals its cards face up. Stud deals two
down and one up card per seat for 3rd street, then one up card per live seat
for 4th, 5th and 6th and one down card for 7th; when every seat left is all
in (at least two), the up cards still to come are dealt face down. Triple
draw deals five down cards per seat; in each draw the seats draw in turn
from the first after the button, each receiving one card per discard from
the top of the deck. A draw that finds the deck empty puts the earlier
draws' discards (all discards, this draw's included, in the final draw or
when there are no earlier ones) under whatever remains, shuffled with the
hand's seed at shuffle index 1 for the first reshuffle of the hand, 2 for
the second, and deals on from there.
"""

import argparse
import hmac
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shuffle_golden import FRESH, RANKS, SUITS, card_text, commitment, shuffle  # noqa: E402

# Hole cards per seat of the board games; each board street is (burn, cards).
HOLE_CARDS = {"nlhe": 2, "lhe": 2, "plo": 4, "plo8": 4, "omaha_hilo": 4}
BOARD_STREETS = (3, 1, 1)
STUD_GAMES = ("stud", "stud_hilo", "razz")
# The stud streets after 3rd: (name, face).
STUD_LATER = (("4th", "up"), ("5th", "up"), ("6th", "up"), ("7th", "down"))
DRAW_GAMES = ("lowball_triple",)
DRAW_HAND = 5
# The betting rounds of triple draw as the history names them; a draw follows
# each of the first three.
DRAW_ROUNDS = ("First betting round", "Second betting round", "Third betting round", "Final betting round")


def reveal_of(document):
    """The reveal inside a hand reply or replay frame, or the document itself."""
    if isinstance(document, dict) and isinstance(document.get("reveal"), dict):
        return document["reveal"]
    return document


def card_value(text):
    """The card number (1 to 52) of a card text such as "As"."""
    if not isinstance(text, str) or len(text) != 2 or text[0] not in RANKS or text[1] not in SUITS:
        raise ValueError("not a card: %r" % (text,))
    return SUITS.index(text[1]) * 13 + RANKS.index(text[0]) + 1


def recompute(reveal):
    """(version, seed, commitment, deck values) of a reveal; version 0 or absent is 1."""
    version = reveal.get("version") or 1
    if version not in (1, 2):
        raise ValueError("unsupported shuffle version %r" % version)
    seed = {
        "serverSeed": reveal.get("serverSeed") or "",
        "tableSalt": reveal.get("tableSalt") or "",
        "playerEntropy": reveal.get("playerEntropy") or [],
    }
    return version, seed, commitment(version, seed), shuffle(version, seed, FRESH, 0)


def round_the_table(button, seats):
    """The dealt-in seats from the first after the button round to the button."""
    dealt_in = sorted(seats)
    return [s for s in dealt_in if s > button] + [s for s in dealt_in if s <= button]


def deal_board_game(deck, variant, button, seats):
    """(hole cards by seat, board) of a hold'em or omaha hand dealt from deck."""
    hole_count = HOLE_CARDS[variant]
    order = round_the_table(button, seats)
    pos = 0
    hole = {s: [] for s in sorted(seats)}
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


# ---- The play, read from the hand-history text ----

SEAT_LINE = re.compile(r"^Seat (\d+): (.+) \((.*)\)$")
STUD_STREET = re.compile(r"^([3-7])(?:st|nd|rd|th) street$")


def read_play(text, seats):
    """The moves that decide a stud or draw deal, in the order they happened:
    ("street", name), ("fold", seat), ("allin", seat), ("draw", seat, count).
    Seats are numbered from 0 as in the reply; the text counts from 1."""
    names = {}
    lines = text.split("\n")
    body = 0
    for i, line in enumerate(lines):
        if line == "":
            body = i + 1
            break
        m = SEAT_LINE.match(line)
        if m and int(m.group(1)) - 1 in seats:
            names[m.group(2)] = int(m.group(1)) - 1
    if sorted(names.values()) != sorted(seats):
        raise ValueError("the hand's text does not name every seat dealt in")
    by_length = sorted(names, key=len, reverse=True)
    moves = []
    for line in lines[body:]:
        if line == "Summary":
            break
        m = STUD_STREET.match(line)
        if m:
            moves.append(("street", m.group(1) + {"3": "rd"}.get(m.group(1), "th")))
            continue
        if line in DRAW_ROUNDS:
            moves.append(("street", line))
            continue
        who = next((n for n in by_length if line.startswith(n + " ")), None)
        if who is None:
            continue
        seat, rest = names[who], line[len(who) + 1:]
        if rest == "folds" or rest.startswith("folds "):
            moves.append(("fold", seat))
        elif rest == "stands pat":
            moves.append(("draw", seat, 0))
        elif re.fullmatch(r"draws \d+", rest):
            moves.append(("draw", seat, int(rest.split()[1])))
        if rest.endswith(", and is all in"):
            moves.append(("allin", seat))
    return moves


def deal_stud(deck, button, seats, moves):
    """seat -> street -> {"down", "up"}, and whether the deck ran out."""
    order = round_the_table(button, seats)
    streets = {s: {} for s in sorted(seats)}
    folded, all_in = set(), set()
    pos = 0
    ran_out = False

    def give(street, face, passes):
        nonlocal pos, ran_out
        for _ in range(passes):
            for s in order:
                if s in folded or ran_out:
                    continue
                if pos >= len(deck):
                    ran_out = True
                    return
                streets[s].setdefault(street, {"down": [], "up": []})[face].append(deck[pos])
                pos += 1

    def live_all_in():
        live = [s for s in order if s not in folded]
        return len(live) >= 2 and all(s in all_in for s in live)

    # 3rd street is dealt before its header; it is the hand's first street.
    give("3rd", "down", 2)
    give("3rd", "up", 1)
    later = dict(STUD_LATER)
    for move in moves:
        if move[0] == "fold":
            folded.add(move[1])
        elif move[0] == "allin":
            all_in.add(move[1])
        elif move[0] == "street" and move[1] in later and not ran_out:
            face = later[move[1]]
            give(move[1], "down" if face == "up" and live_all_in() else face, 1)
    return streets, ran_out


def deal_draw(deck, version, seed, button, seats, moves, discards):
    """seat -> {"dealt", "draw1".."draw3"}, the reshuffles, and whether the deck ran out.

    discards: seat -> list per draw of the discarded cards (values), or absent."""
    order = round_the_table(button, seats)
    streets = {s: {} for s in sorted(seats)}
    live = list(deck)   # the live deck: known values, or None where unknown
    pos = 0
    muck = []           # (value or None, draw number) in the order discarded
    reshuffles = []
    ran_out = False
    for _ in range(DRAW_HAND):
        for s in order:
            streets[s].setdefault("dealt", []).append(live[pos])
            pos += 1
    draw_round = 0       # 1 to 3 once a draw round has begun
    drawn = {}           # seat -> draws made so far

    def reshuffle(all_discards):
        nonlocal live, pos, muck
        pool = [c for c in muck if all_discards or c[1] != draw_round]
        if not pool:
            return False
        muck = [c for c in muck if not (all_discards or c[1] != draw_round)]
        index = len(reshuffles) + 1
        values = [c[0] for c in pool]
        known = all(v is not None for v in values)
        shuffled = shuffle(version, seed, values, index) if known else [None] * len(values)
        reshuffles.append({"draw": draw_round, "index": index, "cards": len(values), "known": known})
        live = live[pos:] + shuffled
        pos = 0
        return True

    def next_card():
        nonlocal pos
        if pos >= len(live):
            # A draw round before the last may reshuffle the earlier discards
            # only; otherwise, or when there are none, every discard.
            added = draw_round < len(DRAW_ROUNDS) - 1 and reshuffle(False)
            if not added:
                added = reshuffle(True)
            if not added:
                return False, None
        card = live[pos]
        pos += 1
        return True, card

    for move in moves:
        if move[0] == "street":
            draw_round = DRAW_ROUNDS.index(move[1]) + 1 if move[1] in DRAW_ROUNDS else draw_round
            continue
        if move[0] != "draw":
            continue
        seat, count = move[1], move[2]
        n = drawn.get(seat, 0)
        drawn[seat] = n + 1
        given = (discards.get(seat) or [])[n] if n < len(discards.get(seat) or []) else None
        if given is not None and len(given) != count:
            raise ValueError("seat %d discarded %d cards in draw %d, not %d" % (seat, count, n + 1, len(given)))
        for i in range(count):
            muck.append((given[i] if given is not None else None, draw_round))
        received = streets[seat].setdefault("draw%d" % draw_round, [])
        for _ in range(count):
            ok, card = next_card()
            if not ok:
                ran_out = True
                break
            received.append(card)
    return streets, reshuffles, ran_out


def texts(cards):
    return [None if c is None else card_text(c) for c in cards]


def report(document, expect=None):
    reveal = reveal_of(document)
    version, seed, recomputed, deck = recompute(reveal)
    verified = hmac.compare_digest(recomputed, reveal.get("commitment") or "")
    if expect is not None:
        verified = verified and hmac.compare_digest(recomputed, expect)
    out = {"commitment": recomputed, "verified": verified, "deck": texts(deck)}
    if not isinstance(document, dict) or "button" not in document or "seats" not in document:
        return out
    variant, button, seats = document.get("variant"), document["button"], list(document["seats"])
    if variant in HOLE_CARDS:
        hole, board = deal_board_game(deck, variant, button, seats)
        out["holeCards"] = {str(s): texts(cards) for s, cards in hole.items()}
        out["board"] = texts(board)
        return out
    if variant not in STUD_GAMES and variant not in DRAW_GAMES:
        return out
    text = document.get("text") or ""
    if not text:
        return out  # a pruned history: the play that shaped the deal is unknown
    moves = read_play(text, seats)
    if variant in STUD_GAMES:
        streets, ran_out = deal_stud(deck, button, seats, moves)
        out["streets"] = {str(s): {name: {"down": texts(st["down"]), "up": texts(st["up"])}
                                   for name, st in by_street.items()}
                          for s, by_street in streets.items()}
    else:
        discards = {int(s): [[card_value(c) for c in draw] for draw in draws]
                    for s, draws in (document.get("discards") or {}).items()}
        streets, reshuffles, ran_out = deal_draw(deck, version, seed, button, seats, moves, discards)
        out["streets"] = {str(s): {name: texts(cards) for name, cards in by_street.items()}
                          for s, by_street in streets.items()}
        out["reshuffles"] = reshuffles
    out["ranOut"] = ran_out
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
