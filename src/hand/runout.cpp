// Runouts: the closed runout (live hands turned up once betting is over),
// running the board twice, the paced deal (AdvanceDeal) and the rabbit hunt.
//
// Outside a deal the hand's board is always runout 1's board; while a runout
// street is dealt the board is that runout's, and is stored back afterwards.
#include <fmt/format.h>

#include "hand/hand.h"
#include "hand/hand_errors.h"
#include "hand/rake.h"

namespace cardora::hand {

// The last call before the decision stands, in either direction; an out-of-range seat or a late
// call is ignored without an error.
void Hand::SetRunItTwice(int64_t seat, bool consent) {
  if (seat < 0 || seat >= TableSize() || runoutDecided_ || complete_) return;
  seats_[seat].Input.RunItTwice = consent;
}

// Needs consent from every live seat and at most one live seat with chips behind, so no further
// betting can follow.
bool Hand::canRunTwice() const {
  const auto& streets = ctx_.Spec->Streets;
  if (!boards_.empty() || !SupportsRunItTwice(*ctx_.Spec, ctx_.Tournament)) return false;
  if (street_ + 1 >= static_cast<int64_t>(streets.size())) return false;
  int64_t live = 0, withChips = 0;
  for (const auto& s : seats_) {
    if (!s.In() || s.Folded) continue;
    if (!s.Input.RunItTwice) return false;
    ++live;
    if (s.Stack > 0) ++withChips;
  }
  if (live < 2 || withChips > 1) return false;
  int64_t needed = 0;
  for (size_t i = static_cast<size_t>(street_) + 1; i < streets.size(); ++i) {
    for (const auto& d : streets[i].Deal) {
      if (d.To != variant::kToBoard) return false;
      // Burned cards count too, because both runouts must fit in what is left of the deck: with
      // two streets to come of one burn and one board card each, needed is 4 and at least 8 cards
      // must remain.
      needed += d.Count + (d.Burn ? 1 : 0);
    }
  }
  const auto left = static_cast<int64_t>(liveDeck().size() - deckPos_);
  return needed > 0 && left >= 2 * needed;
}

void Hand::revealClosedRunout() {
  if (runoutRevealed_) return;
  int64_t live = 0, withChips = 0;
  for (const auto& s : seats_) {
    if (!s.In() || s.Folded) continue;
    ++live;
    if (s.Stack > 0) ++withChips;
  }
  if (live < 2 || withChips > 1) return;
  const auto& streets = ctx_.Spec->Streets;
  // A draw still to come can change a hand, so the hands stay face down in that case.
  for (size_t i = static_cast<size_t>(street_) + 1; i < streets.size(); ++i) {
    if (streets[i].Draw) return;
  }
  // showOrder reads this flag later and lists every live seat, because hands already turned up
  // cannot be mucked.
  runoutRevealed_ = true;
  for (int64_t s = 0; s < TableSize(); ++s) {
    if (seats_[s].In() && !seats_[s].Folded) reveal(s);
  }
}

// Sets up the state and deals nothing; AdvanceDeal does that call by call. Both boards start as
// copies of the shared cards, and runoutStreet_ keeps the street where they part so the second
// runout can go back to it.
void Hand::beginRunTwice() {
  revealClosedRunout();
  boards_.assign(2, board_);
  runout_ = 1;
  runoutStreet_ = street_;
  phase_ = kPhaseDealing;
  emit(RunoutsStarted{.Count = 2, .Shared = static_cast<int64_t>(board_.size()), .Seats = liveSeats()});
}

// With two boards, each call deals one street or settles the hand. If the boards part at street 1
// and the last street is 3, the calls deal 2 and 3 for runout 1, then 2 and 3 for runout 2, and
// the fifth call resolves.
base::Result<void> Hand::AdvanceDeal() {
  if (complete_ || phase_ != kPhaseDealing) return base::Fail(ErrNoPendingDeal);
  const auto last = static_cast<int64_t>(ctx_.Spec->Streets.size()) - 1;
  if (boards_.empty()) {
    if (street_ >= last) return resolveShowdown();
    if (auto ok = startStreet(street_ + 1); !ok) return ok;
    return pump();
  }
  int64_t next = street_ + 1;
  if (next > last) {
    if (runout_ == 2) return resolveRunTwice();
    runout_ = 2;
    next = runoutStreet_ + 1;
  }
  street_ = next;
  board_ = boards_[runout_ - 1];
  const auto& street = ctx_.Spec->Streets[next];
  emit(StreetAdvanced{.Runout = runout_, .Index = next, .Name = street.Name});
  for (const auto& d : street.Deal) {
    if (auto ok = deal(d); !ok) return ok;
  }
  boards_[runout_ - 1] = board_;
  board_ = boards_[0];
  return {};
}

base::Result<void> Hand::resolveRunTwice() {
  phase_ = kPhaseShowdown;
  round_.reset();
  returnUncalled();
  std::vector<Pot> pots = BuildPots(contributions());
  const std::vector<int64_t> live = liveSeats();
  for (const int64_t s : live) reveal(s);

  std::vector<std::map<int64_t, eval::Evaluation>> evals(2);
  for (int64_t r = 0; r < 2; ++r) {
    // evaluate reads board_, so each runout's board is swapped in first; runout 1's board goes
    // back afterwards, on an evaluator error too.
    board_ = boards_[r];
    for (const int64_t s : live) {
      auto ev = evaluate(s);
      if (!ev) {
        board_ = boards_[0];
        return base::Fail(ev.error());
      }
      evals[r].emplace(s, std::move(*ev));
    }
    Shown shown;
    shown.Runout = r + 1;
    for (const int64_t s : live) shown.Hands.push_back(shownHand(s, evals[r].at(s)));
    emit(std::move(shown));
  }
  board_ = boards_[0];

  // Each pot needs a winner on both boards before rake or awards, so a failure here pays nobody.
  for (const auto& pot : pots) {
    for (const auto& ev : evals) {
      bool any = false;
      for (const int64_t s : pot.Eligible) any = any || ev.contains(s);
      if (!any) return base::Fail(fmt::format("hand: nobody can win the high half of the {} pot", pot.Kind));
    }
  }
  RakeSplit split = takeRake(pots);
  std::vector<Award> awards;
  for (int64_t r = 1; r <= 2; ++r) {
    payoutRunout_ = r;
    for (size_t p = 0; p < pots.size(); ++p) {
      const int64_t amount = PotAfterRake(pots, split, p);
      // The odd chip goes to runout 1: 101 gives 51 and 50. A pot of 1 leaves nothing for runout
      // 2, which is then skipped.
      const int64_t half = r == 1 ? amount / 2 + amount % 2 : amount / 2;
      if (half == 0) continue;
      if (auto ok = awardPot(static_cast<int64_t>(p), pots[p], half, evals[r - 1], awards); !ok) {
        payoutRunout_ = 0;
        return ok;
      }
    }
  }
  payoutRunout_ = 0;

  hand::Result res;
  res.Boards = boards_;
  res.Showdown = true;
  // Copied before evals is moved from on the next line; the other order would read an emptied
  // vector.
  res.Evals = evals[0];
  res.RunoutEvals = std::move(evals);
  finish(std::move(res), std::move(split), std::move(pots), std::move(awards));
  return {};
}

// Walks the undealt deck with a local copy of deckPos_, so looking ahead does not change the hand
// and repeated calls give the same cards.
std::vector<RabbitStreet> Hand::RabbitHunt() const {
  std::vector<RabbitStreet> out;
  if (!complete_ || !ends_.Uncontested || ctx_.Spec->Family != variant::kFamilyBoard || original_.size() != 52) {
    return out;
  }
  size_t pos = deckPos_;
  const auto& streets = ctx_.Spec->Streets;
  for (size_t i = static_cast<size_t>(street_) + 1; i < streets.size(); ++i) {
    RabbitStreet rs;
    rs.Street = streets[i].Name;
    for (const auto& d : streets[i].Deal) {
      if (d.Burn) ++pos;
      // A remaining street that deals anywhere but to the board empties the whole hunt, including
      // the streets already collected.
      if (d.To != variant::kToBoard) return {};
      for (int64_t k = 0; k < d.Count; ++k) {
        const auto& live = liveDeck();
        if (pos >= live.size()) return out;  // the partial street is dropped
        rs.Cards.push_back(RabbitCard{.Card = live[pos], .Deck = index_[live[pos].value]});
        ++pos;
      }
    }
    if (!rs.Cards.empty()) out.push_back(std::move(rs));
  }
  return out;
}

std::vector<Card> Hand::BoardWouldHaveBeen() const {
  std::vector<Card> out = board_;
  for (const auto& street : RabbitHunt()) {
    for (const auto& rc : street.Cards) out.push_back(rc.Card);
  }
  return out;
}

bool Hand::CanShowCards(int64_t seat) const {
  if (!complete_ || seat < 0 || seat >= TableSize()) return false;
  const auto& s = seats_[seat];
  if (!s.In() || s.Folded || s.Hole.empty()) return false;
  for (size_t slot = 0; slot < s.Hole.size(); ++slot) {
    if (!Revealed(seat, static_cast<int64_t>(slot))) return true;
  }
  return false;
}

base::Result<void> Hand::ShowCards(int64_t seat) {
  if (!CanShowCards(seat)) return base::Fail(ErrCannotShow);
  reveal(seat);
  ShownHand h;
  h.Seat = seat;
  h.HighLabel = "a hand";
  h.HighDeck = deckIndices(seats_[seat].Hole);
  // After a showdown the record carries the evaluated hand; otherwise, or if the evaluation fails,
  // the plain label and the hole cards' deck indices stay.
  if (ends_.Showdown) {
    if (auto ev = evaluate(seat)) h = shownHand(seat, *ev);
  }
  Shown shown;
  shown.Hands.push_back(std::move(h));
  emit(std::move(shown));
  return {};
}

}  // namespace cardora::hand
