/*
 * Checks the hand rankers against slow reference versions built directly from the hand rules.
 * CheckOrder runs a five-card ranker and a packed strength number over the whole deck and demands
 * the same order from both. The seven-card, hold'em, razz and Omaha calls are then compared with
 * the lowest five-card rank among the subsets each game may use. A lower rank is a better hand
 * while a higher strength is better, so the low references are negated. The remaining tests pin
 * which inputs are refused and with which error. Generators have constant seeds, so a failing
 * trial comes back on a rerun.
 */
#include "eval/rankers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "eval/classes.h"
#include "eval/eval.h"

namespace cardora::eval {
namespace {

using cards::Card;

// Dereferences the parse result unchecked, so the text must be a valid card list. The vector is
// returned by value: a span built over the call lasts until the end of the full expression, long
// enough for the ranker call around it.
std::vector<Card> RankerHand(std::string_view text) { return *cards::ParseList(text); }

// Category index of a high class: 0 straight flush .. 8 high card.
int HighCategory(int rank) {
  // lower_bound finds the first bound not below the rank, so each bound is the last rank of its
  // category: a rank equal to a bound still belongs to that category, and the next rank starts the
  // following one.
  const auto& bounds = internal::kHighClassBounds;
  return static_cast<int>(std::lower_bound(bounds.begin(), bounds.end(), rank) - bounds.begin());
}

// A reference ordering written plainly: category, then the ranks by count
// and value, packed so that a larger number is a stronger high hand.
int64_t NaiveHighStrength(std::span<const Card, 5> hand, bool wheel = true) {
  // Indexed directly by rank, 2 to 14 with the ace high; slots 0 and 1 stay empty.
  std::array<int, 15> count{};
  bool flush = true;
  for (Card c : hand) {
    ++count[c.Rank()];
    flush = flush && c.Suit() == hand[0].Suit();
  }
  std::vector<std::pair<int, int>> groups;  // (count, rank)
  // Walking from ace to deuce leaves the groups in falling rank order, which the stable sort below
  // keeps within equal counts. K-K-4-4-9 becomes (2,13), (2,4), (1,9).
  for (int r = 14; r >= 2; --r) {
    if (count[r] > 0) groups.push_back({count[r], r});
  }
  std::stable_sort(groups.begin(), groups.end(), [](auto a, auto b) { return a.first > b.first; });
  int straight_top = 0;
  if (groups.size() == 5) {
    // Five groups mean five different ranks in falling order, so a spread of 4 can only be a run.
    // With an ace on top and a five next, the other three must be 4, 3 and 2, and the straight
    // counts as five high.
    if (groups[0].second - groups[4].second == 4) straight_top = groups[0].second;
    if (wheel && groups[0].second == 14 && groups[1].second == 5) straight_top = 5;
  }
  int category;
  // The order of the tests matters: a straight flush must be caught before the plain flush and
  // straight, and a full house before trips. Reading groups[1] is fine in these branches, since a
  // top count of 3 or 2 leaves cards for another group.
  if (straight_top && flush) category = 8;
  else if (groups[0].first == 4) category = 7;
  else if (groups[0].first == 3 && groups[1].first == 2) category = 6;
  else if (flush) category = 5;
  else if (straight_top) category = 4;
  else if (groups[0].first == 3) category = 3;
  else if (groups[0].first == 2 && groups[1].first == 2) category = 2;
  else if (groups[0].first == 2) category = 1;
  else category = 0;
  int64_t key = category;
  // The top card alone decides between straights. Packing the ranks instead would put the wheel's
  // ace first and rate it above a six-high straight; here the two give 4 * 1048576 + 5 and + 6.
  if (straight_top) return key * 1048576 + straight_top;  // 16^5: same scale as the others
  for (auto [n, r] : groups) key = key * 16 + r;
  // Pads to five hexadecimal digits so that the category stays the leading digit whatever the
  // number of groups. K-K-4-4-9 packs as 0x2D4900, above any one-pair key, which starts with 1.
  for (size_t i = groups.size(); i < 5; ++i) key *= 16;
  return key;
}

// Larger is a worse ace-to-five low.
int64_t NaiveAceFiveBadness(std::span<const Card, 5> hand) {
  // The ace moves to slot 1, so the array ends at the king in slot 13. Suits and runs are never
  // looked at, because straights and flushes don't count against an ace-to-five low.
  std::array<int, 14> count{};
  for (Card c : hand) ++count[c.Rank() == 14 ? 1 : int{c.Rank()}];
  std::vector<std::pair<int, int>> groups;
  for (int r = 13; r >= 1; --r) {
    if (count[r] > 0) groups.push_back({count[r], r});
  }
  std::stable_sort(groups.begin(), groups.end(), [](auto a, auto b) { return a.first > b.first; });
  int pattern = 0;  // no pair, pair, two pair, trips, full house, quads
  if (groups[0].first == 4) pattern = 5;
  else if (groups[0].first == 3) pattern = groups[1].first == 2 ? 4 : 3;
  else if (groups[0].first == 2) pattern = groups[1].first == 2 ? 2 : 1;
  // The pattern leads, so a paired hand is worse than any unpaired one: A-A-4-3-2 packs as
  // 0x114320, above K-Q-J-T-9 at 0xDCBA9. The wheel gives the smallest key, 0x54321.
  int64_t key = pattern;
  for (auto [n, r] : groups) key = key * 16 + r;
  for (size_t i = groups.size(); i < 5; ++i) key *= 16;
  return key;
}

// Visits the C(52,5) = 2,598,960 hands once each, with card numbers rising inside a hand. The span
// points at one array that is overwritten for the next hand, so a visitor must copy any cards it
// wants to keep.
template <class Visit>
void ForEachFiveCardHand(Visit&& visit) {
  std::array<Card, 5> h;
  for (int a = 1; a <= 52; ++a)
    for (int b = a + 1; b <= 52; ++b)
      for (int c = b + 1; c <= 52; ++c)
        for (int d = c + 1; d <= 52; ++d)
          for (int e = d + 1; e <= 52; ++e) {
            h = {Card(a), Card(b), Card(c), Card(d), Card(e)};
            visit(std::span<const Card, 5>(h));
          }
}

// Checks that rank_of orders hands exactly as strength_of does (strength
// larger = better, so ranks must fall as strength rises), and returns the
// number of distinct ranks.
template <class RankOf, class StrengthOf>
size_t CheckOrder(RankOf rank_of, StrengthOf strength_of, size_t max_rank) {
  // Slot r holds the strength of the first hand seen with rank r. INT64_MIN marks a rank not met
  // yet, so strength_of must not return it.
  std::vector<int64_t> strength_by_rank(max_rank + 1, INT64_MIN);
  bool consistent = true;
  ForEachFiveCardHand([&](std::span<const Card, 5> hand) {
    const int rank = rank_of(hand);
    const int64_t strength = strength_of(hand);
    // Leaves before the rank is used as an index. Failures are gathered in one flag rather than
    // asserted per hand, which would cost millions of assertions and could flood the output.
    if (rank < 1 || static_cast<size_t>(rank) > max_rank) {
      consistent = false;
      return;
    }
    if (strength_by_rank[rank] == INT64_MIN) strength_by_rank[rank] = strength;
    consistent = consistent && strength_by_rank[rank] == strength;
  });
  EXPECT_TRUE(consistent) << "two hands of one rank differ in strength, or a rank is out of range";
  size_t used = 0;
  int64_t previous = INT64_MAX;
  for (size_t rank = 1; rank <= max_rank; ++rank) {
    // Gaps are skipped, not reported; callers compare the returned count with max_rank to show
    // that no rank is unused.
    if (strength_by_rank[rank] == INT64_MIN) continue;
    ++used;
    // The comparison is strict, so two ranks that share one strength fail as well as two in the
    // wrong order.
    EXPECT_LT(strength_by_rank[rank], previous) << "rank " << rank << " is not weaker than the rank before";
    previous = strength_by_rank[rank];
  }
  return used;
}

// The nine counts add up to the 2,598,960 hands. The 7462 classes include 10 straight flushes, 156
// quads, 156 full houses and 1277 flushes; ten straights follow, so the wheel, the lowest of them,
// has rank 1599 + 10 = 1609.
TEST(HighRank5, AllFiveCardHandsFollowTheRulesAndThePublishedCounts) {
  std::array<int64_t, 9> by_category{};
  ForEachFiveCardHand([&](std::span<const Card, 5> hand) { ++by_category[HighCategory(HighRank5(hand))]; });
  EXPECT_EQ(by_category, (std::array<int64_t, 9>{40, 624, 3744, 5108, 10200, 54912, 123552, 1098240, 1302540}));
  EXPECT_EQ(CheckOrder([](auto h) { return HighRank5(h); }, [](auto h) { return NaiveHighStrength(h); }, 7462),
            7462u);
  EXPECT_EQ(HighRank5(std::span<const Card, 5>(RankerHand("As Ks Qs Js Ts"))), 1);
  EXPECT_EQ(HighRank5(std::span<const Card, 5>(RankerHand("5d 4d 3d 2d Ad"))), 10);
  EXPECT_EQ(HighRank5(std::span<const Card, 5>(RankerHand("7c 5d 4h 3s 2c"))), 7462);
  EXPECT_EQ(HighRank5(std::span<const Card, 5>(RankerHand("5c 4d 3h 2s Ac"))), 1609);  // the wheel
}

// Without suits and straights 6175 classes remain: 1287 unpaired, 2860 one pair, 858 two pair, 858
// trips, 156 full houses and 156 quads.
TEST(AceFiveLowRank5, AllFiveCardHandsFollowTheRules) {
  EXPECT_EQ(CheckOrder([](auto h) { return AceFiveLowRank5(h); }, [](auto h) { return -NaiveAceFiveBadness(h); },
                       6175),
            6175u);
  std::set<int> eight_or_better;
  bool qualifiers_right = true;
  ForEachFiveCardHand([&](std::span<const Card, 5> hand) {
    std::set<int> ranks;
    for (Card c : hand) ranks.insert(c.Rank() == 14 ? 1 : int{c.Rank()});
    // The set drops repeated ranks, so a size of five means no pair, and its last element is the
    // highest card with the ace counted as 1.
    const bool qualifies = ranks.size() == 5 && *ranks.rbegin() <= 8;
    const uint16_t low = EightOrBetterLowRank5(hand);
    qualifiers_right = qualifiers_right && qualifies == (low != kNoRank16);
    if (low != kNoRank16) eight_or_better.insert(low);
  });
  EXPECT_TRUE(qualifiers_right);
  // Choosing five of the eight ranks from ace to eight gives C(8,5) = 56 lows. The worst of them,
  // 8-7-6-5-4, must take rank 56, which leaves no qualifying rank above that.
  EXPECT_EQ(eight_or_better.size(), 56u);
  EXPECT_EQ(*eight_or_better.rbegin(), 56);
  EXPECT_EQ(AceFiveLowRank5(std::span<const Card, 5>(RankerHand("5s 4s 3s 2s As"))), 1);  // straight flush counts as the wheel
  EXPECT_EQ(AceFiveLowRank5(std::span<const Card, 5>(RankerHand("8c 7d 6h 5s 4c"))), 56);
  EXPECT_EQ(AceFiveLowRank5(std::span<const Card, 5>(RankerHand("Kc Kd Ks Kh Qc"))), 6175);
}

TEST(DeuceSevenRank5, AllFiveCardHandsAndTheTenBest) {
  // Deuce-to-seven is the high order turned round, with A-2-3-4-5 read as ace high. The number of
  // classes stays 7462: one straight and one straight flush go, one high card and one flush come
  // in.
  auto deuce7_strength = [](std::span<const Card, 5> h) { return -NaiveHighStrength(h, /*wheel=*/false); };
  EXPECT_EQ(CheckOrder([](auto h) { return DeuceSevenRank5(h); }, deuce7_strength, 7462), 7462u);
  // 6-5-4-3-2 and 7-6-5-4-3 are absent because they are straights; that is why the list starts at
  // 7-5-4-3-2 and goes from 7-6-5-4-2 directly to the eights.
  const char* ten_best[] = {"7c 5d 4h 3s 2c", "7c 6d 4h 3s 2c", "7c 6d 5h 3s 2c", "7c 6d 5h 4s 2c",
                            "8c 5d 4h 3s 2c", "8c 6d 4h 3s 2c", "8c 6d 5h 3s 2c", "8c 6d 5h 4s 2c",
                            "8c 6d 5h 4s 3c", "8c 7d 4h 3s 2c"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(DeuceSevenRank5(std::span<const Card, 5>(RankerHand(ten_best[i]))), i + 1) << ten_best[i];
  }
  // Aces are high, A-2-3-4-5 is no straight, flushes count.
  EXPECT_GT(DeuceSevenRank5(std::span<const Card, 5>(RankerHand("Ac 5d 4h 3s 2c"))),
            DeuceSevenRank5(std::span<const Card, 5>(RankerHand("Kc Qd Jh 9s 8c"))));
  EXPECT_GT(DeuceSevenRank5(std::span<const Card, 5>(RankerHand("7c 5c 4c 3c 2c"))),
            DeuceSevenRank5(std::span<const Card, 5>(RankerHand("Ac Kd Qh Js 9c"))));
}

TEST(HighRank7, AllSevenCardHandsGiveThePublishedCategoryCounts) {
  std::array<int64_t, 9> by_category{};
  // Ranks run from 1 to 7462 and index the vector directly, hence one slot more.
  std::vector<bool> seen(7463, false);
  std::array<Card, 7> h;
  for (int a = 1; a <= 52; ++a)
    for (int b = a + 1; b <= 52; ++b)
      for (int c = b + 1; c <= 52; ++c)
        for (int d = c + 1; d <= 52; ++d)
          for (int e = d + 1; e <= 52; ++e)
            for (int f = e + 1; f <= 52; ++f)
              for (int g = f + 1; g <= 52; ++g) {
                h = {Card(a), Card(b), Card(c), Card(d), Card(e), Card(f), Card(g)};
                const uint16_t rank = HighRank7(h);
                ++by_category[HighCategory(rank)];
                seen[rank] = true;
              }
  EXPECT_EQ(by_category, (std::array<int64_t, 9>{41584, 224848, 3473184, 4047644, 6180020, 6461620, 31433400,
                                                  58627800, 23294460}));
  // Many five-card classes can't be the best of seven cards. For 7-5-4-3-2, all seven cards would
  // have to be seven or lower, and those six ranks force a pair.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 4824);
}

// The seven-card tables agree with the best of the 21 five-card subsets.
TEST(SevenCardRankers, AgreeWithTheBestFiveOfSeven) {
  std::mt19937_64 rng(7);
  std::vector<Card> deck = cards::NewDeck();
  for (int trial = 0; trial < 200000; ++trial) {
    std::shuffle(deck.begin(), deck.end(), rng);
    std::array<Card, 7> h;
    std::copy_n(deck.begin(), 7, h.begin());
    // Starts above any real rank, so the first subset replaces it and min keeps the best.
    uint16_t best_high = kNoRank16;
    uint16_t best_low = kNoRank16;
    for (int skip1 = 0; skip1 < 7; ++skip1) {
      for (int skip2 = skip1 + 1; skip2 < 7; ++skip2) {
        std::array<Card, 5> five;
        int n = 0;
        for (int i = 0; i < 7; ++i) {
          // Leaving out two different positions keeps exactly five cards, so n never passes the
          // end of the array.
          if (i != skip1 && i != skip2) five[n++] = h[i];
        }
        best_high = std::min(best_high, HighRank5(five));
        best_low = std::min(best_low, AceFiveLowRank5(five));
      }
    }
    ASSERT_EQ(HighRank7(h), best_high) << cards::Format(h);
    ASSERT_EQ(RazzLowRank7(h), best_low) << cards::Format(h);
    auto holdem = HoldemHighRank(std::span(h).first(2), std::span(h).subspan(2));
    ASSERT_TRUE(holdem.has_value());
    ASSERT_EQ(*holdem, best_high);
    auto razz = RazzLowRank(h);
    ASSERT_TRUE(razz.has_value());
    ASSERT_EQ(*razz, best_low);
  }
}

TEST(OmahaHighRank, IsTheBestOfTwoHoleAndThreeBoardCards) {
  std::mt19937_64 rng(9);
  std::vector<Card> deck = cards::NewDeck();
  for (int trial = 0; trial < 30000; ++trial) {
    std::shuffle(deck.begin(), deck.end(), rng);
    // Cycles through flop, turn and river boards. The six hole pairs then meet 1, 4 or 10 board
    // triples, so the reference tries 6, 24 or 60 hands.
    const size_t board_size = 3 + trial % 3;
    std::span<const Card> hole(deck.data(), 4);
    std::span<const Card> board(deck.data() + 4, board_size);
    uint16_t best = kNoRank16;
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b)
        for (size_t x = 0; x < board_size; ++x)
          for (size_t y = x + 1; y < board_size; ++y)
            for (size_t z = y + 1; z < board_size; ++z) {
              std::array<Card, 5> five = {hole[a], hole[b], board[x], board[y], board[z]};
              best = std::min(best, HighRank5(five));
            }
    auto rank = OmahaHighRank(hole, board);
    ASSERT_TRUE(rank.has_value());
    ASSERT_EQ(*rank, best) << cards::Format(hole) << " / " << cards::Format(board);
  }
  // Four suited board cards and one suited hole card make no flush.
  EXPECT_EQ(HighCategory(*OmahaHighRank(RankerHand("Ah Kc 7d 2s"), RankerHand("Qh Jh 9h 3h 8c"))), 8);
}

// A prepared board ranks every holding as the plain call does, and refuses
// the same hands: random bytes, mostly valid distinct cards, some repeats,
// some not cards at all, on boards of three to five.
TEST(OmahaHighRank, PreparedBoardAgreesWithThePlainCall) {
  std::mt19937_64 rng(13);
  std::vector<Card> deck = cards::NewDeck();
  int ranked = 0;
  for (int trial = 0; trial < 150000; ++trial) {
    std::shuffle(deck.begin(), deck.end(), rng);
    std::array<Card, 9> h;
    std::copy(deck.begin(), deck.begin() + 9, h.begin());
    const uint64_t r = rng();
    // The index and the source come from separate bits of r. The positions cover all nine cards,
    // so on a three- or four-card board a change may land on a card that isn't in play.
    if (r % 16 == 0) h[(r >> 8) % 9] = h[(r >> 16) % 9];                     // a repeat, sometimes of itself
    if (r % 16 == 1) h[(r >> 8) % 9] = Card(static_cast<uint8_t>(r >> 24));  // any byte
    const size_t board_size = 3 + trial % 3;
    const std::span<const Card> hole(h.data(), 4), board(h.data() + 4, board_size);
    const auto plain = OmahaHighRank(hole, board);
    const auto prepared = PrepareOmahaBoard(board);
    // A failed preparation is turned into the same result type, so that one comparison covers both
    // outcomes and the board's error can be matched with the plain call's.
    const auto fast = prepared ? OmahaHighRank(hole, *prepared) : Result<int64_t>(base::Fail(prepared.error()));
    ASSERT_EQ(fast.has_value(), plain.has_value()) << cards::Format(hole) << " / " << cards::Format(board);
    if (plain) {
      ASSERT_EQ(*fast, *plain) << cards::Format(hole) << " / " << cards::Format(board);
      ++ranked;
    } else {
      ASSERT_TRUE(fast.error().SameAs(plain.error())) << cards::Format(hole) << " / " << cards::Format(board);
    }
  }
  // 14 of 16 trials leave the cards untouched, about 131,250 of 150,000, so the limit sits a
  // little below that.
  EXPECT_GT(ranked, 125000);  // the comparison covered mostly real hands
  // One board for several holdings, as an equity loop uses it.
  const auto board = PrepareOmahaBoard(RankerHand("Qh Jh 9h 3h 8c")).value();
  EXPECT_EQ(HighCategory(*OmahaHighRank(RankerHand("Ah Kc 7d 2s"), board)), 8);
  EXPECT_EQ(*OmahaHighRank(RankerHand("Ah Kh 7d 2s"), board), *OmahaHighRank(RankerHand("Ah Kh 7d 2s"), RankerHand("Qh Jh 9h 3h 8c")));
  // The queen of hearts is on the board. Preparation knows nothing of the hole cards, so this
  // clash has to be found when the hand is ranked.
  EXPECT_TRUE(OmahaHighRank(RankerHand("Qh Kc 7d 2s"), board).error().SameAs(kSimulationCard));
  EXPECT_TRUE(OmahaHighRank(RankerHand("Ah Kc 7d"), board).error().SameAs(kOmahaHoleSize));
  EXPECT_TRUE(PrepareOmahaBoard(RankerHand("Qh Jh")).error().SameAs(kOmahaBoardSize));
}

TEST(SimulationRankers, RefuseBadInput) {
  // got is computed while the table is built, whereas want is a reference and needs an error
  // object that outlives the loop.
  struct Case {
    const char* name;
    Result<int64_t> got;
    const Error& want;
  };
  // 0 and 53 lie just outside the card numbers 1 to 52.
  const std::vector<Card> zero = {Card(0), Card(1)};
  const std::vector<Card> high = {Card(53), Card(1)};
  const std::vector<Card> board5 = RankerHand("2d 3d 4d 5d 6d");
  const Case cases[] = {
      {"holdem card 0", HoldemHighRank(zero, board5), kSimulationCard},
      {"holdem card 53", HoldemHighRank(high, board5), kSimulationCard},
      {"holdem hole on board", HoldemHighRank(RankerHand("As 2d"), board5), kSimulationCard},
      {"holdem pair in hole", HoldemHighRank(RankerHand("As As"), board5), kSimulationCard},
      {"holdem short board", HoldemHighRank(RankerHand("As Ks"), RankerHand("2d 3d 4d 5d")), kHoldemSimulationCount},
      {"omaha two-card board", OmahaHighRank(RankerHand("As Ks Qs Js"), RankerHand("2d 3d")), kOmahaBoardSize},
      {"omaha six-card board", OmahaHighRank(RankerHand("As Ks Qs Js"), RankerHand("2d 3d 4d 5d 6d 7d")), kOmahaBoardSize},
      {"omaha board repeats hole", OmahaHighRank(RankerHand("As Ks Qs Js"), RankerHand("2d 3d As")), kSimulationCard},
      {"omaha card 255", OmahaHighRank(std::vector<Card>{Card(255), Card(1), Card(2), Card(3)}, board5),
       kSimulationCard},
      {"omaha three hole cards", OmahaHighRank(RankerHand("As Ks Qs"), board5), kOmahaHoleSize},
      {"razz repeat", RazzLowRank(RankerHand("As 2s 3s 4s 5s 6s As")), kRazzSimulationCard},
      {"razz card 0", RazzLowRank(std::vector<Card>{Card(0), Card(1), Card(2), Card(3), Card(4), Card(5), Card(6)}),
       kRazzSimulationCard},
      {"razz six cards", RazzLowRank(RankerHand("As 2s 3s 4s 5s 6s")), kRazzSimulationCount},
  };
  for (const Case& c : cases) {
    // Stops here on an unexpected success, because the next line reads error(), which a result
    // holding a value doesn't have.
    ASSERT_FALSE(c.got.has_value()) << c.name;
    EXPECT_TRUE(c.got.error().SameAs(c.want)) << c.name << ": " << c.got.error();
  }
  // Pins the exact wording, so changing a message needs a change here too.
  EXPECT_EQ(kSimulationCard.message(), "eval: invalid/duplicate simulation card");
  EXPECT_EQ(kRazzSimulationCard.message(), "eval: invalid/duplicate Razz simulation card");
  EXPECT_EQ(kOmahaBoardSize.message(), "eval: Omaha simulation needs 3-5 board cards");
}

// Random bytes, many of them not cards or repeated: the simulation rankers
// accept exactly the hands of seven distinct valid cards.
TEST(SimulationRankers, AcceptExactlyDistinctValidCards) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 200000; ++trial) {
    std::array<Card, 9> h;
    for (Card& c : h) {
      const uint64_t r = rng();
      // Mostly low card numbers, so that repeats are common; some 0 and >52.
      c = Card(static_cast<uint8_t>(r % 4 == 0 ? (r >> 8) & 0xFF : (r >> 8) % 8));
    }
    uint64_t seen = 0;
    bool valid = true;
    for (int i = 0; i < 7; ++i) {
      // Valid() must come before the shift: a card number of 64 or more would shift past the width
      // of the mask, which is undefined. Valid numbers end at 52 and fit.
      valid = valid && h[i].Valid() && (seen & (uint64_t{1} << h[i].value)) == 0;
      if (h[i].Valid()) seen |= uint64_t{1} << h[i].value;
    }
    // Carries on from the first seven cards with the same mask, so a repeat between the two parts
    // is noticed. Hold'em and razz see seven cards, Omaha four and five.
    bool valid9 = valid;
    for (int i = 7; i < 9; ++i) {
      valid9 = valid9 && h[i].Valid() && (seen & (uint64_t{1} << h[i].value)) == 0;
      if (h[i].Valid()) seen |= uint64_t{1} << h[i].value;
    }
    const std::span<const Card> all(h);
    ASSERT_EQ(HoldemHighRank(all.first(2), all.subspan(2, 5)).has_value(), valid) << cards::Format(all.first(7));
    ASSERT_EQ(RazzLowRank(all.first(7)).has_value(), valid) << cards::Format(all.first(7));
    ASSERT_EQ(OmahaHighRank(all.first(4), all.subspan(4, 5)).has_value(), valid9) << cards::Format(all);
  }
}

TEST(SimulationRankers, KnownHands) {
  EXPECT_EQ(*HoldemHighRank(RankerHand("As Ks"), RankerHand("Qs Js Ts 2c 3d")), 1);
  EXPECT_EQ(*RazzLowRank(RankerHand("As 2d 3h 4c 5s Kd Kh")), 1);
  // Razz counts pairs against the hand: A-A-2-2-3-3-4 makes 4-3-2-A with a pair.
  EXPECT_EQ(HighCategory(0), 0);
  const int64_t paired = *RazzLowRank(RankerHand("As Ad 2s 2d 3s 3d 4c"));
  // C(13,5) = 1287 unpaired classes come first. The best hand here, A-A-4-3-2, is the lowest
  // possible pair and so the very next class, 1288.
  EXPECT_GT(paired, 1287);  // worse than every unpaired low
}

}  // namespace
}  // namespace cardora::eval
