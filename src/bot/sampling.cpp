/*
 * Estimates how much of the pot a bot wins after the flop by playing out random deals against
 * weighted opponent hands. estimateEquity asks opponentRange for one range per opponent; that
 * multiplies the first-round weights from classWeights by a factor for each later action, taken
 * from postflopLikelihood. guideRange then indexes the cumulative weights so that sampleCombo can
 * draw from them quickly. The entries live in buffers borrowed from a mutex-guarded pool through a
 * RangeLease, and a Range is usable only while its lease exists.
 */
#include "bot/sampling.h"

#include <algorithm>
#include <bit>

#include "bot/preflop.h"
#include "eval/eval.h"
#include "hand/pots.h"

namespace cardora::bot {

// ---- Pool -----------------------------------------------------------------

RangePool& RangePool::Shared() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together.
  static RangePool pool;
  return pool;
}

// Reuses an idle buffer if there is one. The lock ends with the inner block, so a fresh allocation
// does not hold up other threads.
std::unique_ptr<RangeBuffer> RangePool::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto b = std::move(idle_.back());
      idle_.pop_back();
      return b;
    }
  }
  return std::make_unique<RangeBuffer>();
}

// Wipes the buffer before taking the lock, which keeps the critical section short and leaves no
// earlier range in the pool. Beyond 64 idle buffers the extra one is freed instead; null is
// ignored.
void RangePool::Give(std::unique_ptr<RangeBuffer> buffer) {
  if (!buffer) return;
  buffer->Entries.fill(WeightedCombo{});
  buffer->Guide.fill(0);
  std::lock_guard lock(mu_);
  if (idle_.size() < 64) idle_.push_back(std::move(buffer));
}

size_t RangePool::Idle() {
  std::lock_guard lock(mu_);
  return idle_.size();
}

// Every range built in these buffers is invalid from here on.
RangeLease::~RangeLease() {
  for (size_t i = 0; i < count_; ++i) pool_.Give(std::move(held_[i]));
}

// The reference stays valid until the lease is destroyed. count_ rises only after the pool has
// delivered, so a failed allocation leaves the destructor nothing half-filled to return.
RangeBuffer& RangeLease::Take() {
  held_[count_] = pool_.Take();
  return *held_[count_++];
}

// ---- Features -------------------------------------------------------------

namespace {

// Rank bit r for ranks 2..14, and bit 1 as well for an ace (it also plays low).
uint32_t rankBit(int r) { return (uint32_t{1} << r) | (r == 14 ? uint32_t{2} : 0); }

int countKind(int n) { return n >= 4 ? 2 : n - 2; }  // 0 pair, 1 trips, 2 quads; below 0 nothing

// Set bits of a five-bit value (no POPCNT instruction needed).
constexpr std::array<uint8_t, 32> kBits5 = [] {
  std::array<uint8_t, 32> t{};
  for (int i = 0; i < 32; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(i)));
  return t;
}();

}  // namespace

BoardCounts boardCounts(std::span<const cards::Card> board) {
  BoardCounts b;
  b.Size = static_cast<int>(board.size());
  for (auto c : board) {
    b.High = std::max<int>(b.High, c.Rank().value);
    if (!c.Valid()) continue;
    ++b.RankCount[c.Rank().value];
    ++b.SuitCount[c.Suit().value];
    b.Present |= rankBit(c.Rank().value);
  }
  // A rank falls into one kind only: K K K 7 7 counts as one trips and one pair, not as two pairs.
  for (int r = 2; r <= 14; ++r) {
    const int k = countKind(b.RankCount[r]);
    if (k >= 0) ++b.Kinds[static_cast<size_t>(k)];
  }
  return b;
}

