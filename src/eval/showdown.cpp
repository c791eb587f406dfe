#include "eval/showdown.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "eval/classes.h"
#include "eval/labels.h"
#include "eval/rankers.h"

namespace cardora::eval::internal {
namespace {

using Five = std::array<Card, 5>;

// Rank index 0 (deuce) .. 12 (ace) of a valid card; always inside 0..12.
int RankIndex(Card card) { return static_cast<unsigned>(card.value + 12) % 13; }

// The best five cards under one ranker.
struct Best {
  uint16_t rank = kNone;
  Five cards{};
  void Offer(uint16_t candidate, const Five& five) {
    if (candidate < rank) {
      rank = candidate;
      cards = five;
    }
  }
};

// Calls visit with every five of the cards (at most seven are passed).
template <class Visit>
void ForEachFive(std::span<const Card> all, Visit&& visit) {
  const int n = static_cast<int>(all.size());
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c)
        for (int d = c + 1; d < n; ++d)
          for (int e = d + 1; e < n; ++e) visit(Five{all[a], all[b], all[c], all[d], all[e]});
}

// Calls visit with every hand of exactly two pocket and three board cards.
template <class Visit>
void ForEachOmahaFive(std::span<const Card> pocket, std::span<const Card> board, Visit&& visit) {
  const int p = static_cast<int>(pocket.size());
  const int n = static_cast<int>(board.size());
  for (int a = 0; a < p; ++a)
    for (int b = a + 1; b < p; ++b)
      for (int x = 0; x < n; ++x)
        for (int y = x + 1; y < n; ++y)
          for (int z = y + 1; z < n; ++z) visit(Five{pocket[a], pocket[b], board[x], board[y], board[z]});
}

struct Shaped {
  HandShape Shape;
  std::vector<Card> cards;  // in the shape's order
};

enum class Scale { kHigh, kAceFive, kDeuceSeven };

// The cards in the order that names the hand: the ranks of the shape in turn,
// cards of one rank from spades down.
Shaped ShapeFive(const Five& five, Scale scale) {
  Counts counts{};
  bool flush = true;
  for (Card card : five) {
    ++counts[RankIndex(card)];
    flush = flush && card.Suit() == five[0].Suit();
  }
  Shaped out;
  switch (scale) {
    case Scale::kHigh:
      out.Shape = ShapeOf(counts, flush, true, true, false);
      break;
    case Scale::kAceFive:
      out.Shape = ShapeOf(counts, false, false, false, true);
      break;
    case Scale::kDeuceSeven:
      out.Shape = ShapeOf(counts, flush, true, false, false);
      break;
  }
  Five sorted = five;
  std::sort(sorted.begin(), sorted.end(), [](Card a, Card b) { return a.value > b.value; });
  for (int i = 0; i < out.Shape.size; ++i) {
    for (Card card : sorted) {
      if (RankIndex(card) == out.Shape.order[i]) out.cards.push_back(card);
    }
  }
  return out;
}

void SetHigh(Showdown& result, const Best& best) {
  if (best.rank == kNone) return;
  Shaped shaped = ShapeFive(best.cards, Scale::kHigh);
  result.Hi = best.rank;
  result.HiLabel = HighLabel(shaped.Shape);
  result.HiBest = std::move(shaped.cards);
}

void SetEightOrBetter(Showdown& result, const Best& best) {
  if (best.rank == kNone) return;
  Shaped shaped = ShapeFive(best.cards, Scale::kAceFive);
  result.Lo = best.rank;
  result.LoLabel = LowLabel(shaped.cards);
  result.LoBest = std::move(shaped.cards);
}

}  // namespace

Showdown RankShowdown(Ranking ranking, std::span<const Card> pocket, std::span<const Card> board) {
  Showdown result;
  // Pocket then board; the ranked games hold at most nine cards in all.
  std::array<Card, 12> joined{};
  size_t total = 0;
  for (std::span<const Card> part : {pocket, board}) {
    for (Card card : part) {
      if (total < joined.size()) joined[total++] = card;
    }
  }
  const std::span<const Card> all(joined.data(), total);

  switch (ranking) {
    case Ranking::kNone:
      break;
    case Ranking::kHoldem:
    case Ranking::kStud:
    case Ranking::kStudHiLo: {
      Best high;
      Best low;
      const bool with_low = ranking == Ranking::kStudHiLo;
      ForEachFive(all, [&](const Five& five) {
        high.Offer(HighRank5(five), five);
        if (with_low) low.Offer(EightOrBetterLowRank5(five), five);
      });
      SetHigh(result, high);
      SetEightOrBetter(result, low);
      break;
    }
    case Ranking::kOmaha:
    case Ranking::kOmahaHiLo: {
      Best high;
      Best low;
      const bool with_low = ranking == Ranking::kOmahaHiLo;
      ForEachOmahaFive(pocket, board, [&](const Five& five) {
        high.Offer(HighRank5(five), five);
        if (with_low) low.Offer(EightOrBetterLowRank5(five), five);
      });
      SetHigh(result, high);
      SetEightOrBetter(result, low);
      break;
    }
    case Ranking::kRazz: {
      Best low;
      ForEachFive(all, [&](const Five& five) { low.Offer(AceFiveLowRank5(five), five); });
      if (low.rank == kNone) break;
      Shaped shaped = ShapeFive(low.cards, Scale::kAceFive);
      result.Hi = low.rank;
      // A paired razz hand reads as the pair it holds.
      result.HiLabel =
          shaped.Shape.category == Category::kHighCard ? LowLabel(shaped.cards) : HighLabel(shaped.Shape);
      result.HiBest = std::move(shaped.cards);
      break;
    }
    case Ranking::kDeuceToSeven: {
      if (all.size() != 5) break;
      const Five five{all[0], all[1], all[2], all[3], all[4]};
      Shaped shaped = ShapeFive(five, Scale::kDeuceSeven);
      result.Hi = DeuceSevenRank5(five);
      if (shaped.Shape.category != Category::kHighCard) {
        result.HiLabel = HighLabel(shaped.Shape);
      } else {
        result.HiLabel = LowLabel(shaped.cards);
        if (result.Hi <= 10) result.HiLabel += fmt::format(", No. {}", result.Hi);
      }
      result.HiBest = std::move(shaped.cards);
      break;
    }
  }
  return result;
}

}  // namespace cardora::eval::internal
