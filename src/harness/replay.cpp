// Replay frames: the hand's event log replayed into observer views, one
// labelled frame per step, with every seat's hole cards kept apart (Private),
// which reach only stored frames, never a live client.
#include <fmt/format.h>

#include "hand/pots.h"
#include "harness/session.h"

namespace cardora::harness {

namespace {

// Shifts only bytes in 'a' to 'z', so "flop" becomes "FLOP", while digits, punctuation and the
// bytes of multi-byte UTF-8 characters pass unchanged.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Puts a space before each card once some text has been written, so two cards give one space and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& cards) {
  std::string out;
  for (const auto& c : cards) {
    if (!out.empty()) out.push_back(' ');
    out.append(c);
  }
  return out;
}

}  // namespace

// Runs replayViews with a visitor that encodes each view and stores it as a frame. With no hand on
// the table the visitor is not called and the result is empty.
std::vector<history::ReplayFrame> Session::buildReplay(const history::Record& record) {
  std::vector<history::ReplayFrame> frames;
  // An event gives at most one frame, so the event count is enough room for all of them.
  if (const hand::Hand* h = tbl_.Hand()) frames.reserve(h->Events().size());
  // Every frame is written into one buffer and copied out at its size.
  // Most steps change one seat: the others' texts are copied from the last
  // frame.
  std::string text;
  text.reserve(8192);
  SeatTextCache seats;
  // v and priv are the replay's working state and go on changing after the visitor returns, so the
  // frame takes its own copies of the text and of the private cards.
  replayViews(record, [&](std::string label, const harness::View& v, const std::map<int, std::vector<std::string>>& priv) {
    text.clear();
    AppendView(text, v, seats);
    frames.push_back(history::ReplayFrame{std::move(label), text, priv});
  });
  return frames;
}

