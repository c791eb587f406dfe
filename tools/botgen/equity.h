// Heads-up all-in equities of the 169 starting-hand classes against each
// other, by seeded Monte Carlo on the project's evaluator: the input of the
// bots' table generators.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/pcg.h"
#include "cards/cards.h"

namespace cardora::botgen {

inline constexpr int kClasses = 169;

// eq[a][b]: the share of the pot class a wins against class b (ties count
// half), over concrete combinations without shared cards and random boards.
struct ClassEquity {
  std::vector<double> eq = std::vector<double>(kClasses * kClasses, 0.5);
  int64_t samplesPerPair = 0;
  uint64_t seed = 0;
  double at(int a, int b) const { return eq[static_cast<size_t>(a * kClasses + b)]; }
  double& at(int a, int b) { return eq[static_cast<size_t>(a * kClasses + b)]; }
};

// The two-card combinations (card codes, lower first) of a class index.
const std::vector<std::array<uint8_t, 2>>& classCombos(int cls);
// Number of combination pairs of classes a and b that share no card.
int compatiblePairs(int a, int b);

// Draws a board: five cards, none of whose codes (1..52) is set in `used`,
// into the first five places of `hand`, in the order drawn. Returns `used`
// with the board's cards added.
uint64_t drawBoard(base::Pcg& rng, uint64_t used, std::array<cards::Card, 7>& hand);

// One class pair's equity (a's share) from `samples` random deals drawn from rng.
double simulatePair(int a, int b, int64_t samples, base::Pcg& rng);
// Every pair, pair (a, b) a <= b from its own generator Pcg(seed, a * 169 + b),
// on `threads` threads; eq[b][a] = 1 - eq[a][b].
ClassEquity simulateClassEquity(int64_t samplesPerPair, uint64_t seed, int threads);

// Text form: a header line "class-equity <samples> <seed>", then one line per
// class a: its name and 169 equities with four decimals.
std::string formatClassEquity(const ClassEquity& e);
base::Result<ClassEquity> parseClassEquity(std::string_view text);

}  // namespace cardora::botgen
