/*
 * Checks the preflop engine from hand classes up to the finished Action. The first part takes the
 * steps one at a time, with small tables written in the tests, so that its expectations do not
 * depend on the shipped percentages. The second part calls Preflop itself on the built-in table
 * and compares whole actions and raise rates. Situations are plain values that a test edits as it
 * goes, so later checks in a test depend on the edits before them. Random draws come from seeded
 * generators, which makes the results repeatable.
 */
#include "bot/preflop.h"

#include <set>

#include <gtest/gtest.h>

#include "bot/bot.h"

namespace cardora::bot {
namespace {

using cards::Card;

// value() fails on a text that does not parse, so a mistyped card stops the test instead of giving
// a shorter hand.
std::vector<Card> parsePreflopCards(std::string_view text) { return cards::ParseList(text).value(); }

TEST(PreflopClassTest, ClassTableAndNames) {
  EXPECT_EQ(handClass(parsePreflopCards("As Ad")), "AA");
  EXPECT_EQ(handClass(parsePreflopCards("Kh As")), "AKo");
  // The higher rank comes first whatever the order of the cards.
  EXPECT_EQ(handClass(parsePreflopCards("9s Ts")), "T9s");
  // A third card is ignored: the class comes from the first two, 2c and 3d.
  EXPECT_EQ(handClass(parsePreflopCards("2c 3d 4h")), "32o");
  std::vector<Card> bad = {Card(0), cards::Parse("As").value()};
  EXPECT_EQ(handClass(bad), "A?o");  // invalid card: "?" rank, no suit
  std::set<std::string> distinct;
  const auto& table = classTable();
  for (int i = 0; i < 53; ++i) {
    for (int j = 0; j < 53; ++j) {
      // Just the half above the diagonal is filled, with codes from 1; row and column 0 stay empty
      // because 0 is no card. comboClass must agree with the table on each of these pairs.
      if (i >= 1 && i < j && j <= 52) {
        ASSERT_FALSE(table[i][j].empty());
        distinct.insert(table[i][j]);
        EXPECT_EQ(comboClass(i, j), classIndex(table[i][j]));
      } else {
        EXPECT_TRUE(table[i][j].empty()) << i << " " << j;
      }
    }
  }
  // The 1326 two-card combinations fall into 169 classes: 13 pairs, 78 suited and 78 offsuit.
  EXPECT_EQ(distinct.size(), 169u);
  for (int c = 0; c < kClassCount; ++c) EXPECT_EQ(classIndex(className(c)), c);
  // Three texts that look nearly right: the low rank first, an unpaired hand without its suit
  // letter, and a pair with one. Each gives -1 rather than the index of a similar class.
  EXPECT_EQ(classIndex("KAs"), -1);
  EXPECT_EQ(classIndex("AK"), -1);
  EXPECT_EQ(classIndex("AAs"), -1);
}

TEST(PreflopLineTest, TokensAndSignature) {
  EXPECT_EQ(shortDecimal(2.5), "2.5");
  EXPECT_EQ(shortDecimal(3), "3");
  EXPECT_EQ(shortDecimal(28.5), "28.5");
  // Shortest means the fewest digits that still read back as the same double. 0.1 + 0.2 is not the
  // double 0.3, so all its digits appear.
  EXPECT_EQ(shortDecimal(0.1 + 0.2), "0.30000000000000004");
  std::vector<std::string> line = {"F", "R2.5", "RAI", "C", "R14"};
  // Sizes drop out but the all-in token stays, so a jam and a sized raise at the same place give
  // different keys.
  EXPECT_EQ(signature(line), "F-R-RAI-C-R");
}

// Builds one earlier action. `to` is the total the seat has put in, not the amount added: a raise
// to 2.5 big blinds of 100 is 250.
hand::ActionTaken act(int64_t seat, const char* kind, int64_t to = 0, bool allIn = false) {
  hand::ActionTaken a;
  a.Seat = seat;
  a.Kind = kind;
  a.To = to;
  a.AllIn = allIn;
  return a;
}

// Six seats 0..5 with the button on 3: SB 4, BB 5, UTG 0, HJ 1, CO 2, BTN 3.
PreflopSituation sixMax(int64_t seat) {
  // Legal is left at its defaults, which is enough for the tests of positions, lines and lookups
  // that use this.
  PreflopSituation s;
  s.Variant = "nlhe";
  s.Seat = seat;
  s.Button = 3;
  s.TableSize = 6;
  s.BigBlind = 100;
  s.Players = {0, 1, 2, 3, 4, 5};
  s.Hole = parsePreflopCards("As Kd");
  return s;
}

TEST(PreflopLineTest, Positions) {
  auto s = sixMax(0);
  auto p = preflopPositions(s).value();
  EXPECT_EQ(p[0], "UTG");
  EXPECT_EQ(p[1], "HJ");
  EXPECT_EQ(p[2], "CO");
  EXPECT_EQ(p[3], "BTN");
  EXPECT_EQ(p[4], "SB");
  EXPECT_EQ(p[5], "BB");
  // Four players at a nine-seat table, the button on 8: BTN, SB, BB, CO.
  PreflopSituation f = s;
  f.TableSize = 9;
  f.Button = 8;
  f.Seat = 8;
  // The order of this list does not matter. Seats are walked from the button and wrap past 8 to 0,
  // and labels are dropped from the early end, so four players leave UTG and HJ unused.
  f.Players = {8, 2, 0, 5};
  p = preflopPositions(f).value();
  EXPECT_EQ(p[8], "BTN");
  EXPECT_EQ(p[0], "SB");
  EXPECT_EQ(p[2], "BB");
  EXPECT_EQ(p[5], "CO");
  // Heads-up: the button is the small blind.
  PreflopSituation hu = s;
  hu.Players = {3, 5};
  hu.Seat = 3;
  p = preflopPositions(hu).value();
  EXPECT_EQ(p[3], "SB");
  EXPECT_EQ(p[5], "BB");
  // Failures: repeated seat, seat off the table, button or actor not dealt in, too many.
  for (auto players : std::vector<std::vector<int64_t>>{{0, 0, 3}, {0, 3, 9}, {0, 1}, {1, 3}, {0, 1, 2, 3, 4, 5, 6}}) {
    PreflopSituation bad = s;
    // With seven seats, seat 9 is off the table, while the list of seven players has valid,
    // distinct seats and fails by its count alone.
    bad.TableSize = 7;
    bad.Players = players;
    EXPECT_FALSE(preflopPositions(bad)) << players.size();
  }
}

TEST(PreflopLineTest, LinesAndKeys) {
  auto s = sixMax(0);
  EXPECT_EQ(preflopLine(s).value(), std::vector<std::string>{});
  s = sixMax(1);
  s.Actions = {act(0, "fold")};
  EXPECT_EQ(signature(preflopLine(s).value()), "F");
  s = sixMax(5);
  s.Actions = {act(0, "fold"), act(1, "fold"), act(2, "fold"), act(3, "raise", 250), act(4, "fold")};
  EXPECT_EQ(preflopLine(s).value(), (std::vector<std::string>{"F", "F", "F", "R2.5", "F"}));
  s.Actions[3].To = 300;
  // The size is written in its shortest form, so 300 chips at a big blind of 100 is "R3", not
  // "R3.0".
  EXPECT_EQ(preflopLine(s).value()[3], "R3");
  s.Actions[3].AllIn = true;
  // The all-in flag wins over the amount: To is still 300, but no size appears in the token.
  EXPECT_EQ(preflopLine(s).value()[3], "RAI");
  // Heads-up: four "F" for the missing seats, then the button (SB) acts.
  PreflopSituation hu = sixMax(3);
  hu.Players = {3, 5};
  // Padding with folds makes a short-handed line look like a six-player one, so the small blind
  // finds the same key, SB|F-F-F-F, as when four players have really folded.
  EXPECT_EQ(preflopLine(hu).value(), (std::vector<std::string>{"F", "F", "F", "F"}));
  // A completion or any other kind is not read.
  s.Actions[3] = act(3, "complete", 200);
  EXPECT_FALSE(preflopLine(s));
  s.Actions.assign(25, act(0, "fold"));
  // Each entry is of a kind the reader knows, so the refusal concerns the list as a whole: its
  // length, or the same seat folding again.
  EXPECT_FALSE(preflopLine(s));
}

// A small table for the lookup rules.
const char* kSmallTable = R"({
  "schema_version": 1,
  "openings": {"positions": {
    "UTG": {"raise_to_bb": 2.5, "pure_raise": "AA KK", "mixed": {"AKo": [50, 10, 5]}},
    "HJ": {"raise_to_bb": 2.5, "pure_raise": "AA", "mixed": {}},
    "CO": {"raise_to_bb": 2.5, "pure_raise": "AA", "mixed": {}},
    "BTN": {"raise_to_bb": 2.5, "pure_raise": "AA", "mixed": {}},
    "SB": {"raise_to_bb": 3.5, "pure_raise": "AA", "mixed": {"72o": [0, 100, 0]}}}},
  "vs_rfi": {"UTG_BB": {"open_to_bb": 2.5, "raise_to_bb": 11, "data": "AA:100:0:0 AKo:0:100:0"}},
  "vs_3bet": {"UTG_HJ": {"line": "R2.5-R13.5-F-F-F-F", "raise_to_bb": 30, "data": "AA:0:0:100"}},
  "vs_4bet": {},
  "vs_5bet": {},
  "sb_limp_line": {"x": {"hero": "BB", "line": "F-F-F-F-C", "data_encoding": "hand:raise_pct:check_pct",
                         "available_actions": ["Raise 4", "Check"], "data": "AA:100:0 72o:0:100"}},
  "allin_responses": {"group": {
    "b": {"hero": "UTG", "line": "R2.5-R11-F-F-F-F", "data": "AA:0:100:0"},
    "a": {"hero": "UTG", "line": "R2.5-R13.5-F-F-F-F", "data": "KK:0:100:0"}}},
  "vs_cold_call": {"UTG_HJ_BB": {"open_to_bb": 2.5, "data": "AA:100:0:0"}},
  "vs_multi_cold_call": {},
  "vs_multiway_squeeze": {},
  "vs_cold_4bet": {}
})";

