#include "eval/tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "eval/classes.h"

namespace cardora::eval::internal {
namespace {

[[noreturn]] void TablesBroken(const char* what) {
  std::fprintf(stderr, "eval: lookup tables are broken: %s\n", what);
  std::abort();
}

// A multiset of ranks within one half (low: deuce..eight, high: nine..ace).
struct Part {
  std::array<uint8_t, 7> counts{};
  uint32_t sum = 0;
};

// All multisets of `size` cards over the keys, at most four of a rank, in a
// fixed order.
template <size_t N>
std::vector<Part> PartsOfSize(const std::array<uint32_t, N>& keys, int size) {
  std::vector<Part> parts;
  Part part;
  auto walk = [&](auto&& self, size_t rank, int left) -> void {
    if (rank == N) {
      if (left == 0) parts.push_back(part);
      return;
    }
    for (int c = 0; c <= 4 && c <= left; ++c) {
      part.counts[rank] = static_cast<uint8_t>(c);
      part.sum += c * keys[rank];
      self(self, rank + 1, left - c);
      part.sum -= c * keys[rank];
    }
    part.counts[rank] = 0;
  };
  walk(walk, 0, size);
  return parts;
}

// Every multiset of up to seven cards of a half, by size, with its sums
// checked to be distinct.
template <size_t N>
std::array<std::vector<Part>, 8> Half(const std::array<uint32_t, N>& keys, size_t sums) {
  std::array<std::vector<Part>, 8> half;
  std::vector<bool> seen(sums, false);
  for (int size = 0; size <= 7; ++size) {
    half[size] = PartsOfSize(keys, size);
    for (const Part& part : half[size]) {
      if (part.sum >= sums || seen[part.sum]) TablesBroken("rank keys collide");
      seen[part.sum] = true;
    }
  }
  return half;
}

Counts Join(const Part& low, const Part& high) {
  Counts counts{};
  for (int r = 0; r < 7; ++r) counts[r] = low.counts[r];
  for (int r = 0; r < 6; ++r) counts[7 + r] = high.counts[r];
  return counts;
}

uint64_t KeyOf(const Counts& counts) {
  uint64_t key = 0;
  for (int r = 0; r < 13; ++r) key += counts[r] * RankKey(r);
  return key;
}

// Calls visit with the key of every five-card sub-multiset of seven cards
// (counts, whose key is `key`): the seven less two of its cards, each pair of
// ranks once.
template <class Visit>
void ForEachFiveKeyOfSeven(const Counts& counts, uint64_t key, Visit&& visit) {
  for (int a = 0; a < 13; ++a) {
    if (counts[a] == 0) continue;
    for (int b = a; b < 13; ++b) {
      if (counts[b] < (a == b ? 2 : 1)) continue;
      visit(key - RankKey(a) - RankKey(b));
    }
  }
}

Counts CountsOfMask(uint32_t mask) {
  Counts counts{};
  for (int r = 0; r < 13; ++r) counts[r] = (mask >> r) & 1;
  return counts;
}

}  // namespace

Tables::Tables() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  have_popcnt = __builtin_cpu_supports("popcnt") != 0;
#endif
  flush_high.fill(kNone);
  flush_deuce7.fill(kNone);
  low_index5.fill(0);
  low_index7.fill(0);
  high_index.fill(0);

  const auto lows = Half(kLowKeys, kLowSums);
  const auto highs = Half(kHighKeys, kHighSums);
  for (int size = 0; size <= 7; ++size) {
    for (size_t i = 0; i < highs[size].size(); ++i) high_index[highs[size][i].sum] = static_cast<uint16_t>(i);
  }

  // Multiset number of n cards: the block of its low half's size k, then the
  // low half's position times the number of high halves of n - k cards, plus
  // the high half's position.
  auto number = [&](int n, std::array<uint16_t, kLowSums>& low_index, size_t expected, auto&& fill) {
    size_t offset = 0;
    for (int k = 0; k <= n; ++k) {
      const size_t width = highs[n - k].size();
      for (size_t a = 0; a < lows[k].size(); ++a) {
        low_index[lows[k][a].sum] = static_cast<uint16_t>(offset + a * width);
      }
      offset += lows[k].size() * width;
    }
    if (offset != expected) TablesBroken("wrong number of rank multisets");
    std::vector<bool> filled(expected, false);
    for (int k = 0; k <= n; ++k) {
      for (const Part& low : lows[k]) {
        for (const Part& high : highs[n - k]) {
          const Counts counts = Join(low, high);
          const uint32_t index = low_index[low.sum] + high_index[high.sum];
          const uint64_t key = KeyOf(counts);
          if (index >= expected || filled[index] || index != (n == 5 ? FiveIndex(key) : SevenIndex(key))) {
            TablesBroken("rank multiset numbers collide");
          }
          filled[index] = true;
          fill(index, counts);
        }
      }
    }
  };

  number(5, low_index5, kFiveSets, [&](uint32_t index, const Counts& counts) {
    high5[index] = HighClass(counts, false);
    ace_five5[index] = AceFiveClass(counts);
    deuce7_5[index] = DeuceSevenClass(counts, false);
  });
  number(7, low_index7, kSevenSets, [&](uint32_t index, const Counts& counts) {
    uint16_t best_high = kNone;
    uint16_t best_low = kNone;
    ForEachFiveKeyOfSeven(counts, KeyOf(counts), [&](uint64_t five) {
      const uint32_t i = FiveIndex(five);
      best_high = std::min(best_high, high5[i]);
      best_low = std::min(best_low, ace_five5[i]);
    });
    high7[index] = best_high;
    razz7[index] = best_low;
  });

  // Flushes: five suited ranks directly, more by dropping one rank at a time
  // (every smaller mask comes first in numeric order).
  for (uint32_t mask = 0; mask < 8192; ++mask) {
    const int ranks = __builtin_popcount(mask);
    if (ranks == 5) {
      flush_high[mask] = HighClass(CountsOfMask(mask), true);
      flush_deuce7[mask] = DeuceSevenClass(CountsOfMask(mask), true);
    } else if (ranks > 5) {
      uint16_t best = kNone;
      for (uint32_t rest = mask; rest != 0; rest &= rest - 1) {
        best = std::min(best, flush_high[mask & ~(rest & -rest)]);
      }
      flush_high[mask] = best;
    }
  }

  // Every hand of five or seven valid cards has a class, so the rankers
  // never meet kNone and need not test for it.
  auto complete = [](const auto& table) { return std::find(table.begin(), table.end(), kNone) == table.end(); };
  if (!complete(high5) || !complete(ace_five5) || !complete(deuce7_5) || !complete(high7) || !complete(razz7)) {
    TablesBroken("a rank multiset without a class");
  }
  for (uint32_t mask = 0; mask < 8192; ++mask) {
    if (__builtin_popcount(mask) >= 5 && flush_high[mask] == kNone) TablesBroken("a flush without a class");
  }
}

// Built before any ordinary static initialiser, so that code running at
// start-up may already rank hands.
__attribute__((init_priority(101))) const Tables kTables;


}  // namespace cardora::eval::internal
