// Opponent ranges and Monte Carlo equity for the later streets.
//
// An opponent's two-card holdings are weighted from its observed actions (its
// first-round actions through the preflop strategy table, its later actions
// through a hand-strength likelihood); combinations are drawn from such
// weighted lists; equity is the bot's expected share, in chips, of the pots it
// can win. Ranges live in pooled fixed buffers shared by every table, so an
// estimate allocates nothing per sample.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/pcg.h"
#include "bot/records.h"
#include "bot/style.h"
#include "cards/cards.h"

namespace cardora::bot {

struct WeightedCombo {
  std::array<uint8_t, 2> Cards{};  // card codes, the lower first
  double Weight = 0;               // at least 1e-12
  double Cumulative = 0;           // running sum up to and including this entry
};

inline constexpr size_t kRangeCapacity = 1326;
// Slots of a range's search guide (a power of two).
inline constexpr size_t kGuideSlots = 1024;

// Room for every two-card combination of the deck, and the guide that
// narrows a draw's binary search to a few entries (guideRange).
struct RangeBuffer {
  std::array<WeightedCombo, kRangeCapacity> Entries{};
  std::array<uint16_t, kGuideSlots + 1> Guide{};
};

// The process-wide pool of range buffers (safe for concurrent use).
class RangePool {
 public:
  static RangePool& Shared();
  std::unique_ptr<RangeBuffer> Take();
  // Clears the buffer's entries and keeps it for the next Take.
  void Give(std::unique_ptr<RangeBuffer> buffer);
  size_t Idle();

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<RangeBuffer>> idle_;
};

// The buffers of one estimate, all given back to the pool when it ends.
class RangeLease {
 public:
  explicit RangeLease(RangePool& pool = RangePool::Shared()) : pool_(pool) {}
  RangeLease(const RangeLease&) = delete;
  RangeLease& operator=(const RangeLease&) = delete;
  ~RangeLease();
  RangeBuffer& Take();

 private:
  RangePool& pool_;
  std::array<std::unique_ptr<RangeBuffer>, 8> held_;
  size_t count_ = 0;
};

// A range: the first Size entries of a buffer; Guide, when set, speeds up
// sampleCombo without changing what it draws.
struct Range {
  const WeightedCombo* Entries = nullptr;
  size_t Size = 0;
  const uint16_t* Guide = nullptr;
};

// Fills buffer.Guide for r (whose entries are the buffer's) and returns r
// with it. Slot b holds the first entry whose Cumulative exceeds
// (b / kGuideSlots) x total: a draw u in slot b = floor(u x kGuideSlots) has
// its entry between slots b and b + 1, since u x total rounds monotonically.
Range guideRange(Range r, RangeBuffer& buffer);

// A card-code set as 64 bits (bit = code).
using CardMask = uint64_t;
inline CardMask maskOf(std::span<const cards::Card> cs) {
  CardMask m = 0;
  for (auto c : cs) m |= CardMask{1} << c.value;
  return m;
}

// Made-hand level 0..5 and draw outs of two hole cards on a board.
struct HoldingFeatures {
  int Level = 0;
  int Outs = 0;
};
HoldingFeatures holdingFeatures(std::span<const cards::Card> board, cards::Card h1, cards::Card h2);
// The board's share of the features, counted once for every holding.
struct BoardCounts {
  int Size = -1;  // cards on the board; -1 before counting
  int High = 0;   // highest rank
  std::array<int, 15> RankCount{};
  std::array<int, 5> SuitCount{};
  std::array<int, 3> Kinds{};  // ranks held twice, three times, four times
  uint32_t Present = 0;        // rank bits (the ace also as bit 1)
};
BoardCounts boardCounts(std::span<const cards::Card> board);
HoldingFeatures holdingFeatures(const BoardCounts& board, cards::Card h1, cards::Card h2);

// Per-class weights of an opponent from its first-round actions.
std::array<double, 169> classWeights(int64_t seat, Archetype archetype, const PreflopSituation& s);
// The factor of one later-street action for a holding (its features on the
// board as it was then). It reads only the level and whether there are at
// least 8 outs: range building tabulates it on those two.
double postflopLikelihood(const StreetAction& action, const HoldingFeatures& features, Archetype archetype);
double postflopLikelihood(const StreetAction& action, std::span<const cards::Card> board, cards::Card h1, cards::Card h2,
                          Archetype archetype);
// Fills the buffer with the opponent's weighted combinations avoiding dead cards.
Range opponentRange(const Opponent& opponent, CardMask dead, RangeBuffer& buffer, const PostflopSituation& s);
// Draws one combination avoiding used cards.
std::optional<std::array<uint8_t, 2>> sampleCombo(const Range& range, CardMask used, base::Pcg& rng);
// 0..n-1, then a Fisher-Yates pass from the last index down.
void shuffleOpponentOrder(std::span<int> order, base::Pcg& rng);
// The high rank of a finished hold'em (2 hole cards) or Omaha (4) hand.
std::optional<int64_t> postflopRank(std::span<const cards::Card> hole, std::span<const cards::Card, 5> board);

struct EquityEstimate {
  bool Ok = false;
  int64_t PotShare = 0;  // chips of the pots the bot can win, its call included
  double Equity = 0;     // expected fraction of PotShare
};
// The sum of the pots (after the bot's call) the seat is eligible for.
int64_t potShareOf(std::span<const hand::Contribution> contributions, int64_t seat, int64_t call);
EquityEstimate estimateEquity(int samples, base::Pcg& rng, const PostflopSituation& s);

}  // namespace cardora::bot
