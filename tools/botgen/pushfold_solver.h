// The push-or-fold strategy for short stacks at no-ante sit-and-go tables
// paying 60/40: an equilibrium per stack configuration on the project's class
// equities, written in the layout the bot package loads.
//
// Model. n = 2..6 players in acting order, stacks on the grid 2, 5, 8, 12, 15,
// 20 big blinds counted before the blinds (small blind 0.5, big blind 1, no
// ante; heads-up the first player is the small blind). Each player, in turn,
// folds or moves all in; after a shove, later players call or fold; after a
// call, later players overcall or fold; after an overcall everybody else
// folds. A strategy is a range width per branch: the hand classes whose
// place in the hand order is below the width go in. The payoff of a final
// set of stacks is its Malmuth-Harville prize equity for 60 % / 40 %;
// players busted in the same hand share the lower place by starting stack.
//
// Equities. Opponents' hands are drawn from their ranges independently,
// weighted by combinations (card removal between players ignored). Two-way
// showdowns use the committed class-against-class equities; a hand against a
// prefix range and a range against a range are exact weighted averages of
// them (prefix sums). Three-way showdowns use the committed three-way class
// simulation (botgen/threeway.h): the probabilities of the six finishing
// orders, ties shared as split pots share them, averaged over a hand and two
// prefix ranges or three prefix ranges by three-dimensional prefix sums
// (about 240 MB of doubles). The few class triples no deal holds (AA, AA,
// AKs), which the model still weighs since it ignores card removal, rank
// with probability proportional to the product of the three pairwise
// results, normalised over the six orders.
//
// Equilibrium. Per configuration, sweeps of best responses (overcall
// branches, then calls, then opens; each branch the prefix that maximises
// the actor's combination-weighted gain in prize equity over folding, the
// smallest such prefix on ties) until a sweep changes no width, at most
// kMaxSweeps sweeps, the second half damped (half-way moves). Heads-up the payoff is linear in chips, so the result
// is the chip-EV equilibrium among prefix strategies.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "botgen/equity.h"
#include "botgen/threeway.h"

namespace cardora::botgen {

inline constexpr int kMaxSweeps = 40;
// A width moves to the best prefix only when that gains more than this share
// of the prize pool per hand dealt; a configuration has converged when a
// whole sweep moves nothing (every branch within the tolerance of its best
// response).
inline constexpr double kPushFoldTolerance = 2e-5;

struct PushFoldStats {
  int64_t configurations = 0;
  int64_t unconverged = 0;  // configurations that hit kMaxSweeps
  int64_t sweeps = 0;
};

class PushFoldSolver {
 public:
  // Without three-way equities only heads-up configurations can be solved
  // (a three-way showdown stops the program).
  explicit PushFoldSolver(const ClassEquity& eq, const ThreeWayEquity* threeWay = nullptr);

  // Class indexes from strongest to weakest: equity against a random hand.
  const std::vector<int>& handOrder() const { return order_; }
  // Combinations of the class at place i of the order.
  int combos(int place) const { return combo_[static_cast<size_t>(place)]; }
  // Mean equity of the class at `place` against the prefix range of `width`.
  double handVsRange(int place, int width) const;
  // Mean equity of prefix range w1 against prefix range w2.
  double rangeVsRange(int w1, int w2) const;
  // Probabilities of the six finishing orders (kOrders) of three players
  // from prefix ranges w0, w1, w2; and of the class at `place` against
  // prefix ranges w1 and w2 (player 0 holds the class).
  std::array<double, 6> threeRanges(int w0, int w1, int w2) const;
  std::array<double, 6> handVsTwoRanges(int place, int w1, int w2) const;

  // The widths of one configuration (grid indexes in acting order), its
  // branches in table order.
  std::vector<uint8_t> solve(std::span<const int> grid, int* sweeps = nullptr) const;
  // Every configuration of 2..maxPlayers players, in table order.
  std::vector<uint8_t> solveAll(int threads, int maxPlayers, PushFoldStats* stats) const;

 private:
  std::vector<int> order_;  // place -> class index
  std::vector<int> combo_;  // place -> combinations
  std::vector<double> cum_;  // width -> combinations in the prefix
  std::vector<double> hr_;   // [place][width] sum of combos x equity
  std::vector<double> rr_;   // [w1][w2] 2D prefix sums of combos x combos x equity
  std::vector<double> tw_;   // 3D prefix sums by order (empty without three-way equities)
  static size_t twAt(int x, int y, int z);
  void buildThreeWay(const ClassEquity& eq, const ThreeWayEquity& tw);
};

// The gzip-compressed JSON table for the bot package; sourceSha256 hashes
// the heads-up equity text, the three-way equity text (uncompressed) and
// the model's parameters.
std::string buildPushFoldJSON(const PushFoldSolver& solver, std::span<const uint8_t> policies,
                              const std::string& equityText, const std::string& threeWayText);

}  // namespace cardora::botgen
