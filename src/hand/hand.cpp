// Construction, the engine loop, the betting and draw moves and the readers.
#include "hand/hand.h"

#include <algorithm>

#include <fmt/format.h>

#include "hand/context.h"
#include "hand/hand_errors.h"

namespace cardora::hand {

// Drives one hand from its context to a resting state. Starting shuffles, posts the forced bets,
// deals and opens the first street, then the engine loop runs until a seat must decide, a paced
// deal waits or the hand is complete. Each betting or draw move is checked, applied and logged,
// then passes control back to that loop. While betting is open, stacks and street bets live in the
// round, so the readers switch between it and the per-seat state by phase.
bool SupportsRunItTwice(const variant::Spec& spec, bool tournament) {
  return !tournament && spec.Family == variant::kFamilyBoard &&
         (spec.Betting.Kind == variant::kBettingNoLimit || spec.Betting.Kind == variant::kBettingPotLimit);
}

base::Result<Hand> New(Context ctx) {
  // Must come first: start dereferences ctx_.Spec without a check of its own.
  if (auto ok = ValidateContext(ctx); !ok) return base::Fail(ok.error());
  Hand h;
  h.ctx_ = std::move(ctx);
  if (auto ok = h.start(); !ok) return base::Fail(ok.error());
  return h;
}

base::Result<void> Hand::start() {
  // A failed lookup is not an error here; info_ then keeps its default value.
  if (auto info = eval::DefaultBackend().Info(ctx_.Spec->Showdown)) info_ = *info;
  const size_t n = ctx_.Seats.size();
  committed_.assign(n, 0);
  marks_.assign(n, SeatMarks{});
  // Every seat's card lists are sized once for the whole hand.
  size_t seatCards = 0;
  for (const auto& d : ctx_.Spec->InitialDeal) seatCards += d.To == variant::kToSeat ? static_cast<size_t>(d.Count) : 0;
  for (const auto& st : ctx_.Spec->Streets) {
    for (const auto& d : st.Deal) seatCards += d.To == variant::kToSeat ? static_cast<size_t>(d.Count) : 0;
  }
  // This caps only the space reserved, not the number of cards a seat can be dealt.
  seatCards = std::min<size_t>(seatCards, 64);
  // The board and burn lists too, and the event log: one record per card
  // dealt, burned or revealed, per forced bet and per street, plus room for
  // about one action per seat and street and the end of the hand, so that it
  // rarely grows.
  size_t boardCards = 0, burns = 0, streetCount = ctx_.Spec->Streets.size();
  auto countDeal = [&](const variant::Deal& d) {
    if (d.To == variant::kToBoard) boardCards += static_cast<size_t>(d.Count);
    burns += d.Burn ? 1 : 0;
  };
  for (const auto& d : ctx_.Spec->InitialDeal) countDeal(d);
  for (const auto& st : ctx_.Spec->Streets) {
    for (const auto& d : st.Deal) countDeal(d);
  }
  boardCards = std::min<size_t>(boardCards, 52);
  burns = std::min<size_t>(burns, 52);
  boardReserve_ = boardCards;
  burnReserve_ = burns;
  seats_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    seats_[i].Input = ctx_.Seats[i];
    seats_[i].Stack = ctx_.Seats[i].Stack;
    if (seats_[i].In()) seats_[i].Hole.reserve(seatCards);
  }

  if (ctx_.Deck.empty()) {
    Card fresh[52];
    for (int i = 0; i < 52; ++i) fresh[i] = Card(static_cast<uint8_t>(i + 1));
    original_ = ctx_.Seed.ShuffleAt(fresh, 0);
  } else {
    original_ = ctx_.Seed.ShuffleAt(ctx_.Deck, 0);
  }
  // The inverse of original_: if original_[0] is card 17, index_[17] is 0. Cards missing from the
  // deck stay at -1, as does slot 0, because card values start at 1.
  index_.fill(-1);
  for (size_t i = 0; i < original_.size(); ++i) index_[original_[i].value] = static_cast<int64_t>(i);

  commit_ = ctx_.Seed.Commitment();
  const size_t in = static_cast<size_t>(std::count_if(ctx_.Seats.begin(), ctx_.Seats.end(),
                                                      [](const SeatInput& s) { return s.In; }));
  // For example, 6 seats in, 2 cards each, 5 board cards, 3 burns and 4 streets give 16 + 18 + 26
  // + 5 + 3 + 32 = 100 records.
  events_.reserve(std::min<size_t>(16 + 3 * in + (2 * in + 1) * seatCards + boardCards + burns +
                                       (in + 2) * streetCount,
                                   1024));
  // Logged before any bet or card, so the shuffle commitment precedes everything that depends on
  // the deck.
  emit(HandStarted{.HandID = ctx_.HandID,
                   .TableID = ctx_.TableID,
                   .VariantID = ctx_.Spec->ID,
                   .Button = ctx_.Button,
                   .ShuffleCommit = commit_});