// Parsed once and kept for the whole run. A PreflopLookup holds a pointer into its table, so the
// table has to outlive the results taken from it.
const PreflopTable& small() {
  static const PreflopTable t = parsePreflopTable(kSmallTable).value();
  return t;
}

TEST(PreflopTableTest, SmallTableNodes) {
  const auto& t = small();
  ASSERT_TRUE(t.count("UTG|"));
  ASSERT_TRUE(t.count("HJ|F"));
  ASSERT_TRUE(t.count("SB|F-F-F-F"));
  // The spot UTG_BB has no line of its own; the loader builds one from the opener and the hero,
  // with the seats between them folded: R2.5-F-F-F-F.
  ASSERT_TRUE(t.count("BB|R-F-F-F-F"));
  ASSERT_TRUE(t.count("BB|R-C-F-F-F"));
  ASSERT_TRUE(t.count("BB|F-F-F-F-C"));
  const auto& utg = t.at("UTG|").front();
  EXPECT_EQ(utg.RaiseBB, 2.5);
  EXPECT_EQ(utg.Hands[classIndex("AA")], (PreflopMix{100, 0, 0, 0, 0}));
  // A mixed entry lists raise, call and jam, and the fold gets what is left: 100 - 50 - 10 - 5 =
  // 35. The mix itself is ordered raise, call, jam, check, fold.
  EXPECT_EQ(utg.Hands[classIndex("AKo")], (PreflopMix{50, 10, 5, 0, 35}));
  // A class that is not listed stays all zeros in the node; it becomes a pure fold later, when the
  // mix is adjusted.
  EXPECT_EQ(utg.Hands[classIndex("72o")], PreflopMix{});
  EXPECT_EQ(t.at("BB|R-F-F-F-F").front().RaiseBB, 11);
  EXPECT_EQ(t.at("BB|F-F-F-F-C").front().RaiseBB, 4);  // from "Raise 4"
  EXPECT_EQ(t.at("BB|F-F-F-F-C").front().Hands[classIndex("72o")], (PreflopMix{0, 0, 0, 100, 0}));
  EXPECT_EQ(t.at("BB|R-F-F-F-F").front().Line, (std::vector<std::string>{"R2.5", "F", "F", "F", "F"}));
  // Spots walk in ascending key order: "a" before "b".
  const auto& two = t.at("UTG|R-R-F-F-F-F");
  // The three lines differ in their sizes alone, which the signature drops, so they share a key.
  // Their order matters because the lookup settles equal gaps by it.
  ASSERT_EQ(two.size(), 3u);  // vs_3bet first, then allin_responses a, b
  // Node 0 also holds R13.5, so it is entries 1 and 2 that show the order within allin_responses.
  EXPECT_EQ(two[1].Line[1], "R13.5");
  EXPECT_EQ(two[2].Line[1], "R11");
}

