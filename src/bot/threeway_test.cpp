// The three-way class showdown simulation and the solver's use of it: tie
// sharing, the triple numbering, seeding per block independent of threads,
// order probabilities under relabelling of the players, and the solver's
// prefix-sum averages against direct sums.
#include <cmath>
#include <algorithm>

#include <gtest/gtest.h>

#include "bot/preflop.h"
#include "botgen/equity.h"
#include "botgen/pushfold_solver.h"
#include "botgen/threeway.h"

namespace cardora::bot {
namespace {

using botgen::ClassTriple;
using botgen::OrderCounts;

TEST(ThreeWayTest, ShowdownSharesTiesLikeSplitPots) {
  struct Case {
    uint16_t r0, r1, r2;
    OrderCounts want;
  };
  // Orders: 0-1-2, 0-2-1, 1-0-2, 1-2-0, 2-0-1, 2-1-0 (best first; lower rank wins).
  const Case cases[] = {
      {1, 2, 3, {6, 0, 0, 0, 0, 0}},   {1, 3, 2, {0, 6, 0, 0, 0, 0}},   {2, 1, 3, {0, 0, 6, 0, 0, 0}},
      {3, 1, 2, {0, 0, 0, 6, 0, 0}},   {2, 3, 1, {0, 0, 0, 0, 6, 0}},   {3, 2, 1, {0, 0, 0, 0, 0, 6}},
      {5, 5, 9, {3, 0, 3, 0, 0, 0}},   {5, 9, 5, {0, 3, 0, 0, 3, 0}},   {9, 5, 5, {0, 0, 0, 3, 0, 3}},
      {5, 9, 9, {3, 3, 0, 0, 0, 0}},   {9, 5, 9, {0, 0, 3, 3, 0, 0}},   {9, 9, 5, {0, 0, 0, 0, 3, 3}},
      {7, 7, 7, {1, 1, 1, 1, 1, 1}},   {7462, 1, 7462, {0, 0, 3, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    OrderCounts got{};
    botgen::addShowdown(got, c.r0, c.r1, c.r2);
    EXPECT_EQ(got, c.want) << c.r0 << " " << c.r1 << " " << c.r2;
  }
}

TEST(ThreeWayTest, TriplesAreNumberedInLexicographicOrder) {
  int64_t next = 0;
  for (int a = 0; a < botgen::kClasses; ++a) {
    for (int b = a; b < botgen::kClasses; ++b) {
      for (int c = b; c < botgen::kClasses; ++c) {
        const int64_t i = botgen::tripleIndex(a, b, c);
        if (i != next) FAIL() << a << " " << b << " " << c << " numbered " << i << ", expected " << next;
        if (next % 997 == 0) {
          const ClassTriple t = botgen::tripleAt(i);
          ASSERT_EQ((std::array<int, 3>{t.a, t.b, t.c}), (std::array<int, 3>{a, b, c})) << i;
        }
        ++next;
      }
    }
  }
  EXPECT_EQ(next, botgen::kClassTriples);
  const ClassTriple last = botgen::tripleAt(botgen::kClassTriples - 1);
  EXPECT_EQ((std::array<int, 3>{last.a, last.b, last.c}), (std::array<int, 3>{168, 168, 168}));
}

ClassTriple triple(const char* a, const char* b, const char* c) {
  std::array<int, 3> t = {classIndex(a), classIndex(b), classIndex(c)};
  std::sort(t.begin(), t.end());
  return {t[0], t[1], t[2]};
}

// A small mixed set: ordinary triples, repeated classes that rarely fit
// together and a triple no deal holds.
std::vector<ClassTriple> smallSet() {
  return {triple("AA", "KK", "QQ"),  triple("AKs", "72o", "T9s"), triple("AA", "AA", "KK"),
          triple("AA", "AA", "AA"),  triple("22", "33", "44"),    triple("AKo", "AKo", "AKo"),
          triple("JTs", "JTs", "98o"), triple("K2o", "Q3o", "A4s"), triple("55", "A5s", "65s")};
}

TEST(ThreeWayTest, SimulationIsSeededPerBlockWhateverTheThreads) {
  const auto set = smallSet();
  const auto one = botgen::simulateTriples(set, 300, 7, 2, 1);
  const auto four = botgen::simulateTriples(set, 300, 7, 2, 4);
  EXPECT_EQ(one, four);
  // Blocks 2.. of the set run alone, numbered from block 2, give the same.
  const auto tail = botgen::simulateTriples(std::span(set).subspan(4), 300, 7, 2, 3, 2);
  EXPECT_EQ(tail, std::vector<OrderCounts>(one.begin() + 4, one.end()));
  const auto other = botgen::simulateTriples(set, 300, 8, 2, 4);
  EXPECT_NE(other, one);
  for (size_t i = 0; i < set.size(); ++i) {
    uint32_t sum = 0;
    for (uint32_t v : one[i]) sum += v;
    const bool impossible = set[i].a == set[i].b && set[i].b == set[i].c && set[i].a == classIndex("AA");
    EXPECT_EQ(sum, impossible ? 0u : 6u * 300) << i;
  }
}

// Two aces against two aces split almost every pot; three ace-king offsuit
// hands split three ways almost always.
TEST(ThreeWayTest, TiedHoldingsShareTheOrders) {
  const int64_t n = 3000;
  const std::vector<ClassTriple> set = {triple("AA", "AA", "72o"), triple("AKo", "AKo", "AKo")};
  const auto got = botgen::simulateTriples(set, n, 11, 2, 2);
  // Sorted, the triple is (AA, AA, 72o): players 0 and 1 hold the aces.
  const auto& aa = got[0];
  const double total = 6.0 * n;
  EXPECT_GT((aa[0] + aa[2]) / total, 0.75);
  EXPECT_LT(std::abs(static_cast<double>(aa[0]) - aa[2]) / total, 0.05);
  EXPECT_LT(std::abs(static_cast<double>(aa[1]) + aa[4] - aa[3] - aa[5]) / total, 0.05);
  for (size_t o = 0; o < 6; ++o) EXPECT_NEAR(got[1][o] / total, 1.0 / 6, 0.03) << o;
}

TEST(ThreeWayTest, OrdersFollowThePlayers) {
  botgen::ThreeWayEquity e;
  e.counts.assign(static_cast<size_t>(botgen::kClassTriples), OrderCounts{});
  const int A = classIndex("AA"), K = classIndex("KK"), Q = classIndex("QQ");
  ASSERT_LT(A, K);
  ASSERT_LT(K, Q);
  // Sorted (AA, KK, QQ): AA-KK-QQ 10, AA-QQ-KK 20, KK-AA-QQ 30, KK-QQ-AA 40, QQ-AA-KK 50, QQ-KK-AA 60.
  e.counts[static_cast<size_t>(botgen::tripleIndex(A, K, Q))] = {10, 20, 30, 40, 50, 60};
  // Sorted (AA, AA, KK), players s0, s1 (aces) and s2 (kings).
  e.counts[static_cast<size_t>(botgen::tripleIndex(A, A, K))] = {12, 18, 12, 18, 30, 30};
  struct Case {
    int x, y, z;
    std::array<double, 6> want;  // counts, divided by scale
    double scale;
  };
  const Case cases[] = {
      {A, K, Q, {10, 20, 30, 40, 50, 60}, 210},
      // Players (QQ, AA, KK): order AA-KK-QQ is 1-2-0, AA-QQ-KK 1-0-2, KK-AA-QQ 2-1-0, KK-QQ-AA 2-0-1,
      // QQ-AA-KK 0-1-2, QQ-KK-AA 0-2-1.
      {Q, A, K, {50, 60, 20, 10, 40, 30}, 210},
      // Players (KK, QQ, AA): AA-KK-QQ 2-0-1, AA-QQ-KK 2-1-0, KK-AA-QQ 0-2-1, KK-QQ-AA 0-1-2,
      // QQ-AA-KK 1-2-0, QQ-KK-AA 1-0-2.
      {K, Q, A, {40, 30, 60, 50, 10, 20}, 210},
      {A, A, K, {12, 18, 12, 18, 30, 30}, 120},
      // Players (KK, AA, AA): 1-2-0 and 2-1-0 are 12, 1-0-2 and 2-0-1 18, 0-1-2 and 0-2-1 30.
      {K, A, A, {30, 30, 18, 12, 18, 12}, 120},
  };
  for (const Case& c : cases) {
    const auto got = e.orders(c.x, c.y, c.z);
    for (size_t o = 0; o < 6; ++o) EXPECT_NEAR(got[o], c.want[o] / c.scale, 1e-12) << c.x << " " << c.y << " " << c.z << " order " << o;
  }
  EXPECT_EQ(e.orders(A, A, A), (std::array<double, 6>{}));
}

TEST(ThreeWayTest, FormatRoundTrips) {
  botgen::ThreeWayEquity e;
  e.samplesPerTriple = 5;
  e.seed = 99;
  e.blockSize = 3;
  e.counts.assign(static_cast<size_t>(botgen::kClassTriples), OrderCounts{});
  e.counts[1] = {30, 0, 0, 0, 0, 0};
  e.counts[818804] = {1, 2, 3, 6, 9, 9};
  const std::string text = botgen::formatThreeWayEquity(e);
  auto back = botgen::parseThreeWayEquity(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->samplesPerTriple, 5);
  EXPECT_EQ(back->seed, 99u);
  EXPECT_EQ(back->blockSize, 3);
  EXPECT_EQ(back->counts, e.counts);
  for (std::string_view bad : {std::string_view("three-way-equity 5 99\n"), std::string_view(text).substr(0, text.size() - 12)}) {
    EXPECT_FALSE(botgen::parseThreeWayEquity(bad).has_value());
  }
}

// The solver's averages over a hand and two prefix ranges, and over three
// prefix ranges, equal the combination-weighted sums written out, on an
// equity table where every triple has its own orders.
TEST(ThreeWayTest, SolverAveragesMatchDirectSums) {
  botgen::ClassEquity eq;
  for (int a = 0; a < botgen::kClasses; ++a) {
    for (int b = 0; b < botgen::kClasses; ++b) eq.at(a, b) = a == b ? 0.5 : (a < b ? 0.6 + 0.001 * b : 0.4 - 0.001 * a);
  }
  botgen::ThreeWayEquity tw;
  tw.counts.resize(static_cast<size_t>(botgen::kClassTriples));
  for (int64_t i = 0; i < botgen::kClassTriples; ++i) {
    const auto u = static_cast<uint32_t>(i);
    tw.counts[static_cast<size_t>(i)] = {1 + u % 7, 2 + u % 5, 3 + u % 11, 1 + u % 3, 4 + u % 13, 2 + u % 2};
  }
  tw.counts[static_cast<size_t>(botgen::tripleIndex(0, 0, 0))] = {};  // no deal: pairwise model
  botgen::PushFoldSolver solver(eq, &tw);
  const auto& order = solver.handOrder();
  auto probs = [&](int x, int y, int z) {
    auto p = tw.orders(order[static_cast<size_t>(x)], order[static_cast<size_t>(y)], order[static_cast<size_t>(z)]);
    if (p == std::array<double, 6>{}) return std::array<double, 6>{};  // compared separately below
    return p;
  };
  struct Q {
    int x0, x1, w1, w2;  // places [x0, x1) against prefixes w1, w2
  };
  const Q queries[] = {{0, 1, 1, 1}, {5, 6, 20, 3}, {1, 2, 169, 2}, {168, 169, 169, 169}, {0, 30, 12, 50}, {40, 41, 1, 169}, {0, 169, 7, 7}};
  for (const Q& q : queries) {
    std::array<double, 6> want{};
    double weight = 0;
    for (int x = q.x0; x < q.x1; ++x) {
      for (int y = 0; y < q.w1; ++y) {
        for (int z = 0; z < q.w2; ++z) {
          const double w = static_cast<double>(solver.combos(x)) * solver.combos(y) * solver.combos(z);
          auto p = probs(x, y, z);
          if (p == std::array<double, 6>{}) {
            // The class triple no deal holds: all three players hold the same class; the pairwise model
            // gives each order a sixth.
            p.fill(1.0 / 6);
          }
          for (size_t o = 0; o < 6; ++o) want[o] += w * p[o];
          weight += w;
        }
      }
    }
    // From place 0 the sum is over three prefix ranges; otherwise over one hand.
    const auto got = q.x0 == 0 ? solver.threeRanges(q.x1, q.w1, q.w2) : solver.handVsTwoRanges(q.x0, q.w1, q.w2);
    for (size_t o = 0; o < 6; ++o) EXPECT_NEAR(got[o], want[o] / weight, 1e-9) << q.x0 << " " << q.x1 << " " << q.w1 << " " << q.w2;
  }
}

}  // namespace
}  // namespace cardora::bot
