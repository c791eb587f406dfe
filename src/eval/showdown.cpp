#include "eval/showdown.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "eval/classes.h"
#include "eval/labels.h"
#include "eval/rankers.h"

namespace cardora::eval::internal {
namespace {

using Five = std::array<Card, 5>;

[[noreturn]] void Broken() {
  std::fprintf(stderr, "eval: seven-card tables disagree with the five-card ones\n");
  std::abort();
}

// Rank index 0 (deuce) .. 12 (ace) of a valid card; always inside 0..12.
int RankIndex(Card card) { return static_cast<unsigned>(card.value + 12) % 13; }

// Class of a five-card sum under each ranker (see rankers.h).
uint16_t HighOf(const CardSum& sum) {
  if (sum.Flush()) return kTables.flush_high[FlushMask(sum.Key(), sum.Bits())];
  return kTables.high5[FiveIndex(sum.Key())];
}
uint16_t AceFiveOf(const CardSum& sum) { return kTables.ace_five5[FiveIndex(sum.Key())]; }
uint16_t EightOrBetterOf(const CardSum& sum) {
  const uint16_t rank = kTables.ace_five5[FiveIndex(sum.Key())];
  return rank <= kEightOrBetterClasses ? rank : kNone;
}

// The best five cards under one ranker: the first five, in the order they
// are offered, that reach the lowest class.
struct Best {
  uint16_t rank = kNone;
  Five cards{};
  void Offer(uint16_t candidate, Card a, Card b, Card c, Card d, Card e) {
    if (candidate < rank) {
      rank = candidate;
      cards = Five{a, b, c, d, e};
    }
  }
};

// The pairs of positions that five of seven cards leave out, in
// lexicographic order of the five kept.
constexpr std::array<std::array<uint8_t, 2>, 21> kLeftOut = [] {
  std::array<std::array<uint8_t, 2>, 21> out{};
  int k = 0;
  for (int a = 0; a < 7; ++a)
    for (int b = a + 1; b < 7; ++b)
      for (int c = b + 1; c < 7; ++c)
        for (int d = c + 1; d < 7; ++d)
          for (int e = d + 1; e < 7; ++e) {
            uint8_t kept = static_cast<uint8_t>((1 << a) | (1 << b) | (1 << c) | (1 << d) | (1 << e));
            int first = __builtin_ctz(~kept & 0x7F);
            int second = __builtin_ctz(~kept & 0x7F & ~(1 << first));
            out[k++] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
          }
  return out;
}();

// The first five of seven distinct valid cards, in lexicographic order of
// their positions, whose class under rank_of is target.
template <class RankOf>
Five FirstFiveOfSeven(std::span<const Card> all, uint16_t target, RankOf&& rank_of) {
  const CardSum total = SumOf(std::span<const Card, 7>(all.data(), 7));
  for (const auto& out : kLeftOut) {
    const Card x = all[out[0]];
    const Card y = all[out[1]];
    // Distinct cards: taking two out is a subtraction and an exclusive or.
    CardSum five;
    five.key = total.key - kCardCodes.key[x.value] - kCardCodes.key[y.value];
    five.bits = total.bits ^ kCardCodes.bit[x.value] ^ kCardCodes.bit[y.value];
    if (rank_of(five) == target) {
      Five cards;
      int n = 0;
      for (int i = 0; i < 7; ++i) {
        if (i != out[0] && i != out[1]) cards[n++] = all[i];
      }
      return cards;
    }
  }
  Broken();
}

// Calls visit(sum, a, b, c, d, e) with every five of the cards in
// lexicographic order of their positions.
template <class Visit>
void ForEachFive(std::span<const Card> all, Visit&& visit) {
  const int n = static_cast<int>(all.size());
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c)
        for (int d = c + 1; d < n; ++d)
          for (int e = d + 1; e < n; ++e) {
            CardSum sum;
            for (int i : {a, b, c, d, e}) sum.Add(all[i]);
            visit(sum, all[a], all[b], all[c], all[d], all[e]);
          }
}

// The best five of the cards under rank_of (for seven cards seven_rank is
// their best class, as the seven-card tables give it).
template <class RankOf>
Best BestFive(std::span<const Card> all, uint16_t seven_rank, RankOf&& rank_of) {
  Best best;
  if (all.size() == 7) {
    if (seven_rank != kNone) {
      best.rank = seven_rank;
      best.cards = FirstFiveOfSeven(all, seven_rank, rank_of);
    }
    return best;
  }
  ForEachFive(all, [&](const CardSum& sum, Card a, Card b, Card c, Card d, Card e) {
    best.Offer(rank_of(sum), a, b, c, d, e);
  });
  return best;
}

// The best omaha hands (exactly two pocket and three board cards): high,
// and the eight-or-better low when with_low. Hands are tried pocket pairs in
// order, for each the board triples in order; the first to reach the lowest
// class wins. A candidate is packed as class << 16 | hand number, so that the
// smallest number is that first best hand.
struct OmahaBest {
  Best high;
  Best low;
};
OmahaBest BestOmaha(std::span<const Card> pocket, std::span<const Card> board, bool with_low) {
  const int p = static_cast<int>(pocket.size());
  const int n = static_cast<int>(board.size());
  // Board triples once (suit bias left to the pairs); at most five board cards.
  std::array<CardSum, 10> triples;
  std::array<std::array<uint8_t, 3>, 10> triple_at{};
  int count = 0;
  for (int x = 0; x < n; ++x)
    for (int y = x + 1; y < n; ++y)
      for (int z = y + 1; z < n; ++z) {
        if (count == static_cast<int>(triples.size())) continue;
        CardSum t;
        t.key = 0;
        t.Add(board[x]);
        t.Add(board[y]);
        t.Add(board[z]);
        triples[count] = t;
        triple_at[count] = {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(z)};
        ++count;
      }
  // A low needs two pocket and three board cards of different ranks from
  // ace to eight; without that many low ranks on either side no hand has one.
  auto low_ranks = [](std::span<const Card> cards) {
    uint32_t mask = 0;
    for (Card card : cards) {
      const int rank = RankIndex(card);
      if (rank <= 6 || rank == kAce) mask |= 1u << rank;
    }
    return BitCount(mask);
  };
  with_low = with_low && low_ranks(pocket) >= 2 && low_ranks(board) >= 3;

  std::array<std::array<uint8_t, 2>, 28> pair_at{};
  uint32_t best_high = UINT32_MAX;
  uint32_t best_low = UINT32_MAX;
  uint32_t hand = 0;
  int pairs = 0;
  for (int a = 0; a < p; ++a)
    for (int b = a + 1; b < p; ++b) {
      if (pairs == static_cast<int>(pair_at.size())) continue;
      pair_at[pairs++] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
      CardSum pair;
      pair.Add(pocket[a]);
      pair.Add(pocket[b]);
      for (int t = 0; t < count; ++t, ++hand) {
        const uint64_t key = pair.key + triples[t].key;
        const uint32_t index = FiveIndex(key);
        const uint32_t high = (key & kFlushBits) != 0 ? kTables.flush_high[FlushMask(key, pair.bits | triples[t].bits)]
                                                      : kTables.high5[index];
        best_high = std::min(best_high, high << 16 | hand);
        if (with_low) best_low = std::min(best_low, uint32_t{kTables.ace_five5[index]} << 16 | hand);
      }
    }
  auto cards_of = [&](uint32_t packed) {
    const uint32_t number = packed & 0xFFFF;
    const auto& two = pair_at[number / count];
    const auto& three = triple_at[number % count];
    return Five{pocket[two[0]], pocket[two[1]], board[three[0]], board[three[1]], board[three[2]]};
  };
  OmahaBest best;
  if (count != 0 && best_high != UINT32_MAX && (best_high >> 16) != kNone) {
    best.high.rank = static_cast<uint16_t>(best_high >> 16);
    best.high.cards = cards_of(best_high);
  }
  if (count != 0 && best_low != UINT32_MAX && (best_low >> 16) <= kEightOrBetterClasses) {
    best.low.rank = static_cast<uint16_t>(best_low >> 16);
    best.low.cards = cards_of(best_low);
  }
  return best;
}

// The five cards in the order that names the hand: the ranks of the shape in
// turn, cards of one rank from spades down.
std::vector<Card> Ordered(const Five& five, const HandShape& shape) {
  Five sorted = five;
  for (int i = 1; i < 5; ++i) {  // insertion sort, highest card value first
    for (int j = i; j > 0 && sorted[j].value > sorted[j - 1].value; --j) std::swap(sorted[j], sorted[j - 1]);
  }
  Five out;
  size_t n = 0;
  for (int i = 0; i < shape.size; ++i) {
    for (Card card : sorted) {
      if (RankIndex(card) == shape.order[i] && n < out.size()) out[n++] = card;
    }
  }
  return std::vector<Card>(out.begin(), out.begin() + n);
}

void Set(const Best& best, const ClassDescription& description, Rank& rank, std::string& label,
         std::vector<Card>& cards) {
  rank = best.rank;
  label.assign(description.label);
  cards = Ordered(best.cards, description.shape);
}

void SetHigh(Showdown& result, const Best& best) {
  if (best.rank == kNone) return;
  Set(best, HighDescription(best.rank), result.Hi, result.HiLabel, result.HiBest);
}

void SetEightOrBetter(Showdown& result, const Best& best) {
  if (best.rank == kNone) return;
  Set(best, AceFiveDescription(best.rank), result.Lo, result.LoLabel, result.LoBest);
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
      // Seven cards: the seven-card tables give the best classes, and only
      // the first five reaching them are looked for.
      uint16_t high = kNone;
      uint16_t low = kNone;
      if (all.size() == 7) {
        const CardSum sum = SumOf(std::span<const Card, 7>(all.data(), 7));
        high = sum.Flush() ? kTables.flush_high[FlushMask(sum.Key(), sum.Bits())]
                           : kTables.high7[SevenIndex(sum.Key())];
        low = kTables.razz7[SevenIndex(sum.Key())];
        if (low > kEightOrBetterClasses) low = kNone;
      }
      SetHigh(result, BestFive(all, high, HighOf));
      if (ranking == Ranking::kStudHiLo) SetEightOrBetter(result, BestFive(all, low, EightOrBetterOf));
      break;
    }
    case Ranking::kOmaha:
    case Ranking::kOmahaHiLo: {
      const OmahaBest best = BestOmaha(pocket, board, ranking == Ranking::kOmahaHiLo);
      SetHigh(result, best.high);
      SetEightOrBetter(result, best.low);
      break;
    }
    case Ranking::kRazz: {
      uint16_t seven = kNone;
      if (all.size() == 7) seven = kTables.razz7[SevenIndex(SumOf(std::span<const Card, 7>(all.data(), 7)).Key())];
      const Best low = BestFive(all, seven, AceFiveOf);
      if (low.rank == kNone) break;
      // A paired razz hand reads as the pair it holds (see AceFiveDescription).
      Set(low, AceFiveDescription(low.rank), result.Hi, result.HiLabel, result.HiBest);
      break;
    }
    case Ranking::kDeuceToSeven: {
      if (all.size() != 5) break;
      const Five five{all[0], all[1], all[2], all[3], all[4]};
      Best only;
      only.Offer(DeuceSevenRank5(five), five[0], five[1], five[2], five[3], five[4]);
      Set(only, DeuceSevenDescription(only.rank), result.Hi, result.HiLabel, result.HiBest);
      break;
    }
  }
  return result;
}

}  // namespace cardora::eval::internal