// The open of 2.5 matches all three nodes exactly, so the size of the second raise alone decides.
// 12 big blinds lie 1 from 11 and 1.5 from 13.5; 13 lie 2 and 0.5 away.
TEST(PreflopTableTest, GapPicksTheNearestSize) {
  auto s = sixMax(0);
  s.Actions = {act(0, "raise", 250), act(1, "raise", 1200), act(2, "fold"), act(3, "fold"), act(4, "fold"),
               act(5, "fold")};
  auto found = preflopNodeFor(s, small());
  ASSERT_TRUE(found.Found());
  EXPECT_EQ(found.Node->Line[1], "R11");  // gap 1 against 1.5
  s.Actions[1].To = 1300;
  EXPECT_EQ(preflopNodeFor(s, small()).Node->Line[1], "R13.5");  // the earlier node on equal gaps (1.5 vs 2? no: 0.5)
  s.Actions[1].To = 1225;  // 12.25: gaps 1.25 and 1.25: the earlier node
  // 12.25, 11 and 13.5 are exact in binary, so the two gaps are truly equal and the order of the
  // nodes decides.
  EXPECT_EQ(preflopNodeFor(s, small()).Node->Line[1], "R13.5");
}

TEST(PreflopTableTest, ExtraCallsRetry) {
  // BB called... the HJ called the UTG open, the CO called too, then the BTN raised:
  // no node has that line for the HJ; reading the CO's call as a fold does.
  PreflopTable t = small();
  auto extra = parsePreflopTable(R"({"schema_version":1,"openings":{"positions":{
    "UTG":{"raise_to_bb":2.5,"pure_raise":"","mixed":{}},"HJ":{"raise_to_bb":2.5,"pure_raise":"","mixed":{}},
    "CO":{"raise_to_bb":2.5,"pure_raise":"","mixed":{}},"BTN":{"raise_to_bb":2.5,"pure_raise":"","mixed":{}},
    "SB":{"raise_to_bb":3.5,"pure_raise":"","mixed":{}}}},
    "vs_rfi":{},"vs_3bet":{},"vs_4bet":{},"vs_5bet":{},"sb_limp_line":{},"allin_responses":{},"vs_cold_call":{},
    "vs_multi_cold_call":{},"vs_cold_4bet":{},
    "vs_multiway_squeeze":{"s":{"hero":"HJ","line":"R2.5-C-F-R10-F-F-F","data":"AA:0:100:0"}}})");
  ASSERT_TRUE(extra) << extra.error();
  auto s = sixMax(1);
  s.Actions = {act(0, "raise", 250), act(1, "call", 250), act(2, "call", 250), act(3, "raise", 1000),
               act(4, "fold"), act(5, "fold"), act(0, "fold")};
  // The real line is R-C-C-R-F-F-F, for which this table has no node.
  EXPECT_FALSE(preflopNodeFor(s, *extra).Found());
  // The HJ's own last action is its call, so the CO's call after it is read as a fold while the
  // HJ's own call stays. The BTN's raise is kept too, which gives the key of the squeeze spot.
  auto retry = preflopAfterExtraCalls(s, *extra);
  ASSERT_TRUE(retry.Found());
  EXPECT_EQ(signature(retry.Line), "R-C-F-R-F-F-F");
  // The rewritten caller acting again (calling the raise) fails the retry.
  s.Actions.insert(s.Actions.begin() + 6, act(2, "call", 1000));
  // The rewrite has the CO folding at its first call, yet the CO now acts once more, so the
  // actions no longer form a possible line.
  EXPECT_FALSE(preflopAfterExtraCalls(s, *extra).Found());
  // No own call, bet or raise: no retry.
  auto u = sixMax(1);
  u.Actions = {act(0, "raise", 250)};
  EXPECT_FALSE(preflopAfterExtraCalls(u, *extra).Found());
}

