#!/usr/bin/env python3
"""Writes the committed-shuffle test fixtures of package deck.

A second implementation of the shuffle, written from the algorithm with
hashlib/hmac and the plain ChaCha8Rand of chacha8rand.py, so that the C++
code is tested against independent output. Run from the repository root:

    python3 tools/shuffle_golden.py

and commit the files it writes under src/deck/testdata/.
"""

import hashlib
import hmac
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chacha8rand import ChaCha8Rand  # noqa: E402

# Must equal src/deck/labels.h (fixed for ever).
LABEL_V1 = b"cardora/deck/v1"
LABEL_V2_COMMITMENT = b"cardora/deck/v2/commitment"
LABEL_V2_KEY = b"cardora/deck/v2/key"
LABEL_V2_SHUFFLE = b"cardora/deck/v2/shuffle"
PLAYERS = b"players"

RANKS = "23456789TJQKA"
SUITS = "cdhs"
M64 = (1 << 64) - 1


def card_text(v):
    return RANKS[(v - 1) % 13] + SUITS[(v - 1) // 13]


def field(b):
    return struct.pack(">Q", len(b)) + b


def derive(label, seed):
    data = field(label) + field(seed["serverSeed"].encode()) + field(seed["tableSalt"].encode())
    data += field(PLAYERS)
    for e in seed["playerEntropy"]:
        data += field(e.encode())
    return hashlib.sha256(data).digest()


def commitment(version, seed):
    return derive(LABEL_V2_COMMITMENT if version == 2 else LABEL_V1, seed).hex()


def shuffle(version, seed, deck, at):
    out = list(deck)
    n = len(out)
    if n < 2:
        return out
    if version == 2:
        base = derive(LABEL_V2_KEY, seed)
        msg = field(LABEL_V2_SHUFFLE) + struct.pack(">QQ", at, n)
        msg += b"".join(struct.pack(">Q", c) for c in deck)
        key = hmac.new(base, msg, hashlib.sha256).digest()
    else:
        key = derive(LABEL_V1, seed)
    rng = ChaCha8Rand(key)
    for i in range(n - 1, 0, -1):
        m = i + 1
        if version == 2:
            t = (1 << 64) % m
            x = rng.next()
            while x < t:
                x = rng.next()
            j = x % m
        else:
            if m & (m - 1) == 0:
                j = rng.next() & (m - 1)
            else:
                p = rng.next() * m
                lo = p & M64
                if lo < m:
                    t = (1 << 64) % m
                    while lo < t:
                        p = rng.next() * m
                        lo = p & M64
                j = p >> 64
        out[i], out[j] = out[j], out[i]
    return out


SEED = {
    "serverSeed": "3f9a1c0e7b5d2f4a8c6e0b1d3f5a7c9e2b4d6f8a0c1e3b5d7f9a2c4e6b8d0f1a",
    "tableSalt": "5e0c7a9b3d1f2e4c6a8b0d2f4e6c8a0b",
    "playerEntropy": [
        "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90",
        "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0",
        "7777777777777777777777777777777777777777777777777777777777777777",
    ],
}
NO_ENTROPY = {"serverSeed": SEED["serverSeed"], "tableSalt": SEED["tableSalt"], "playerEntropy": []}
FRESH = list(range(1, 53))


def case(version, seed, at, deck):
    return {
        "version": version,
        "serverSeed": seed["serverSeed"],
        "tableSalt": seed["tableSalt"],
        "playerEntropy": seed["playerEntropy"],
        "at": at,
        "input": " ".join(card_text(c) for c in deck),
        "commitment": commitment(version, seed),
        "deck": " ".join(card_text(c) for c in shuffle(version, seed, deck, at)),
    }


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    testdata = os.path.join(root, "src", "deck", "testdata")
    reversed_deck = list(reversed(FRESH))
    cases = [
        case(1, SEED, 0, FRESH),
        case(2, SEED, 0, FRESH),
        case(2, SEED, 1, FRESH),
        case(2, SEED, 0, reversed_deck),
        case(1, SEED, 7, reversed_deck),
        case(2, NO_ENTROPY, 0, FRESH),
        case(1, NO_ENTROPY, 0, FRESH),
        case(2, SEED, 3, [5, 17, 29, 41, 52, 1, 2]),
        case(1, SEED, 0, [5, 17, 29, 41, 52, 1, 2, 3]),
    ]
    with open(os.path.join(testdata, "shuffle_golden.json"), "w") as f:
        json.dump({"cases": cases}, f, indent=1)
        f.write("\n")

    rng = ChaCha8Rand(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456")
    outputs = ["%016x" % rng.next() for _ in range(1000)]
    with open(os.path.join(testdata, "chacha8rand_sample.json"), "w") as f:
        json.dump({"seed": "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", "outputs": outputs}, f, indent=0)
        f.write("\n")


if __name__ == "__main__":
    main()
