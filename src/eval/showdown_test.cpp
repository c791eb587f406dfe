// Evaluate against a plain reference selection: every five-card hand of the
// game's rule tried in order, the first with the lowest class kept, its shape
// worked out from its cards and its description formatted from that shape.
#include "eval/showdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "eval/classes.h"
#include "eval/labels.h"
#include "eval/rankers.h"

namespace cardora::eval {
namespace {

using cards::Card;
using internal::Category;
using internal::Counts;
using Five = std::array<Card, 5>;

// Card numbers run through the ranks thirteen at a time: 1 gives 13 % 13 = 0, the deuce, 13 gives
// 25 % 13 = 12, the ace, and 14 is a deuce again.
int RankIndex(Card card) { return (card.value + 12) % 13; }

// The best hand so far. It starts at the no-hand value, so any real class replaces it.
struct Pick {
  uint16_t rank = kNoRank16;
  Five cards{};
};

// Selects the flags Shaped passes to ShapeOf. High and deuce-to-seven report the real flush and
// differ in the fourth argument; ace-to-five passes false for the flush, so suits have no effect
// there.
enum class Scale { kHigh, kAceFive, kDeuceSeven };

// The five cards in naming order and the hand's shape.
std::pair<std::vector<Card>, internal::HandShape> Shaped(const Five& five, Scale scale) {
  Counts counts{};
  bool flush = true;
  for (Card card : five) {
    ++counts[RankIndex(card)];
    flush = flush && card.Suit() == five[0].Suit();
  }
  internal::HandShape shape = scale == Scale::kHigh       ? internal::ShapeOf(counts, flush, true, true, false)
                              : scale == Scale::kAceFive ? internal::ShapeOf(counts, false, false, false, true)
                                                         : internal::ShapeOf(counts, flush, true, false, false);
  Five sorted = five;
  // Cards of one rank lie 13 apart, so sorting by falling number fixes their order within a rank,
  // for example 25 before 12. The loop below then collects them rank by rank in the shape's order,
  // which makes the result comparable card by card.
  std::sort(sorted.begin(), sorted.end(), [](Card a, Card b) { return a.value > b.value; });
  std::vector<Card> out;
  for (int i = 0; i < shape.size; ++i) {
    for (Card card : sorted) {
      if (RankIndex(card) == shape.order[i]) out.push_back(card);
    }
  }
  return {out, shape};
}

// The strict comparison keeps the earlier of two equal hands, so the order in which hands are
// offered is part of the expected result. A hand ranked kNoRank16 is never taken, which leaves the
// pick empty when no low qualifies.
void Offer(Pick& pick, uint16_t rank, const Five& five) {
  if (rank < pick.rank) pick = {rank, five};
}

struct Reference {
  uint16_t hi = kNoRank16;
  uint16_t lo = kNoRank16;
  std::string hi_label, lo_label;
  std::vector<Card> hi_best, lo_best;
};

// Lists the candidate hands first and picks afterwards. The nesting must match the order the
// evaluator promises, pocket pairs outside and board triples inside for Omaha, pocket before board
// otherwise, or ties would settle on different cards.
Reference Rank(std::string_view game, std::span<const Card> pocket, std::span<const Card> board) {
  std::vector<Five> hands;
  if (game.starts_with("omaha")) {
    for (size_t a = 0; a < pocket.size(); ++a)
      for (size_t b = a + 1; b < pocket.size(); ++b)
        for (size_t x = 0; x < board.size(); ++x)
          for (size_t y = x + 1; y < board.size(); ++y)
            for (size_t z = y + 1; z < board.size(); ++z)
              hands.push_back({pocket[a], pocket[b], board[x], board[y], board[z]});
  } else {
    std::vector<Card> all(pocket.begin(), pocket.end());
    all.insert(all.end(), board.begin(), board.end());
    const size_t n = all.size();
    for (size_t a = 0; a < n; ++a)
      for (size_t b = a + 1; b < n; ++b)
        for (size_t c = b + 1; c < n; ++c)
          for (size_t d = c + 1; d < n; ++d)
            for (size_t e = d + 1; e < n; ++e) hands.push_back({all[a], all[b], all[c], all[d], all[e]});
  }
  Pick high, low;
  const bool razz = game == "razz";
  const bool deuce = game == "lowball_triple";
  const bool split = game.ends_with("_hilo");
  for (const Five& five : hands) {
    if (razz) {
      Offer(high, AceFiveLowRank5(five), five);
    } else if (deuce) {
      Offer(high, DeuceSevenRank5(five), five);
    } else {
      Offer(high, HighRank5(five), five);
      if (split) Offer(low, EightOrBetterLowRank5(five), five);
    }
  }
  Reference ref;
  const Scale scale = razz ? Scale::kAceFive : deuce ? Scale::kDeuceSeven : Scale::kHigh;
  auto [hi_cards, hi_shape] = Shaped(high.cards, scale);
  ref.hi = high.rank;
  ref.hi_best = hi_cards;
  // On the low scales a hand without a pair, straight or flush is named by its cards, and anything
  // else gets the high-hand label. The ten best deuce-to-seven classes also carry their number, so
  // 7-5-4-3-2 ends in ", No. 1".
  if (hi_shape.category != Category::kHighCard || scale == Scale::kHigh) {
    ref.hi_label = internal::HighLabel(hi_shape);
  } else {
    ref.hi_label = internal::LowLabel(hi_cards);
    if (deuce && ref.hi <= 10) ref.hi_label += fmt::format(", No. {}", ref.hi);
  }
  // Without a qualifying low the defaults stay: kNoRank16, an empty label and no cards.
  if (low.rank != kNoRank16) {
    auto [lo_cards, lo_shape] = Shaped(low.cards, Scale::kAceFive);
    ref.lo = low.rank;
    ref.lo_best = lo_cards;
    ref.lo_label = internal::LowLabel(lo_cards);
  }
  return ref;
}

TEST(Showdown, EvaluateMatchesThePlainSelection) {
  struct Game {
    std::string_view name;
    size_t pocket, board;
  };
  const Game games[] = {{"holdem", 2, 5}, {"stud", 7, 0},     {"stud_hilo", 7, 0},     {"razz", 7, 0},
                        {"omaha", 4, 5},  {"omaha_hilo", 4, 5}, {"lowball_triple", 5, 0}};
  std::mt19937_64 rng(20261214);
  std::array<Card, 52> deck;
  for (int i = 0; i < 52; ++i) deck[i] = Card(static_cast<uint8_t>(i + 1));
  // Narrow decks (few ranks) make ties between different fives common, so
  // the choice among equal hands is exercised too.
  for (int deal = 0; deal < 6000; ++deal) {
    // Every third deal keeps the ranks from deuce to six, a pool of 20 cards, still more than the
    // nine an Omaha deal takes.
    const int ranks = deal % 3 == 0 ? 5 : 13;
    std::vector<Card> pool;
    for (Card card : deck) {
      if (RankIndex(card) < ranks) pool.push_back(card);
    }
    std::shuffle(pool.begin(), pool.end(), rng);
    for (const Game& g : games) {
      // Each game reads the front of the same shuffled pool, so the spans stay valid for the whole
      // deal and the pocket and board never share a card.
      const std::span<const Card> pocket(pool.data(), g.pocket);
      const std::span<const Card> board(pool.data() + g.pocket, g.board);
      const Reference want = Rank(g.name, pocket, board);
      const auto got = DefaultBackend().Evaluate(g.name, pocket, board);
      ASSERT_TRUE(got.has_value()) << g.name;
      const std::string where = std::string(g.name) + " " + cards::Format(pocket) + " | " + cards::Format(board);
      ASSERT_EQ(got->Hi, want.hi) << where;
      ASSERT_EQ(got->HiLabel, want.hi_label) << where;
      // Compares the order of the cards too, not just which five were chosen.
      ASSERT_EQ(got->HiBest, want.hi_best) << where;
      // The reference sets a low just for the split games, so this also checks that the other
      // games report none.
      ASSERT_EQ(got->HasLow, want.lo != kNoRank16) << where;
      if (got->HasLow) {
        ASSERT_EQ(got->Lo, want.lo) << where;
        ASSERT_EQ(got->LoLabel, want.lo_label) << where;
        ASSERT_EQ(got->LoBest, want.lo_best) << where;
      } else {
        ASSERT_TRUE(got->LoLabel.empty() && got->LoBest.empty()) << where;
      }
    }
  }
}

}  // namespace
}  // namespace cardora::eval