TEST(PreflopLoaderTest, Errors) {
  // Builds a complete document in which one section holds the given spot and the others are empty,
  // so that a failure can come from that spot alone.
  auto withSpot = [](std::string section, std::string spot) {
    std::string doc = R"({"schema_version":1,"openings":{"positions":{
      "UTG":{"raise_to_bb":2.5,"pure_raise":"AA","mixed":{}},"HJ":{"raise_to_bb":2.5,"pure_raise":"","mixed":{}},
      "CO":{"raise_to_bb":2.5,"pure_raise":"","mixed":{}},"BTN":{"raise_to_bb":2.5,"pure_raise":"","mixed":{}},
      "SB":{"raise_to_bb":3.5,"pure_raise":"","mixed":{}}}})";
    for (const char* s : {"vs_rfi", "vs_3bet", "vs_4bet", "vs_5bet", "sb_limp_line", "allin_responses", "vs_cold_call",
                          "vs_multi_cold_call", "vs_multiway_squeeze", "vs_cold_4bet"}) {
      doc += std::string(",\"") + s + "\":" + (s == section ? spot : "{}");
    }
    return doc + "}";
  };
  struct Case {
    std::string text, want;
  };
  // Texts are compared in full, including the section/spot path and the class, so a change of
  // wording has to be made here too. The total of 90 is 50 + 20 + 20: once the encoding names
  // fold_pct, the loader does not fill the gap but refuses the row.
  const Case cases[] = {
      {R"({"schema_version":2})", "unsupported preflop strategy schema"},
      {R"({"schema_version":"1"})", "unsupported preflop strategy schema"},
      {withSpot("vs_4bet", R"({"k":{"line":"R2.5","data":"AA:1:0:0"}})"), "missing preflop line/actor: vs_4bet/k"},
      {withSpot("vs_rfi", R"({"UTG_BB":{"data":"AA:1:0:0"}})"), "missing preflop line/actor: vs_rfi/UTG_BB"},
      {withSpot("vs_4bet", R"({"k":{"hero":"BB","line":"R2.5","data_encoding":"raise:call","data":"AA:1:0"}})"),
       "unknown preflop encoding"},
      {withSpot("vs_4bet", R"({"k":{"hero":"BB","line":"R2.5","data":"AA:100:0"}})"),
       "invalid preflop frequency row: AA:100:0"},
      {withSpot("vs_4bet", R"({"k":{"hero":"BB","line":"R2.5","data":"AA:100:x:0"}})"), "invalid preflop percentage"},
      {withSpot("vs_4bet", R"({"k":{"hero":"BB","line":"R2.5","data":"AA:100:101:0"}})"), "invalid preflop percentage"},
      {withSpot("vs_4bet", R"({"k":{"hero":"BB","line":"R2.5","data":"AA:100:-1:0"}})"), "invalid preflop percentage"},
      {withSpot("vs_4bet", R"({"k":{"hero":"BB","line":"R2.5","data":"AA:inf:0:0"}})"), "invalid preflop percentage"},
      {withSpot("vs_4bet", R"({"k":{"hero":"BB","line":"R2.5","data_encoding":"hand:raise_pct:bluff_pct","data":"AA:1:0"}})"),
       "unknown action column: bluff_pct"},
      {withSpot("vs_4bet",
                R"({"e":{"data_encoding":"x hand:raise_pct:call_pct:fold_pct;","k":{"hero":"BB","line":"R2.5","data":"AKs:50:20:20"}}})"),
       "invalid total 90.000000 at vs_4bet/k/AKs"},
      {withSpot("vs_4bet", R"({"k":{"hero":"MP","line":"R2.5","data":"AA:100:0:0"}})"), "unknown strategy position: MP"},
  };
  for (const Case& c : cases) {
    auto got = parsePreflopTable(c.text);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
  // Wrong kinds also fail.
  EXPECT_FALSE(parsePreflopTable(withSpot("vs_4bet", "[]")));
  // The opener must act before the hero, and BB comes after UTG, so no line can be built from this
  // name.
  EXPECT_FALSE(parsePreflopTable(withSpot("vs_rfi", R"({"BB_UTG":{"open_to_bb":2.5,"data":"AA:1:0:0"}})")));
  EXPECT_FALSE(parsePreflopTable(
      withSpot("vs_4bet", R"({"k":{"hero":"BB","line":"R2.5","available_actions":[3],"data":"AA:100:0:0"}})")));
  EXPECT_FALSE(parsePreflopTable("{not json"));
  // A nearer encoding overrides; without fold_pct the fold fills up to 100.
  auto ok = parsePreflopTable(withSpot(
      "vs_4bet",
      R"({"data_encoding":"hand:jam_pct","k":{"hero":"BB","line":"R2.5","data_encoding":"space-separated hand:reach_pct:jam_pct:call_pct:fold_pct","data":"AKs:50:60:40:0"}})"));
  ASSERT_TRUE(ok) << ok.error();
  // The row reads reach 50, jam 60, call 40, fold 0. Reach is left out of the mix and of the
  // total, which is 60 + 40 = 100; counting it would give 150. The words before "hand:" in the
  // encoding are skipped.
  EXPECT_EQ(ok->at("BB|R").front().Hands[classIndex("AKs")], (PreflopMix{0, 40, 60, 0, 0}));
}