// Seats come from the record; pots, boards and actions are then rebuilt by applying the hand's
// events in order to one view. The visitor sees that same view at each step and must copy what it
// wants to keep.
void Session::replayViews(const history::Record& record, const ReplayVisitor& visit) {
  const hand::Hand* h = tbl_.Hand();
  if (!h) return;
  // The replay view: an observer's table that the events change step by step.
  harness::View v;
  v.Phase = "betting";
  // -1 stands for no seat: the observer sits nowhere, and nobody is to act yet.
  v.You = -1;
  v.ToAct = -1;
  v.MessagesNull = true;
  // 1. Only the stakes come from the live table; an expired banner is cleared
  // as a live view would.
  v.Stakes = stakesViewLocked();
  if (announce_ && now().UnixMilli() >= announce_->UntilMs) announce_.reset();
  // 2.
  v.HandID = record.ID;
  v.HandNumber = record.Number;
  v.Game = record.Game;
  v.GameName = record.GameName;
  v.Layout = record.Layout;
  v.Button = record.Button;
  v.LogEpoch = record.ID;
  // 3.
  auto layout = static_cast<size_t>(record.Layout);
  // From here an index into v.Seats or contribs is the seat number. Seats the record does not name
  // stay Empty.
  v.Seats.resize(layout);
  std::vector<hand::Contribution> contribs(layout);
  for (size_t i = 0; i < layout; ++i) {
    v.Seats[i].Seat = static_cast<int64_t>(i);
    v.Seats[i].Empty = true;
    contribs[i].Seat = static_cast<int64_t>(i);
  }
  for (const auto& rs : record.Seats) {
    if (rs.Seat < 0 || static_cast<size_t>(rs.Seat) >= layout) continue;
    SeatView& sv = v.Seats[static_cast<size_t>(rs.Seat)];
    sv.Name = rs.Name;
    // Starts from the stack before the hand, because the events below take out each bet and add
    // each win themselves.
    sv.Stack = rs.StartingStack;
    sv.IsBot = rs.Bot;
    sv.SittingOut = !rs.Played;
    sv.IsButton = rs.Seat == record.Button;
    sv.Empty = false;
    contribs[static_cast<size_t>(rs.Seat)].Eligible = rs.Played;
  }
  // Hole cards by seat. They are handed to the visitor beside the view; the view itself gets only
  // their number in HoleCount.
  std::map<int, std::vector<std::string>> priv;
  // Once set, emit stops rebuilding v.Pots from the contributions, so that rake and awards already
  // taken off the pots are not undone by the next frame.
  bool potsFinal = false;
  const hand::Result& result = h->ResultRef();
  const auto& events = h->Events();

  // Ends a betting round. Pot already includes the chips in front of the seats, so nothing is
  // added: with Pot 30, CollectedPot 10 and two bets of 10, the bets go to 0 and CollectedPot
  // becomes 30.
  auto collect = [&] {
    for (auto& s : v.Seats) s.Committed = 0;
    v.CollectedPot = v.Pot;
  };
  auto seatOf = [&](int64_t seat) -> SeatView* {
    if (seat < 0 || static_cast<size_t>(seat) >= layout) return nullptr;
    return &v.Seats[static_cast<size_t>(seat)];
  };
  auto name = [&](int64_t seat) {
    SeatView* s = seatOf(seat);
    return s ? s->Name : std::string();
  };
  // Finds who is on the clock by looking ahead in the log to the next action or draw after event
  // k, passing over deals and street changes. Gives -1 when nobody acts again.
  auto nextActor = [&](size_t k) -> int64_t {
    for (size_t j = k + 1; j < events.size(); ++j) {
      if (auto* a = std::get_if<hand::ActionTaken>(&events[j])) return a->Seat;
      if (auto* d = std::get_if<hand::Drew>(&events[j])) return d->Seat;
    }
    return -1;
  };
  // Fills in the fields that depend on the rest of the view (live pots, ToAct, OnClock), then
  // calls the visitor. A branch must therefore finish its changes to v before it calls emit.
  auto emit = [&](size_t k, std::string label) {
    if (!potsFinal && !v.Complete) {
      std::vector<bool> allIn(layout);
      for (size_t i = 0; i < layout; ++i) allIn[i] = v.Seats[i].AllIn;
      v.Pots.clear();
      for (const auto& p : hand::LivePots(contribs, allIn)) v.Pots.push_back(p.Amount);
    }
    v.ToAct = v.Complete ? -1 : nextActor(k);
    for (auto& s : v.Seats) s.OnClock = s.Seat == v.ToAct;
    visit(std::move(label), v, priv);
  };
  auto card = [&](int64_t pos) -> std::optional<std::string> {
    auto c = h->DeckCard(pos);
    if (!c) return std::nullopt;
    return c->String();
  };

  // An event that matches no branch changes nothing, and one whose seat lies outside the layout is
  // mostly skipped without a frame.
  for (size_t k = 0; k < events.size(); ++k) {
    const hand::Event& ev = events[k];
    if (std::get_if<hand::HandStarted>(&ev)) {
      emit(k, "Hand starts");
    } else if (auto* e = std::get_if<hand::ForcedBetPosted>(&ev)) {
      SeatView* s = seatOf(e->Seat);
      if (!s) continue;
      // contribs adds up a seat's chips over the whole hand, while Committed holds only those not
      // yet collected.
      contribs[static_cast<size_t>(e->Seat)].Amount += e->Amount;
      s->Stack -= e->Amount;
      s->AllIn = s->Stack <= 0;
      v.Pot += e->Amount;
      // Antes and dead blinds go straight to the middle, while other forced bets stay in front of
      // the seat. Two antes of 2 and a bring-in of 3 give Pot 7, CollectedPot 4 and Committed 3.
      if (e->Kind == "ante" || e->Kind == "dead_blind") {
        v.CollectedPot += e->Amount;
      } else {
        s->Committed += e->Amount;
      }
      emit(k, fmt::format("{} posts {} of {}", s->Name, ForcedBetPhrase(e->Kind), e->Amount));
    } else if (auto* e = std::get_if<hand::Dealt>(&ev)) {
      auto c = card(e->Deck);
      if (!c) continue;
      if (e->Place == hand::kPlaceUp) {
        if (SeatView* s = seatOf(e->Seat)) s->Up.push_back(*c);
      } else if (e->Place == hand::kPlaceHole) {
        if (SeatView* s = seatOf(e->Seat)) {
          auto& list = priv[static_cast<int>(e->Seat)];
          list.push_back(*c);
          // The list was extended first, so the count includes this card.
          s->HoleCount = static_cast<int64_t>(list.size());
        }
      } else if (e->Place == hand::kPlaceBoard) {
        // Runout 0 is the ordinary single board. Boards of a hand run more than once are numbered
        // from 1 and stored at Runout - 1.
        if (e->Runout == 0) {
          v.Board.push_back(*c);
        } else {
          if (v.Boards.size() < static_cast<size_t>(e->Runout)) v.Boards.resize(static_cast<size_t>(e->Runout));
          v.Boards[static_cast<size_t>(e->Runout - 1)].push_back(*c);
          // Board mirrors the first runout, so a reader of Board alone still sees a full board.
          v.Board = v.Boards[0];
        }
      }
      // A run of deals makes one frame, sent at its last card. Two hole cards to each of two seats
      // are four events but a single "Cards dealt".
      if (k + 1 < events.size() && std::get_if<hand::Dealt>(&events[k + 1])) continue;
      if (e->Place == hand::kPlaceBoard) {
        if (e->Runout == 0) {
          emit(k, "Board: " + joined(v.Board));
        } else {
          emit(k, fmt::format("Board {}: {}", e->Runout, joined(v.Boards[static_cast<size_t>(e->Runout - 1)])));
        }
      } else {
        emit(k, "Cards dealt");
      }
    } else if (auto* e = std::get_if<hand::StreetAdvanced>(&ev)) {
      // The first street keeps the blinds in front of their seats, since they count as bets of
      // that round.
      if (e->Index > 0) collect();
      v.Street = e->Name;
      // A street with a runout number only deals cards to that board; no betting is shown for it.
      v.Phase = e->Runout >= 1 ? "dealing" : "betting";
      for (auto& s : v.Seats) s.LastAction.clear();
      if (e->Runout >= 1) {
        emit(k, fmt::format("Board {} \xE2\x80\x94 {}", e->Runout, upper(e->Name)));
      } else {
        emit(k, upper(e->Name));
      }
    } else if (auto* e = std::get_if<hand::ActionTaken>(&ev)) {
      SeatView* s = seatOf(e->Seat);
      if (!s) continue;
      auto& c = contribs[static_cast<size_t>(e->Seat)];
      // Amount is the chips this action adds, not the total bet: going from 10 to 40 takes 30 from
      // the stack.
      c.Amount += e->Amount;
      // A folded seat's chips stay in contribs; it loses only its claim on the pots.
      if (e->Kind == "fold") c.Eligible = false;
      s->Stack -= e->Amount;
      s->Committed += e->Amount;
      v.Pot += e->Amount;
      s->Folded = e->Kind == "fold";
      s->AllIn = e->AllIn || s->Stack <= 0;
      s->LastAction = ActionText(*e, nullptr);
      s->ActionFlash = ActionFlashFor(record.ID, k, *e, 0);
      emit(k, s->Name + " " + s->LastAction);
    } else if (auto* e = std::get_if<hand::UncalledReturned>(&ev)) {
      SeatView* s = seatOf(e->Seat);
      if (!s) continue;
      contribs[static_cast<size_t>(e->Seat)].Amount -= e->Amount;
      s->Stack += e->Amount;
      v.Pot -= e->Amount;
      // Takes the chips back from the bet in front of the seat first, and the rest from the
      // collected pot. For 20 returned with 50 committed, Committed falls to 30; if the bets were
      // already collected, CollectedPot falls by 20 instead.
      int64_t fromCommitted = std::min(e->Amount, s->Committed);
      s->Committed -= fromCommitted;
      v.CollectedPot -= e->Amount - fromCommitted;
      emit(k, fmt::format("Uncalled bet of {} returned to {}", e->Amount, s->Name));
    } else if (auto* e = std::get_if<hand::Drew>(&ev)) {
      collect();
      v.Phase = "drawing";
      auto& list = priv[static_cast<int>(e->Seat)];
      // The event gives only the number of cards drawn. The whole hand after the draw is looked up
      // by event index and replaces the old list; without an entry the list becomes empty and
      // HoleCount 0.
      auto d = replayDraws_.find(k);
      list = d == replayDraws_.end() ? std::vector<std::string>() : d->second;
      std::string label = e->Count > 0 ? fmt::format("{} draws {}", name(e->Seat), e->Count)
                                       : name(e->Seat) + " stands pat";
      if (SeatView* s = seatOf(e->Seat)) {
        s->HoleCount = static_cast<int64_t>(list.size());
        // Cuts the name and the space after it, so "Bob draws 2" leaves "draws 2". The min keeps
        // the start within the label, as substr throws beyond its end.
        s->LastAction = label.substr(std::min(label.size(), s->Name.size() + 1));
      }
      emit(k, std::move(label));
    } else if (auto* e = std::get_if<hand::CardRevealed>(&ev)) {
      // Turns the card up in the view but sends no frame, so it first appears in the next one.
      if (auto c = card(e->Deck)) {
        if (SeatView* s = seatOf(e->Seat)) s->Hole.push_back(*c);
      }
    } else if (std::get_if<hand::RunoutsStarted>(&ev)) {
      collect();
      v.Phase = "dealing";
      // Both boards begin with the cards already dealt: after a flop, each starts with three and
      // gets its own turn and river.
      v.Boards = {v.Board, v.Board};
      emit(k, "Run It Twice \xE2\x80\x94 all remaining players agreed");
    } else if (auto* e = std::get_if<hand::Shown>(&ev)) {
      collect();
      v.Phase = "showdown";
      v.Showdown = true;
      emit(k, e->Runout >= 1 ? fmt::format("Showdown \xE2\x80\x94 Board {}", e->Runout) : std::string("Showdown"));
    } else if (auto* e = std::get_if<hand::RakeTaken>(&ev)) {
      collect();
      v.Rake += e->Amount;
      v.Pot -= e->Amount;
      v.CollectedPot = v.Pot;
      v.Pots.clear();
      // Pots are shown after rake, and a pot with no rake entry loses nothing. Pots of 100 and 40
      // raked 3 and 1 become 97 and 39, while Pot goes from 140 to 136.
      for (size_t i = 0; i < result.Pots.size(); ++i) {
        int64_t rake = i < e->Pots.size() ? e->Pots[i] : 0;
        v.Pots.push_back(result.Pots[i].Amount - rake);
      }
      potsFinal = true;
      emit(k, fmt::format("Rake taken: {}", e->Amount));
    } else if (auto* e = std::get_if<hand::PotAwarded>(&ev)) {
      // Without a rake event the final pots are first loaded here; later awards then only subtract
      // from them.
      if (!potsFinal) {
        v.Pots.clear();
        for (const auto& p : result.Pots) v.Pots.push_back(p.Amount);
        potsFinal = true;
      }
      if (e->PotIndex >= 0 && static_cast<size_t>(e->PotIndex) < v.Pots.size()) {
        v.Pots[static_cast<size_t>(e->PotIndex)] -= e->Amount;
      }
      collect();
      SeatView* s = seatOf(e->Seat);
      if (s) {
        s->Stack += e->Amount;
        // Adds up, because one seat can win several pots or on both boards.
        s->Win += e->Amount;
        s->AllIn = false;
      }
      v.Pot -= e->Amount;
      v.CollectedPot = v.Pot;
      std::string label = fmt::format("{} wins {} ({})", name(e->Seat), e->Amount, e->Kind);
      if (e->Runout >= 1) label += fmt::format(" (Board {})", e->Runout);
      emit(k, std::move(label));
    } else if (auto* e = std::get_if<hand::HandEnded>(&ev)) {
      v.Pots.clear();
      collect();
      // Must be set before emit, which then leaves the cleared pots alone and puts nobody on the
      // clock.
      v.Complete = true;
      v.Phase = "complete";
      for (size_t i = 0; i < layout; ++i) {
        // The stacks reported by the event replace the ones worked out step by step; a seat beyond
        // the end of that list keeps its computed stack.
        if (i < e->Stacks.size()) v.Seats[i].Stack = e->Stacks[i];
        v.Seats[i].AllIn = false;
      }
      emit(k, "Hand complete");
    }
  }
}

}  // namespace cardora::harness
