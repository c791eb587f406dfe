/*
 * Pins down the later-street decisions for hold'em and Omaha and the betting rules for Razz on
 * fixed spots. Two builders, turnSpot and third, produce complete situations that the tests then
 * alter field by field. Single answers are compared directly, while mixed strategies are measured
 * by repeating a decision on a seeded generator and comparing the observed rate with the expected
 * one. A change in how many random draws a decision takes shifts those sequences, so a measured
 * rate can move without any rule having changed.
 */
#include "bot/postflop.h"

#include <gtest/gtest.h>

#include "bot/bot.h"
#include "bot/razz.h"
#include "bot/sampling.h"

namespace cardora::bot {
namespace {

using cards::Card;

std::vector<Card> parse(std::string_view text) { return cards::ParseList(text).value(); }

// Heads-up turn spot where seat 0 may check or bet 20 to 5000. Its own 10000 chips exceed BetMax,
// so a bet is limited by BetMax or the opponent's stack, not by them.
PostflopSituation turnSpot(int64_t pot, int64_t oppStack) {
  PostflopSituation s;
  s.Variant = "nlhe";
  s.Seat = 0;
  s.Button = 0;
  s.TableSize = 2;
  s.BigBlind = 100;
  s.Players = {0, 1};
  s.Hole = parse("Ah Kh");
  s.Board = parse("Qh 7c 2d 9s");
  s.Opponents = {Opponent{1, oppStack, 0, 0}};
  s.Pot = pot;
  s.Stack = 10000;
  s.Legal.CanCheck = true;
  s.Legal.CanBet = true;
  s.Legal.BetMin = 20;
  s.Legal.BetMax = 5000;
  return s;
}

TEST(PostflopWagerTest, Examples) {
  base::Pcg rng(1, 1);
  EXPECT_EQ(postflopWager(rng, 0.6, turnSpot(1000, 3000)), (hand::Action{"bet", 500, false}));
  EXPECT_EQ(postflopWager(rng, 0.9, turnSpot(1000, 3000)), (hand::Action{"bet", 1000, false}));
  // The opponent's 3000 chips limit this bet. With 6000 behind, the next one comes to 5000, which
  // equals both the pot and BetMax.
  EXPECT_EQ(postflopWager(rng, 0.75, turnSpot(5000, 3000)), (hand::Action{"bet", 3000, false}));
  EXPECT_EQ(postflopWager(rng, 0.75, turnSpot(5000, 6000)), (hand::Action{"bet", 5000, false}));
  // A flop bet is a third of the pot; archetype 1 lifts it to 66 % on a draw of 0 below 3.
  auto flop = turnSpot(900, 5000);
  // Dropping the 9s leaves three board cards, which turns the spot into a flop.
  flop.Board.pop_back();
  EXPECT_EQ(postflopWager(rng, 0.6, flop).To, 297);
  flop.Archetype = 1;
  int lifted = 0;
  // At a chance of 1/3, 3000 draws have a standard deviation of about 0.009, so the 0.03 allowed
  // is more than three of them.
  for (int i = 0; i < 3000; ++i) lifted += postflopWager(rng, 0.6, flop).To == 594;
  EXPECT_NEAR(lifted / 3000.0, 1.0 / 3, 0.03);
}

TEST(PostflopPressureTest, NeverOnTheRiverAndMoreForTheTurnOvercard) {
  auto s = turnSpot(1000, 5000);
  s.InPosition = true;
  hand::ActionTaken open;
  open.Seat = 0;
  open.Kind = "raise";
  open.To = 250;
  s.Actions = {open};
  StreetAction cbet;
  cbet.Seat = 0;
  cbet.Kind = "bet";
  // Three board cards place this bet on the flop, before the turn card that the test varies.
  cbet.BoardCount = 3;
  s.History = {cbet};
  // Turn K above a rainbow 7-2-3 flop, the bot bet the flop.
  s.Board = parse("7c 2d 3s Kh");
  s.Hole = parse("Qd Jd");
  const double withOver = postflopPressureFrequency(0, 0.35, s);
  s.Board = parse("7c 2d 3s 4h");
  // A 5 does not top the flop's 7 as the K does, so this board lacks the overcard.
  s.Board[3] = parse("5h")[0];
  const double without = postflopPressureFrequency(0, 0.35, s);
  const double texture = pressureBoardTexture(parse("7c 2d 3s Kh")).Factor;
  // The board's factor scales both parts, so the frequency is 0.68 times that factor.
  EXPECT_NEAR(withOver, (0.54 * texture + 0.14 * texture), 1e-12);
  EXPECT_LT(without, withOver);
  s.Board = parse("7c 2d 3s Kh 9c");
  EXPECT_EQ(postflopPressureFrequency(0, 0.5, s), 0);
}

TEST(PostflopDecisionTest, AllInCallOnPotOddsAlone) {
  auto s = turnSpot(1000, 5000);
  // Clears the check and bet options that turnSpot sets; this spot offers only a fold or a call.
  s.Legal = hand::Legal{};
  s.Legal.CanFold = true;
  s.Legal.CanCall = true;
  s.Legal.Call = 400;
  s.Legal.CallIsAllIn = true;
  s.Stack = 400;
  base::Pcg rng(2, 2);
  // Pot share 1,400: the call needs 400 / 1400 = 0.2857.
  EXPECT_EQ(postflopDecision(1400, rng, 0.29, s).Kind, "call");
  EXPECT_EQ(postflopDecision(1400, rng, 0.28, s).Kind, "fold");
  // Not all in: the turn margin (0.03 + 0.015 out of position) applies.
  s.Legal.CallIsAllIn = false;
  s.Stack = 5000;
  // 0.2857 plus 0.045 asks for about 0.331, so 0.30 folds here although it would be enough for an
  // all-in call.
  EXPECT_EQ(postflopDecision(1400, rng, 0.30, s).Kind, "fold");
}

TEST(PostflopDecisionTest, ValueBetsAndChecks) {
  auto s = turnSpot(1000, 5000);
  base::Pcg rng(3, 3);
  EXPECT_EQ(postflopDecision(1000, rng, 0.7, s).Kind, "bet");
  s.Board.push_back(parse("3c")[0]);  // river: no pressure; below 0.62 checks
  EXPECT_EQ(postflopDecision(1000, rng, 0.6, s).Kind, "check");
}

TEST(PostflopTest, HandlesItsGamesOnly) {
  auto s = turnSpot(1000, 5000);
  s.Contributions = {{0, 500, true}, {1, 500, true}};
  base::Pcg rng(4, 4);
  EXPECT_TRUE(Postflop(rng, s));
  s.Variant = "stud";
  EXPECT_FALSE(Postflop(rng, s));
  s.Variant = "nlhe";
  s.Contributions.clear();  // no pot share
  EXPECT_FALSE(Postflop(rng, s));
}

TEST(OmahaOutsTest, StraightOrBetterCards) {
  // 9-8 in hand on a 7-6-2 board: any 5 or ten makes a straight (8 cards).
  EXPECT_EQ(omahaDrawOuts(parse("9c 8d Kh Ks"), parse("7h 6s 2c")), 8);
  // Already a straight: 0.
  EXPECT_EQ(omahaDrawOuts(parse("9c 8d Kh Ks"), parse("7h 6s 5c")), 0);
  // Three hole cards count 0 outs even though the 9-8 draw is still there.
  EXPECT_EQ(omahaDrawOuts(parse("9c 8d Kh"), parse("7h 6s 2c")), 0);
}

// ---- Razz ------------------------------------------------------------------

RazzSituation third(std::string_view cards, std::string_view up, std::vector<std::string_view> oppUps) {
  RazzSituation s;
  s.Seat = 0;
  s.Street = 3;
  s.Cards = parse(cards);
  s.Up = parse(up);
  s.Public = s.Up;
  // Opponents take seats 1, 2 and so on in the order of oppUps. Their up cards follow the hero's
  // in Public, and each seat has put in 20.
  int seat = 1;
  for (auto u : oppUps) {
    RazzOpponent o;
    o.Seat = seat;
    o.Stack = 1000;
    o.Up = parse(u);
    for (auto c : o.Up) s.Public.push_back(c);
    s.Opponents.push_back(o);
    s.Contributions.push_back({seat, 20, true});
    ++seat;
  }
  s.Contributions.push_back({0, 20, true});
  s.Legal.CanFold = true;
  s.Legal.CanCall = true;
  s.Legal.Call = 0;
  s.Legal.CanRaise = true;
  s.Legal.RaiseMin = 40;
  s.Legal.RaiseMax = 40;
  s.Legal.CanCheck = false;
  return s;
}

// Share of n decisions that bet or raise, all drawn from one generator so that they differ from
// each other.
double aggressiveRate(RazzSituation s, int n, uint64_t seed) {
  base::Pcg rng(seed, 1);
  int a = 0;
  for (int i = 0; i < n; ++i) {
    auto got = Razz(rng, s);
    EXPECT_TRUE(got);
    if (got->Kind == "raise" || got->Kind == "bet") {
      EXPECT_EQ(got->To, got->Kind == "raise" ? s.Legal.RaiseMin : s.Legal.BetMin);  // minimum sizes only
      ++a;
    }
  }
  return static_cast<double>(a) / n;
}

TEST(RazzTest, ThirdStreetRules) {
  EXPECT_EQ(aggressiveRate(third("Ac 2d 3h", "3h", {"9s", "Jd"}), 200, 1), 1.0);
  // One standard deviation over 4000 draws is below 0.008, so 0.025 separates this rate from the
  // steal rate of 0.40 below.
  EXPECT_NEAR(aggressiveRate(third("7c 5d 2h", "2h", {"9s", "Jd"}), 4000, 2), 0.72, 0.025);
  EXPECT_NEAR(aggressiveRate(third("Kc Qd 4h", "4h", {"9s", "Jd"}), 4000, 3), 0.40, 0.025);
  // No steal once somebody raised.
  auto raised = third("Kc Qd 4h", "4h", {"9s", "Jd"});
  RazzAction r;
  r.Seat = 1;
  r.Kind = "raise";
  r.Street = 3;
  raised.Actions = {r};
  EXPECT_EQ(aggressiveRate(raised, 200, 4), 0.0);
}

TEST(RazzTest, SeventhStreetBluffOfTheTightArchetype) {
  // Four low up cards but a paired hand against a smooth board: no value.
  RazzSituation s;
  s.Seat = 0;
  s.Street = 7;
  s.Archetype = 2;
  // Seven cards but only four distinct ranks, A to 4, so no unpaired five-card low exists.
  s.Cards = parse("Ac Ad 2c 2d 3c 4c 4d");
  s.Up = parse("Ac 2c 3c 4c");
  RazzOpponent o;
  o.Seat = 1;
  o.Stack = 1000;
  o.Up = parse("5h 6h 7h 8h");
  s.Opponents = {o};
  s.Public = parse("Ac 2c 3c 4c 5h 6h 7h 8h");
  s.Contributions = {{0, 200, true}, {1, 200, true}};
  s.Legal.CanCheck = true;
  s.Legal.CanBet = true;
  s.Legal.BetMin = 40;
  s.Legal.BetMax = 40;
  // The margin admits anything from no bets up to about 12 in 300.
  EXPECT_NEAR(aggressiveRate(s, 300, 5), 0.02, 0.02);
}

TEST(RazzTest, LowRanks) {
  EXPECT_EQ(lowRank(parse("Ac")[0]), 1);
  EXPECT_EQ(lowRank(parse("Kc")[0]), 13);
  EXPECT_EQ(lowRank(Card(0)), 0);
  // The ace counts once despite the pair and the 9 lies above the limit of 8, which leaves A, 3
  // and 7.
  auto d = lowDistinct(parse("Ac Ad 7c 9h 3s"), 8);
  EXPECT_EQ(d.Count, 3);
  EXPECT_EQ(d.Highest, 7);
  RazzAction call;
  call.Kind = "call";
  call.Street = 3;
  EXPECT_EQ(razzLikelihood(parse("Ac 2d 8h"), call, 0), 0.55);
  EXPECT_EQ(razzLikelihood(parse("Ac 2d 7h"), call, 0), 1);
  // With 1 as the last argument the 0.09 for this hand grows by 1.8 to 0.162.
  EXPECT_NEAR(razzLikelihood(parse("Kc Qd 7h"), call, 1), 0.09 * 1.8, 1e-12);
}

}  // namespace
}  // namespace cardora::bot