// Level runs 0 nothing, 1 lower pair, 2 top pair or overpair, 3 two pair or trips, 4 straight or
// flush, 5 full house or quads. Pairs on the board itself count too. The board counts are only
// read, so one set serves every holding.
HoldingFeatures holdingFeatures(const BoardCounts& b, cards::Card h1, cards::Card h2) {
  // Pairs, trips and quads: only the ranks of the hole cards change the board's.
  std::array<int, 3> kinds = b.Kinds;
  std::array<int, 4> suits{b.SuitCount[0], b.SuitCount[1], b.SuitCount[2], b.SuitCount[3]};
  uint32_t present = b.Present, hole = 0;
  const int r1 = h1.Rank().value, r2 = h2.Rank().value;
  // Moves a rank from its old kind to its new one, always starting from the board's own count.
  auto recount = [&](int r, int added) {
    const int before = countKind(b.RankCount[r]), after = countKind(b.RankCount[r] + added);
    if (before >= 0) --kinds[static_cast<size_t>(before)];
    if (after >= 0) ++kinds[static_cast<size_t>(after)];
  };
  if (h1.Valid() && h2.Valid() && r1 == r2) {
    // A pocket pair must be added in one step. With one nine on the board, adding two gives trips;
    // two separate steps would both start from one nine and record two pairs.
    recount(r1, 2);
  } else {
    if (h1.Valid()) recount(r1, 1);
    if (h2.Valid()) recount(r2, 1);
  }
  for (auto h : {h1, h2}) {
    if (!h.Valid()) continue;
    ++suits[h.Suit().value];
    present |= rankBit(h.Rank().value);
    hole |= rankBit(h.Rank().value);
  }
  const int pairs = kinds[0], trips = kinds[1], quads = kinds[2];
  int level = 0;
  // Two trips also make a full house, as with 9 5 on a board of 9 9 5 5 K.
  if (quads > 0 || trips >= 2 || (trips >= 1 && pairs >= 1)) {
    level = 5;
  } else if (pairs >= 2 || trips == 1) {
    level = 3;
  } else if (pairs == 1) {
    level = 1;
  }
  if (level <= 1) {
    // On K 7 2, A A is an overpair and K Q is top pair, both level 2, while Q Q stays at 1.
    if (r1 == r2 && r1 > b.High) level = 2;
    if (r1 == b.High || r2 == b.High) level = 2;
  }
  bool flush = false;
  for (int s = 0; s < 4; ++s) flush = flush || suits[static_cast<size_t>(s)] >= 5;
  // A bit survives only if it and the next four ranks are present. The ace's extra bit 1 makes A 2
  // 3 4 5 pass.
  const bool straight = (present & (present >> 1) & (present >> 2) & (present >> 3) & (present >> 4)) != 0;
  // Only raises the level, so a full house keeps 5.
  if ((flush || straight) && level < 4) level = 4;
  int outs = 0;
  if (b.Size < 5) {
    for (int s = 0; s < 4; ++s) {
      // Thirteen cards of the suit less the four held leave nine. Without a hole card in the suit
      // the draw belongs to everyone and is not counted.
      if (suits[static_cast<size_t>(s)] == 4 && ((h1.Valid() && h1.Suit().value == s) || (h2.Valid() && h2.Suit().value == s)))
        outs += 9;
    }
    // A five-rank window (the ace low in the first) holding four ranks, one
    // of them a hole card: its missing rank completes a straight.
    uint32_t completes = 0;
    for (int low = 1; low <= 10; ++low) {
      const uint32_t window = uint32_t{0x1f} << low;
      if (kBits5[(present >> low) & 0x1f] != 4 || (hole & window) == 0) continue;
      const uint32_t missing = window & ~present;
      // Bit 1 is the low ace and is moved to rank 14. With 2 3 4 5, the windows starting at ace
      // and at two miss the ace and the six, giving 8 outs. As completes is a set, a rank that
      // fills two windows counts once.
      completes |= missing == 2 ? uint32_t{1} << 14 : missing;
    }
    for (int r = 2; r <= 14; ++r) outs += (completes >> r) & 1 ? 4 : 0;
    // A flush draw with an open-ended straight adds up to 9 + 8 = 17, but two cards do both, hence
    // 15.
    outs = std::min(outs, 15);
  }
  return {level, outs};
}

