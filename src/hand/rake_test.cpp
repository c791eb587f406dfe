/*
 * Checks the rake amount, its proportional split and the whole step of taking it out of the pots.
 * The tables pin exact values, including flooring, the cap, the order of leftover chips and
 * amounts near the 64-bit limit. A random test adds the two rules each split must keep: the shares
 * add up to the amount, and no share is more than one chip from its exact value. The last test
 * runs TakeRake and TakeRakeShares on the same input and wants the same figures from both.
 */
#include "hand/rake.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <random>

namespace cardora::hand {
namespace {

// The flooring row works out as 999 × 500 / 10000 = 49.95, which gives 49.
TEST(RakeAmount, Table) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    int64_t total, bps, cap, want;
  };
  const std::vector<Case> cases = {
      {"five percent of 1000", 1000, 500, 300, 50},
      {"capped", 10000, 500, 300, 300},
      {"cap 0 takes nothing", 1000, 500, 0, 0},
      {"rate 0 takes nothing", 1000, 0, 300, 0},
      {"floors", 999, 500, 300, 49},
      {"whole pot at 10000", 1234, 10000, 5000, 1234},
      {"empty pot", 0, 500, 300, 0},
      // bps × total overflows 64 bits, the two-part formula does not.
      {"near the 64-bit limit", kMax, 10000, kMax, kMax},
      {"near the 64-bit limit, 1 bp", kMax, 1, kMax, 922337203685477},
      {"near the 64-bit limit, 9999 bp", kMax, 9999, kMax,
       static_cast<int64_t>(static_cast<__int128>(kMax) * 9999 / 10000)},
  };
  for (const Case& c : cases) EXPECT_EQ(RakeAmount(c.total, c.bps, c.cap), c.want) << c.name;
}

