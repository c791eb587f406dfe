"""ChaCha8Rand (C2SP "chacha8rand"), written plainly from the algorithm.

A second implementation, independent of the C++ one, used by
shuffle_golden.py to produce test fixtures. Not fast, not for production.
"""

import struct

MASK = 0xFFFFFFFF
CONSTANTS = (0x61707865, 0x3320646E, 0x79622D32, 0x6B206574)  # "expand 32-byte k"


def _rotl(x, n):
    return ((x << n) | (x >> (32 - n))) & MASK


def _quarter(s, a, b, c, d):
    s[a] = (s[a] + s[b]) & MASK; s[d] = _rotl(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & MASK; s[b] = _rotl(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & MASK; s[d] = _rotl(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & MASK; s[b] = _rotl(s[b] ^ s[c], 7)


def chacha8_block(key_words, counter):
    """Standard ChaCha block with 8 rounds, nonce zero: returns 16 words
    including the final feed-forward addition of the whole input state."""
    init = list(CONSTANTS) + list(key_words) + [counter, 0, 0, 0]
    s = list(init)
    for _ in range(4):
        _quarter(s, 0, 4, 8, 12)
        _quarter(s, 1, 5, 9, 13)
        _quarter(s, 2, 6, 10, 14)
        _quarter(s, 3, 7, 11, 15)
        _quarter(s, 0, 5, 10, 15)
        _quarter(s, 1, 6, 11, 12)
        _quarter(s, 2, 7, 8, 13)
        _quarter(s, 3, 4, 9, 14)
    return [(s[i] + init[i]) & MASK for i in range(16)]


def iteration(key_words):
    """One iteration: 16 blocks, constants and counter (and the zero nonce)
    subtracted again, interleaved four blocks at a time. Returns 1024 bytes."""
    out = bytearray()
    for group in range(4):
        blocks = []
        for b in range(4):
            counter = 4 * group + b
            words = chacha8_block(key_words, counter)
            init = list(CONSTANTS) + list(key_words) + [counter, 0, 0, 0]
            for i in list(range(0, 4)) + list(range(12, 16)):
                words[i] = (words[i] - init[i]) & MASK
            blocks.append(words)
        for w in range(16):
            for b in range(4):
                out += struct.pack("<I", blocks[b][w])
    return bytes(out)


class ChaCha8Rand:
    def __init__(self, seed):
        assert len(seed) == 32
        self._key = struct.unpack("<8I", seed)
        self._pending = []

    def _refill(self):
        data = iteration(self._key)
        self._key = struct.unpack("<8I", data[992:])
        self._pending = list(struct.unpack("<124Q", data[:992]))
        self._pending.reverse()

    def next(self):
        if not self._pending:
            self._refill()
        return self._pending.pop()


if __name__ == "__main__":
    r = ChaCha8Rand(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456")
    for _ in range(8):
        print("0x%016x" % r.next())
