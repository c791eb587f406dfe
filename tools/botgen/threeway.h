// Three-way all-in showdowns of the 169 starting-hand classes, by seeded Monte
// Carlo on the project's evaluator: for every unordered class triple a <= b <=
// c (with repetition, 818,805 of them) the share of deals in which the three
// holdings finish in each of the six orders.
//
// A deal is a random board and one combination of each class, uniform over
// the deals whose nine cards are all different. Ties are shared the way split
// pots share them: a deal where two hands tie adds half a deal to each of the
// two orders consistent with it, a three-way tie a sixth to every order; the
// expected chips of any side-pot layout are the same as with split pots.
// Counts are kept in sixths of a deal, so they stay integers.
//
// Simulation. Triples are processed in blocks; block k draws from its own
// generator Pcg(seed, k), so the result does not depend on the number of
// threads. Within a block every board is shared: the evaluator ranks all
// 1,326 combinations against it once, then each unfinished triple draws a
// combination of each class uniformly from the class's full list (one draw
// over the product of the three list sizes) and the attempt is rejected if
// any two of the nine cards coincide. Rejection keeps the accepted (board,
// holdings) uniform. A triple whose holdings rarely fit together (AA, AA, KK)
// makes several attempts per board, each counted on its own, so all triples
// finish after about the same number of boards. A triple stops at exactly
// `samples` accepted deals. Triples no deal can realise (AA, AA, AA; AA, AA,
// AKs) keep zero counts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "botgen/equity.h"

namespace cardora::botgen {

// The six finishing orders (indexes of the three players, best first).
inline constexpr std::array<std::array<int, 3>, 6> kOrders = {
    {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};

inline constexpr int64_t kClassTriples = 818805;  // 171 choose 3

// The index of order o with its players renamed: player i becomes who[i].
size_t relabelledOrder(size_t o, const std::array<int, 3>& who);

struct ClassTriple {
  int a = 0, b = 0, c = 0;  // class indexes, a <= b <= c
};

// The place of a sorted triple in the canonical order (lexicographic by
// (a, b, c)), and back.
int64_t tripleIndex(int a, int b, int c);
ClassTriple tripleAt(int64_t index);

// Order counts of one triple in sixths of a deal; their sum is 6 x deals.
using OrderCounts = std::array<uint32_t, 6>;

// Adds one deal whose three hands rank r0, r1, r2 (lower is better) to the
// counts: 6 to the one order of three different ranks, 3 to each of the two
// orders of a two-way tie, 1 to every order of a three-way tie.
void addShowdown(OrderCounts& counts, uint16_t r0, uint16_t r1, uint16_t r2);

struct ThreeWayEquity {
  int64_t samplesPerTriple = 0;
  uint64_t seed = 0;
  int blockSize = 0;
  // Deals per triple of each round when there were several (written as a
  // comment line; not read back).
  std::vector<int64_t> rounds;
  std::vector<OrderCounts> counts;  // by tripleIndex; empty or complete

  // The probabilities of the six orders of classes (x, y, z) in that
  // order, players 0, 1, 2 = x, y, z; all zero when no deal realises them.
  std::array<double, 6> orders(int x, int y, int z) const;
};

// Simulates `triples` (any classes, sorted within each triple), block k of
// `blockSize` consecutive entries from Pcg(seed, firstBlock + k), on
// `threads` threads. `progress`, when set, is called after each block with
// the number of blocks done (from any thread, under a lock).
std::vector<OrderCounts> simulateTriples(std::span<const ClassTriple> triples, int64_t samples, uint64_t seed,
                                         int blockSize, int threads, int64_t firstBlock = 0,
                                         void (*progress)(int64_t done, int64_t total) = nullptr);

// The largest standard error of an order probability among the simulated
// triples (a deal's share of an order is 0, 1/2, 1/6 or 1, so its variance is
// at most p (1 - p)).
double maxStandardError(const ThreeWayEquity& e);

// Text form: a header line "three-way-equity <samples> <seed> <blockSize>
// <maxSE>", comment lines starting with '#', then one line per triple in
// canonical order with its six counts.
std::string formatThreeWayEquity(const ThreeWayEquity& e);
base::Result<ThreeWayEquity> parseThreeWayEquity(std::string_view text);
// The text of a gzip-compressed three-way file (tools/data/class_threeway.txt.gz).
base::Result<std::string> readThreeWayText(const std::string& path);

}  // namespace cardora::botgen
