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

  inline uint64_t Next();
  // A uniform integer in [0, n); 0 when n is 0.
  inline uint64_t Below(uint64_t n);
  // Below for signed callers: a uniform integer in [0, n); 0 when n <= 0.
  int64_t IntBelow(int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(Below(static_cast<uint64_t>(n))); }
  // The low 53 bits of one draw / 2^53.
  inline double Float64();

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

// Defined here so that the bots' sampling loops, which draw several times a
// sample, inline them.
namespace pcg_internal {
inline constexpr uint64_t kMulHi = 2549297995355413924ULL;
inline constexpr uint64_t kMulLo = 4865540595714422341ULL;
inline constexpr uint64_t kIncHi = 6364136223846793005ULL;
inline constexpr uint64_t kIncLo = 1442695040888963407ULL;
inline constexpr uint64_t kCheapMul = 0xda942042e4dd58b5ULL;
}  // namespace pcg_internal

inline uint64_t Pcg::Next() {
  using namespace pcg_internal;
  // state = state * mul + inc (mod 2^128)
  unsigned __int128 state = (static_cast<unsigned __int128>(hi_) << 64) | lo_;
  const unsigned __int128 mul = (static_cast<unsigned __int128>(kMulHi) << 64) | kMulLo;
  const unsigned __int128 inc = (static_cast<unsigned __int128>(kIncHi) << 64) | kIncLo;
  state = state * mul + inc;
  hi_ = static_cast<uint64_t>(state >> 64);
  lo_ = static_cast<uint64_t>(state);

  // DXSM output of the new state.
  uint64_t hi = hi_;
  hi ^= hi >> 32;
  hi *= kCheapMul;
  hi ^= hi >> 48;
  hi *= (lo_ | 1);
  return hi;
}

inline uint64_t Pcg::Below(uint64_t n) {
  if (n == 0) return 0;
  // Lemire: the high word of a 64x64 product, rejecting the few low words
  // that would make some results more likely than others.
  unsigned __int128 m = static_cast<unsigned __int128>(Next()) * n;
  uint64_t low = static_cast<uint64_t>(m);
  if (low < n) {
    const uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(Next()) * n;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

inline double Pcg::Float64() {
  return static_cast<double>(Next() & ((uint64_t{1} << 53) - 1)) / 9007199254740992.0;
}

}  // namespace cardora::base
