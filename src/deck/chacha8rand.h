// ChaCha8Rand: the ChaCha8-based generator published by C2SP as "chacha8rand",
// reproduced bit for bit.
//
// A 32-byte seed is the key of the first iteration. Each iteration runs 16
// ChaCha8 blocks (counters 0..15, zero nonce) in four groups of four; the
// constants and counter words are not added back, the key words are. Within a
// group the four blocks' outputs are interleaved word by word (word w of block
// b at 32-bit position 4*w + b) and read as little-endian 64-bit values. Of an
// iteration's 1024 bytes the first 992 are output; the last 32 are the key of
// the next iteration. Not thread-safe; one generator per user.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace cardora::deck {

class ChaCha8Rand {
 public:
  explicit ChaCha8Rand(std::span<const uint8_t, 32> seed);
  // Wipes the key and the unread output.
  ~ChaCha8Rand();
  ChaCha8Rand(const ChaCha8Rand&) = default;
  ChaCha8Rand& operator=(const ChaCha8Rand&) = default;

  // The next 64-bit output.
  uint64_t Next() {
    if (i_ >= n_) Refill();
    return buf_[i_++];
  }

  // Fills out with the next outputs, 8 bytes per output, little-endian (the
  // last output is cut when out's size is not a multiple of 8).
  void Read(std::span<uint8_t> out);

 private:
  void Refill();

  alignas(64) std::array<uint64_t, 32> buf_;  // one group of four blocks
  std::array<uint32_t, 8> key_;
  uint32_t counter_ = 0;  // counter of the group in buf_: 0, 4, 8 or 12
  uint32_t i_ = 0;        // next unread output in buf_
  uint32_t n_ = 0;        // outputs of buf_ that may be read
};

}  // namespace cardora::deck