// Counts the board anew on each call; loops over many holdings should count once and use the
// overload above.
HoldingFeatures holdingFeatures(std::span<const cards::Card> board, cards::Card h1, cards::Card h2) {
  return holdingFeatures(boardCounts(board), h1, h2);
}

// ---- Weights ---------------------------------------------------------------

std::array<double, 169> classWeights(int64_t seat, Archetype archetype, const PreflopSituation& s) {
  std::array<double, 169> w;
  w.fill(1);
  // Replays the first round: view holds only the actions before the current one, so each lookup
  // sees the spot as the seat faced it. The result has one weight per starting-hand class.
  PreflopSituation view = s;
  view.Seat = seat;
  view.Actions.clear();
  view.Actions.reserve(s.Actions.size());
  for (const auto& a : s.Actions) {
    if (a.Seat == seat) {
      PreflopLookup found = preflopNodeFor(view);
      // Without a table entry the action says nothing and the weights stay as they are.
      if (found.Found()) {
        for (int c = 0; c < kClassCount; ++c) {
          const PreflopMix m = adjustedMix(found.Node->Hands[static_cast<size_t>(c)], archetype);
          const double t = m.Raise + m.Call + m.Jam + m.Check + m.Fold;
          double d = 0;
          if (a.Kind == hand::kActionBet || a.Kind == hand::kActionRaise) {
            // An all-in raise may come from either the raise or the jam share of the mix.
            d = a.AllIn ? m.Raise + m.Jam : m.Raise;
          } else if (a.Kind == hand::kActionCall) {
            d = m.Call;
          } else if (a.Kind == hand::kActionCheck) {
            // A check takes in the call and fold shares as well, leaving out just the raising
            // ones.
            d = m.Check + m.Call + m.Fold;
          }
          // The floor of 0.02 keeps a class alive after an action the table gives no share: share
          // 0 multiplies by 0.02, one half by 0.51, full by 1.
          w[static_cast<size_t>(c)] *= 0.02 + 0.98 * (t > 0 ? d / t : 0);
        }
      }
    }
    // Added after the lookup, and for all seats, because other players' actions shape the next
    // spot too.
    view.Actions.push_back(a);
  }
  return w;
}

// Gives the relative chance that this holding takes this action; the values are weights and need
// not sum to 1 across actions.
double postflopLikelihood(const StreetAction& a, const HoldingFeatures& f, Archetype archetype) {
  // Multiplying before dividing keeps precision in whole chips: a pot of 10 gives 30 / 4 = 7, so 8
  // is a big bet. An empty pot makes none.
  const bool bigBet = a.PotBefore > 0 && a.Amount > a.PotBefore * 3 / 4;
  // Scales just the bets and raises made with weak hands, at the end of the betting branch.
  const double style = archetype.Code == 1 ? 1.8 : archetype.Code == 2 ? 0.5 : 1.0;
  if (a.Kind == hand::kActionCall) {
    if (f.Level >= 2) return 1;
    if (f.Outs >= 8) return 0.8;
    return f.Level == 1 ? 0.4 : 0.1;
  }
  if (a.Kind == hand::kActionCheck) {
    if (f.Level >= 3) return 0.55;
    return f.Level == 2 ? 0.85 : 1;
  }
  if (a.Kind == hand::kActionBet || a.Kind == hand::kActionRaise) {
    if (f.Level >= 3) return 1;
    if (f.Level == 2) return bigBet ? 0.4 : 0.65;
    // Eight outs or more is treated as a strong draw, which seldom bets more than the pot.
    if (f.Outs >= 8) return a.PotBefore > 0 && a.Amount > a.PotBefore ? 0.3 : 0.5;
    if (a.Kind == hand::kActionBet && a.Continuation) {
      // A big flop continuation bet by code 1 gets 0.28 x 0.55 x 1.8, about 0.28; with four board
      // cards the start is 0.2.
      double v = a.BoardCount == 4 ? 0.2 : 0.28;
      if (bigBet) v *= 0.55;
      return v * style;
    }
    return (a.Kind == hand::kActionBet ? 0.1 : 0.045) * style;
  }
  return 1;
}