// The weights need not add up to 100 after the archetype factors, since the draw works on their
// proportions.
TEST(PreflopMixTest, ArchetypesAndOmaha) {
  PreflopNode node;
  node.Hands[classIndex("AKo")] = {40, 30, 10, 0, 20};
  node.Hands[classIndex("AA")] = {100, 0, 0, 0, 0};
  auto two = parsePreflopCards("As Kd");
  // Archetype 0 leaves the mix as it is.
  EXPECT_EQ(preflopHoleMix(node, two, 0), (PreflopMix{40, 30, 10, 0, 20}));
  // Archetype 1 raises more and folds less: 40 x 1.5 = 60, 10 x 1.2 = 12 and 20 x 0.8 = 16, with
  // the call unchanged. The total becomes 118.
  EXPECT_EQ(preflopHoleMix(node, two, 1), (PreflopMix{60, 30, 12, 0, 16}));
  // Archetype 2 goes the other way: 40 x 0.65 = 26, 10 x 0.65 = 6.5 and 20 x 1.5 = 30. 0.65 has no
  // exact binary form, so these are compared with a tolerance.
  PreflopMix tight = preflopHoleMix(node, two, 2);
  EXPECT_DOUBLE_EQ(tight.Raise, 26);
  EXPECT_DOUBLE_EQ(tight.Jam, 6.5);
  EXPECT_DOUBLE_EQ(tight.Fold, 30);
  EXPECT_EQ(preflopHoleMix(node, parsePreflopCards("7c 2d"), 0), (PreflopMix{0, 0, 0, 0, 100}));
  // Omaha: six pairs, each normalised to 100/6 whatever its own total.
  // As Ad Kd 7c: AA, AKo(As Kd), AKs (Ad Kd), A7o x2, K7o.
  node.Hands[classIndex("AKs")] = {0, 1, 0, 0, 0};  // total 1 still weighs 1/6
  PreflopMix plo = preflopHoleMix(node, parsePreflopCards("As Ad Kd 7c"), 0);
  const double sixth = 100.0 / 6;
  // The pair of aces gives its whole sixth to the raise, and As Kd adds 40 % of another.
  EXPECT_NEAR(plo.Raise, sixth + sixth * 0.4, 1e-9);
  // The call gets 30 % of the As Kd sixth and the whole sixth of Ad Kd, whose single unit of call
  // is scaled up to full weight.
  EXPECT_NEAR(plo.Call, sixth * 0.3 + sixth, 1e-9);
  EXPECT_NEAR(plo.Jam, sixth * 0.1, 1e-9);
  // The three hands with the seven are not listed and fold entirely. In sixths the four weights
  // are 1.4, 1.3, 0.1 and 3.2, which add up to 6, that is 100.
  EXPECT_NEAR(plo.Fold, sixth * 0.2 + 3 * sixth, 1e-9);
}

