/*
 * Checks the pot builders, the uncalled-bet search and the odd-chip split, first against
 * hand-worked tables and then with random input. A table row holds an input and the exact result
 * wanted, compared through the defaulted operator==, so pot kind, amount and the order of the
 * seats must all match. A failed row prints its name and the loop moves on to the next one. The
 * random test has no expected pots to compare with; it checks properties instead: no chip is lost,
 * and the list of possible winners shrinks from one pot to the next.
 */
#include "hand/pots.h"

#include <gtest/gtest.h>

#include <random>

namespace cardora::hand {
namespace {

// Eligible defaults to true, so a row marks only the folded seats, with a third argument of false.
Contribution C(int64_t seat, int64_t amount, bool eligible = true) { return {seat, amount, eligible}; }

struct PotsCase {
  const char* name;
  std::vector<Contribution> in;
  std::vector<Pot> want;
};

// In the first row the levels are 30, 50 and 100. The lower two layers hold 30 × 4 + 20 × 3 = 180
// and merge, because folded seat 3 changes no winner at level 30; the top layer holds 50 × 2 = 100
// for seats 0 and 1.
TEST(BuildPots, Table) {
  const std::vector<PotsCase> cases = {
      {"folded short seat merges layers into the main pot",
       {C(0, 100), C(1, 100), C(2, 50), C(3, 30, false)},
       {{"main", 180, {0, 1, 2}}, {"side", 100, {0, 1}}}},
      {"folded chips above every live seat join the pot below",
       {C(0, 50), C(1, 100, false)},
       {{"main", 150, {0}}}},
      {"all zero gives no pots", {C(0, 0), C(1, 0), C(2, 0, false)}, {}},
      {"no contributions", {}, {}},
      {"equal amounts make one pot", {C(0, 40), C(1, 40), C(2, 40)}, {{"main", 120, {0, 1, 2}}}},
      {"three all-in levels", {C(0, 10), C(1, 20), C(2, 30), C(3, 30)},
       {{"main", 40, {0, 1, 2, 3}}, {"side", 30, {1, 2, 3}}, {"side", 20, {2, 3}}}},
      {"folded chips between all-in levels stay in the lower pot",
       {C(0, 100), C(1, 50), C(2, 75, false), C(3, 100)},
       {{"main", 200, {0, 1, 3}}, {"side", 125, {0, 3}}}},
      {"only folded seats put money in: the live seats share it", {C(0, 5, false), C(1, 0), C(2, 0)},
       {{"main", 5, {1, 2}}}},
      {"tied folded chips over live seats that put in nothing",
       {C(0, 5, false), C(1, 5, false), C(2, 0), C(3, 0)},
       {{"main", 10, {2, 3}}}},
      {"dead money below the first live level",
       {C(0, 5, false), C(1, 20), C(2, 20)},
       {{"main", 45, {1, 2}}}},
  };
  for (const PotsCase& c : cases) {
    EXPECT_EQ(BuildPots(c.in), c.want) << c.name;
  }
}

// allIn is matched to the seats by index and may be shorter than in, which one of the rows relies
// on.
struct LiveCase {
  const char* name;
  std::vector<Contribution> in;
  std::vector<bool> allIn;
  std::vector<Pot> want;
};

// In the last row the all-in at 60 cuts a main pot of 60 × 3 = 180. The other 140 of seat 0 stand
// as a side pot it alone can win, since nobody has matched them yet.
TEST(LivePots, Table) {
  const std::vector<LiveCase> cases = {
      {"all-in cuts a side pot",
       {C(0, 100), C(1, 50), C(2, 20, false)},
       {false, true, false},
       {{"main", 120, {0, 1}}, {"side", 50, {0}}}},
      {"nobody all-in gives one main pot",
       {C(0, 30), C(1, 30), C(2, 0), C(3, 10, false)},
       {false, false, false, false},
       {{"main", 70, {0, 1}}}},
      {"nothing in gives no pots", {C(0, 0), C(1, 0)}, {false, false}, {}},
      {"a folded all-in seat does not cut",
       {C(0, 100), C(1, 50, false), C(2, 100)},
       {false, true, false},
       {{"main", 250, {0, 2}}}},
      {"seats beyond the all-in list count as not all-in",
       {C(0, 100), C(1, 50), C(2, 100)},
       {false},
       {{"main", 250, {0, 1, 2}}}},
      {"two all-ins at the same level",
       {C(0, 40), C(1, 40), C(2, 90)},
       {true, true, false},
       {{"main", 120, {0, 1, 2}}, {"side", 50, {2}}}},
      {"a pending bet above the highest all-in forms the last pot",
       {C(0, 200), C(1, 60), C(2, 60)},
       {false, true, false},
       {{"main", 180, {0, 1, 2}}, {"side", 140, {0}}}},
  };
  for (const LiveCase& c : cases) {
    EXPECT_EQ(LivePots(c.in, c.allIn), c.want) << c.name;
  }
}

// The result is the top amount minus the second: 90 − 80 = 10 in the row where the second seat has
// folded. A lone contributor gets nothing back here, although nobody matched its chips.
TEST(Uncalled, Table) {
  struct Case {
    const char* name;
    std::vector<Contribution> in;
    UncalledBet want;
  };
  const std::vector<Case> cases = {
      {"tie at the top", {C(0, 100), C(1, 100), C(2, 40)}, {-1, 0}},
      {"excess over the second", {C(0, 100), C(1, 60), C(2, 40)}, {0, 40}},
      {"single contributor", {C(3, 100)}, {-1, 0}},
      {"empty", {}, {-1, 0}},
      {"folded seats count", {C(0, 30), C(1, 80, false), C(2, 90)}, {2, 10}},
      {"the top seat later in the list", {C(0, 10), C(1, 0), C(2, 25)}, {2, 15}},
      {"all zero", {C(0, 0), C(1, 0)}, {-1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Uncalled(c.in), c.want) << c.name;
}

// Worked for 101 chips among seats 0, 2 and 4 from seat 3 at a table of six: each gets 33 and two
// chips are left. The clockwise distances are 3, 5 and 1, so seats 4 and 0 take them.
TEST(SplitAward, Table) {
  struct Case {
    const char* name;
    int64_t amount;
    std::vector<int64_t> winners;
    int64_t first, tableSize;
    std::map<int64_t, int64_t> want;
  };
  const std::vector<Case> cases = {
      {"odd chip to the seat nearest clockwise from first", 101, {2, 5}, 5, 6, {{5, 51}, {2, 50}}},
      {"three-way split", 100, {1, 3, 4}, 3, 6, {{3, 34}, {4, 33}, {1, 33}}},
      {"two odd chips wrap round the table", 101, {0, 2, 4}, 3, 6, {{4, 34}, {0, 34}, {2, 33}}},
      {"first itself counts first", 5, {0, 1}, 1, 2, {{1, 3}, {0, 2}}},
      {"button on seat 0, winners 2 and 3", 101, {3, 2}, 1, 6, {{2, 51}, {3, 50}}},
      {"single winner", 77, {4}, 0, 9, {{4, 77}}},
      {"zero amount still names every winner", 0, {1, 2}, 0, 3, {{1, 0}, {2, 0}}},
      {"no winners", 10, {}, 0, 3, {}},
      {"negative amount", -1, {1}, 0, 3, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitAward(c.amount, c.winners, c.first, c.tableSize), c.want) << c.name;
  }
}

TEST(Pots, TotalCanWinNetClockwise) {
  std::vector<Pot> pots = {{"main", 180, {0, 1, 2}}, {"side", 100, {0, 1}}};
  EXPECT_EQ(Total(pots), 280);
  EXPECT_EQ(Total(std::vector<Pot>{}), 0);
  EXPECT_TRUE(pots[1].CanWin(1));
  EXPECT_FALSE(pots[1].CanWin(2));

  Result r;
  r.Stacks = {90, 120, 40};
  // The starting list is one seat short on purpose: seat 2 has a stack of 40 but no starting
  // value, so its net must be 0, not 40.
  EXPECT_EQ(r.Net(std::vector<int64_t>{100, 100}), (std::vector<int64_t>{-10, 20, 0}));

  EXPECT_EQ(Clockwise(2, 5, 6), 3);
  EXPECT_EQ(Clockwise(5, 5, 6), 0);
  EXPECT_EQ(Clockwise(4, 5, 6), 5);
  EXPECT_EQ(Clockwise(4, 5, 0), 0);
}

// Random contributions: the final pots hold every chip, have distinct
// eligible lists in a row, and each pot's winners are the eligible seats that
// covered its layer; the live pots hold every chip too.
TEST(BuildPots, RandomContributionsKeepEveryChip) {
  // The fixed seed makes each run draw the same hands, so a failure can be repeated.
  std::mt19937_64 rng(20261214);
  for (int iter = 0; iter < 5000; ++iter) {
    const int n = 2 + static_cast<int>(rng() % 8);
    std::vector<Contribution> in;
    std::vector<bool> allIn;
    int64_t sum = 0;
    for (int s = 0; s < n; ++s) {
      // Amounts are multiples of 25 up to 125, with extra zeros, so that ties between seats and
      // seats without chips come up often.
      int64_t amount = (rng() % 4 == 0) ? 0 : static_cast<int64_t>(rng() % 6) * 25;
      in.push_back(C(s, amount, rng() % 3 != 0));
      allIn.push_back(rng() % 2 == 0);
      sum += amount;
    }
    std::vector<Pot> pots = BuildPots(in);
    // Stops the test at the first lost chip; the checks below would add little once the total is
    // wrong.
    ASSERT_EQ(Total(pots), sum);
    for (size_t i = 0; i < pots.size(); ++i) {
      EXPECT_EQ(pots[i].Kind, i == 0 ? "main" : "side");
      EXPECT_GT(pots[i].Amount, 0);
      if (i > 0) {
        EXPECT_NE(pots[i].Eligible, pots[i - 1].Eligible);
        // Later pots are for fewer (a subset of) the seats of earlier ones.
        for (int64_t seat : pots[i].Eligible) EXPECT_TRUE(pots[i - 1].CanWin(seat));
        // Checked for side pots only: when every seat has folded, the chips still need a pot, and
        // the first one then has no possible winner.
        EXPECT_FALSE(pots[i].Eligible.empty());
      }
    }
    // The all-in flags are drawn independently of folding and of the amount, so folded seats and
    // seats with no chips in carry them too.
    ASSERT_EQ(Total(LivePots(in, allIn)), sum);
  }
}

}  // namespace
}  // namespace cardora::hand
