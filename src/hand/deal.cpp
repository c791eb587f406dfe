// Forced bets (antes, blinds, dead and live blinds, the stud bring-in), the
// dealing of deal entries with burns, and the live deck with its muck
// reshuffles in draw games.
//
// Dead money (antes, dead blinds) leaves the stack at once into `committed`;
// live forced bets only go into `forced` and become the seat's opening bet
// when the street's betting round opens.
#include <fmt/format.h>

#include "hand/hand.h"
#include "hand/hand_errors.h"

namespace cardora::hand {

namespace {

// The key of an up card for the bring-in comparison: lower keys bring in.
// "lowest_up": rank with the ace high, then suit (clubs lowest).
// Otherwise: the higher card brings in, the ace counting as one, then the
// higher suit; negate so that lower still means "brings in".
int bringInKey(Card c, bool lowest) {
  // Assuming suits stay within 0..3, the factor 4 lets suit only break ties. With the ace high, a
  // two of suit 3 gives 2*4+3 = 11, still below a three of suit 0 at 12.
  const int rank = c.Rank().value;
  const int suit = c.Suit().value;
  if (lowest) return rank * 4 + suit;
  // Ranks run up to 14 for the ace, which drops to 1 here. A king of suit 2 gives -(13*4+2) = -54
  // and an ace of suit 3 gives -7, so the king brings in.
  const int r = rank == 14 ? 1 : rank;
  return -(r * 4 + suit);
}

}  // namespace

// A short seat antes what it has: a stack of 3 against an ante of 5 commits 3 and is all in. Later
// forced bets are capped by what remains in Stack.
void Hand::postAntes() {
  if (!ctx_.Spec->Forced.Ante || ctx_.Stakes.Ante <= 0) return;
  for (size_t i = 0; i < seats_.size(); ++i) {
    auto& seat = seats_[i];
    if (!seat.In()) continue;
    const int64_t amount = std::min(seat.Stack, ctx_.Stakes.Ante);
    if (amount > 0) {
      seat.Stack -= amount;
      committed_[i] += amount;
    }
    if (seat.Stack == 0) seat.AllIn = true;
    emit(ForcedBetPosted{.Seat = static_cast<int64_t>(i), .Kind = "ante", .Amount = amount, .AllIn = seat.Stack == 0});
  }
}

base::Result<void> Hand::postBlinds() {
  if (!ctx_.Spec->Forced.Blinds || ctx_.Stakes.BigBlind <= 0) return {};
  const auto n = TableSize();
  // Dealt-in seats clockwise from the seat after the button to the button.
  int64_t first = -1, second = -1, count = 0;
  // Starting at 1 and ending at n visits the button last: with 6 seats and the button at 4 the
  // order is 5, 0, 1, 2, 3, 4.
  for (int64_t k = 1; k <= n; ++k) {
    const int64_t s = (ctx_.Button + k) % n;
    if (!seats_[s].In()) continue;
    if (count == 0) first = s;
    if (count == 1) second = s;
    ++count;
  }
  if (count < 2) return base::Fail(ErrCannotPlaceBlinds);
  // Heads-up the blinds swap. With seats 0 and 1 and the button on 0, the walk finds 1 first and 0
  // second, so the button posts the small blind.
  if (count == 2) {
    smallBlind_ = second;
    bigBlind_ = first;
  } else {
    smallBlind_ = first;
    bigBlind_ = second;
  }
  // Stack stays untouched, so what a seat can still post is Stack minus Forced. A stack of 3
  // facing a blind of 10 puts 3 in Forced and reports all in through the event, without setting
  // seat.AllIn.
  auto postLive = [&](int64_t s, int64_t want, const char* kind) {
    const int64_t amount = std::max<int64_t>(0, std::min(seats_[s].Stack - marks_[s].Forced, want));
    marks_[s].Forced += amount;
    emit(ForcedBetPosted{.Seat = s, .Kind = kind, .Amount = amount, .AllIn = amount == seats_[s].Stack});
  };
  postLive(smallBlind_, ctx_.Stakes.SmallBlind, "small_blind");
  postLive(bigBlind_, ctx_.Stakes.BigBlind, "big_blind");

  for (int64_t s = 0; s < n; ++s) {
    auto& seat = seats_[s];
    if (!seat.In()) continue;
    // A seat posting either blind this hand is not charged its dead blind.
    if (seat.Input.DeadBlind > 0 && s != smallBlind_ && s != bigBlind_) {
      const int64_t amount = std::min(seat.Stack, seat.Input.DeadBlind);
      if (amount > 0) {
        seat.Stack -= amount;
        committed_[s] += amount;
      }
      if (seat.Stack == 0) seat.AllIn = true;
      emit(ForcedBetPosted{.Seat = s, .Kind = "dead_blind", .Amount = amount, .AllIn = seat.Stack == 0});
    }
    // Only the shortfall is posted. A small blind of 5 with a LiveBlind of 10 adds 5, while a big
    // blind that already covers it adds nothing.
    const int64_t owed = seat.Input.LiveBlind - marks_[s].Forced;
    if (owed > 0) {
      const int64_t amount = std::min(seat.Stack - marks_[s].Forced, owed);
      if (amount > 0) {
        marks_[s].Forced += amount;
        emit(ForcedBetPosted{.Seat = s,
                             .Kind = s == smallBlind_ ? "missed_blind" : "big_blind",
                             .Amount = amount,
                             .AllIn = marks_[s].Forced == seat.Stack});
      }
    }
  }
  return {};
}

// True only when at least two unfolded seats remain and none of them has chips left to bet.
bool Hand::allInDeal() const {
  int64_t live = 0;
  for (const auto& s : seats_) {
    if (!s.In() || s.Folded) continue;
    if (!s.AllIn) return false;
    ++live;
  }
  return live >= 2;
}

bool Hand::bringInBetter(Card a, Card b) const {
  const bool lowest = ctx_.Spec->Forced.BringInBasedOn == variant::kBringInLowestUp;
  return bringInKey(a, lowest) < bringInKey(b, lowest);
}

int64_t Hand::bringInSeat() const {
  int64_t holder = -1;
  for (int64_t s = 0; s < TableSize(); ++s) {
    const auto& seat = seats_[s];
    if (!seat.In() || seat.Folded || seat.Up.empty()) continue;
    // Only the latest up card counts. The comparison is strict, so the earlier seat would keep the
    // bring-in on equal keys.
    if (holder < 0 || bringInBetter(seat.Up.back(), seats_[holder].Up.back())) holder = s;
  }
  return holder;
}

base::Result<void> Hand::postBringIn() {
  // deal() turns up cards face down in this state, so there may be no up card to pick a seat from,
  // and bringInSeat() would then make the hand fail.
  if (ctx_.Spec->Family == variant::kFamilyStud && allInDeal()) return {};
  const int64_t s = bringInSeat();
  if (s < 0) return base::Fail(ErrNoBringInSeat);
  bringIn_ = s;
  const int64_t amount = std::max<int64_t>(0, std::min(seats_[s].Stack - marks_[s].Forced, ctx_.Stakes.BringIn));
  marks_[s].Forced += amount;
  emit(ForcedBetPosted{.Seat = s, .Kind = "bring_in", .Amount = amount, .AllIn = amount == seats_[s].Stack});
  return {};
}

base::Result<void> Hand::dealInitial() {
  for (const auto& d : ctx_.Spec->InitialDeal) {
    if (auto ok = deal(d); !ok) return ok;
  }
  return {};
}

base::Result<void> Hand::deal(const variant::Deal& d) {
  if (d.Burn) {
    // An empty deck is no error for the burn itself; the draw that follows reports it.
    if (auto c = drawCard()) {
      if (burned_.capacity() == 0) burned_.reserve(burnReserve_);
      burned_.push_back(*c);
      emit(Burned{.Deck = index_[c->value]});
    }
  }
  if (d.To == variant::kToBoard) {
    for (int64_t i = 0; i < d.Count; ++i) {
      auto c = drawCard();
      if (!c) return base::Fail(ErrDeckRanOutBoard);
      if (board_.capacity() == 0) board_.reserve(boardReserve_);
      board_.push_back(*c);
      emit(Dealt{.Runout = runout_,
                 .Seat = -1,
                 .Place = kPlaceBoard,
                 .Slot = static_cast<int64_t>(board_.size()) - 1,
                 .Deck = index_[c->value]});
    }
    return {};
  }
  bool up = d.Face == variant::kFaceUp;
  if (up && ctx_.Spec->Family == variant::kFamilyStud && allInDeal()) up = false;
  const auto n = TableSize();
  // Each pass gives one card to every live seat, clockwise from the button's left, so two cards
  // per seat take two rounds.
  for (int64_t pass = 0; pass < d.Count; ++pass) {
    for (int64_t k = 1; k <= n; ++k) {
      const int64_t s = (ctx_.Button + k) % n;
      auto& seat = seats_[s];
      if (!seat.In() || seat.Folded) continue;
      auto c = drawCard();
      if (!c) return base::Fail(ErrDeckRanOut);
      auto& list = up ? seat.Up : seat.Hole;
      list.push_back(*c);
      emit(Dealt{.Runout = 0,
                 .Seat = s,
                 .Place = up ? kPlaceUp : kPlaceHole,
                 .Slot = static_cast<int64_t>(list.size()) - 1,
                 .Deck = index_[c->value]});
      // After the runout has been revealed, a new hole card must be shown as well.
      if (!up && runoutRevealed_) reveal(s);
    }
  }
  return {};
}

std::optional<Card> Hand::drawCard() {
  if (deckPos_ >= liveDeck().size()) {
    // The first attempt spares cards mucked this round. If it is not allowed or finds nothing, the
    // whole muck is used whatever the street's policy says, and the draw fails only when that is
    // empty too.
    bool added = mayReshuffle() && reshuffle(false);
    if (!added) added = reshuffle(true);
    if (!added) return std::nullopt;
  }
  return liveDeck()[deckPos_++];
}

bool Hand::isFinalDraw() const {
  const auto& streets = ctx_.Spec->Streets;
  for (size_t i = static_cast<size_t>(street_) + 1; i < streets.size(); ++i) {
    if (streets[i].Draw) return false;
  }
  return true;
}

bool Hand::mayReshuffle() const {
  if (street_ < 0 || street_ >= static_cast<int64_t>(ctx_.Spec->Streets.size())) return false;
  const auto& draw = ctx_.Spec->Streets[street_].Draw;
  if (!draw) return false;
  if (draw->ReshuffleMuck == variant::kReshuffleNever) return false;
  if (draw->ReshuffleMuck == variant::kReshuffleAlways) return true;
  // Any other policy reshuffles on every draw street but the last: with draws on streets 1, 2 and
  // 3, streets 1 and 2 qualify.
  return !isFinalDraw();
}

bool Hand::reshuffle(bool all) {
  std::vector<Card> pool;
  std::vector<Card> stay;
  for (const Card c : muck_) {
    bool thisRound = false;
    if (!all) {
      for (const Card r : roundMuck_) {
        if (r == c) {
          thisRound = true;
          break;
        }
      }
    }
    (thisRound ? stay : pool).push_back(c);
  }
  // Returning before any member changes lets drawCard() retry with the whole muck.
  if (pool.empty()) return false;
  muck_ = std::move(stay);
  const auto& current = liveDeck();
  // Undealt cards are copied before full_ is replaced and stay ahead of the reshuffled ones. When
  // drawCard() calls, this tail is empty.
  std::vector<Card> live(current.begin() + static_cast<std::ptrdiff_t>(deckPos_), current.end());
  // Counting first gives the first reshuffle number 1, and each later one its own number for the
  // seed.
  ++reshuffles_;
  auto shuffled = ctx_.Seed.ShuffleAt(pool, reshuffles_);
  live.insert(live.end(), shuffled.begin(), shuffled.end());
  full_ = std::move(live);
  // The new deck holds no dealt cards, so reading must restart at its front.
  deckPos_ = 0;
  return true;
}

}  // namespace cardora::hand
