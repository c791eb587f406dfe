#include "base/pcg.h"

namespace cardora::base {

namespace {

constexpr uint64_t kMulHi = 2549297995355413924ULL;
constexpr uint64_t kMulLo = 4865540595714422341ULL;
constexpr uint64_t kIncHi = 6364136223846793005ULL;
constexpr uint64_t kIncLo = 1442695040888963407ULL;
constexpr uint64_t kCheapMul = 0xda942042e4dd58b5ULL;

}  // namespace

uint64_t Pcg::Next() {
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

uint64_t Pcg::Below(uint64_t n) {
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

double Pcg::Float64() {
  return static_cast<double>(Next() & ((uint64_t{1} << 53) - 1)) / 9007199254740992.0;
}

}  // namespace cardora::base