TEST(PreflopSizingTest, Aggression) {
  hand::Legal l;
  l.CanRaise = true;
  l.RaiseMin = 200;
  l.RaiseMax = 10000;
  EXPECT_EQ(preflopAggression(l, 2.5, 100, false), (hand::Action{"raise", 250, false}));
  EXPECT_EQ(preflopAggression(l, 2.5, 3, false), (hand::Action{"raise", 200, false}));  // 7.5 -> 8, at least the minimum
  l.RaiseMin = 2;
  EXPECT_EQ(preflopAggression(l, 2.5, 3, false), (hand::Action{"raise", 8, false}));  // 7.5 rounds to 8
  // 200 x 100 = 20000 is cut down to RaiseMax.
  EXPECT_EQ(preflopAggression(l, 200, 100, false), (hand::Action{"raise", 10000, false}));
  // A jam ignores the size and takes RaiseMax. The action's last field stays false, although the
  // amount is the maximum.
  EXPECT_EQ(preflopAggression(l, 2.5, 100, true), (hand::Action{"raise", 10000, false}));
  // A node without a raise size has RaiseBB 0, and the clamp lifts that to the minimum raise.
  EXPECT_EQ(preflopAggression(l, 0, 1, false), (hand::Action{"raise", 2, false}));
  hand::Legal b;
  b.CanBet = true;
  b.BetMin = 100;
  b.BetMax = 500;
  b.CanCheck = true;
  // With no raise allowed, the same size is used for a bet within the bet limits; being able to
  // check does not stop it.
  EXPECT_EQ(preflopAggression(b, 2.5, 100, false), (hand::Action{"bet", 250, false}));
  hand::Legal none;
  none.CanCall = true;
  // Neither a raise nor a bet is allowed, so the answer is the passive one: no check here, hence
  // the call.
  EXPECT_EQ(preflopAggression(none, 2.5, 100, false), (hand::Action{"call", 0, false}));
}

}  // namespace
}  // namespace cardora::bot

