/*
 * Checks the branch layout, the stack projection, the push-or-fold decision and the loader's
 * refusals without needing a shipped table. A synthetic JSON dataset gives entry i the width i mod
 * 170, so a test can work out the width it expects from the block offset, configuration and
 * branch. That dataset is compressed and loaded once through the real parser, then shared by the
 * lookup and decision tests. The loader tests instead edit the JSON text and compare the exact
 * error message.
 */
#include "bot/pushfold.h"

#include <gtest/gtest.h>

#include "base/gzip.h"
#include "bot/bot.h"
#include "bot/preflop.h"

namespace cardora::bot {
namespace {

// Packs three bytes into 24 bits and emits four 6-bit digits: bytes 0, 1, 2 give digits 0, 0, 4,
// 2, or "AAEC".
std::string b64(const std::vector<uint8_t>& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += a[n >> 18 & 63];
    out += a[n >> 12 & 63];
    // A final group of one byte ends in "==", one of two bytes in "=".
    out += i + 1 < bytes.size() ? a[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? a[n & 63] : '=';
  }
  return out;
}

// A dataset whose every width is its entry index mod 170, in class-index order.
std::string dataset(size_t policies = 2071080, std::string mutate = "") {
  std::vector<uint8_t> bytes(policies);
  // The remainder stays within 0..169, the possible widths for 169 classes, from no hand to every
  // hand.
  for (size_t i = 0; i < policies; ++i) bytes[i] = static_cast<uint8_t>(i % 170);
  std::string order;
  for (int c = 0; c < 169; ++c) order += std::string(order.empty() ? "" : ",") + "\"" + className(c) + "\"";
  std::string meta = R"({"Game":"NLHE","Payouts":[0.6,0.4],"StackGridBB":[2,5,8,12,15,20],"ConfigurationCount":55980,"MaxCallers":2})";
  std::string doc = R"({"SchemaVersion":1,"SourceSHA256":"x","HandOrder":[)" + order + R"(],"Policies":")" + b64(bytes) +
                    R"(","Metadata":)" + meta + "}";
  // An edit is written "old=>new" and replaces the first occurrence only. The old text must occur
  // in the document, or replace throws.
  if (!mutate.empty()) {
    auto at = mutate.find("=>");
    auto from = mutate.substr(0, at), to = mutate.substr(at + 2);
    doc.replace(doc.find(from), from.size(), to);
  }
  return doc;
}

const PushFoldTable& synthetic() {
  static const PushFoldTable t = parsePushFoldTable(base::GzipCompress(dataset(), 1).value()).value();
  return t;
}

TEST(PushFoldLayoutTest, OffsetsAndWidths) {
  // A count is n-1 opens, a call for each pair of players and an overcall for each three: for 6
  // players 5 + 15 + 20 = 40.
  EXPECT_EQ((std::vector<int64_t>{pushFoldWidth(2), pushFoldWidth(3), pushFoldWidth(4), pushFoldWidth(5), pushFoldWidth(6)}),
            (std::vector<int64_t>{2, 6, 13, 24, 40}));
  // Each block holds width * 6^n entries, so the next offset follows: 72 + 6 * 216 = 1368. The
  // last value, for 7, is the size of the whole table.
  EXPECT_EQ((std::vector<int64_t>{pushFoldOffset(2), pushFoldOffset(3), pushFoldOffset(4), pushFoldOffset(5),
                                  pushFoldOffset(6), pushFoldOffset(7)}),
            (std::vector<int64_t>{0, 72, 1368, 18216, 204840, 2071080}));
}

TEST(PushFoldLayoutTest, EveryBranchKindForTwoToSixPlayers) {
  const auto& t = synthetic();
  const int64_t offsets[7] = {0, 0, 0, 72, 1368, 18216, 204840};
  const int64_t widths[7] = {0, 0, 2, 6, 13, 24, 40};
  for (int n = 2; n <= 6; ++n) {
    std::vector<int> grid(n);
    // For up to six players these grid indexes all differ, so reading the stacks in the wrong
    // order would give another configuration.
    for (int i = 0; i < n; ++i) grid[i] = (i * 5 + n) % 6;
    int64_t config = 0;
    // The first player is the most significant base-6 digit: for two players the grid 2, 1 is
    // configuration 13, whose first branch is entry 26.
    for (int g : grid) config = config * 6 + g;
    int64_t branch = 0;
    auto want = [&](int64_t b) { return static_cast<int>((offsets[n] + widths[n] * config + b) % 170); };
    // Opens come first, and the last player has none. The running branch number ties the expected
    // order to opens, calls, then overcalls.
    for (int a = 0; a <= n - 2; ++a) EXPECT_EQ(t.rangeWidth(grid, a, -1, -1), want(branch++));
    for (int j = 0; j < n; ++j)
      for (int k = j + 1; k < n; ++k) EXPECT_EQ(t.rangeWidth(grid, k, j, -1), want(branch++));
    // The shover varies slowest and the actor fastest, always in the order shover, caller, actor.
    for (int j = 0; j < n; ++j)
      for (int k = j + 1; k < n; ++k)
        for (int l = k + 1; l < n; ++l) EXPECT_EQ(t.rangeWidth(grid, l, j, k), want(branch++));
    EXPECT_EQ(branch, widths[n]);
  }
  std::vector<int> two = {0, 0};
  // The last player cannot open. The death test runs the abort in a child process, so the
  // remaining tests go on.
  EXPECT_DEATH(t.rangeWidth(two, 1, -1, -1), "invalid ICM action branch");
}