double postflopLikelihood(const StreetAction& action, std::span<const cards::Card> board, cards::Card h1, cards::Card h2,
                          Archetype archetype) {
  // Cuts the board back to what was visible at the time, so a flop bet is judged on three cards
  // even on the river. The bounds keep the count between 0 and the board size.
  const size_t n = std::min<size_t>(board.size(), static_cast<size_t>(std::max<int64_t>(action.BoardCount, 0)));
  return postflopLikelihood(action, holdingFeatures(board.first(n), h1, h2), archetype);
}

namespace {

// Later matches overwrite earlier ones, so the last bettor or raiser remains; -1 means nobody bet.
int64_t lastAggressor(std::span<const hand::ActionTaken> actions) {
  int64_t seat = -1;
  for (const auto& a : actions) {
    if (a.Kind == hand::kActionBet || a.Kind == hand::kActionRaise) seat = a.Seat;
  }
  return seat;
}

int64_t flopAggressor(std::span<const StreetAction> history) {
  int64_t seat = -1;
  for (const auto& a : history) {
    if (a.BoardCount == 3 && (a.Kind == hand::kActionBet || a.Kind == hand::kActionRaise)) seat = a.Seat;
  }
  return seat;
}

}  // namespace

// Lists every pair outside the dead mask with its weight, in the layout sampleCombo expects. The
// buffer must outlive the returned range.
Range opponentRange(const Opponent& opp, CardMask dead, RangeBuffer& buffer, const PostflopSituation& s) {
  const auto weights = classWeights(opp.Seat, opp.Archetype, s);
  const int64_t preAggr = lastAggressor(s.Actions);
  const int64_t flopAggr = flopAggressor(s.History);
  std::array<StreetAction, 12> acts;
  size_t nActs = 0;
  const int64_t boardSize = static_cast<int64_t>(s.Board.size());
  for (size_t i = s.History.size(); i-- > 0 && nActs < 12;) {
    const StreetAction& a = s.History[i];
    // The BoardCount limits also keep the board slices and the tables indexed by board size within
    // bounds.
    if (a.Seat != opp.Seat || a.BoardCount < 3 || a.BoardCount > boardSize) continue;
    StreetAction c = a;
    // A continuation bet comes from the last first-round aggressor on the flop, or on the turn
    // from the last flop aggressor, or from the first-round one if nobody bet the flop. River bets
    // do not qualify.
    c.Continuation = a.Kind == hand::kActionBet &&
                     ((a.BoardCount == 3 && opp.Seat == preAggr) || (a.BoardCount == 4 && opp.Seat == flopAggr) ||
                      (a.BoardCount == 4 && flopAggr < 0 && opp.Seat == preAggr));
    acts[nActs++] = c;
  }
  // An action's factor depends only on the holding's level (0..5) and on
  // whether it has eight outs or more: one small table per action.
  std::array<std::array<std::array<double, 2>, 6>, 12> factor;
  for (size_t k = 0; k < nActs; ++k) {
    for (int level = 0; level < 6; ++level) {
      for (int draw = 0; draw < 2; ++draw) {
        // 8 and 0 stand for all draws at or above and below eight outs. This holds because
        // postflopLikelihood compares Outs with 8 alone; another threshold there needs a further
        // column here and in the lookup below.
        factor[k][static_cast<size_t>(level)][static_cast<size_t>(draw)] =
            postflopLikelihood(acts[k], HoldingFeatures{level, draw ? 8 : 0}, opp.Archetype);
      }
    }
  }
  size_t n = 0;
  double cum = 0;
  const std::span<const cards::Card> board(s.Board);
  // The board's counts once per board size the actions were taken on.
  std::array<BoardCounts, 6> counts{};
  for (size_t k = 0; k < nActs; ++k) {
    const size_t size = static_cast<size_t>(acts[k].BoardCount);
    // A differing Size means this board size has not been counted yet, so several actions on one
    // street share the work.
    if (counts[size].Size != static_cast<int>(size)) counts[size] = boardCounts(board.first(size));
  }
  for (int i = 1; i <= 52; ++i) {
    if (dead & (CardMask{1} << i)) continue;
    for (int j = i + 1; j <= 52; ++j) {
      if (dead & (CardMask{1} << j)) continue;
      double w = weights[static_cast<size_t>(comboClass(i, j))];
      if (nActs > 0) {
        const cards::Card h1(static_cast<uint8_t>(i)), h2(static_cast<uint8_t>(j));
        std::array<std::optional<HoldingFeatures>, 6> byBoard;  // features once per board size
        for (size_t k = 0; k < nActs; ++k) {
          const size_t size = static_cast<size_t>(acts[k].BoardCount);
          if (!byBoard[size]) byBoard[size] = holdingFeatures(counts[size], h1, h2);
          w *= factor[k][static_cast<size_t>(byBoard[size]->Level)][byBoard[size]->Outs >= 8 ? 1 : 0];
        }
      }
      // The total stays positive, and no pair is ruled out entirely by unlikely actions.
      w = std::max(w, 1e-12);
      cum += w;
      buffer.Entries[n++] = WeightedCombo{{static_cast<uint8_t>(i), static_cast<uint8_t>(j)}, w, cum};
    }
  }
  return guideRange(Range{buffer.Entries.data(), n}, buffer);
}