namespace cardora::bot {
namespace {

// Same builder as act() above. The two unnamed namespaces of this source are one and the same, so
// a second function called act() with these parameters would be a redefinition.
hand::ActionTaken preflopTaken(int64_t seat, const char* kind, int64_t to = 0, bool allIn = false) {
  hand::ActionTaken a;
  a.Seat = seat;
  a.Kind = kind;
  a.To = to;
  a.AllIn = allIn;
  return a;
}

// UTG, first to act with nobody in yet: 100 to call and a raise to between 200 and 10000. Unlike
// sixMax it fills in Legal, which Preflop needs to turn the drawn action into a playable one.
PreflopSituation opener(std::string_view hole) {
  PreflopSituation s;
  s.Variant = "nlhe";
  s.Seat = 0;
  s.Button = 3;
  s.TableSize = 6;
  s.BigBlind = 100;
  s.Players = {0, 1, 2, 3, 4, 5};
  s.Hole = cards::ParseList(hole).value();
  s.Legal.CanFold = true;
  s.Legal.CanCall = true;
  s.Legal.Call = 100;
  s.Legal.CanRaise = true;
  s.Legal.RaiseMin = 200;
  s.Legal.RaiseMax = 10000;
  return s;
}

// An empty result means that Preflop does not handle the hand at all, which is different from a
// decision to fold. The big blind must be positive because raise sizes are measured in it.
TEST(PreflopTest, NotHandledOutsideItsGames) {
  base::Pcg rng(1, 1);
  auto s = opener("As Ad");
  s.Variant = "razz";
  EXPECT_FALSE(Preflop(rng, s));
  s.Variant = "plo";  // two cards in Omaha
  EXPECT_FALSE(Preflop(rng, s));
  s.Variant = "nlhe";
  s.BigBlind = 0;
  EXPECT_FALSE(Preflop(rng, s));
}

TEST(PreflopTest, OneDrawAndTheTableSizes) {
  auto s = opener("As Ad");
  // The twin starts from the same seed and is moved on once per decision. If the next numbers
  // agree after the loop, each decision used exactly one draw, even though aces have a single
  // possible outcome.
  base::Pcg rng(5, 5), twin(5, 5);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Preflop(rng, s), (hand::Action{"raise", 250, false}));  // AA always opens to 2.5 big blinds
    twin.Next();
  }
  EXPECT_EQ(rng.Next(), twin.Next());
  auto junk = opener("7c 2d");
  EXPECT_EQ(Preflop(rng, junk), (hand::Action{"fold", 0, false}));
}