TEST(PushFoldProjectionTest, Examples) {
  auto p = [](std::vector<double> s) {
    auto g = projectPushFoldStacks(s, 1);
    std::vector<double> out;
    for (int i : g) out.push_back(kPushFoldGrid[i]);
    return out;
  };
  // A stack of 10 lies midway between 8 and 12. It goes up here but down beside 11 and 10.5, so a
  // stack's grid point depends on the others too.
  EXPECT_EQ(p({10, 10}), (std::vector<double>{12, 12}));
  EXPECT_EQ(p({9, 11}), (std::vector<double>{8, 12}));
  EXPECT_EQ(p({11, 10.5, 10}), (std::vector<double>{12, 12, 8}));
  EXPECT_EQ(p({13, 14}), (std::vector<double>{12, 15}));
  // Stacks beyond either end of the grid take its end points.
  EXPECT_EQ(p({1, 50}), (std::vector<double>{2, 20}));
}

hand::ActionTaken taken(int64_t seat, const char* kind, int64_t to = 0, bool allIn = false) {
  hand::ActionTaken a;
  a.Seat = seat;
  a.Kind = kind;
  a.To = to;
  a.AllIn = allIn;
  return a;
}

// Heads-up: seat 0 the button (SB), seat 1 the big blind; blinds 50/100.
PushFoldSituation headsUp(int64_t s0, int64_t s1) {
  PushFoldSituation s;
  s.Variant = "nlhe";
  s.Seat = 0;
  s.Button = 0;
  s.TableSize = 2;
  s.BigBlind = 100;
  s.SmallBlind = 50;
  s.Players = {0, 1};
  s.StartStacks = {{0, s0}, {1, s1}};
  s.Legal.CanFold = true;
  s.Legal.CanCall = true;
  s.Legal.Call = 50;
  s.Legal.CanRaise = true;
  s.Legal.RaiseMin = 200;
  s.Legal.RaiseMax = s0;
  return s;
}

// The hole cards of the class with HandOrder index i (synthetic order = class index).
std::vector<cards::Card> holeOf(int cls) {
  for (int i = 1; i <= 52; ++i)
    for (int j = i + 1; j <= 52; ++j)
      if (comboClass(i, j) == cls) return {cards::Card(static_cast<uint8_t>(i)), cards::Card(static_cast<uint8_t>(j))};
  return {};
}

TEST(PushFoldTest, OpensAndCallsInsideTheWidth) {
  const auto& t = synthetic();
  auto s = headsUp(1000, 1000);  // both 10 big blinds: grid 12/12 = index 3, 3
  const int width = static_cast<int>((0 + 2 * (3 * 6 + 3) + 0) % 170);  // 42
  // Width 42 covers classes 0 to 41, so class 41 is the last to shove and class 42 the first to
  // fold.
  s.Hole = holeOf(width - 1);
  EXPECT_EQ(pushFoldWith(t, s), (hand::Action{"raise", 1000, false}));
  s.Hole = holeOf(width);
  EXPECT_EQ(pushFoldWith(t, s), (hand::Action{"fold", 0, false}));
  // The big blind facing the shove: branch 1 (width 43).
  auto bb = headsUp(1000, 1000);
  bb.Seat = 1;
  bb.Actions = {taken(0, "raise", 1000, true)};
  // Clears the raise options that headsUp set for the small blind.
  bb.Legal = hand::Legal{};
  bb.Legal.CanFold = true;
  bb.Legal.CanCall = true;
  bb.Hole = holeOf(42);
  EXPECT_EQ(pushFoldWith(t, bb), (hand::Action{"call", 0, false}));
  bb.Hole = holeOf(43);
  EXPECT_EQ(pushFoldWith(t, bb), (hand::Action{"fold", 0, false}));
  // A call of a shove at 20 big blinds effective is played; at 21 it is not.
  bb.StartStacks = {{0, 2000}, {1, 2500}};
  bb.Actions[0].To = 2000;
  // Only whether an answer exists is checked here, so a fold would pass as well.
  EXPECT_TRUE(pushFoldWith(t, bb));
  bb.StartStacks = {{0, 2100}, {1, 2500}};
  bb.Actions[0].To = 2100;
  EXPECT_FALSE(pushFoldWith(t, bb));
}

