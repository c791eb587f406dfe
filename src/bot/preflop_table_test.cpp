// The shipped strategy table: its shape, that every node is reachable by
// the lookup, and that it is what the generator's rules make of the
// committed equities.
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "bot/bot.h"
#include "bot/preflop.h"
#include "botgen/equity.h"
#include "botgen/preflop_rules.h"

namespace cardora::bot {
namespace {

// The build must define CARDORA_TOOLS_DATA_DIR as a string literal, because the path is made by
// joining adjacent literals at compile time.
const char* kEquityPath = CARDORA_TOOLS_DATA_DIR "/class_equity.txt";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string, with no error of its own.
std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Four keys with two nodes and 164 with one make the 172 nodes. byHero counts keys, not nodes, so
// its six numbers add up to 168.
TEST(ShippedPreflopTableTest, Shape) {
  const PreflopTable& t = preflopTable();
  size_t nodes = 0, twoNodeKeys = 0, longest = 0;
  std::map<std::string, int> byHero;
  for (const auto& [key, list] : t) {
    nodes += list.size();
    if (list.size() == 2) ++twoNodeKeys;
    ++byHero[key.substr(0, key.find('|'))];
    for (const auto& n : list) longest = std::max(longest, n.Line.size());
  }
  EXPECT_EQ(nodes, 172u);
  EXPECT_EQ(t.size(), 168u);
  EXPECT_EQ(twoNodeKeys, 4u);
  EXPECT_EQ(byHero, (std::map<std::string, int>{{"BB", 45}, {"SB", 40}, {"BTN", 24}, {"CO", 21}, {"HJ", 19}, {"UTG", 19}}));
  EXPECT_LE(longest, 9u);
  EXPECT_EQ(t.at("UTG|").front().RaiseBB, 2.5);
  EXPECT_EQ(t.at("HJ|F").front().RaiseBB, 2.5);
  EXPECT_EQ(t.at("BTN|F-F-F").front().RaiseBB, 2.5);
  EXPECT_EQ(t.at("SB|F-F-F-F").front().RaiseBB, 3.5);
  EXPECT_TRUE(t.count("BB|F-F-F-R-F"));
  EXPECT_TRUE(t.count("SB|F-F-F-F-C-R-R-R"));

  // Spots per section, in the order the loader reads them.
  auto doc = base::ParseJSON(builtInPreflopJSON()).value();
  std::vector<int> counts;
  // An object with a text "data" member counts as one spot and is not searched further; otherwise
  // the spots of its child objects are summed, so nested groups count too.
  std::function<int(const nlohmann::json&)> spots = [&](const nlohmann::json& o) {
    if (o.contains("data") && o["data"].is_string()) return 1;
    int n = 0;
    for (const auto& [k, v] : o.items()) {
      if (v.is_object()) n += spots(v);
    }
    return n;
  };
  for (const char* s : {"vs_rfi", "vs_3bet", "vs_4bet", "vs_5bet", "sb_limp_line", "allin_responses", "vs_cold_call",
                        "vs_multi_cold_call", "vs_multiway_squeeze", "vs_cold_4bet"}) {
    counts.push_back(spots(doc[s]));
  }
  // These add up to 167; the five opening positions, which the list above leaves out, bring the
  // total to the 172 nodes counted before.
  EXPECT_EQ(counts, (std::vector<int>{15, 15, 15, 11, 4, 49, 20, 15, 19, 4}));
}

TEST(ShippedPreflopTableTest, RowsTotalAHundred) {
  for (const auto& [key, list] : preflopTable()) {
    for (const auto& n : list) {
      for (int c = 0; c < kClassCount; ++c) {
        const double t = n.Hands[c].Total();
        if (t == 0) continue;  // not listed: pure fold
        EXPECT_GE(t, 99) << key << " " << className(c);
        EXPECT_LE(t, 101) << key << " " << className(c);
      }
    }
  }
}

// Replays a node's line at a six-seat table (button on seat 3) and checks
// that the lookup lands on that very node.
TEST(ShippedPreflopTableTest, EveryNodeIsFoundFromItsLine) {
  const int64_t bb = 100;
  for (const auto& [key, list] : preflopTable()) {
    for (const auto& node : list) {
      PreflopSituation s;
      s.Variant = "nlhe";
      s.Button = 3;
      s.TableSize = 6;
      s.BigBlind = bb;
      s.Players = {0, 1, 2, 3, 4, 5};
      // Position index p sits at seat p (UTG 0 .. BTN 3, SB 4, BB 5).
      std::array<bool, 6> out{};
      int turn = 0;
      // Moves to the next seat that can still act, skipping those folded or all in. A line that
      // put out all six seats would loop here forever.
      auto advance = [&] {
        do turn = (turn + 1) % 6;
        while (out[turn]);
      };
      for (const auto& tok : node.Line) {
        hand::ActionTaken a;
        a.Seat = turn;
        if (tok == "F") {
          a.Kind = "fold";
          out[turn] = true;
        } else if (tok == "C") {
          a.Kind = "call";
        } else if (tok == "X") {
          a.Kind = "check";
        } else if (tok == "RAI") {
          a.Kind = "raise";
          a.To = 100 * bb;
          a.AllIn = true;
          out[turn] = true;
        } else {
          a.Kind = "raise";
          // Rounding to the nearest chip, not truncating, keeps a product that lands just under a
          // whole number: "R13.5" becomes 1350.
          a.To = std::llround(std::stod(tok.substr(1)) * bb);
        }
        s.Actions.push_back(a);
        advance();
      }
      s.Seat = turn;
      auto found = preflopNodeFor(s);
      ASSERT_TRUE(found.Found()) << key;
      EXPECT_EQ(std::string(kPositions[turn]) + "|" + signature(found.Line), key);
      // Comparing addresses, not contents, shows that where two nodes share a key the lookup
      // picked the one with these exact sizes.
      EXPECT_EQ(found.Node, &node) << key;
    }
  }
}

// The comparison is byte for byte, so a change to the rules or the equities fails here until the
// built-in text is generated again.
TEST(ShippedPreflopTableTest, GeneratorRulesRebuildTheCommittedBytes) {
  auto eq = botgen::parseClassEquity(readFile(kEquityPath));
  ASSERT_TRUE(eq) << eq.error();
  EXPECT_EQ(botgen::buildPreflopJSON(*eq), builtInPreflopJSON());
}

TEST(ShippedPreflopTableTest, EquitiesAgreeWithAFreshSimulation) {
  auto eq = botgen::parseClassEquity(readFile(kEquityPath));
  ASSERT_TRUE(eq) << eq.error();
  const int64_t n = 20000;
  base::Pcg rng(777, 1);
  for (auto [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"AA", "KK"}, {"AKs", "QQ"}, {"72o", "32o"}, {"T9s", "AKo"}, {"22", "AKo"}, {"JJ", "JTs"}}) {
    const int x = classIndex(a), y = classIndex(b);
    const double fresh = botgen::simulatePair(x, y, n, rng);
    // 0.25 is the largest variance of a result between 0 and 1, and both samples add their error.
    // With 20000 fresh and 250000 stored samples se is about 0.0037, so the tolerance is about
    // 0.015.
    const double se = std::sqrt(0.25 / n + 0.25 / static_cast<double>(eq->samplesPerPair));
    EXPECT_NEAR(fresh, eq->at(x, y), 4 * se) << a << " vs " << b;
  }
  EXPECT_GE(eq->samplesPerPair, 250000);  // standard error at most 0.1 %
}

}  // namespace
}  // namespace cardora::bot
