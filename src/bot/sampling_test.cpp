#include "bot/sampling.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "bot/bot.h"
#include "bot/postflop.h"
#include "bot/preflop.h"
#include "bot/razz.h"
#include "eval/eval.h"

// Counts heap allocations made by this thread while counting is on. The
// replacement new/delete pair is malloc/free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool gCounting = false;
thread_local long gAllocations = 0;
}  // namespace

#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer brings its own allocator
void* operator new(std::size_t n) {
  if (gCounting) ++gAllocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace cardora::bot {
namespace {

using cards::Card;

std::vector<Card> parseSampleCards(std::string_view text) { return cards::ParseList(text).value(); }

PostflopSituation sampleHeadsUp(std::string_view hole, std::string_view board) {
  PostflopSituation s;
  s.Variant = "nlhe";
  s.Seat = 0;
  s.Button = 0;
  s.TableSize = 2;
  s.BigBlind = 100;
  s.Players = {0, 1};
  s.Hole = parseSampleCards(hole);
  s.Board = parseSampleCards(board);
  s.Opponents = {Opponent{1, 5000, 0, 0}};
  s.Contributions = {{0, 500, true}, {1, 500, true}};
  s.Pot = 1000;
  s.Stack = 5000;
  s.Legal.CanCheck = true;
  s.Legal.CanBet = true;
  s.Legal.BetMin = 100;
  s.Legal.BetMax = 5000;
  return s;
}

// Exact equity against every opponent hand (uniform) over every runout.
double bruteForce(const PostflopSituation& s) {
  CardMask dead = maskOf(s.Hole) | maskOf(s.Board);
  double won = 0, n = 0;
  std::array<Card, 5> board{};
  std::copy(s.Board.begin(), s.Board.end(), board.begin());
  for (int i = 1; i <= 52; ++i) {
    for (int j = i + 1; j <= 52; ++j) {
      if ((dead >> i & 1) || (dead >> j & 1)) continue;
      std::array<Card, 2> opp = {Card(static_cast<uint8_t>(i)), Card(static_cast<uint8_t>(j))};
      auto run = [&] {
        auto a = eval::HoldemHighRank(s.Hole, board).value();
        auto b = eval::HoldemHighRank(opp, board).value();
        won += a < b ? 1 : a == b ? 0.5 : 0;
        n += 1;
      };
      if (s.Board.size() == 5) {
        run();
      } else {
        for (int c = 1; c <= 52; ++c) {
          if ((dead >> c & 1) || c == i || c == j) continue;
          board[4] = Card(static_cast<uint8_t>(c));
          run();
        }
      }
    }
  }
  return won / n;
}

TEST(EquityTest, UniformRangeMatchesEnumeration) {
  for (auto [hole, board] : std::vector<std::pair<const char*, const char*>>{
           {"Ah Kh", "Qh 7h 2c 9d"}, {"8s 8d", "Kc 9h 4d 2s 3c"}, {"Jc Tc", "9c 8d 2h Ks"}}) {
    auto s = sampleHeadsUp(hole, board);
    base::Pcg rng(1, 2);
    auto e = estimateEquity(20000, rng, s);
    ASSERT_TRUE(e.Ok);
    EXPECT_EQ(e.PotShare, 1000);
    EXPECT_NEAR(e.Equity, bruteForce(s), 0.012) << hole << " / " << board;  // about 3.5 standard errors
  }
}

TEST(EquityTest, TwoOpponentsTyingSplitThreeWays) {
  auto s = sampleHeadsUp("2c 3d", "Ah Kh Qh Jh Th");  // the board plays for everyone
  s.Opponents = {Opponent{1, 1000, 0, 0}, Opponent{2, 1000, 0, 0}};
  s.Players = {0, 1, 2};
  s.TableSize = 3;
  s.Contributions = {{0, 300, true}, {1, 300, true}, {2, 300, true}};
  base::Pcg rng(3, 4);
  auto e = estimateEquity(200, rng, s);
  ASSERT_TRUE(e.Ok);
  EXPECT_EQ(e.PotShare, 900);
  EXPECT_NEAR(e.Equity, 1.0 / 3, 1e-12);
}

TEST(EquityTest, SidePotsTheBotCannotWinDoNotCount) {
  auto s = sampleHeadsUp("As Ad", "Ac Ah 2d 7s 9c");  // quads: the bot wins what it can
  s.Opponents = {Opponent{1, 0, 0, 0}, Opponent{2, 0, 0, 0}};
  s.Players = {0, 1, 2};
  s.TableSize = 3;
  s.Contributions = {{0, 100, true}, {1, 300, true}, {2, 300, true}};
  base::Pcg rng(3, 4);
  auto e = estimateEquity(300, rng, s);
  ASSERT_TRUE(e.Ok);
  EXPECT_EQ(e.PotShare, 300);
  EXPECT_GT(e.Equity, 0.99);
  // The bot's call counts into its share.
  s.Legal.Call = 50;
  EXPECT_EQ(potShareOf(s.Contributions, 0, 50), 450);
}

TEST(EquityTest, RejectsBadInput) {
  base::Pcg rng(1, 1);
  auto s = sampleHeadsUp("As Ad", "As 2d 7s");  // a card twice
  EXPECT_FALSE(estimateEquity(10, rng, s).Ok);
  s = sampleHeadsUp("As Ad", "2d 7s");  // two board cards
  EXPECT_FALSE(estimateEquity(10, rng, s).Ok);
  s = sampleHeadsUp("As Ad Kd Kc", "2d 7s 9h");  // four cards in hold'em
  EXPECT_FALSE(estimateEquity(10, rng, s).Ok);
  s = sampleHeadsUp("As Ad", "2d 7s 9h");
  EXPECT_FALSE(estimateEquity(0, rng, s).Ok);
  s.Contributions = {{0, 0, true}, {1, 0, true}};
  EXPECT_FALSE(estimateEquity(10, rng, s).Ok);  // nothing to win
}

TEST(SampleComboTest, ExhaustedRangeFailsAndWeightsAreFollowed) {
  RangeBuffer buf;
  buf.Entries[0] = {{1, 2}, 1, 1};
  buf.Entries[1] = {{3, 4}, 3, 4};
  Range r{buf.Entries.data(), 2};
  base::Pcg rng(5, 5);
  EXPECT_FALSE(sampleCombo(Range{}, 0, rng));
  EXPECT_FALSE(sampleCombo(r, (CardMask{1} << 2) | (CardMask{1} << 3), rng));
  EXPECT_EQ(sampleCombo(r, CardMask{1} << 4, rng).value(), (std::array<uint8_t, 2>{1, 2}));  // after 32 misses, the pass
  int heavy = 0;
  for (int i = 0; i < 4000; ++i) heavy += sampleCombo(r, 0, rng).value()[0] == 3;
  EXPECT_NEAR(heavy / 4000.0, 0.75, 0.03);
}

// The guide only narrows the search: a guided range draws exactly what the
// plain binary search draws, for the same generator, on ranges whose weights
// are even, lopsided by twelve orders of magnitude, or a handful of entries,
// with and without cards in use (which sends some draws to the full pass).
TEST(SampleComboTest, GuidedRangeDrawsWhatThePlainSearchDraws) {
  struct Case {
    const char* name;
    size_t size;
    double (*weight)(size_t i);
    CardMask used;
  };
  const Case cases[] = {
      {"even", 1326, [](size_t) { return 1.0; }, 0},
      {"lopsided", 1326, [](size_t i) { return i % 97 == 0 ? 1.0 : 1e-12; }, 0},
      {"rising", 1326, [](size_t i) { return static_cast<double>(i * i) + 1e-12; }, CardMask{0xFFFF} << 20},
      {"one heavy entry last", 1326, [](size_t i) { return i == 1325 ? 1e6 : 0.02; }, 0},
      {"three entries", 3, [](size_t i) { return i == 1 ? 0.001 : 0.5; }, 0},
      {"one entry", 1, [](size_t) { return 0.3; }, 0},
      {"most cards used", 1326, [](size_t i) { return 1.0 + static_cast<double>(i % 7); }, ~(CardMask{0xF} << 30)},
  };
  for (const auto& c : cases) {
    RangeBuffer buf;
    double cum = 0;
    size_t n = 0;
    for (int i = 1; i <= 52 && n < c.size; ++i) {
      for (int j = i + 1; j <= 52 && n < c.size; ++j) {
        const double w = c.weight(n);
        cum += w;
        buf.Entries[n++] = {{static_cast<uint8_t>(i), static_cast<uint8_t>(j)}, w, cum};
      }
    }
    const Range plain{buf.Entries.data(), n};
    const Range guided = guideRange(plain, buf);
    ASSERT_NE(guided.Guide, nullptr) << c.name;
    base::Pcg a(21, 1), b(21, 1);
    for (int draw = 0; draw < 20000; ++draw) {
      const auto x = sampleCombo(plain, c.used, a), y = sampleCombo(guided, c.used, b);
      ASSERT_EQ(x, y) << c.name << ", draw " << draw;
    }
    EXPECT_EQ(a.Hi(), b.Hi()) << c.name;
    EXPECT_EQ(a.Lo(), b.Lo()) << c.name;
  }
}

TEST(EquityTest, NoAllocationPerSampleAndBuffersComeBack) {
  auto s = sampleHeadsUp("Ah Kh", "Qh 7h 2c");
  s.Opponents = {Opponent{1, 5000, 0, 0}, Opponent{2, 5000, 0, 0}};
  s.Players = {0, 1, 2};
  s.TableSize = 3;
  s.Contributions = {{0, 300, true}, {1, 300, true}, {2, 300, true}};
  base::Pcg rng(8, 8);
  estimateEquity(1, rng, s);  // warm the pool and the tables
  auto count = [&](int samples) {
    gAllocations = 0;
    gCounting = true;
    auto e = estimateEquity(samples, rng, s);
    gCounting = false;
    EXPECT_TRUE(e.Ok);
    return gAllocations;
  };
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(count(1), count(300));
#else
  (void)count;
#endif
  // Buffers go back on failure too: a razz estimate with more cards missing
  // than the deck holds takes one buffer per opponent and fails.
  RazzSituation r;
  r.Seat = 0;
  r.Street = 7;
  r.Cards = parseSampleCards("Ac 2c 3c 4c 5c 6c 7c");
  r.Up = parseSampleCards("3c 4c 5c 6c");
  const char* ups[7] = {"Ad 2d 3d 4d", "5d 6d 7d 8d", "9d Td Jd Qd", "Kd Ah 2h 3h", "4h 5h 6h 7h", "8h 9h Th Jh",
                        "Qh Kh As 2s"};
  for (int k = 0; k < 7; ++k) {
    RazzOpponent o;
    o.Seat = k + 1;
    o.Up = parseSampleCards(ups[k]);
    r.Opponents.push_back(o);
    r.Contributions.push_back({k + 1, 100, true});
  }
  r.Contributions.push_back({0, 100, true});
  const size_t before = RangePool::Shared().Idle();
  EXPECT_FALSE(razzEquity(10, rng, r).Ok);
  EXPECT_EQ(RangePool::Shared().Idle(), std::max<size_t>(before, 7));  // reused or new, all back
  r.Legal.CanCheck = true;
  EXPECT_FALSE(Razz(rng, r));  // not handled
}

TEST(FeaturesTest, LevelsAndOuts) {
  struct Case {
    const char *board, *hole;
    int level, outs;
  };
  const Case cases[] = {
      {"Kd 7c 2h", "Ah Qs", 0, 0},   {"Kd 7c 2h", "7h 3s", 1, 0},   {"Kd 7c 2h", "Kh 3s", 2, 0},
      {"Kd 7c 2h", "Ah As", 2, 0},   {"Kd 7c 2h", "7h 2s", 3, 0},   {"Kd 7c 7h", "7s 3s", 3, 0},
      {"Kd 7c 7h", "Ks 3s", 3, 0},   {"Kd 7c 7h", "7s Ks", 5, 0},   {"Kd 7d 2d", "Ad 3d", 4, 0},   {"5d 4c 3h", "Ad 2s", 4, 4},
      {"Kd 7d 2c", "Ad 3d", 0, 9},   {"9d 8c 2h", "Ts 7s", 0, 8},   {"9d 8c 2h", "Td 7d", 0, 8},
      {"9d 8d 2h", "Td 7d", 0, 15},  {"Kd 7c 2h 7s", "7h 2s", 5, 0}, {"Kd 7c 2h 9s 4c", "Ah Qs", 0, 0},
  };
  for (const Case& c : cases) {
    auto h = parseSampleCards(c.hole);
    auto f = holdingFeatures(parseSampleCards(c.board), h[0], h[1]);
    EXPECT_EQ(f.Level, c.level) << c.board << " / " << c.hole;
    EXPECT_EQ(f.Outs, c.outs) << c.board << " / " << c.hole;
  }
}

TEST(LikelihoodTest, TurnCheckOnAPairedBoardDiscountsAFullHouse) {
  StreetAction check;
  check.Seat = 1;
  check.Kind = "check";
  check.BoardCount = 4;
  auto board = parseSampleCards("Kd 7c 2h 7s");
  auto fh = parseSampleCards("7h 2s");
  EXPECT_EQ(postflopLikelihood(check, board, fh[0], fh[1], 0), 0.55);
  StreetAction bet = check;
  bet.Kind = "bet";
  bet.PotBefore = 400;
  bet.Amount = 350;
  bet.Continuation = true;
  auto air = parseSampleCards("Qh Js");
  EXPECT_NEAR(postflopLikelihood(bet, board, air[0], air[1], 0), 0.2 * 0.55, 1e-12);
  EXPECT_NEAR(postflopLikelihood(bet, board, air[0], air[1], 1), 0.2 * 0.55 * 1.8, 1e-12);
  bet.Continuation = false;
  EXPECT_NEAR(postflopLikelihood(bet, board, air[0], air[1], 2), 0.05, 1e-12);
  // Only the board as it was: the same bet on the flop sees three cards.
  bet.BoardCount = 3;
  bet.Kind = "raise";
  auto twoPairOnTurn = parseSampleCards("Ks 2s");
  EXPECT_EQ(postflopLikelihood(bet, board, twoPairOnTurn[0], twoPairOnTurn[1], 0), 1);  // two pair on K72 already
}

TEST(ClassWeightsTest, PreflopActionsShapeTheRange) {
  PreflopSituation s;
  s.Variant = "nlhe";
  s.Button = 3;
  s.TableSize = 6;
  s.BigBlind = 100;
  s.Players = {0, 1, 2, 3, 4, 5};
  hand::ActionTaken open;
  open.Seat = 0;
  open.Kind = "raise";
  open.To = 250;
  s.Actions = {open};
  auto w = classWeights(0, 0, s);
  EXPECT_NEAR(w[classIndex("AA")], 1.0, 1e-12);   // always opens
  EXPECT_NEAR(w[classIndex("72o")], 0.02, 1e-12);  // never opens: keeps 0.02
  auto none = classWeights(1, 0, s);               // a seat that has not acted keeps equal weights
  for (double x : none) EXPECT_EQ(x, 1);
  s.Actions[0].Kind = "complete";  // no node for the line: equal weights
  s.Actions.push_back(open);
  s.Actions[1].Seat = 1;
  for (double x : classWeights(1, 0, s)) EXPECT_EQ(x, 1);
}

}  // namespace
}  // namespace cardora::bot
