#!/usr/bin/env python3
"""Expected weighted deal splits, computed apart from the server's code.

Prints the rows of the table in src/tournament/player_deals_test.cpp
(WeightedDeal.MatchesAnIndependentComputation): for each case the pool, the
weighting, the stacks with their entrant ids and the amount each entrant
takes.

The rule: every stack weighs (stack / leader's stack) ** (w / 20) times
10**12 as a double, rounded half away from zero (at least 1); each share is
floor(pool * weight / total weight), computed here with exact fractions; the
units left over go one each by largest remainder, then larger stack, then
entrant id.

Run: python3 tools/deal_weighting_cases.py
"""

from fractions import Fraction
import math

CASES = [
    # pool, weighting, [(entrant, stack), ...]
    (1000, 40, [("a", 3000), ("b", 2000), ("c", 1000)]),
    (1000, 60, [("a", 3000), ("b", 2000), ("c", 1000)]),
    (600, 40, [("e0", 4500), ("e1", 3000), ("e2", 1500)]),
    (600, 60, [("e0", 4500), ("e1", 3000), ("e2", 1500)]),
    (900, 40, [("x", 5000), ("y", 2500), ("z", 1500)]),
    (900, 60, [("x", 5000), ("y", 2500), ("z", 1500)]),
    (777, 40, [("p", 7), ("q", 7), ("r", 3), ("s", 1)]),
    (100000001, 60, [("m1", 123457), ("m2", 98765), ("m3", 5555), ("m4", 1)]),
    (2400000000, 40, [("u1", 13500), ("u2", 9000), ("u3", 4500), ("u4", 4500), ("u5", 1)]),
    (9, 10, [("h", 3), ("i", 2), ("j", 1)]),
    (12345, 30, [("k1", 900), ("k2", 850), ("k3", 20)]),
    (1001, 50, [("w1", 400), ("w2", 300), ("w3", 200), ("w4", 100)]),
    ((1 << 62) + 12345, 60, [("g1", 10000), ("g2", 3333), ("g3", 2), ("g4", 2)]),
]


def round_half_away(x: float) -> int:
    exact = Fraction(x)
    return int(math.floor(exact + Fraction(1, 2))) if exact >= 0 else -int(math.floor(-exact + Fraction(1, 2)))


def split(pool, w, players):
    # Chip-equity order: larger stack first, then entrant id.
    rows = sorted(players, key=lambda p: (-p[1], p[0]))
    leader = rows[0][1]
    weights = [max(1, round_half_away((stack / leader) ** (w / 20) * 1e12)) for _, stack in rows]
    total = sum(weights)
    shares = [Fraction(pool * wt, total) for wt in weights]
    amounts = [math.floor(s) for s in shares]
    remainders = [pool * wt - a * total for wt, a in zip(weights, amounts)]
    leftover = pool - sum(amounts)
    order = sorted(range(len(rows)), key=lambda k: (-remainders[k], -rows[k][1], rows[k][0]))
    for k in order[:leftover]:
        amounts[k] += 1
    assert sum(amounts) == pool
    return [(e, s, a) for (e, s), a in zip(rows, amounts)]


def main():
    for pool, w, players in CASES:
        rows = split(pool, w, players)
        stacks = ", ".join(f'{{"{e}", {s}}}' for e, s in players)
        expected = ", ".join(f'{{"{e}", {a}}}' for e, _, a in rows)
        print(f"      {{{pool}LL, {w}, {{{stacks}}}, {{{expected}}}}},")


if __name__ == "__main__":
    main()
