/*
 * Checks what each kind of viewer learns from a hand through snapshots, projections and the public
 * card list, and when a player may show cards after the end. The hands are real ones, started from
 * a fixed seed and driven by scripted actions that name the seat expected to act. Expected cards
 * are read from the hand itself, so the tests compare the filtered views with the full state
 * instead of naming cards.
 */
#include "hand/snapshot.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "hand/hand_errors.h"
#include "variant/registry.h"

namespace cardora::hand {
namespace {

// A hold'em-family (or any) hand with every seat dealt in.
Context TableOf(std::string_view game, std::vector<int64_t> stacks, int64_t button, Stakes stakes) {
  Context ctx;
  ctx.HandID = "h7";
  ctx.TableID = "t3";
  ctx.Spec = variant::BuiltinRegistry().Shared(game);
  ctx.Stakes = stakes;
  ctx.Button = button;
  for (size_t i = 0; i < stacks.size(); ++i) {
    ctx.Seats.push_back(SeatInput{.Seat = static_cast<int64_t>(i),
                                  .AccountID = fmt::format("p{}", i),
                                  .Stack = stacks[i],
                                  .In = true});
  }
  // With the seed fixed a hand deals the same cards in each run. The showdown test further down
  // needs that, since it expects one winner.
  ctx.Seed.ServerSeed = "snapshot-seed";
  ctx.Seed.TableSalt = "salt";
  return ctx;
}

const Stakes kBlinds{.SmallBlind = 5, .BigBlind = 10};

// Starts the hand `name` from ctx, failing the test when New refuses it.
#define START_HAND(name, ctx)                                   \
  auto name##Made = New(ctx);                                   \
  ASSERT_TRUE(name##Made.has_value()) << name##Made.error();    \
  Hand& name = *name##Made

// Checks whose turn it is before acting, so a script that gets out of step fails at that action
// and not at some later figure. The ASSERT macros leave this helper only, not the test that called
// it.
void Do(Hand& h, int64_t seat, Action a) {
  auto next = h.Next();
  ASSERT_TRUE(next.has_value());
  ASSERT_EQ(next->Seat, seat) << "unexpected seat to act";
  auto done = h.Act(a);
  ASSERT_TRUE(done.has_value()) << done.error();
}

Action SnapCall() { return Action{.Kind = kActionCall}; }
Action SnapCheck() { return Action{.Kind = kActionCheck}; }
Action SnapFold() { return Action{.Kind = kActionFold}; }
Action SnapRaise(int64_t to) { return Action{.Kind = kActionRaise, .To = to}; }
Action SnapBet(int64_t to) { return Action{.Kind = kActionBet, .To = to}; }

TEST(Snapshot, HoleCardsByViewerDuringPreflop) {
  START_HAND(h, TableOf("nlhe", {500, 500, 500, 500, 500}, 0, kBlinds));
  ASSERT_EQ(h.Phase(), kPhaseBetting);
  const auto decision = h.Next();
  ASSERT_TRUE(decision.has_value());
  ASSERT_EQ(decision->Seat, 3);  // left of the big blind on seat 2

  const Snapshot pub = TakeSnapshot(h, Viewer::Public());
  EXPECT_EQ(pub.HandID, "h7");
  EXPECT_EQ(pub.TableID, "t3");
  EXPECT_EQ(pub.VariantID, "nlhe");
  EXPECT_EQ(pub.Phase, "betting");
  EXPECT_EQ(pub.Street, "preflop");
  EXPECT_EQ(pub.Button, 0);
  EXPECT_EQ(pub.ShuffleCommit, h.Context().Seed.Commitment());
  EXPECT_FALSE(pub.Complete);
  EXPECT_FALSE(pub.Decision.has_value());
  ASSERT_EQ(pub.Seats.size(), 5u);
  for (const SeatView& sv : pub.Seats) {
    EXPECT_TRUE(sv.In);
    // The number of hole cards is public even though the cards are not.
    EXPECT_EQ(sv.HoleCount, 2);
    EXPECT_TRUE(sv.Hole.empty());
  }
  EXPECT_EQ(pub.Seats[1].Committed, 5);
  EXPECT_EQ(pub.Seats[1].Stack, 495);
  EXPECT_EQ(pub.Seats[2].Committed, 10);

  const Snapshot mine = TakeSnapshot(h, Viewer::ForSeat(3));
  for (const SeatView& sv : mine.Seats) {
    // A seat viewer sees its own two cards and gets an empty list for the other four seats.
    EXPECT_EQ(sv.Hole, sv.Seat == 3 ? h.Hole(3) : std::vector<cards::Card>{}) << "seat " << sv.Seat;
  }
  ASSERT_TRUE(mine.Decision.has_value());
  EXPECT_EQ(mine.Decision->Seat, 3);
  ASSERT_TRUE(mine.Decision->Bet.has_value());

  // Seat 4 is a valid seat viewer but not the one to act, so it is not told about the pending
  // decision.
  EXPECT_FALSE(TakeSnapshot(h, Viewer::ForSeat(4)).Decision.has_value());
  // Seat 3 is the one to act, so this fails if the seat number were compared without checking the
  // kind first.
  EXPECT_FALSE(TakeSnapshot(h, Viewer{9, 3}).Decision.has_value());  // an unknown kind is public
  EXPECT_TRUE(TakeSnapshot(h, Viewer{9, 3}).Seats[3].Hole.empty());

  const Snapshot all = TakeSnapshot(h, Viewer::All());
  for (const SeatView& sv : all.Seats) EXPECT_EQ(sv.Hole, h.Hole(sv.Seat));
  ASSERT_TRUE(all.Decision.has_value());
  EXPECT_EQ(all.Decision->Seat, 3);
}

TEST(Snapshot, PotFiguresDuringBettingAndAfterTheEnd) {
  // Blinds 5/10 three-handed; everyone calls preflop (30 gathered). On the
  // flop seat 1 bets 10 and seat 2 calls all-in for its last 5.
  Context ctx = TableOf("nlhe", {500, 500, 15}, 0, kBlinds);
  // Ten percent, but at most 3 chips.
  ctx.RakeBasisPoints = 1000;
  ctx.RakeCap = 3;
  START_HAND(h, ctx);
  Do(h, 0, SnapCall());
  Do(h, 1, SnapCall());
  Do(h, 2, SnapCheck());
  ASSERT_EQ(h.StreetName(), "flop");
  // Seat 2 began with 15 and paid 10 preflop, so its call of this bet is cut to 5 and puts it
  // all-in.
  Do(h, 1, SnapBet(10));
  Do(h, 2, SnapCall());
  const Snapshot during = TakeSnapshot(h, Viewer::Public());
  EXPECT_EQ(during.CollectedPot, 30);
  // The 30 gathered preflop plus the flop bets of 10 and 5, which are not yet collected.
  EXPECT_EQ(during.Pot, 45);
  EXPECT_EQ(during.Rake, 0);
  EXPECT_TRUE(during.Seats[2].AllIn);
  EXPECT_EQ(during.Seats[1].Committed, 10);
  EXPECT_EQ(during.Seats[2].Committed, 5);
  ASSERT_EQ(during.Pots.size(), 2u);
  // Total bets are 10, 20 and 15. Up to the all-in level of 15 the seats put in 10 + 15 + 15 = 40;
  // the 5 above it come from seat 1 alone. Seat 0 has not answered the bet yet but has not folded,
  // so it is still eligible for the first pot.
  EXPECT_EQ(during.Pots[0].Amount, 40);
  EXPECT_EQ(during.Pots[0].Eligible, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(during.Pots[1].Amount, 5);
  EXPECT_EQ(during.Pots[1].Eligible, (std::vector<int64_t>{1}));

  Do(h, 0, SnapFold());
  // Seat 1 against the all-in seat 2: the board runs out to a showdown.
  ASSERT_TRUE(h.Complete()) << h.Phase();
  const Snapshot after = TakeSnapshot(h, Viewer::Public());
  EXPECT_TRUE(after.Complete);
  EXPECT_EQ(after.Phase, "complete");
  EXPECT_EQ(after.Pot, 0);
  EXPECT_EQ(after.CollectedPot, 0);
  EXPECT_TRUE(after.Pots.empty());
  // Ten percent of the 40 chips both seats can win would be 4, so the cap of 3 applies.
  EXPECT_EQ(after.Rake, 3);
  EXPECT_EQ(after.Rake, h.ResultRef().Rake);
  for (const SeatView& sv : after.Seats) {
    // Seat 2 went all-in during the hand, but the flag is cleared for a complete hand.
    EXPECT_FALSE(sv.AllIn);
    EXPECT_EQ(sv.Committed, 0);
  }
}

TEST(Snapshot, SidePotWhileShortStackIsAllIn) {
  START_HAND(h, TableOf("nlhe", {50, 1000, 1000}, 0, Stakes{.SmallBlind = 1, .BigBlind = 2}));
  // Seat 0 is all-in for 50 while the others put in 100 each. The main pot is 3 x 50 = 150 and the
  // side pot, which seat 0 cannot win, is 2 x 50 = 100.
  Do(h, 0, SnapRaise(50));
  Do(h, 1, SnapRaise(100));
  Do(h, 2, SnapCall());
  const Snapshot snap = TakeSnapshot(h, Viewer::Public());
  EXPECT_EQ(snap.Street, "flop");
  ASSERT_EQ(snap.Pots.size(), 2u);
  EXPECT_EQ(snap.Pots[0].Kind, "main");
  EXPECT_EQ(snap.Pots[0].Amount, 150);
  EXPECT_EQ(snap.Pots[0].Eligible, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(snap.Pots[1].Kind, "side");
  EXPECT_EQ(snap.Pots[1].Amount, 100);
  EXPECT_EQ(snap.Pots[1].Eligible, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(snap.Pot, 250);
  // The flop has just been dealt and nobody has bet on it, so the collected chips and the whole
  // pot are equal.
  EXPECT_EQ(snap.CollectedPot, 250);
}

TEST(Project, CardsByViewer) {
  START_HAND(h, TableOf("nlhe", {500, 500, 500}, 0, kBlinds));
  Do(h, 0, SnapCall());
  Do(h, 1, SnapCall());
  Do(h, 2, SnapCheck());
  ASSERT_EQ(h.Board().size(), 3u);

  for (const Viewer v : {Viewer::Public(), Viewer::ForSeat(1), Viewer::All()}) {
    SCOPED_TRACE(fmt::format("viewer {} {}", v.Kind, v.Seat));
    const auto proj = Project(h, v);
    int64_t boards = 0, holes = 0, burns = 0;
    for (const Projection& p : proj) {
      // Seq counts from 1, so the event lies at Seq - 1 in the log.
      const Event& e = h.Events()[static_cast<size_t>(p.Seq - 1)];
      EXPECT_EQ(p.Type, EventType(e));
      if (p.Ref.Place == "burn") {
        ++burns;
        EXPECT_EQ(p.Ref.Seat, -1);
        EXPECT_EQ(p.Ref.Slot, 0);
        // Burned cards stay hidden from seats and the public alike.
        EXPECT_EQ(p.Card.has_value(), v.Kind == ViewerAll);
      } else if (p.Ref.Place == "board") {
        ++boards;
        EXPECT_EQ(p.Ref.Seat, -1);
        ASSERT_TRUE(p.Card.has_value());
        EXPECT_EQ(*p.Card, h.Board()[static_cast<size_t>(p.Ref.Slot)]);
      } else {
        ++holes;
        ASSERT_EQ(p.Ref.Place, "hole");
        const bool own = v.Kind == ViewerAll || (v.Kind == ViewerSeat && v.Seat == p.Ref.Seat);
        // No hole card has been revealed at this stage, so a seat sees its own cards and the
        // public sees none.
        ASSERT_EQ(p.Card.has_value(), own);
        if (own) {
          EXPECT_EQ(*p.Card, h.Hole(p.Ref.Seat)[static_cast<size_t>(p.Ref.Slot)]);
        }
      }
      if (p.Card) {
        EXPECT_EQ(p.Card, h.DeckCard(p.Ref.Deck));
      }
    }
    // The counts are the same for all three viewers: 3 flop cards, 2 hole cards for each of 3
    // seats and the burn before the flop. A viewer who may not know a card still gets its event,
    // just without the value.
    EXPECT_EQ(boards, 3);
    EXPECT_EQ(holes, 6);
    EXPECT_EQ(burns, 1);
  }
}

TEST(Project, RevealedHoleCardKeepsItsDealtProjectionHidden) {
  // Both players all-in preflop without run-it-twice: the hands are turned up
  // before the board comes, and the hand completes inside New.
  Context ctx = TableOf("nlhe", {5, 5}, 0, kBlinds);
  // Stacks of 5 are used up by the blinds of 5 and 10, so neither seat has a decision left.
  START_HAND(h, ctx);
  ASSERT_TRUE(h.Complete());
  std::set<int64_t> revealedDecks;
  for (const Projection& p : Project(h, Viewer::Public())) {
    if (p.Type == "card_revealed") {
      ASSERT_TRUE(p.Card.has_value());
      EXPECT_EQ(p.Ref.Place, "hole");
      EXPECT_EQ(*p.Card, h.Hole(p.Ref.Seat)[static_cast<size_t>(p.Ref.Slot)]);
      revealedDecks.insert(p.Ref.Deck);
    } else if (p.Type == "dealt" && p.Ref.Place == "hole") {
      // The card became public later in the log, but its dealt event must still not give the value
      // away.
      EXPECT_FALSE(p.Card.has_value()) << "seq " << p.Seq;
    }
  }
  EXPECT_EQ(revealedDecks.size(), 4u);
  // A snapshot describes the hand as it is now, so unlike the dealt projections it does contain
  // the revealed cards.
  for (const SeatView& sv : TakeSnapshot(h, Viewer::Public()).Seats) EXPECT_EQ(sv.Hole, h.Hole(sv.Seat));
  EXPECT_FALSE(h.CanShowCards(0));
  EXPECT_FALSE(h.CanShowCards(1));
}

TEST(PublicCards, RunTwiceListsSharedAndBothRunouts) {
  Context ctx = TableOf("nlhe", {300, 300, 300}, 0, kBlinds);
  // Consent alone does not divide the board; that needs the all-in further down, with cards still
  // to come.
  for (auto& s : ctx.Seats) s.RunItTwice = true;
  START_HAND(h, ctx);
  Do(h, 0, SnapFold());
  Do(h, 1, SnapCall());
  Do(h, 2, SnapCheck());
  ASSERT_EQ(h.StreetName(), "flop");
  const std::vector<cards::Card> flop = h.Board();
  // Each of the two seats paid 10 preflop, so 290 is the rest of its 300 chips.
  Do(h, 1, SnapBet(290));
  Do(h, 2, SnapCall());
  ASSERT_EQ(h.Phase(), kPhaseDealing);
  // Turn and river of runout 1, then of runout 2.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(h.AdvanceDeal().has_value());
  ASSERT_EQ(h.Phase(), kPhaseDealing);
  const auto boards = h.Boards();
  ASSERT_EQ(boards.size(), 2u);
  ASSERT_EQ(boards[0].size(), 5u);
  ASSERT_EQ(boards[1].size(), 5u);
  // The second board repeats the shared flop in its first three places, so its own cards start at
  // index 3.
  EXPECT_TRUE(std::equal(flop.begin(), flop.end(), boards[1].begin()));

  // The expected order is the full first board, the turn and river of the second, then the hole
  // cards of seats 1 and 2. Seat 0 folded, so its cards must be missing from the list.
  std::vector<cards::Card> want = boards[0];
  want.push_back(boards[1][3]);
  want.push_back(boards[1][4]);
  for (const int64_t s : {1, 2}) {
    for (const cards::Card c : h.Hole(s)) want.push_back(c);
  }
  EXPECT_EQ(PublicCards(h), want);

  const Snapshot snap = TakeSnapshot(h, Viewer::Public());
  EXPECT_EQ(snap.Boards, boards);
  EXPECT_EQ(snap.Board, boards[0]);
  EXPECT_EQ(snap.Phase, "dealing");
  EXPECT_TRUE(snap.Seats[0].Folded);
  EXPECT_TRUE(snap.Seats[0].Hole.empty());
  EXPECT_EQ(snap.Seats[1].Hole, h.Hole(1));
}

TEST(PublicCards, StudUpCardsSeatBySeat) {
  START_HAND(h, TableOf("stud", {200, 200, 200}, 0, Stakes{.Ante = 1, .BringIn = 3, .SmallBet = 10, .BigBet = 20}));
  std::vector<cards::Card> want;
  for (int64_t s = 0; s < 3; ++s) {
    // On third street each seat holds one card face up and two face down. The face-down ones must
    // show up in the count alone.
    ASSERT_EQ(h.Up(s).size(), 1u);
    want.push_back(h.Up(s)[0]);
  }
  EXPECT_EQ(PublicCards(h), want);
  const Snapshot pub = TakeSnapshot(h, Viewer::Public());
  for (const SeatView& sv : pub.Seats) {
    EXPECT_EQ(sv.Up, h.Up(sv.Seat));
    EXPECT_EQ(sv.HoleCount, 2);
    EXPECT_TRUE(sv.Hole.empty());
  }
  EXPECT_EQ(pub.Street, "3rd");
}

TEST(ShowCards, AfterAnUncontestedHand) {
  START_HAND(h, TableOf("nlhe", {500, 500, 500}, 0, kBlinds));
  Do(h, 0, SnapRaise(40));
  Do(h, 1, SnapFold());
  Do(h, 2, SnapFold());
  ASSERT_TRUE(h.Complete());

  struct Case {
    int64_t seat;
    bool can;
  };
  // Seat 0 won without a showdown and may show; the other two folded. Seats 3 and -1 do not exist
  // and must give false.
  for (const Case c : {Case{0, true}, Case{1, false}, Case{2, false}, Case{3, false}, Case{-1, false}}) {
    EXPECT_EQ(h.CanShowCards(c.seat), c.can) << "seat " << c.seat;
  }
  const size_t before = h.Events().size();
  auto refused = h.ShowCards(1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "these cards cannot be shown");
  // A refused show must leave no trace in the log.
  EXPECT_EQ(h.Events().size(), before);

  ASSERT_TRUE(h.ShowCards(0).has_value());
  EXPECT_FALSE(h.CanShowCards(0));
  const auto& events = h.Events();
  ASSERT_EQ(events.size(), before + 3);  // two reveals and the shown record
  const auto* shown = std::get_if<Shown>(&events.back());
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->Hands.size(), 1u);
  EXPECT_EQ(shown->Hands[0].Seat, 0);
  // Nobody's hand was evaluated because the others folded, so the label is a general one and the
  // deck positions are those of the two hole cards in slot order.
  EXPECT_EQ(shown->Hands[0].HighLabel, "a hand");
  EXPECT_EQ(shown->Hands[0].HighDeck,
            (std::vector<int64_t>{*h.DeckIndex(h.Hole(0)[0]), *h.DeckIndex(h.Hole(0)[1])}));
  EXPECT_TRUE(shown->Mucked.empty());
  EXPECT_EQ(shown->Runout, 0);
  EXPECT_EQ(TakeSnapshot(h, Viewer::Public()).Seats[0].Hole, h.Hole(0));
  // The hand ended before the flop, so the shown cards are all there is to list.
  EXPECT_EQ(PublicCards(h), h.Hole(0));
  EXPECT_FALSE(h.ShowCards(0).has_value());
}

TEST(ShowCards, NotBeforeTheEndNorForASeatNotDealtIn) {
  Context ctx = TableOf("nlhe", {500, 500, 500}, 0, kBlinds);
  // With seat 2 left out the hand is heads-up: the button, seat 0, acts first, and its fold gives
  // seat 1 the win.
  ctx.Seats[2].In = false;
  START_HAND(h, ctx);
  EXPECT_FALSE(h.CanShowCards(0));
  EXPECT_FALSE(h.CanShowCards(1));
  EXPECT_FALSE(h.ShowCards(0).has_value());
  Do(h, 0, SnapFold());
  ASSERT_TRUE(h.Complete());
  EXPECT_FALSE(h.CanShowCards(2));
  EXPECT_FALSE(h.CanShowCards(0));
  // Seat 1 won uncontested and has not shown. Seat 0 folded and seat 2 held no cards, so both are
  // refused.
  EXPECT_TRUE(h.CanShowCards(1));
  const Snapshot snap = TakeSnapshot(h, Viewer::Public());
  EXPECT_FALSE(snap.Seats[2].In);
  EXPECT_EQ(snap.Seats[2].HoleCount, 0);
}

TEST(ShowCards, AfterAShowdownCarriesTheEvaluation) {
  // Heads-up, checked down: the river check-down shows the winner only.
  START_HAND(h, TableOf("nlhe", {500, 500}, 0, kBlinds));
  Do(h, 0, SnapCall());
  Do(h, 1, SnapCheck());
  // After the flop seat 1 acts before the button on each of the three streets.
  for (int street = 0; street < 3; ++street) {
    Do(h, 1, SnapCheck());
    Do(h, 0, SnapCheck());
  }
  ASSERT_TRUE(h.Complete());
  const Result& r = h.ResultRef();
  ASSERT_TRUE(r.Showdown);
  // Looks for the first Shown event, which is the one from the showdown. It has to be found before
  // ShowCards below appends another.
  const auto* shown = [&]() -> const Shown* {
    for (const Event& e : h.Events()) {
      if (const auto* s = std::get_if<Shown>(&e)) return s;
    }
    return nullptr;
  }();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->Mucked.size(), 1u) << "this seed gives one winner";
  const int64_t mucked = shown->Mucked[0];
  EXPECT_TRUE(h.CanShowCards(mucked));
  EXPECT_FALSE(h.CanShowCards(1 - mucked));
  // Reaching the showdown does not make the loser's cards public; they stay hidden until it
  // chooses to show them.
  EXPECT_TRUE(TakeSnapshot(h, Viewer::Public()).Seats[static_cast<size_t>(mucked)].Hole.empty());
  ASSERT_TRUE(h.ShowCards(mucked).has_value());
  const auto* mine = std::get_if<Shown>(&h.Events().back());
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(mine->Hands.size(), 1u);
  // The losing hand was evaluated too, so its late show carries a real label and as many deck
  // positions as its best hand has cards, unlike the show after an uncontested win.
  const eval::Evaluation& ev = r.Evals.at(mucked);
  EXPECT_EQ(mine->Hands[0].HighLabel, ev.HiLabel);
  EXPECT_NE(mine->Hands[0].HighLabel, "a hand");
  EXPECT_EQ(mine->Hands[0].HighDeck.size(), ev.HiBest.size());
  EXPECT_EQ(TakeSnapshot(h, Viewer::Public()).Seats[static_cast<size_t>(mucked)].Hole, h.Hole(mucked));
}

}  // namespace
}  // namespace cardora::hand
