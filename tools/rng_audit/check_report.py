#!/usr/bin/env python3
"""Independent check of the shuffle audit tool.

Runs `rng_audit --small` (10,000 shuffles from fixed seeds), recomputes every
figure from the decks it wrote, with the definitions stated in
rng_audit.cpp, and rebuilds a sample of the decks from their seeds with the
project's own Python shuffle (tools/shuffle_golden.py). Also checks that the
committed report holds what the site reads.

    python3 tools/rng_audit/check_report.py build/tools/rng_audit
"""

import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import shuffle_golden  # noqa: E402

TOOL = os.environ.get("RNG_AUDIT_BIN", "")
CARDS = 52


def figures(samples):
    decks = [s["deck"] for s in samples]
    n = len(decks)
    invalid = sum(1 for d in decks if sorted(d) != list(range(1, CARDS + 1)))
    seen, dup_seeds = set(), 0
    for s in samples:
        dup_seeds += s["serverSeed"] in seen
        seen.add(s["serverSeed"])
    seen, dup_decks = set(), 0
    for d in decks:
        dup_decks += tuple(d) in seen
        seen.add(tuple(d))
    valid = [d for d in decks if sorted(d) == list(range(1, CARDS + 1))]
    p = 1 / CARDS
    pos = [[0] * CARDS for _ in range(CARDS)]
    for d in valid:
        for i, c in enumerate(d):
            pos[c - 1][i] += 1
    e = n * p
    sd = math.sqrt(n * p * (1 - p))
    max_pos = max(abs(k - e) / sd for row in pos for k in row)
    pearson = sum((k - e) ** 2 / e for row in pos for k in row)
    pair_p = 1 / (CARDS * (CARDS - 1))
    pairs = {}
    for d in valid:
        pairs[(d[0], d[1])] = pairs.get((d[0], d[1]), 0) + 1
    pe, psd = n * pair_p, math.sqrt(n * pair_p * (1 - pair_p))
    max_pair = max(abs(pairs.get((a, b), 0) - pe) / psd
                   for a in range(1, CARDS + 1) for b in range(1, CARDS + 1) if a != b)
    firsts = [d[0] for d in valid]
    repeats = sum(1 for i in range(1, len(firsts)) if firsts[i] == firsts[i - 1])
    m = n - 1
    repeat_z = (repeats - m * p) / math.sqrt(m * p * (1 - p))

    def chi(counts):
        ex = n / len(counts)
        return sum((k - ex) ** 2 / ex for k in counts)

    suit = chi([sum(1 for c in firsts if (c - 1) // 13 == s) for s in range(4)])
    rank = chi([sum(1 for c in firsts if (c - 1) % 13 == r) for r in range(13)])
    passed = (invalid == 0 and dup_seeds == 0 and dup_decks == 0 and max_pos < 7 and max_pair < 7
              and abs(repeat_z) < 7 and suit < 40 and rank < 70)
    return {
        "samples": n, "invalidPermutations": invalid, "duplicateSeeds": dup_seeds, "duplicateDecks": dup_decks,
        "maximumCardPositionAbsZ": max_pos, "maximumFirstTwoCardsAbsZ": max_pair,
        "consecutiveFirstCardRepeatZ": repeat_z, "firstCardSuitChiSquare": suit,
        "firstCardRankChiSquare": rank, "cardPositionChiSquare": pearson, "passed": passed,
    }


@unittest.skipUnless(TOOL, "RNG_AUDIT_BIN names the audit tool")
class SmallRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "small.json")
            subprocess.run([TOOL, "--small", out], check=True)
            with open(out) as f:
                cls.doc = json.load(f)

    def test_figures_match_an_independent_computation(self):
        mine = figures(self.doc["samples"])
        theirs = self.doc["figures"]
        self.assertEqual(theirs["samples"], 10000)
        self.assertEqual(theirs["shuffleVersion"], 2)
        self.assertEqual(theirs["cardPositionChiSquareMean"], 2601)
        for key, value in mine.items():
            if isinstance(value, float):
                self.assertLessEqual(abs(theirs[key] - value), 1e-9, key)
            else:
                self.assertEqual(theirs[key], value, key)

    def test_decks_rebuild_from_their_seeds(self):
        fresh = list(range(1, CARDS + 1))
        for s in self.doc["samples"][::499]:
            seed = {k: s[k] for k in ("serverSeed", "tableSalt", "playerEntropy")}
            self.assertEqual(shuffle_golden.shuffle(2, seed, fresh, 0), s["deck"], s["serverSeed"])


class CommittedReport(unittest.TestCase):
    def test_report_holds_three_passing_runs_of_a_million(self):
        with open(os.path.join(ROOT, "src", "site", "files", "rng-audit.json")) as f:
            report = json.load(f)
        self.assertEqual(report["schemaVersion"], 1)
        self.assertEqual(len(report["runs"]), 3)
        for run in report["runs"]:
            self.assertEqual((run["samples"], run["shuffleVersion"], run["cardPositionChiSquareMean"]),
                             (1000000, 2, 2601))
            want = (run["invalidPermutations"] == 0 and run["duplicateSeeds"] == 0 and run["duplicateDecks"] == 0
                    and run["maximumCardPositionAbsZ"] < 7 and run["maximumFirstTwoCardsAbsZ"] < 7
                    and abs(run["consecutiveFirstCardRepeatZ"]) < 7 and run["firstCardSuitChiSquare"] < 40
                    and run["firstCardRankChiSquare"] < 70)
            self.assertEqual(run["passed"], want)


if __name__ == "__main__":
    unittest.main()