// For 7 over weights 200 and 100 the floors are 4 and 2 with remainders 200 and 100 (of 300), so
// the one leftover chip goes to the first and gives 5 and 2. Where remainders tie, as with equal
// weights, the distance from start decides.
TEST(Apportion, Table) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    int64_t amount;
    std::vector<int64_t> weights;
    int64_t start;
    std::vector<int64_t> want;
  };
  const std::vector<Case> cases = {
      {"leftover to the largest remainder", 7, {200, 100}, 0, {5, 2}},
      {"even split", 3, {100, 100, 100}, 0, {1, 1, 1}},
      {"ties go clockwise from start", 2, {100, 100, 100}, 1, {0, 1, 1}},
      {"start itself counts first", 1, {100, 100, 100}, 2, {0, 0, 1}},
      {"wrap round from start", 2, {100, 100, 100}, 2, {1, 0, 1}},
      {"zero weights get nothing", 5, {0, 10, 0, 10}, 0, {0, 3, 0, 2}},
      {"zero weights are passed over for leftovers", 1, {0, 10, 10}, 0, {0, 1, 0}},
      {"all zero weights", 5, {0, 0}, 0, {0, 0}},
      {"zero amount", 0, {1, 2}, 0, {0, 0}},
      {"negative amount", -3, {1, 2}, 0, {0, 0}},
      {"no weights", 4, {}, 0, {}},
      {"negative weight ignored", 4, {-10, 10, 10}, 0, {0, 2, 2}},
      {"huge weights do not overflow", kMax, {kMax, kMax}, 0, {kMax / 2 + 1, kMax / 2}},
      {"huge amount over small weights", kMax, {1, 2}, 0, {kMax / 3, kMax - kMax / 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(Apportion(c.amount, c.weights, c.start), c.want) << c.name;
}

TEST(Apportion, SharesAlwaysAddUp) {
  std::mt19937_64 rng(7);
  for (int iter = 0; iter < 5000; ++iter) {
    const int n = 1 + static_cast<int>(rng() % 9);
    std::vector<int64_t> w(n);
    // About a third of the weights are zero, so some lists have no positive weight at all and must
    // give all zeros.
    for (auto& x : w) x = (rng() % 3 == 0) ? 0 : static_cast<int64_t>(rng() % 100000);
    const int64_t amount = static_cast<int64_t>(rng() % 5000);
    const int64_t start = static_cast<int64_t>(rng() % n);
    std::vector<int64_t> got = Apportion(amount, w, start);
    const int64_t wsum = std::accumulate(w.begin(), w.end(), int64_t{0});
    // With no positive weight there is nobody to charge, so the shares sum to 0 instead of the
    // amount.
    ASSERT_EQ(std::accumulate(got.begin(), got.end(), int64_t{0}), wsum == 0 ? 0 : amount);
    for (int i = 0; i < n; ++i) {
      if (w[i] == 0) {
        EXPECT_EQ(got[i], 0);
      }
      if (wsum > 0) {
        // Never more than one chip away from the exact share.
        const __int128 exact = static_cast<__int128>(amount) * w[i];
        // Both sides are multiplied by wsum, which keeps the comparison in whole numbers; one chip
        // then counts as wsum.
        EXPECT_LE(static_cast<__int128>(got[i]) * wsum, exact + wsum);
        EXPECT_GE(static_cast<__int128>(got[i]) * wsum, exact - wsum);
      }
    }
  }
}

TEST(TakeRake, Table) {
  // The pots hold 300 in total and so do the contributions, three equal shares of 100, so the odd
  // chips of paid depend on first alone.
  const std::vector<Pot> pots = {{"main", 200, {0, 1, 2}}, {"side", 100, {0, 1}}};
  const std::vector<int64_t> contrib = {100, 100, 100};
  struct Case {
    const char* name;
    bool rakeable;
    int64_t bps, cap, first;
    int64_t rake;
    std::vector<int64_t> potRake, paid;
  };
  // In the third row 1 % of 300 is 3, capped to 2. The pots get floors of 1 and 0 with remainders
  // 100 and 200, so the side pot takes the leftover chip. The seats all have floor 0 and equal
  // remainders, so seat 2 (first) and then seat 0 pay one each.
  const std::vector<Case> cases = {
      {"7 over two pots and three seats", true, 10000, 7, 1, 7, {5, 2}, {2, 3, 2}},
      {"3 over three equal seats", true, 100, 3, 0, 3, {2, 1}, {1, 1, 1}},
      {"2 over three seats left of button first", true, 100, 2, 2, 2, {1, 1}, {1, 0, 1}},
      {"not rakeable", false, 500, 300, 0, 0, {0, 0}, {0, 0, 0}},
      {"rate 0", true, 0, 300, 0, 0, {0, 0}, {0, 0, 0}},
      {"cap 0", true, 500, 0, 0, 0, {0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    RakeSplit got = TakeRake(pots, contrib, c.rakeable, c.bps, c.cap, c.first);
    EXPECT_EQ(got.Rake, c.rake) << c.name;
    EXPECT_EQ(got.PotRake, c.potRake) << c.name;
    EXPECT_EQ(got.Paid, c.paid) << c.name;
    EXPECT_EQ(got.Contributions, contrib) << c.name;
    // An assertion, because the loop below indexes got.Pots by the size of pots.
    ASSERT_EQ(got.Pots.size(), pots.size()) << c.name;
    for (size_t i = 0; i < pots.size(); ++i) {
      EXPECT_EQ(got.Pots[i].Amount, pots[i].Amount - c.potRake[i]) << c.name;
      EXPECT_EQ(got.Pots[i].Eligible, pots[i].Eligible) << c.name;
    }
    // The engine's form: the same shares without the pot copies.
    RakeSplit shares = TakeRakeShares(pots, contrib, c.rakeable, c.bps, c.cap, c.first);
    EXPECT_EQ(shares.Rake, c.rake) << c.name;
    EXPECT_EQ(shares.PotRake, c.potRake) << c.name;
    EXPECT_EQ(shares.Paid, c.paid) << c.name;
    EXPECT_EQ(shares.Contributions, contrib) << c.name;
    EXPECT_TRUE(shares.Pots.empty()) << c.name;
    for (size_t i = 0; i < pots.size(); ++i) {
      EXPECT_EQ(PotAfterRake(pots, shares, i), pots[i].Amount - c.potRake[i]) << c.name;
    }
  }
  // The caller's pots are left alone.
  EXPECT_EQ(pots[0].Amount, 200);
}

}  // namespace
}  // namespace cardora::hand
