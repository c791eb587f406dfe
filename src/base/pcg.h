// A small, fast, seedable random generator for game behaviour (bots, pacing,
// orderings): never for secrets, never for the cards.
//
// Pcg is a 128-bit linear congruential generator kept in two 64-bit words
// (Hi, Lo) with the DXSM output permutation ("double xorshift multiply") of
// the PCG family. The same two seed words give the same sequence on every
// platform and build.
//
// The draws the bots rely on:
//   Next()      one 64-bit output;
//   Below(n)    a uniform integer in [0, n), unbiased (Lemire's method with
//               rejection; it may take more than one Next());
//   Float64()   the low 53 bits of one Next() divided by 2^53, in [0, 1).
// Shuffles built on it are Fisher-Yates passes from the last index down.
//
// Not thread-safe: each owner uses its generator under its own lock.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace cardora::base {

class Pcg {
 public:
  Pcg(uint64_t hi, uint64_t lo) : hi_(hi), lo_(lo) {}

  // Restarts the sequence from the two words.
  void Seed(uint64_t hi, uint64_t lo) {
    hi_ = hi;
    lo_ = lo;
  }

  uint64_t Next();
  // A uniform integer in [0, n); 0 when n is 0.
  uint64_t Below(uint64_t n);
  // Below for signed callers: a uniform integer in [0, n); 0 when n <= 0.
  int64_t IntBelow(int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(Below(static_cast<uint64_t>(n))); }
  // The low 53 bits of one draw / 2^53.
  double Float64();

  // Fisher-Yates from the last index down: for i = n-1 .. 1, swap i with
  // Below(i + 1).
  template <class T>
  void Shuffle(std::span<T> items) {
    for (size_t i = items.size(); i > 1; --i) {
      size_t j = static_cast<size_t>(Below(i));
      std::swap(items[i - 1], items[j]);
    }
  }

  // The state words, for tests and checkpoints.
  uint64_t Hi() const { return hi_; }
  uint64_t Lo() const { return lo_; }

 private:
  uint64_t hi_;
  uint64_t lo_;
};

}  // namespace cardora::base
