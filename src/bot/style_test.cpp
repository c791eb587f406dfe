/*
 * Pins down the percentage-driven style: hashing, archetype shifts, wager sizes, betting choices
 * and discards. Many tests seed a second generator, twin, like the one under test and replay on it
 * the draws a decision should take. Equal next outputs then show that no draw was added or
 * dropped, which matters because other bots continue from the same generator.
 */
#include "bot/style.h"

#include <gtest/gtest.h>

namespace cardora::bot {
namespace {

using cards::Card;

TEST(ArchetypeTest, Fnv1aVectors) {
  EXPECT_EQ(Fnv1a32(""), 0x811C9DC5u);
  EXPECT_EQ(Fnv1a32("a"), 0xE40C292Cu);
  EXPECT_EQ(Fnv1a32("bot:abc"), 2126418980u);
  EXPECT_EQ(ArchetypeForIdentity(""), Archetype(1));
  // 2126418980 leaves 2 when divided by 3.
  EXPECT_EQ(ArchetypeForIdentity("bot:abc"), Archetype(2));
  // Bytes above 0x7f hash as unsigned bytes.
  EXPECT_EQ(Fnv1a32("\xff"), (0x811C9DC5u ^ 0xffu) * 0x01000193u);
}

TEST(ArchetypeTest, StyleAdjustments) {
  struct Case {
    uint8_t code;
    Style in, want;
  };
  // Values run in field order: fold, bet, raise, wager, draw. The first row hits both limits (3 -
  // 5 stops at 0, 95 + 10 at 100). A wager of 250 passes through unchanged because WagerSize does
  // the capping, and code 7 takes the default branch.
  const Case cases[] = {
      {1, {3, 95, 90, 60, 40}, {0, 100, 100, 60, 40}},
      {1, {50, 20, 10, 250, 0}, {45, 30, 25, 250, 0}},
      {2, {90, 7, -7, 75, 80}, {100, 3, -3, 75, 80}},
      {2, {10, 51, 33, 0, 5}, {25, 25, 16, 0, 5}},
      {0, {3, 95, 90, 60, 40}, {3, 95, 90, 60, 40}},
      {7, {3, 95, 90, 60, 40}, {3, 95, 90, 60, 40}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Archetype(c.code).Style(c.in), c.want) << int(c.code);
  }
}

TEST(WagerSizeTest, Examples) {
  EXPECT_EQ(WagerSize(75, 20, 2000, 0, 1000), 750);
  // Half of 1100 is 550, added to the base of 150.
  EXPECT_EQ(WagerSize(50, 250, 5000, 150, 1100), 700);
  EXPECT_EQ(WagerSize(0, 20, 2000, 0, 1000), 20);    // minimum
  EXPECT_EQ(WagerSize(250, 20, 2000, 0, 1000), 1000);  // capped at the whole pot
  EXPECT_EQ(WagerSize(75, 20, 2000, 0, 0), 20);       // no pot
  EXPECT_EQ(WagerSize(75, 300, 300, 0, 1000), 300);   // single value
  EXPECT_EQ(WagerSize(100, 20, 500, 0, 1000), 500);   // share over the top
  EXPECT_EQ(WagerSize(100, 20, 500, 600, 10), 500);   // base over the top
  EXPECT_EQ(WagerSize(10, 200, 5000, 0, 1000), 200);  // below the minimum
  // No overflow with a pot near the 64-bit limit.
  const int64_t big = INT64_MAX - 5;
  EXPECT_EQ(WagerSize(100, 1, INT64_MAX, 0, big), big);
  // big ends in 02, so the remainder part adds (2 * 50) / 100 = 1 and the result is exactly half.
  EXPECT_EQ(WagerSize(50, 1, INT64_MAX, 0, big), big / 2);
}

// A spot with 100 to call and no check, so ActionAtPot skips its checked-to branch; raises run
// from 250 to 5000.
hand::Legal facing(bool canFold, bool canRaise) {
  hand::Legal l;
  l.CanFold = canFold;
  l.CanCall = true;
  l.Call = 100;
  l.CanRaise = canRaise;
  l.RaiseMin = 250;
  l.RaiseMax = 5000;
  return l;
}

TEST(StyleTest, FacingABetTakesTheFirstDrawEvenWithoutFold) {
  // Fold never possible, always raise: the raise draw must be the second.
  Style s{100, 0, 50, 50, 0};
  for (uint64_t seed = 1; seed < 200; ++seed) {
    base::Pcg rng(seed, 0), twin(seed, 0);
    hand::Action a = s.ActionAtPot(facing(false, true), 1000, 50, rng);
    // Stands for the fold draw, which is consumed although folding is not legal here.
    twin.Below(100);
    bool raise = twin.Below(100) < 50;
    if (raise) {
      // 700 is 50 committed plus the 100 call, plus half of the 1100 pot after calling.
      EXPECT_EQ(a, (hand::Action{"raise", 700, false}));
    } else {
      EXPECT_EQ(a, (hand::Action{"call", 0, false}));
    }
    EXPECT_EQ(rng.Next(), twin.Next()) << "draw count, seed " << seed;
  }
}

TEST(StyleTest, FacingABetFoldsOnTheFirstDraw) {
  Style s{100, 0, 100, 50, 0};
  base::Pcg rng(1, 2), twin(1, 2);
  EXPECT_EQ(s.ActionAtPot(facing(true, true), 1000, 50, rng).Kind, "fold");
  // A fold ends the decision after one draw, so the raise percentage of 100 is not consulted.
  twin.Below(100);
  EXPECT_EQ(rng.Next(), twin.Next());
}

TEST(StyleTest, FallbacksWithoutOptions) {
  // With zero percentages no draw from 0..99 can fire, which leaves only the closing fallbacks.
  Style s{0, 0, 0, 50, 0};
  base::Pcg rng(1, 2);
  hand::Legal onlyFold;
  onlyFold.CanFold = true;
  // The fold comes from the last resort after raise and call are ruled out, not from the fold
  // percentage.
  EXPECT_EQ(s.ActionAtPot(onlyFold, 100, 0, rng).Kind, "fold");
  hand::Legal nothing;
  EXPECT_EQ(s.ActionAtPot(nothing, 100, 0, rng).Kind, "check");
}

TEST(StyleTest, CheckedToBetsOrUsesTheBigBlindOption) {
  hand::Legal l;
  l.CanCheck = true;
  l.CanBet = true;
  l.BetMin = 20;
  l.BetMax = 2000;
  base::Pcg rng(9, 9);
  EXPECT_EQ(Style({0, 100, 0, 75, 0}).ActionAtPot(l, 1000, 0, rng), (hand::Action{"bet", 750, false}));
  // Action passes a pot of 0, so WagerSize returns BetMin whatever the wager percentage.
  EXPECT_EQ(Style({0, 100, 0, 75, 0}).Action(l, rng), (hand::Action{"bet", 20, false}));
  // The raise percentage of 100 has no effect because l does not allow a raise.
  EXPECT_EQ(Style({0, 0, 100, 75, 0}).ActionAtPot(l, 1000, 0, rng).Kind, "check");
  hand::Legal bb;
  bb.CanCheck = true;
  bb.CanRaise = true;
  bb.RaiseMin = 40;
  bb.RaiseMax = 1000;
  base::Pcg a(4, 4), twin(4, 4);
  // A wager percentage of 0 gives the minimum raise, 40.
  EXPECT_EQ(Style({0, 100, 100, 0, 0}).ActionAtPot(bb, 60, 20, a), (hand::Action{"raise", 40, false}));
  twin.Below(100);  // only the raise draw: no bet was possible
  EXPECT_EQ(a.Next(), twin.Next());
}

std::vector<Card> parseStyleCards(std::string_view text) { return cards::ParseList(text).value(); }

TEST(StyleTest, DiscardThrowsUnpairedHighCardsFirst) {
  const auto hole = parseStyleCards("Kh 9c 9d 4s 2h");
  // King, four and two are unpaired and go from high to low; the nines at 1 and 2 follow in hand
  // order.
  const std::vector<int> order = {0, 3, 4, 1, 2};
  Style s{0, 0, 0, 0, 100};
  bool sawTwo = false;
  for (uint64_t seed = 1; seed < 100; ++seed) {
    base::Pcg rng(seed, 1), twin(seed, 1);
    auto got = s.Discard(hole, 3, rng);
    twin.Below(100);
    // Mirrors the second draw of Discard, which sets how many cards go.
    size_t n = twin.Below(3) + 1;
    EXPECT_EQ(got, std::vector<int>(order.begin(), order.begin() + n));
    if (n == 2) {
      sawTwo = true;
      EXPECT_EQ(got, (std::vector<int>{0, 3}));  // the king and the four, never a nine
    }
  }
  // Makes sure the two-card case really came up among the seeds, so its check above was exercised.
  EXPECT_TRUE(sawTwo);
}

TEST(StyleTest, DiscardStandsPat) {
  base::Pcg rng(1, 1), twin(1, 1);
  const auto hole = parseStyleCards("Kh 9c");
  // An empty hand and a max of 0 both return before the generator is touched.
  EXPECT_TRUE(Style({0, 0, 0, 0, 100}).Discard({}, 3, rng).empty());
  EXPECT_TRUE(Style({0, 0, 0, 0, 100}).Discard(hole, 0, rng).empty());
  EXPECT_EQ(rng.Next(), twin.Next());  // neither took a draw
  EXPECT_TRUE(Style({0, 0, 0, 0, 0}).Discard(hole, 3, rng).empty());
  // max 1 allows a single card; more than the hand is capped at its size.
  EXPECT_EQ(Style({0, 0, 0, 0, 100}).Discard(hole, 1, rng), (std::vector<int>{0}));
  std::vector<Card> one = {Card(0)};
  // Whatever count from 1 to 3 is drawn, the cap at the hand size leaves one card, so no index
  // past the end is read.
  auto got = Style({0, 0, 0, 0, 100}).Discard(one, 3, rng);
  EXPECT_EQ(got, (std::vector<int>{0}));
}

}  // namespace
}  // namespace cardora::bot