  postAntes();
  if (auto ok = postBlinds(); !ok) return ok;
  if (auto ok = dealInitial(); !ok) return ok;
  if (auto ok = startStreet(0); !ok) return ok;
  return pump();
}

// Loops because closing a round or a draw can lead straight into another state that needs no
// decision. Each pass that continues relies on endBetting or advanceStreet having moved the hand
// on; if one returned success with nothing changed, the loop would never end.
base::Result<void> Hand::pump() {
  for (;;) {
    if (complete_) return {};
    if (phase_ == kPhaseShowdown) return resolveShowdown();
    if (phase_ == kPhaseBetting) {
      if (round_ && round_->Complete()) {
        if (auto ok = endBetting(); !ok) return ok;
        continue;
      }
      return {};
    }
    if (phase_ == kPhaseDealing) return {};
    if (phase_ == kPhaseDrawing) {
      // An empty drawOrder_, or one whose seats have all folded or drawn, goes straight on to the
      // next street.
      if (pendingDraw() >= 0) return {};
      if (auto ok = advanceStreet(); !ok) return ok;
      continue;
    }
    return base::Fail(fmt::format("hand: stuck in phase \"{}\"", phase_));
  }
}

// Worked out from the current state on each call and changes nothing, so it can be asked
// repeatedly between moves.
std::optional<Decision> Hand::Next() const {
  if (complete_) return std::nullopt;
  if (phase_ == kPhaseBetting) {
    if (!round_ || round_->Complete()) return std::nullopt;
    auto legal = round_->Legal();
    if (!legal) return std::nullopt;
    Decision d;
    d.Seat = legal->Seat;
    d.Bet = *legal;
    return d;
  }
  if (phase_ == kPhaseDrawing) {
    const int64_t s = pendingDraw();
    if (s < 0) return std::nullopt;
    const auto held = static_cast<int64_t>(seats_[s].Hole.size());
    const auto& draw = ctx_.Spec->Streets[street_].Draw;
    Decision d;
    d.Seat = s;
    // Holding 5 with a street maximum of 3 gives 0 to 3; a street without a draw rule gives a
    // maximum of 0.
    d.Draw = DrawRequest{.Held = held, .Min = 0, .Max = std::min(held, draw ? draw->Max : 0)};
    return d;
  }
  return std::nullopt;
}

base::Result<void> Hand::Act(const Action& action) {
  if (complete_ || phase_ != kPhaseBetting || !round_) {
    return base::Fail(base::Detail(ErrIllegalAction, "the hand is not in a betting round"));
  }
  auto applied = round_->Act(action);
  if (!applied) return base::Fail(applied.error());
  // Copied to the seat at once because LiveCount, liveSeats and pendingDraw read this flag rather
  // than the round.
  if (applied->Kind == kActionFold) seats_[applied->Seat].Folded = true;
  // Logged before pump, so the action stands ahead of any street or result it triggers. The values
  // are those the round applied, not those requested.
  emit(ActionTaken{.Seat = applied->Seat,
                   .Kind = applied->Kind,
                   .To = applied->To,
                   .Amount = applied->Amount,
                   .AllIn = applied->AllIn,
                   .Auto = applied->Auto,
                   .FullRaise = applied->FullRaise,
                   .Reopened = applied->Reopened,
                   .Completed = applied->Completed});
  return pump();
}

// Uses Draw and Act, so a default move meets the same checks and logging as a chosen one.
base::Result<void> Hand::Timeout() {
  auto d = Next();
  if (!d) return base::Fail(ErrNothingWaiting);
  if (d->Draw) return Draw({});
  Action a;
  a.Kind = d->Bet->CanCheck ? kActionCheck : kActionFold;
  a.To = 0;
  a.Auto = true;
  return Act(a);
}

