// The shipped push/fold table: it loads, the generator rebuilds its JSON
// around the shipped widths, its heads-up block and a slice of the
// three-player block from the committed equities, the committed equities
// agree with fresh simulations, and heads-up (where 60/40 prize equity is
// linear in chips) no player gains by widening or narrowing a range.
#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/gzip.h"
#include "bot/bot.h"
#include "bot/preflop.h"
#include "bot/pushfold.h"
#include "botgen/equity.h"
#include "botgen/pushfold_solver.h"
#include "botgen/threeway.h"

namespace cardora::bot {
namespace {

const char* kPushFoldEquityPath = CARDORA_TOOLS_DATA_DIR "/class_equity.txt";

const char* kThreeWayPath = CARDORA_TOOLS_DATA_DIR "/class_threeway.txt.gz";

std::string readPushFoldFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const botgen::ClassEquity& equities() {
  static const botgen::ClassEquity eq = botgen::parseClassEquity(readPushFoldFile(kPushFoldEquityPath)).value();
  return eq;
}

// The uncompressed three-way text (about 30 MB); read by the tests that
// need it, one process each.
std::string threeWayText() { return botgen::readThreeWayText(kThreeWayPath).value(); }

const PushFoldTable& shipped() {
  const PushFoldTable* t = pushFoldTable();
  if (!t) std::abort();
  return *t;
}

std::vector<int> gridOf(int n, int config) {
  std::vector<int> g(static_cast<size_t>(n));
  for (int i = n - 1; i >= 0; --i) {
    g[static_cast<size_t>(i)] = config % 6;
    config /= 6;
  }
  return g;
}

TEST(ShippedPushFoldTest, Loads) {
  const PushFoldTable* t = pushFoldTable();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Policies.size(), 2071080u);
  EXPECT_EQ(t->SourceSHA256.size(), 64u);
  EXPECT_EQ(std::vector<std::string>(t->HandOrder.begin(), t->HandOrder.begin() + 11),
            (std::vector<std::string>{"AA", "KK", "QQ", "JJ", "TT", "99", "88", "AKs", "77", "AQs", "AKo"}));
  EXPECT_EQ(std::vector<std::string>(t->HandOrder.end() - 4, t->HandOrder.end()),
            (std::vector<std::string>{"52o", "62o", "42o", "32o"}));
  // The solver's order is the table's.
  botgen::PushFoldSolver solver(equities());
  for (int i = 0; i < 169; ++i) EXPECT_EQ(className(solver.handOrder()[static_cast<size_t>(i)]), t->HandOrder[static_cast<size_t>(i)]);
}

// The generator's JSON around the shipped widths is the shipped text: the
// digest of both equity files and the model, the hand order, the metadata.
TEST(ShippedPushFoldTest, GeneratorRebuildsTheJSONAroundTheWidths) {
  const auto& t = shipped();
  botgen::PushFoldSolver solver(equities());
  const std::string json = botgen::buildPushFoldJSON(solver, t.Policies, readPushFoldFile(kPushFoldEquityPath), threeWayText());
  EXPECT_EQ(json, base::GzipDecompress(builtInPushFoldGzip(), size_t{1} << 23).value());
}

TEST(ShippedPushFoldTest, GeneratorRebuildsHeadsUpAndAThreePlayerSlice) {
  const auto& t = shipped();
  const auto tw = botgen::parseThreeWayEquity(threeWayText()).value();
  botgen::PushFoldSolver solver(equities(), &tw);
  for (int c = 0; c < 36; ++c) {
    auto w = solver.solve(gridOf(2, c));
    EXPECT_EQ(w, std::vector<uint8_t>(t.Policies.begin() + 2 * c, t.Policies.begin() + 2 * c + 2)) << "heads-up " << c;
  }
  for (int c : {0, 43, 100, 215}) {
    auto w = solver.solve(gridOf(3, c));
    const auto at = t.Policies.begin() + 72 + 6 * c;
    EXPECT_EQ(w, std::vector<uint8_t>(at, at + 6)) << "three players " << c;
  }
}

// The committed equities agree with a fresh simulation on its own seed:
// within four standard errors of the difference of the two estimates.
TEST(ShippedPushFoldTest, EquitiesAgreeWithAFreshSimulation) {
  const std::pair<const char*, const char*> pairs[] = {
      {"AA", "KK"}, {"AKs", "QQ"}, {"AKo", "22"}, {"JTs", "A5o"}, {"72o", "32o"}, {"98s", "T9o"}, {"55", "K2s"},
  };
  const int64_t samples = 40000;
  for (const auto& [a, b] : pairs) {
    const int ca = classIndex(a), cb = classIndex(b);
    base::Pcg rng(20261215, static_cast<uint64_t>(ca * 169 + cb));
    const double fresh = botgen::simulatePair(ca, cb, samples, rng);
    const double committed = equities().at(ca, cb);
    const double variance = committed * (1 - committed);
    const double se = std::sqrt(variance / samples + variance / static_cast<double>(equities().samplesPerPair));
    EXPECT_NEAR(fresh, committed, 4 * se + 1e-4) << a << " against " << b;
  }
}

// A few committed three-way triples agree with a fresh simulation on its own
// seed, order by order within four standard errors of the difference (a
// deal's share of an order has variance at most p (1 - p)).
TEST(ShippedPushFoldTest, ThreeWayEquitiesAgreeWithAFreshSimulation) {
  const auto tw = botgen::parseThreeWayEquity(threeWayText()).value();
  const std::array<std::array<const char*, 3>, 6> names = {{
      {"AA", "KK", "QQ"}, {"AKs", "JTs", "22"}, {"72o", "K9o", "A5s"}, {"99", "AQo", "KJs"}, {"AA", "AA", "KK"}, {"T8s", "T8s", "T8o"},
  }};
  std::vector<botgen::ClassTriple> set;
  for (const auto& n : names) {
    std::array<int, 3> c = {classIndex(n[0]), classIndex(n[1]), classIndex(n[2])};
    std::sort(c.begin(), c.end());
    set.push_back({c[0], c[1], c[2]});
  }
  const int64_t samples = 6000;
  const auto fresh = botgen::simulateTriples(set, samples, 20261216, static_cast<int>(set.size()), 1);
  for (size_t i = 0; i < set.size(); ++i) {
    const auto& committed = tw.counts[static_cast<size_t>(botgen::tripleIndex(set[i].a, set[i].b, set[i].c))];
    double total = 0;
    for (uint32_t v : committed) total += v;
    ASSERT_EQ(total, 6.0 * static_cast<double>(tw.samplesPerTriple)) << i;
    for (size_t o = 0; o < 6; ++o) {
      const double p = committed[o] / total, q = fresh[i][o] / (6.0 * static_cast<double>(samples));
      const double variance = std::max(p * (1 - p), 1e-4);
      const double se = std::sqrt(variance / static_cast<double>(samples) + variance / static_cast<double>(tw.samplesPerTriple));
      EXPECT_NEAR(q, p, 4 * se) << names[i][0] << " " << names[i][1] << " " << names[i][2] << " order " << o;
    }
  }
}

// Chip EV heads-up, written out directly: the small blind shoves or folds
// (losing 0.5), the big blind calls the shove or folds (losing 1).
TEST(ShippedPushFoldTest, HeadsUpNoPlayerGainsByChangingItsPrefix) {
  const auto& t = shipped();
  const auto& eq = equities();
  std::vector<int> cls(169), combos(169);
  for (int i = 0; i < 169; ++i) {
    cls[static_cast<size_t>(i)] = classIndex(t.HandOrder[static_cast<size_t>(i)]);
    const auto& name = t.HandOrder[static_cast<size_t>(i)];
    combos[static_cast<size_t>(i)] = name.size() == 2 ? 6 : (name[2] == 's' ? 4 : 12);
  }
  auto vsRange = [&](int place, int width) {
    double sum = 0, n = 0;
    for (int j = 0; j < width; ++j) {
      sum += combos[static_cast<size_t>(j)] * eq.at(cls[static_cast<size_t>(place)], cls[static_cast<size_t>(j)]);
      n += combos[static_cast<size_t>(j)];
    }
    return sum / n;
  };
  // The gain per hand dealt of the best prefix over width `cur`.
  auto bestGain = [&](const std::vector<double>& diff, int cur) {
    double run = 0, best = 0, atCur = 0;
    for (int h = 0; h < 169; ++h) {
      run += combos[static_cast<size_t>(h)] * diff[static_cast<size_t>(h)];
      if (h + 1 == cur) atCur = run;
      best = std::max(best, run);
    }
    return (best - atCur) / 1326;
  };
  for (int c = 0; c < 36; ++c) {
    const auto g = gridOf(2, c);
    const double eff = std::min(kPushFoldGrid[static_cast<size_t>(g[0])], kPushFoldGrid[static_cast<size_t>(g[1])]);
    const int shove = t.Policies[static_cast<size_t>(2 * c)], call = t.Policies[static_cast<size_t>(2 * c + 1)];
    double callCombos = 0;
    for (int j = 0; j < call; ++j) callCombos += combos[static_cast<size_t>(j)];
    const double fc = callCombos / 1326;
    std::vector<double> sb(169), bb(169);
    for (int h = 0; h < 169; ++h) {
      const double showdown = call > 0 ? vsRange(h, call) * 2 * eff - eff : 0;
      sb[static_cast<size_t>(h)] = (1 - fc) * 1 + fc * showdown - (-0.5);
      bb[static_cast<size_t>(h)] = shove > 0 ? (vsRange(h, shove) * 2 * eff - eff) - (-1) : 0;
    }
    EXPECT_LE(bestGain(sb, shove), 0.01) << "small blind, configuration " << c;
    if (shove > 0) {
      EXPECT_LE(bestGain(bb, call), 0.01) << "big blind, configuration " << c;
    }
  }
}

std::vector<cards::Card> holeOfClass(const std::string& name) {
  const int cls = classIndex(name);
  for (int i = 1; i <= 52; ++i)
    for (int j = i + 1; j <= 52; ++j)
      if (comboClass(i, j) == cls) return {cards::Card(static_cast<uint8_t>(i)), cards::Card(static_cast<uint8_t>(j))};
  return {};
}

// PushFold6040 reads the shipped widths: heads-up on the 15-big-blind grid
// point (the deepest open the table plays) the last class inside the small
// blind's range shoves, the next folds.
TEST(ShippedPushFoldTest, PushFold6040ReadsTheShippedWidths) {
  const auto& t = shipped();
  PushFoldSituation s;
  s.Variant = "nlhe";
  s.Seat = 0;
  s.Button = 0;
  s.TableSize = 2;
  s.BigBlind = 100;
  s.SmallBlind = 50;
  s.Players = {0, 1};
  s.StartStacks = {{0, 1500}, {1, 1500}};
  s.Legal.CanFold = true;
  s.Legal.CanCall = true;
  s.Legal.Call = 50;
  s.Legal.CanRaise = true;
  s.Legal.RaiseMin = 200;
  s.Legal.RaiseMax = 1500;
  const int width = t.Policies[static_cast<size_t>(2 * (4 * 6 + 4))];
  ASSERT_GT(width, 0);
  ASSERT_LT(width, 169);
  s.Hole = holeOfClass(t.HandOrder[static_cast<size_t>(width - 1)]);
  EXPECT_EQ(PushFold6040(s), (hand::Action{"raise", 1500, false}));
  s.Hole = holeOfClass(t.HandOrder[static_cast<size_t>(width)]);
  EXPECT_EQ(PushFold6040(s), (hand::Action{"fold", 0, false}));
  // Short stacks shove wider than deep ones, and at 2 big blinds each the
  // big blind calls with everything.
  EXPECT_GT(t.Policies[0], width);
  EXPECT_EQ(t.Policies[1], 169);
}

}  // namespace
}  // namespace cardora::bot