// Records for each slot the first entry whose cumulative weight exceeds the slot's lower edge.
// Both sides only move forward, so one pass suffices. With weights 1, 1, 2 and four slots the
// edges 0 to 4 give 0, 1, 2, 2, 3. The extra last value closes the final slot.
Range guideRange(Range r, RangeBuffer& buffer) {
  if (r.Size == 0) return r;
  const double total = r.Entries[r.Size - 1].Cumulative;
  size_t i = 0;
  for (size_t b = 0; b <= kGuideSlots; ++b) {
    // The same product a draw makes (u x total), for the slot's lowest u.
    const double floor = (static_cast<double>(b) / kGuideSlots) * total;
    while (i < r.Size && r.Entries[i].Cumulative <= floor) ++i;
    buffer.Guide[b] = static_cast<uint16_t>(i);
  }
  r.Guide = buffer.Guide.data();
  return r;
}

// Draws a pair in proportion to its weight among those free of used cards. Rejected draws are
// repeated up to 32 times, then a full scan settles it; nothing is returned when the range is
// empty or wholly blocked.
std::optional<std::array<uint8_t, 2>> sampleCombo(const Range& r, CardMask used, base::Pcg& rng) {
  if (r.Size == 0) return std::nullopt;
  const double total = r.Entries[r.Size - 1].Cumulative;
  const auto above = [](double t, const WeightedCombo& e) { return t < e.Cumulative; };
  for (int attempt = 0; attempt < 32; ++attempt) {
    const double u = rng.Float64();
    const double target = u * total;
    const WeightedCombo* end = r.Entries + r.Size;
    const WeightedCombo* it;
    if (r.Guide) {
      // u is below 1, so the slot and its successor both exist in the guide.
      const size_t slot = static_cast<size_t>(u * kGuideSlots);
      // If no entry in the slice lies above the target, the search returns the slice's end, which
      // is the entry wanted.
      it = std::upper_bound(r.Entries + r.Guide[slot], r.Entries + r.Guide[slot + 1], target, above);
    } else {
      it = std::upper_bound(r.Entries, end, target, above);
    }
    // Rounding can lift the target to the total itself, which would point past the last entry.
    if (it == end) it = end - 1;
    if (!(used & (CardMask{1} << it->Cards[0])) && !(used & (CardMask{1} << it->Cards[1]))) return it->Cards;
  }
  double sum = 0;
  const WeightedCombo* choice = nullptr;
  for (size_t i = 0; i < r.Size; ++i) {
    const WeightedCombo& e = r.Entries[i];
    if ((used & (CardMask{1} << e.Cards[0])) || (used & (CardMask{1} << e.Cards[1]))) continue;
    sum += e.Weight;
    // The first free pair is always taken, and each later one replaces the choice with probability
    // weight / sum. With weights 1 and 3 the second takes over three times in four, so one scan
    // draws by weight.
    if (e.Weight > sum * rng.Float64()) choice = &e;
  }
  if (sum > 0 && choice) return choice->Cards;
  return std::nullopt;
}