// Serves the first seat pendingDraw finds; the caller does not name it. All checks finish before
// the first change, so a refused draw leaves the hand as it was.
base::Result<void> Hand::Draw(std::span<const int64_t> discards) {
  if (complete_ || phase_ != kPhaseDrawing) {
    return base::Fail(base::Detail(ErrIllegalAction, "the hand is not drawing"));
  }
  const int64_t s = pendingDraw();
  if (s < 0) return base::Fail(base::Detail(ErrIllegalAction, "no draw is pending"));
  auto& seat = seats_[s];
  const auto held = static_cast<int64_t>(seat.Hole.size());
  const auto& draw = ctx_.Spec->Streets[street_].Draw;
  const int64_t maxDraw = draw ? draw->Max : 0;
  const auto count = static_cast<int64_t>(discards.size());
  if (count > maxDraw || count > held) {
    return base::Fail(base::Detail(ErrIllegalAction, fmt::format("cannot discard {} of {} cards", count, held)));
  }
  uint64_t chosen = 0;  // hole counts are far below 64
  for (const int64_t idx : discards) {
    // Must precede the shifts below, which are undefined for a negative index or one of 64 and
    // more.
    if (idx < 0 || idx >= held) {
      return base::Fail(base::Detail(ErrIllegalAction, fmt::format("card index {} is out of range", idx)));
    }
    // With discards 1, 3, 1 the mask is binary 1010 at the third entry; bit 1 is already set, so
    // the draw is refused.
    if (chosen & (uint64_t{1} << idx)) {
      return base::Fail(base::Detail(ErrIllegalAction, fmt::format("card index {} discarded twice", idx)));
    }
    chosen |= uint64_t{1} << idx;
  }
  // Closes the gaps in place and keeps the order. Since kept never passes i, no unread card is
  // overwritten. Discarding slots 1 and 3 of A B C D E leaves A C E, and replacements start at
  // slot 3.
  size_t kept = 0;
  for (int64_t i = 0; i < held; ++i) {
    if (chosen & (uint64_t{1} << i)) {
      muck_.push_back(seat.Hole[i]);
      roundMuck_.push_back(seat.Hole[i]);
    } else {
      seat.Hole[kept++] = seat.Hole[i];
    }
  }
  seat.Hole.resize(kept);
  int64_t replaced = 0;
  for (int64_t i = 0; i < count; ++i) {
    auto c = drawCard();
    // Running out of cards does not fail the draw: the seat plays on short, and Replaced is then
    // lower than Count.
    if (!c) break;
    seat.Hole.push_back(*c);
    ++replaced;
  }
  // Set even when standing pat; otherwise pendingDraw would name this seat again and the draw
  // would never end.
  marks_[s].Drawn = true;
  drewAny_ = true;
  emit(Drew{.Seat = s, .Count = count, .Replaced = replaced});
  return pump();
}

// The first seat in drawOrder_ that is still live and has not drawn. The -1 also tells pump that
// the draw is over.
int64_t Hand::pendingDraw() const {
  for (const int64_t s : drawOrder_) {
    if (seats_[s].In() && !seats_[s].Folded && !marks_[s].Drawn) return s;
  }
  return -1;
}

// ---- Readers ----

std::string_view Hand::StreetName() const {
  if (street_ < 0 || street_ >= static_cast<int64_t>(ctx_.Spec->Streets.size())) return {};
  return ctx_.Spec->Streets[street_].Name;
}

// The seat is not range-checked; callers must pass 0 to TableSize() - 1.
int64_t Hand::Stack(int64_t seat) const {
  if (phase_ == kPhaseBetting && round_) return round_->Seats()[seat].Stack;
  return seats_[seat].Stack;
}

int64_t Hand::StreetCommitted(int64_t seat) const {
  if (phase_ == kPhaseBetting && round_) return round_->Seats()[seat].Commit;
  return 0;
}

// With 40 in committed_ and 25 bet in the open round this gives 65. Outside betting the second
// part is 0.
int64_t Hand::Committed(int64_t seat) const { return committed_[seat] + StreetCommitted(seat); }

bool Hand::AllIn(int64_t seat) const {
  if (phase_ == kPhaseBetting && round_) return round_->Seats()[seat].AllIn;
  return seats_[seat].AllIn;
}

// All-in seats still count; only folding takes a dealt-in seat out.
int64_t Hand::LiveCount() const {
  int64_t n = 0;
  for (const auto& s : seats_) n += (s.In() && !s.Folded) ? 1 : 0;
  return n;
}

// Includes the chips of folded seats, which stay in the pot.
int64_t Hand::PotTotal() const {
  int64_t total = 0;
  for (size_t i = 0; i < seats_.size(); ++i) total += Committed(static_cast<int64_t>(i));
  return total;
}

// Positions refer to the first shuffle, even after a reshuffle has replaced the deck being dealt
// from.
std::optional<Card> Hand::DeckCard(int64_t position) const {
  if (position < 0 || position >= static_cast<int64_t>(original_.size())) return std::nullopt;
  return original_[position];
}

std::optional<int64_t> Hand::DeckIndex(Card card) const {
  if (!card.Valid() || index_[card.value] < 0) return std::nullopt;
  return index_[card.value];
}

bool Hand::Revealed(int64_t seat, int64_t slot) const {
  // The bound of 64 matches the width of the Revealed mask and keeps the shift defined.
  if (seat < 0 || seat >= TableSize() || slot < 0 || slot >= 64) return false;
  return (marks_[seat].Revealed >> slot) & 1;
}

// Ascending seat number, not acting order.
std::vector<int64_t> Hand::liveSeats() const {
  std::vector<int64_t> out;
  out.reserve(seats_.size());
  for (size_t i = 0; i < seats_.size(); ++i) {
    if (seats_[i].In() && !seats_[i].Folded) out.push_back(static_cast<int64_t>(i));
  }
  return out;
}

}  // namespace cardora::hand