TEST(PreflopTest, UnreadableLinesCheckOrFold) {
  base::Pcg rng(1, 2), twin(1, 2);
  auto s = opener("As Ad");
  s.Seat = 1;
  s.Actions = {preflopTaken(0, "complete", 200)};
  EXPECT_EQ(Preflop(rng, s), (hand::Action{"fold", 0, false}));
  s.Legal.CanCheck = true;
  // A check is preferred as soon as it is allowed, so the bot does not fold for free.
  EXPECT_EQ(Preflop(rng, s), (hand::Action{"check", 0, false}));
  EXPECT_EQ(rng.Next(), twin.Next());  // no draw without a node
  // Here it is the seat mapping that fails, not the line; the answer is again the passive one, and
  // CanCheck is still set from above.
  s.Players = {0, 1, 1, 3};  // repeated seat
  s.Actions.clear();
  EXPECT_EQ(Preflop(rng, s), (hand::Action{"check", 0, false}));
}

TEST(PreflopTest, FacingAJamCallsOrFolds) {
  auto s = opener("As Ad");
  s.Seat = 5;
  s.Actions = {preflopTaken(0, "raise", 10000, true), preflopTaken(1, "fold"), preflopTaken(2, "fold"), preflopTaken(3, "fold"), preflopTaken(4, "fold")};
  s.Legal.CanRaise = false;
  // The big blind has 100 in already, so calling a raise to 10000 costs 9900.
  s.Legal.Call = 9900;
  base::Pcg rng(3, 3);
  // Even a drawn raise or jam would end as a call, since raising is not allowed and the passive
  // answer then applies.
  EXPECT_EQ(Preflop(rng, s), (hand::Action{"call", 0, false}));
  s.Hole = cards::ParseList("7c 2d").value();
  EXPECT_EQ(Preflop(rng, s), (hand::Action{"fold", 0, false}));
}

TEST(PreflopTest, OmahaUsesItsSixPairs) {
  auto s = opener("As Ad Kd Ks");
  s.Variant = "plo";
  base::Pcg rng(9, 9);
  int raises = 0;
  for (int i = 0; i < 200; ++i) raises += Preflop(rng, s)->Kind == "raise";
  EXPECT_EQ(raises, 200);  // AA, KK, AKs x2, AKo x2 all open from UTG
  // Four suits and four ranks give six offsuit classes, none of which opens from UTG, so no weight
  // is left for anything but the fold.
  s.Hole = cards::ParseList("7c 2d 8h 3s").value();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Preflop(rng, s)->Kind, "fold");
}

TEST(PreflopTest, LooseArchetypeRaisesMoreOfAMixedClass) {
  // Find a UTG class that the table mixes, then compare archetypes 2 and 1.
  const auto& node = preflopTable().at("UTG|").front();
  // The class is searched for instead of named, so a new table does not break the test as long as
  // UTG mixes some class between 20 and 80 % raises.
  int mixed = -1;
  for (int c = 0; c < kClassCount && mixed < 0; ++c) {
    if (node.Hands[c].Raise > 20 && node.Hands[c].Raise < 80) mixed = c;
  }
  ASSERT_GE(mixed, 0);
  // The reference keeps the returned pair alive for the rest of the test. The last return is there
  // for form: each class index has at least one pair of cards.
  const auto& combo = [&] {
    for (int i = 1; i <= 52; ++i)
      for (int j = i + 1; j <= 52; ++j)
        if (comboClass(i, j) == mixed) return std::make_pair(i, j);
    return std::make_pair(0, 0);
  }();
  auto s = opener("As Ad");
  s.Hole = {cards::Card(static_cast<uint8_t>(combo.first)), cards::Card(static_cast<uint8_t>(combo.second))};
  // Starts a new generator per call, so a rate does not depend on the calls before it. It also
  // leaves the archetype set in the shared situation.
  auto rate = [&](uint8_t arche) {
    s.Archetype = arche;
    base::Pcg rng(11, arche);
    int r = 0;
    for (int i = 0; i < 4000; ++i) r += Preflop(rng, s)->Kind == "raise";
    return r / 4000.0;
  };
  const PreflopMix m = node.Hands[mixed];
  // The standard deviation over 4000 draws is at most sqrt(0.25 / 4000), about 0.008, so 0.03 is
  // well over three of them.
  EXPECT_NEAR(rate(0), m.Raise / m.Total(), 0.03);
  // For a class of 50 raise and 50 fold, the factors seen above give 75 against 40 for archetype
  // 1, a rate of 0.65, and 32.5 against 75 for archetype 2, a rate of 0.30.
  EXPECT_GT(rate(1), rate(0));
  EXPECT_LT(rate(2), rate(0));
}

}  // namespace
}  // namespace cardora::bot