// Overwrites whatever the span held with 0, 1, 2 and so on before shuffling.
void shuffleOpponentOrder(std::span<int> order, base::Pcg& rng) {
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  rng.Shuffle(order);
}

std::optional<int64_t> postflopRank(std::span<const cards::Card> hole, std::span<const cards::Card, 5> board) {
  auto r = hole.size() == 4 ? eval::OmahaHighRank(hole, board) : eval::HoldemHighRank(hole, board);
  if (!r) return std::nullopt;
  return *r;
}

int64_t potShareOf(std::span<const hand::Contribution> contributions, int64_t seat, int64_t call) {
  std::vector<hand::Contribution> c(contributions.begin(), contributions.end());
  for (auto& x : c) {
    // The call goes in before the pots are built, because it can change which pots the seat may
    // win.
    if (x.Seat == seat) x.Amount += call;
  }
  int64_t share = 0;
  for (const auto& p : hand::BuildPots(c)) {
    if (p.CanWin(seat)) share += p.Amount;
  }
  return share;
}

// Ok stays unset when the input is out of range, no pot can be won or a hand cannot be ranked;
// callers must test it before using Equity.
EquityEstimate estimateEquity(int samples, base::Pcg& rng, const PostflopSituation& s) {
  EquityEstimate out;
  const size_t holeSize = s.Variant == "plo" ? 4 : 2;
  const size_t nOpp = s.Opponents.size();
  if (samples <= 0 || s.Hole.size() != holeSize || s.Board.size() < 3 || s.Board.size() > 5 || nOpp < 1 || nOpp > 5)
    return out;
  CardMask known = 0;
  for (const auto* list : {&s.Hole, &s.Board}) {
    for (auto c : *list) {
      if (!c.Valid() || (known & (CardMask{1} << c.value))) return out;
      known |= CardMask{1} << c.value;
    }
  }
  // Pots the bot can win, with the opponents eligible in each.
  std::vector<hand::Contribution> contributions(s.Contributions.begin(), s.Contributions.end());
  for (auto& x : contributions) {
    if (x.Seat == s.Seat) x.Amount += s.Legal.Call;
  }
  struct PotView {
    double amount;
    std::array<bool, 5> eligible;
  };
  std::array<PotView, 16> pots{};
  size_t nPots = 0;
  int64_t share = 0;
  for (const auto& p : hand::BuildPots(contributions)) {
    // Pots the bot has no claim to are left out of both the winnings and the share they are
    // divided by.
    if (!p.CanWin(s.Seat) || nPots == pots.size()) continue;
    PotView v{static_cast<double>(p.Amount), {}};
    for (size_t k = 0; k < nOpp; ++k) v.eligible[k] = p.CanWin(s.Opponents[k].Seat);
    pots[nPots++] = v;
    share += p.Amount;
  }
  if (share <= 0) return out;
  out.PotShare = share;

  RangeLease lease;
  std::array<Range, 5> ranges;
  for (size_t k = 0; k < nOpp; ++k) ranges[k] = opponentRange(s.Opponents[k], known, lease.Take(), s);

  const size_t missing = 5 - s.Board.size();
  std::array<cards::Card, 5> board{};
  std::copy(s.Board.begin(), s.Board.end(), board.begin());
  std::array<std::array<cards::Card, 4>, 5> oppHole{};
  std::array<int, 5> order{};
  std::array<uint8_t, 52> deck{};
  double won = 0;
  for (int n = 0; n < samples; ++n) {
    shuffleOpponentOrder(std::span<int>(order.data(), nOpp), rng);
    CardMask used = known;
    for (size_t oi = 0; oi < nOpp; ++oi) {
      const int k = order[oi];
      // An Omaha opponent gets two pairs from the same two-card range. Marking the first pair as
      // used keeps the second from repeating its cards.
      for (size_t part = 0; part < holeSize / 2; ++part) {
        auto combo = sampleCombo(ranges[static_cast<size_t>(k)], used, rng);
        if (!combo) return EquityEstimate{};
        used |= (CardMask{1} << (*combo)[0]) | (CardMask{1} << (*combo)[1]);
        oppHole[static_cast<size_t>(k)][part * 2] = cards::Card((*combo)[0]);
        oppHole[static_cast<size_t>(k)][part * 2 + 1] = cards::Card((*combo)[1]);
      }
    }
    size_t left = 0;
    for (uint8_t c = 1; c <= 52; ++c) {  // every card written, only unused ones kept
      deck[left] = c;
      // Advances only past an unused card, so a used one is overwritten by the next. This avoids a
      // branch in a hot loop.
      left += (used >> c & 1) ^ 1;
    }
    // At most 4 + 5 + 5 x 4 = 29 cards are used, so the deck holds enough. The places after the
    // known board are refilled in each sample.
    for (size_t m = 0; m < missing; ++m) {
      const size_t idx = static_cast<size_t>(rng.Below(left));
      board[s.Board.size() + m] = cards::Card(deck[idx]);
      deck[idx] = deck[--left];
    }
    const std::span<const cards::Card, 5> full(board);
    // postflopRank's ranks; Omaha prepares the board once for every player.
    eval::OmahaBoard omahaBoard;
    // Prepared inside the loop because the completed board differs from sample to sample.
    if (holeSize == 4) {
      auto prepared = eval::PrepareOmahaBoard(full);
      if (!prepared) return EquityEstimate{};
      omahaBoard = *prepared;
    }
    auto rankOf = [&](std::span<const cards::Card> hole) -> std::optional<int64_t> {
      auto r = holeSize == 4 ? eval::OmahaHighRank(hole, omahaBoard) : eval::HoldemHighRank(hole, full);
      if (!r) return std::nullopt;
      return *r;
    };
    auto mine = rankOf(s.Hole);
    if (!mine) return EquityEstimate{};
    std::array<int64_t, 5> ranks{};
    for (size_t k = 0; k < nOpp; ++k) {
      auto r = rankOf(std::span<const cards::Card>(oppHole[k].data(), holeSize));
      if (!r) return EquityEstimate{};
      ranks[k] = *r;
    }
    for (size_t p = 0; p < nPots; ++p) {
      int ties = 0;
      bool beaten = false;
      for (size_t k = 0; k < nOpp; ++k) {
        // An opponent who cannot win this pot does not take it from the bot, even with a better
        // hand.
        if (!pots[p].eligible[k]) continue;
        if (ranks[k] < *mine) beaten = true;
        if (ranks[k] == *mine) ++ties;
      }
      if (!beaten) won += pots[p].amount / (1 + ties);
    }
  }
  out.Ok = true;
  // Average chips won over the chips at stake, so 1 means winning every pot outright in every
  // sample.
  out.Equity = won / samples / static_cast<double>(share);
  return out;
}

}  // namespace cardora::bot
