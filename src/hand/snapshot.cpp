/*
 * Builds filtered copies of a hand for viewers who may not see all of its cards. TakeSnapshot and
 * PublicCards read the present state and ask the hand, slot by slot, which hole cards are face up.
 * Project instead walks the event log from the start and collects the public deck positions as it
 * goes, so what it shows for an event depends on the events up to that point. None of them changes
 * the hand.
 */
#include "hand/snapshot.h"

#include <algorithm>
#include <variant>

namespace cardora::hand {
namespace {

// The kind is tested along with the seat, so a viewer of unknown kind gains nothing from carrying
// a seat number.
bool SeesAllHoles(const Viewer& viewer, int64_t seat) {
  return viewer.Kind == ViewerAll || (viewer.Kind == ViewerSeat && viewer.Seat == seat);
}

}  // namespace

Snapshot TakeSnapshot(const Hand& hand, const Viewer& viewer) {
  Snapshot snap;
  snap.Boards = hand.Boards();
  snap.HandID = hand.HandID();
  snap.TableID = hand.TableID();
  snap.VariantID = hand.Spec().ID;
  snap.Phase = std::string(hand.Phase());
  snap.Street = std::string(hand.StreetName());
  snap.Button = hand.Button();
  snap.Board = hand.Board();
  snap.ShuffleCommit = hand.ShuffleCommit();
  snap.Complete = hand.Complete();

  const int64_t n = hand.TableSize();
  const bool complete = hand.Complete();
  const bool betting = hand.Phase() == kPhaseBetting;

  // Committed() already holds this street's bet during betting, so the
  // chips of finished streets are what remains without it.
  int64_t collected = 0;
  int64_t street = 0;
  // Example: total bets of 10, 20 and 15, of which 0, 10 and 5 belong to this street, give 30
  // collected and 15 on the street, so Pot is 45 during betting.
  for (int64_t s = 0; s < n; ++s) {
    const int64_t bet = hand.StreetCommitted(s);
    collected += hand.Committed(s) - bet;
    street += bet;
  }
  // For a complete hand the pot figures keep their zero and empty defaults, and only the rake is
  // filled in.
  if (complete) {
    snap.Rake = hand.ResultRef().Rake;
  } else {
    snap.CollectedPot = collected;
    snap.Pot = collected + (betting ? street : 0);
    std::vector<Contribution> contributions;
    std::vector<bool> allIn;
    contributions.reserve(static_cast<size_t>(n));
    allIn.reserve(static_cast<size_t>(n));
    for (int64_t s = 0; s < n; ++s) {
      // A folded seat still contributes its chips to the pots but cannot win them. Both lists get
      // one entry per seat in seat order, so an index means the same seat in each.
      contributions.push_back(
          Contribution{.Seat = s, .Amount = hand.Committed(s), .Eligible = hand.In(s) && !hand.Folded(s)});
      allIn.push_back(hand.AllIn(s));
    }
    snap.Pots = LivePots(contributions, allIn);
  }

  snap.Seats.reserve(static_cast<size_t>(n));
  for (int64_t s = 0; s < n; ++s) {
    SeatView& v = snap.Seats.emplace_back();
    v.Seat = s;
    v.In = hand.In(s);
    v.Folded = hand.Folded(s);
    v.AllIn = !complete && hand.AllIn(s);
    v.Stack = hand.Stack(s);
    v.Committed = hand.StreetCommitted(s);
    v.Up = hand.Up(s);
    const auto& hole = hand.Hole(s);
    v.HoleCount = static_cast<int64_t>(hole.size());
    if (SeesAllHoles(viewer, s)) {
      v.Hole = hole;
    } else {
      // Revealed cards are packed without gaps: if slot 1 alone is face up, it becomes Hole[0]. An
      // index here is therefore not a slot number.
      for (size_t slot = 0; slot < hole.size(); ++slot) {
        if (hand.Revealed(s, static_cast<int64_t>(slot))) v.Hole.push_back(hole[slot]);
      }
    }
  }

  if (viewer.Kind == ViewerAll || viewer.Kind == ViewerSeat) {
    // Next yields nothing when no seat has to act, and Decision then stays empty.
    auto decision = hand.Next();
    if (decision && (viewer.Kind == ViewerAll || decision->Seat == viewer.Seat)) snap.Decision = std::move(decision);
  }
  return snap;
}

std::vector<Projection> Project(const Hand& hand, const Viewer& viewer) {
  const auto& events = hand.Events();
  // Deck positions are below 52 for every deck the hand accepts; the table
  // grows for anything larger so an odd position can never index past it.
  std::vector<char> known(64, 0);
  auto markKnown = [&](int64_t pos) {
    if (pos < 0) return;
    if (static_cast<size_t>(pos) >= known.size()) known.resize(static_cast<size_t>(pos) + 1, 0);
    known[static_cast<size_t>(pos)] = 1;
  };
  auto isKnown = [&](int64_t pos) {
    return pos >= 0 && static_cast<size_t>(pos) < known.size() && known[static_cast<size_t>(pos)];
  };

  std::vector<Projection> out;
  for (size_t i = 0; i < events.size(); ++i) {
    Projection p;
    // Counts all log events, including those skipped below, so the numbers in the output may have
    // gaps but still lead back to the event.
    p.Seq = static_cast<int64_t>(i) + 1;
    const Event& e = events[i];
    if (const auto* b = std::get_if<Burned>(&e)) {
      p.Type = std::string(Burned::kType);
      // A burn is not marked known, so ViewerAll alone gets its card.
      p.Ref = CardRef{.Deck = b->Deck, .Slot = 0, .Place = kPlaceBurn, .Seat = -1};
    } else if (const auto* d = std::get_if<Dealt>(&e)) {
      // Marking comes before the visibility test below, so an up or board card is visible in its
      // own projection. A hole card is marked at its reveal; its earlier dealt projection has been
      // stored by then and stays without a card.
      if (d->Place != kPlaceHole) markKnown(d->Deck);
      p.Type = std::string(Dealt::kType);
      p.Ref = CardRef{.Deck = d->Deck, .Slot = d->Slot, .Place = d->Place, .Seat = d->Seat};
    } else if (const auto* r = std::get_if<CardRevealed>(&e)) {
      markKnown(r->Deck);
      p.Type = std::string(CardRevealed::kType);
      p.Ref = CardRef{.Deck = r->Deck, .Slot = r->Slot, .Place = kPlaceHole, .Seat = r->Seat};
    } else {
      continue;
    }
    const bool visible = isKnown(p.Ref.Deck) || viewer.Kind == ViewerAll ||
                         (viewer.Kind == ViewerSeat && p.Ref.Place == kPlaceHole && p.Ref.Seat == viewer.Seat);
    if (visible) p.Card = hand.DeckCard(p.Ref.Deck);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<cards::Card> PublicCards(const Hand& hand) {
  std::vector<cards::Card> out = hand.Board();
  const auto boards = hand.Boards();
  if (boards.size() >= 2) {
    const auto& first = hand.Board();
    // Cards dealt before the all-in lie on both boards and must be listed once. With a shared flop
    // the result is 5 cards from the first board plus the second's turn and river, 7 in all.
    for (const cards::Card c : boards[1]) {
      if (std::find(first.begin(), first.end(), c) == first.end()) out.push_back(c);
    }
  }
  const int64_t n = hand.TableSize();
  for (int64_t s = 0; s < n; ++s) {
    const auto& up = hand.Up(s);
    out.insert(out.end(), up.begin(), up.end());
  }
  for (int64_t s = 0; s < n; ++s) {
    const auto& hole = hand.Hole(s);
    for (size_t slot = 0; slot < hole.size(); ++slot) {
      if (hand.Revealed(s, static_cast<int64_t>(slot))) out.push_back(hole[slot]);
    }
  }
  return out;
}

}  // namespace cardora::hand
