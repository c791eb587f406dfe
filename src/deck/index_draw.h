// The shuffle's index draws: j uniform in [0, m) from 64-bit outputs. Generic
// over the source (anything with uint64_t Next()) so tests can feed chosen
// outputs and reach the rejection paths that real draws practically never hit.
#pragma once

#include <cstdint>

namespace cardora::deck {

// Version 2: reject the x below t = 2^64 mod m, then j = x mod m.
template <class Source>
uint64_t UniformIndex(Source& source, uint64_t m) {
  uint64_t x = source.Next();
  // t < m, so any x >= m is accepted without computing t: this saves a
  // 64-bit division per card in all but a 2^-58 fraction of draws.
  if (x < m) {
    const uint64_t t = (0 - m) % m;
    while (x < t) x = source.Next();
  }
  return x % m;
}

// Version 1 (kept bit for bit for old reveals): a mask for powers of two;
// otherwise the high half of the 128-bit product x * m, redrawing while the
// low half is below 2^64 mod m.
template <class Source>
uint64_t IndexV1(Source& source, uint64_t m) {
  if ((m & (m - 1)) == 0) return source.Next() & (m - 1);
  unsigned __int128 product = static_cast<unsigned __int128>(source.Next()) * m;
  uint64_t lo = static_cast<uint64_t>(product);
  if (lo < m) {
    const uint64_t t = (0 - m) % m;
    while (lo < t) {
      product = static_cast<unsigned __int128>(source.Next()) * m;
      lo = static_cast<uint64_t>(product);
    }
  }
  return static_cast<uint64_t>(product >> 64);
}

}  // namespace cardora::deck
