#include "eval/tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "eval/classes.h"

namespace cardora::eval::internal {
namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "eval: lookup tables are broken: %s\n", what);
  std::abort();
}

// A multiset of ranks within one group.
struct Part {
  std::array<uint8_t, 5> counts{};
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

// Every multiset of up to seven cards of a group, by size, with its sums
// checked to be distinct.
template <size_t N>
std::array<std::vector<Part>, 8> Group(const std::array<uint32_t, N>& keys, size_t sums) {
  std::array<std::vector<Part>, 8> group;
  std::vector<bool> seen(sums, false);
  for (int size = 0; size <= 7; ++size) {
    group[size] = PartsOfSize(keys, size);
    for (const Part& part : group[size]) {
      if (part.sum >= sums || seen[part.sum]) Broken("group rank keys collide");
      seen[part.sum] = true;
    }
  }
  return group;
}

uint64_t KeyOf(const Counts& counts) {
  uint64_t key = 0;
  for (int r = 0; r < 13; ++r) key += counts[r] * RankKey(r);
  return key;
}

// Calls visit with every five-card sub-multiset of counts.
template <class Visit>
void ForEachFiveOf(const Counts& counts, Visit&& visit) {
  Counts sub{};
  auto walk = [&](auto&& self, int rank, int left) -> void {
    if (left == 0) {
      visit(sub);
      return;
    }
    if (rank == 13) return;
    for (int c = 0; c <= counts[rank] && c <= left; ++c) {
      sub[rank] = static_cast<uint8_t>(c);
      self(self, rank + 1, left - c);
    }
    sub[rank] = 0;
  };
  walk(walk, 0, 5);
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
  group_a.fill(0);
  group_b.fill(0);
  group_c.fill(0);
  pair5.fill(0);
  pair7.fill(0);

  const auto a_parts = Group(kGroupKeys4, kMaskAB + 1);
  const auto b_parts = Group(kGroupKeys4, kMaskAB + 1);
  const auto c_parts = Group(kGroupKeys5, kMaskC + 1);

  // Pair number of groups A and B (any sizes a + b <= 7): A's block, then B
  // by size and position. B's part never depends on A, so a lookup of each
  // sum and one add give it.
  std::array<size_t, 9> b_before{};  // B multisets of smaller size
  for (int b = 0; b <= 7; ++b) b_before[b + 1] = b_before[b] + b_parts[b].size();
  for (int b = 0; b <= 7; ++b) {
    for (size_t i = 0; i < b_parts[b].size(); ++i) group_b[b_parts[b][i].sum] = static_cast<uint16_t>(b_before[b] + i);
  }
  size_t pairs = 0;
  for (int a = 0; a <= 7; ++a) {
    const size_t width = b_before[7 - a + 1];  // B multisets of size <= 7 - a
    for (const Part& part : a_parts[a]) {
      group_a[part.sum] = static_cast<uint16_t>(pairs);
      pairs += width;
    }
  }
  if (pairs != kPairNumbers) Broken("wrong number of pair numbers");

  // The (A, B) pairs by total size, each with its position among pairs of
  // that size.
  struct Pair {
    Part a, b;
    uint32_t number;
  };
  std::array<std::vector<Pair>, 8> pairs_by_size;
  for (int a = 0; a <= 7; ++a) {
    for (int b = 0; a + b <= 7; ++b) {
      for (const Part& pa : a_parts[a]) {
        for (const Part& pb : b_parts[b]) {
          pairs_by_size[a + b].push_back(Pair{pa, pb, uint32_t{group_a[pa.sum]} + group_b[pb.sum]});
        }
      }
    }
  }
  for (int c = 0; c <= 7; ++c) {
    for (size_t i = 0; i < c_parts[c].size(); ++i) group_c[c_parts[c][i].sum] = static_cast<uint16_t>(i);
  }

  // Multiset number of n cards: the block of its pair's size k, then pair
  // position times the number of C multisets of n - k, plus C's position.
  auto number = [&](int n, std::array<uint16_t, kPairNumbers>& pair_index, size_t expected, auto&& fill) {
    size_t offset = 0;
    for (int k = 0; k <= n; ++k) {
      const size_t width = c_parts[n - k].size();
      for (size_t i = 0; i < pairs_by_size[k].size(); ++i) {
        pair_index[pairs_by_size[k][i].number] = static_cast<uint16_t>(offset + i * width);
      }
      offset += pairs_by_size[k].size() * width;
    }
    if (offset != expected) Broken("wrong number of rank multisets");
    std::vector<bool> filled(expected, false);
    for (int k = 0; k <= n; ++k) {
      for (const Pair& pair : pairs_by_size[k]) {
        for (const Part& c : c_parts[n - k]) {
          Counts counts{};
          for (int r = 0; r < 4; ++r) counts[r] = pair.a.counts[r];
          for (int r = 0; r < 4; ++r) counts[4 + r] = pair.b.counts[r];
          for (int r = 0; r < 5; ++r) counts[8 + r] = c.counts[r];
          const uint32_t index = pair_index[pair.number] + group_c[c.sum];
          const uint64_t key = KeyOf(counts);
          if (index >= expected || filled[index] ||
              index != (n == 5 ? FiveIndex(key) : SevenIndex(key))) {
            Broken("rank multiset numbers collide");
          }
          filled[index] = true;
          fill(index, counts);
        }
      }
    }
  };

  number(5, pair5, kFiveSets, [&](uint32_t index, const Counts& counts) {
    high5[index] = HighClass(counts, false);
    ace_five5[index] = AceFiveClass(counts);
    deuce7_5[index] = DeuceSevenClass(counts, false);
  });
  number(7, pair7, kSevenSets, [&](uint32_t index, const Counts& counts) {
    uint16_t best_high = kNone;
    uint16_t best_low = kNone;
    ForEachFiveOf(counts, [&](const Counts& five) {
      const uint32_t i = FiveIndex(KeyOf(five));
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
    Broken("a rank multiset without a class");
  }
  for (uint32_t mask = 0; mask < 8192; ++mask) {
    if (__builtin_popcount(mask) >= 5 && flush_high[mask] == kNone) Broken("a flush without a class");
  }
}

int SoftwareBitCount(uint64_t bits) { return __builtin_popcountll(bits); }

// Built before any ordinary static initialiser, so that code running at
// start-up may already rank hands.
__attribute__((init_priority(101))) const Tables kTables;


}  // namespace cardora::eval::internal