TEST(PushFoldTest, NotHandled) {
  const auto& t = synthetic();
  auto base = headsUp(1000, 1000);
  base.Hole = holeOf(0);
  // The unchanged situation must be handled, so that each refusal below comes from its one change.
  ASSERT_TRUE(pushFoldWith(t, base));
  auto ante = base;
  ante.Ante = 10;
  EXPECT_FALSE(pushFoldWith(t, ante));
  auto ratio = base;
  ratio.SmallBlind = 33;
  EXPECT_FALSE(pushFoldWith(t, ratio));
  auto bbOne = base;
  bbOne.StartStacks[1] = 100;  // a big blind all in by posting
  EXPECT_FALSE(pushFoldWith(t, bbOne));
  auto walk = base;  // the big blind last with nobody in: a walk
  walk.Seat = 1;
  walk.Actions = {taken(0, "fold")};
  EXPECT_FALSE(pushFoldWith(t, walk));
  auto limp = base;
  limp.Seat = 1;
  limp.Actions = {taken(0, "call", 100)};
  EXPECT_FALSE(pushFoldWith(t, limp));
  auto deep = headsUp(1600, 1600);  // an open at 16 big blinds
  deep.Hole = holeOf(0);
  EXPECT_FALSE(pushFoldWith(t, deep));
  auto omaha = base;
  omaha.Variant = "plo";
  EXPECT_FALSE(pushFoldWith(t, omaha));
}

TEST(PushFoldLoaderTest, Corruption) {
  struct Case {
    std::string text, want;
  };
  // Three policy bytes keep the texts small. They also show that the metadata and hand order are
  // checked before the policy size, whose message would otherwise come first.
  const Case cases[] = {
      {dataset(3, "\"SchemaVersion\":1=>\"SchemaVersion\":2"), "unsupported ICM push/fold dataset"},
      {dataset(3, "\"NLHE\"=>\"PLO\""), "unsupported ICM push/fold dataset"},
      {dataset(3, "[0.6,0.4]=>[0.5,0.5]"), "unsupported ICM push/fold dataset"},
      {dataset(3, "55980=>55981"), "unsupported ICM push/fold dataset"},
      {dataset(3, "\"MaxCallers\":2=>\"MaxCallers\":3"), "unsupported ICM push/fold dataset"},
      {dataset(3, "[2,5,8,12,15,20]=>[2,5,8,12,15]"), "unsupported ICM push/fold dataset"},
      {dataset(3, "[2,5,8,12,15,20]=>[2,5,8,12,16,20]"), "invalid ICM stack grid"},
      {dataset(3, "\"KK\"=>\"AA\""), "duplicate ICM hand class"},
      {dataset(3), "invalid ICM policy size: 3"},
  };
  for (const Case& c : cases) {
    auto got = parsePushFoldJSON(c.text);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
  // Keys in any letter case; a width of 170 is refused.
  auto lower = dataset(3, "\"SchemaVersion\"=>\"schemaversion\"");
  EXPECT_EQ(parsePushFoldJSON(lower).error().message(), "invalid ICM policy size: 3");  // the key was read
  std::vector<uint8_t> bytes(2071080, 170);
  auto bad = dataset();
  // The 12 skips the key, colon and opening quote, leaving the position at the first base64
  // character.
  auto at = bad.find("\"Policies\":\"") + 12;
  bad.replace(at, bad.find('"', at) - at, b64(bytes));
  EXPECT_EQ(parsePushFoldJSON(bad).error().message(), "invalid ICM range width");
  EXPECT_FALSE(parsePushFoldTable("not gzip"));
  EXPECT_EQ(parsePushFoldTable(base::GzipCompress(dataset(5), 1).value()).error().message(),
            "invalid ICM policy size: 5");
  std::string big(4 * 1024 * 1024 + 1, ' ');
  EXPECT_FALSE(parsePushFoldTable(base::GzipCompress(big, 1).value()));
}

}  // namespace
}  // namespace cardora::bot
