// Seat-state transitions, leaving in the middle of a hand, pending sit-outs
// and the release of long sit-outs.
#include <functional>

#include <gtest/gtest.h>

#include "table/table.h"
#include "table/table_test_util.h"

namespace cardora::table {
namespace {

using tabletest::BaseConfig;
using tabletest::Msg;
using tabletest::MustNew;

// Plays one hand where everybody checks or calls.
void PlayHand(Table& t) {
  auto h = t.StartHand();
  // A fatal assertion in a helper returns from the helper alone, so the calling test carries on
  // with its next line.
  ASSERT_TRUE(h) << h.error().message();
  tabletest::PlayPassive(t);
  auto st = t.Settle();
  ASSERT_TRUE(st) << st.error().message();
}

// A six-seat table with buy-ins 40..200; seat 0 is put in `from` with the
// stack (seat 1 and 2 always play, so hands can be dealt).
struct Start {
  SeatState from;
  // Only the playing and sitting-out starts accept a stack outside 40..200, because they seat
  // through RestorePlayer.
  int64_t stack = 100;
  bool owesBigBlind = false;  // seated after the first hand, sitting out since
};

// Uses EXPECT throughout, since ASSERT needs a function that returns void and this one returns the
// table.
Table Prepare(const Start& s) {
  Config cfg = BaseConfig();
  cfg.MinBuyIn = 40;
  cfg.MaxBuyIn = 200;
  Table t = MustNew(cfg);
  EXPECT_TRUE(t.SeatPlayer(1, "p1", 100));
  EXPECT_TRUE(t.SeatPlayer(2, "p2", 100));
  // The hand must be played before seat 0 is filled: seating records a big blind debt only when
  // the table has already dealt a hand.
  if (s.owesBigBlind) PlayHand(t);
  switch (s.from) {
    // Both leave seat 0 untouched, so a case starting from kReserved would in fact start from an
    // empty seat.
    case SeatState::kEmpty:
    case SeatState::kReserved:
      break;
    case SeatState::kPlaying:
      EXPECT_TRUE(t.RestorePlayer(0, "p0", s.stack));
      break;
    case SeatState::kWaitingForBlind:
      EXPECT_TRUE(t.SeatPlayerWaitingForBlind(0, "p0", s.stack));
      break;
    case SeatState::kSittingOut:
      EXPECT_TRUE(t.RestorePlayer(0, "p0", s.stack));
      // No hand is running here, so the sit-out applies at once instead of staying pending.
      EXPECT_TRUE(t.SitOut(0));
      break;
  }
  return t;
}

TEST(SeatingTest, StateTransitions) {
  using Op = std::function<base::Result<void>(Table&)>;
  struct Case {
    std::string name;
    Start setup;
    Op op;
    SeatState to;
    // Empty means the operation must succeed; otherwise the whole message must match, including
    // the detail after the last colon.
    std::string error;
  };
  // Leave returns chips, while a case operation returns no value, so this wrapper passes on the
  // error and drops the amount.
  const Op leave = [](Table& t) -> base::Result<void> {
    auto r = t.Leave(0);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // Seats 1 and 2 play in every case, and the operations act on seat 0 except for the two that use
  // an index out of range, 6 and -1. Where an error is expected, the target state is the starting
  // state.
  const std::vector<Case> cases = {
      {"seat", {SeatState::kEmpty}, [](Table& t) { return t.SeatPlayer(0, "a", 100); }, SeatState::kPlaying, ""},
      {"seat waiting", {SeatState::kEmpty}, [](Table& t) { return t.SeatPlayerWaitingForBlind(0, "a", 100); },
       SeatState::kWaitingForBlind, ""},
      {"seat above the maximum", {SeatState::kEmpty}, [](Table& t) { return t.SeatPlayer(0, "a", 500); },
       SeatState::kEmpty, "table: the buy-in is outside the table's range: 500 is above the maximum of 200"},
      {"seat below the minimum", {SeatState::kEmpty}, [](Table& t) { return t.SeatPlayer(0, "a", 30); },
       SeatState::kEmpty, "table: the buy-in is outside the table's range: 30 is below the minimum of 40"},
      {"restore above the maximum", {SeatState::kEmpty}, [](Table& t) { return t.RestorePlayer(0, "a", 500); },
       SeatState::kPlaying, ""},
      {"seat without account", {SeatState::kEmpty}, [](Table& t) { return t.SeatPlayer(0, "", 100); },
       SeatState::kEmpty, "table: empty account id"},
      {"seat with negative stack", {SeatState::kEmpty}, [](Table& t) { return t.RestorePlayer(0, "a", -1); },
       SeatState::kEmpty, "table: negative stack"},
      {"seat taken", {SeatState::kPlaying}, [](Table& t) { return t.SeatPlayer(0, "a", 100); }, SeatState::kPlaying,
       "table: the seat is occupied: 0 is reserved for a waiting player"},
      {"seat out of range", {SeatState::kEmpty}, [](Table& t) { return t.SeatPlayer(6, "a", 100); },
       SeatState::kEmpty, "table: no such seat: 6"},
      {"sit out playing", {SeatState::kPlaying}, [](Table& t) { return t.SitOut(0); }, SeatState::kSittingOut, ""},
      {"sit out waiting", {SeatState::kWaitingForBlind}, [](Table& t) { return t.SitOut(0); },
       SeatState::kSittingOut, ""},
      {"sit out empty", {SeatState::kEmpty}, [](Table& t) { return t.SitOut(0); }, SeatState::kEmpty,
       "table: the seat is empty: 0"},
      {"return owing nothing", {SeatState::kSittingOut}, [](Table& t) { return t.Return(0, "anything"); },
       SeatState::kPlaying, ""},
      {"return waiting", {SeatState::kWaitingForBlind}, [](Table& t) { return t.Return(0, kPostBlind); },
       SeatState::kPlaying, ""},
      {"return playing", {SeatState::kPlaying}, [](Table& t) { return t.Return(0, kPostBlind); },
       SeatState::kPlaying, "table: the player is already playing: 0"},
      {"return without chips", {SeatState::kSittingOut, 0}, [](Table& t) { return t.Return(0, kPostBlind); },
       SeatState::kSittingOut, "table: a seat with no chips cannot return; rebuy or leave"},
      {"entry waits for the blind", {SeatState::kSittingOut},
       [](Table& t) { return t.ReturnForEntry(0, kWaitForBlind); }, SeatState::kWaitingForBlind, ""},
      {"owing: post", {SeatState::kSittingOut, 100, true}, [](Table& t) { return t.Return(0, kPostBlind); },
       SeatState::kPlaying, ""},
      {"owing: wait", {SeatState::kSittingOut, 100, true}, [](Table& t) { return t.Return(0, kWaitForBlind); },
       SeatState::kWaitingForBlind, ""},
      {"owing: other option", {SeatState::kSittingOut, 100, true}, [](Table& t) { return t.Return(0, "now"); },
       SeatState::kSittingOut,
       "table: the seat missed its big blind and must post it or wait for it: seat 0"},
      {"leave playing", {SeatState::kPlaying}, leave, SeatState::kEmpty, ""},
      {"leave sitting out", {SeatState::kSittingOut}, leave, SeatState::kEmpty, ""},
      {"leave waiting", {SeatState::kWaitingForBlind}, leave, SeatState::kEmpty, ""},
      {"leave empty", {SeatState::kEmpty}, leave, SeatState::kEmpty, "table: the seat is empty: 0"},
      {"rebuy zero", {SeatState::kPlaying}, [](Table& t) { return t.Rebuy(0, 0); }, SeatState::kPlaying,
       "table: rebuy must be positive"},
      {"rebuy above the maximum", {SeatState::kPlaying}, [](Table& t) { return t.Rebuy(0, 201); },
       SeatState::kPlaying, "table: the buy-in is outside the table's range: 201 is above the maximum of 200"},
      {"bare setter on empty", {SeatState::kEmpty}, [](Table& t) { return t.SetSitOutNextBigBlind(0, true); },
       SeatState::kEmpty, "table: the seat is empty"},
      {"bare setter out of range", {SeatState::kEmpty}, [](Table& t) { return t.SetAutoPostBlinds(-1, true); },
       SeatState::kEmpty, "table: no such seat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table t = Prepare(c.setup);
    // A copy, not a reference, so it still holds the old seats once the operation has run.
    const auto before = t.Seats();
    auto r = c.op(t);
    EXPECT_EQ(Msg(r), c.error);
    EXPECT_EQ(t.SeatRef(0)->State, c.to);
    if (!c.error.empty()) {
      // Compares the whole table, so a refused call that touched a flag, or a neighbouring seat,
      // fails as well.
      EXPECT_EQ(t.Seats(), before) << "a refusal changed the seats";
    }
    if (c.to == SeatState::kEmpty) {
      table::Seat empty;
      // Leaving must give back a blank seat, with no account, flag, debt or orbit left for the
      // next player. Seat 0 can be compared with a default Seat directly.
      EXPECT_EQ(*t.SeatRef(0), empty);
    }
  }
}

TEST(SeatingTest, SeatingWritesAFreshSeat) {
  Config cfg = BaseConfig();
  // The second clock value is the time bank in seconds: 30 here is read back below as 30000
  // milliseconds.
  cfg.Clock = {20, 30, 0};
  Table t = MustNew(cfg);
  ASSERT_TRUE(t.SeatPlayer(3, "ann", 150));
  const table::Seat& s = *t.SeatRef(3);
  EXPECT_EQ(s.AccountID, "ann");
  EXPECT_EQ(s.Stack, 150);
  EXPECT_EQ(s.BoughtIn, 150);
  EXPECT_EQ(s.Entropy.size(), 64u);
  EXPECT_EQ(s.TimeBankMs(), 30000);
  EXPECT_EQ(s.SatOutAtOrbit(), -1);
  // The table has dealt no hand yet, so a new player starts without a debt.
  EXPECT_FALSE(t.OwesBigBlind(3));
  // Copied by value, because s refers to the seat itself and the leave and new seating below
  // overwrite it.
  const std::string entropy = s.Entropy;
  ASSERT_TRUE(t.Leave(3));
  ASSERT_TRUE(t.SeatPlayer(3, "ann", 150));
  EXPECT_NE(t.SeatRef(3)->Entropy, entropy) << "entropy must be new for every seating";
  // A rebuy raises the stack and the bought-in total together: 150 + 50 = 200 in both.
  ASSERT_TRUE(t.Rebuy(3, 50));
  EXPECT_EQ(t.SeatRef(3)->Stack, 200);
  EXPECT_EQ(t.SeatRef(3)->BoughtIn, 200);
}

TEST(SeatingTest, PlayerSeatedAfterTheFirstHandOwesTheBigBlind) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1});
  EXPECT_FALSE(t.OwesBigBlind(0));
  PlayHand(t);
  ASSERT_TRUE(t.SeatPlayer(4, "late", 100));
  EXPECT_TRUE(t.OwesBigBlind(4));
  // A newcomer owes the big blind alone. It is a live bet of 10, and there is no small blind to
  // post as dead money.
  EXPECT_EQ(t.BlindDebt(4), (Debt{.Dead = 0, .Live = 10}));
}

// Four players, button 0: seat 3 opens to 30, seat 0 calls, seat 1 folds,
// seat 2 calls; on the flop seat 2 bets 50, seat 3 raises to 150 and seat 0
// folds, with 30 in the pot and the hand still running.
void FoldSeatZeroAfterThirty(Table& t) {
  ASSERT_TRUE(t.StartHand());
  // Checks whose turn it is before acting, so a change in the order of play fails at the first
  // wrong seat and not in a later sum.
  auto act = [&](int64_t seat, const char* kind, int64_t to = 0) {
    auto d = t.Next();
    ASSERT_TRUE(d && d->Seat == seat) << "expected seat " << seat;
    auto ok = t.Act(hand::Action{.Kind = kind, .To = to});
    ASSERT_TRUE(ok) << ok.error().message();
  };
  act(3, "raise", 30);
  act(0, "call");
  act(1, "fold");
  act(2, "call");
  act(2, "bet", 50);
  act(3, "raise", 150);
  act(0, "fold");
  // Seats 2 and 3 are both still in, and seat 2 has yet to answer the raise to 150. Callers rely
  // on this: leaving after a fold is tested against an unfinished hand.
  ASSERT_FALSE(t.Hand()->Complete());
}

TEST(SeatingTest, LeaveDuringAHand) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1, 2, 3});
  FoldSeatZeroAfterThirty(t);

  auto live = t.Leave(2);
  // Seat 2 has called and bet but not folded, so its chips are still at stake and the leave is
  // refused.
  EXPECT_EQ(Msg(live), "table: cannot do that during a hand: 2");
  EXPECT_EQ(t.SeatRef(2)->State, SeatState::kPlaying);

  auto chips = t.Leave(0);
  ASSERT_TRUE(chips) << chips.error().message();
  // Seat 0 began with 1000 and called 30 before the flop, so 970 go with it.
  EXPECT_EQ(*chips, 970);
  EXPECT_TRUE(t.HandSeatVacated(0));
  EXPECT_EQ(t.SeatRef(0)->State, SeatState::kEmpty);
  auto again = t.Leave(0);
  // The departed player's place in the hand no longer counts here. The seat is simply empty, so
  // the error is about the seat and not the hand.
  EXPECT_EQ(Msg(again), "table: the seat is empty: 0");

  // A newcomer takes the seat before the settlement; the departed player's
  // result is the one recorded when leaving, and the newcomer keeps the stack.
  ASSERT_TRUE(t.SeatPlayer(0, "new", 500));
  tabletest::FoldOut(t);
  auto st = t.Settle();
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_FALSE(st->Deltas.empty());
  // The result still names p0 with the 970 taken away, although another account holds the seat by
  // now.
  EXPECT_EQ(st->Deltas[0], (SeatDelta{.Seat = 0, .AccountID = "p0", .Delta = -30, .Stack = 970}));
  EXPECT_EQ(t.SeatRef(0)->Stack, 500);
  EXPECT_EQ(t.SeatRef(0)->AccountID, "new");
  // The record of the departure lasts until the settlement; after it the seat has no tie to the
  // old hand.
  EXPECT_FALSE(t.HandSeatVacated(0));
}

TEST(SeatingTest, TournamentRefusesLeavingAFoldedSeatDuringTheHand) {
  Config cfg = BaseConfig();
  cfg.Tournament = true;
  Table t = MustNew(cfg);
  tabletest::SeatAll(t, {0, 1, 2, 3});
  FoldSeatZeroAfterThirty(t);
  // The same fold that lets a cash player go is not enough in a tournament.
  EXPECT_EQ(Msg(t.Leave(0)), "table: cannot do that during a hand: 0");
  tabletest::FoldOut(t);
  // Complete but not settled: still during the hand.
  EXPECT_EQ(Msg(t.Leave(0)), "table: cannot do that during a hand: 0");
  ASSERT_TRUE(t.Settle());
  auto chips = t.Leave(0);
  ASSERT_TRUE(chips);
  // The fold cost 30 here too, but now the settlement has written it to the seat, and the leave
  // takes the plain stack.
  EXPECT_EQ(*chips, 970);
}

TEST(SeatingTest, SitOutOfALiveSeatWaitsForItsFold) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1, 2, 3});
  ASSERT_TRUE(t.StartHand());
  // The call succeeds although nothing has changed yet: for a live seat it only records the
  // request.
  ASSERT_TRUE(t.SitOut(0));
  EXPECT_EQ(t.SeatRef(0)->State, SeatState::kPlaying);
  EXPECT_TRUE(t.SeatRef(0)->SitOutPending);
  // Seat 3 acts first, then seat 0 folds: the pending sit-out runs.
  ASSERT_TRUE(t.Act(hand::Action{.Kind = "call"}));
  ASSERT_EQ(t.Next()->Seat, 0);
  ASSERT_TRUE(t.Act(hand::Action{.Kind = "fold"}));
  // No second call to SitOut was made; the fold itself let the pending request run.
  EXPECT_EQ(t.SeatRef(0)->State, SeatState::kSittingOut);
  EXPECT_FALSE(t.SeatRef(0)->SitOutPending);
  // A seat not in the hand sits out at once.
  ASSERT_TRUE(t.SeatPlayer(5, "late", 100));
  // Seat 5 was filled while the hand was running and has no cards in it, so there is no fold to
  // wait for.
  ASSERT_TRUE(t.SitOut(5));
  EXPECT_EQ(t.SeatRef(5)->State, SeatState::kSittingOut);
}

// A seat's place in a hand belongs to the player dealt in. In the pause
// between a hand's end and its settlement the dealt player of seat 0 (who
// reached the showdown, never folded) leaves and someone sits there: a
// newcomer, or the same player back with a new seating. The sitter is not in
// the held hand: its sit-out applies at once, its return holds through the
// settlement, which leaves its stack alone, and it is dealt into the next
// hand; leaving before the settlement takes its own stack and no hand.
TEST(SeatingTest, ASeatTakenAfterItsDealtPlayerLeftIsNotInThatHand) {
  // The second sitter reuses the account of the player dealt in, so telling the two seatings apart
  // by account name would fail here.
  for (const std::string sitter : {"new", "p0"}) {
    for (const bool leavesFirst : {false, true}) {
      SCOPED_TRACE(sitter + (leavesFirst ? ", leaving before the settlement" : ""));
      Table t = MustNew(BaseConfig());
      tabletest::SeatAll(t, {0, 1, 2});
      ASSERT_TRUE(t.StartHand());
      tabletest::PlayPassive(t);
      ASSERT_TRUE(t.Hand()->Complete());
      // With no fold, the leave below is allowed purely because the hand is complete.
      ASSERT_FALSE(t.Hand()->Folded(0));
      ASSERT_TRUE(t.SeatInCurrentHand(0));
      auto left = t.Depart(0);
      ASSERT_TRUE(left) << left.error().message();
      EXPECT_EQ(left->HandID, t.HandID());

      // The stack of 150 differs from that of the dealt player, so a mix-up of the two would show
      // in the checks after the settlement.
      ASSERT_TRUE(t.SeatPlayerWaitingForBlind(0, sitter, 150));
      EXPECT_FALSE(t.SeatInCurrentHand(0));
      ASSERT_TRUE(t.SitOut(0));
      EXPECT_EQ(t.SeatRef(0)->State, SeatState::kSittingOut);
      EXPECT_FALSE(t.SeatRef(0)->SitOutPending);
      // The table has dealt a hand, so this sitter owes the big blind and has to choose an option;
      // posting makes the seat playing at once.
      ASSERT_TRUE(t.Return(0, kPostBlind));
      EXPECT_EQ(t.SeatRef(0)->State, SeatState::kPlaying);
      if (leavesFirst) {
        // Just the chips are set. A hand number or a change here would mean the sitter was treated
        // as dealt in, and leaving would overwrite the first player's result.
        EXPECT_EQ(t.Depart(0).value(), (Departure{.Chips = 150}));
        ASSERT_TRUE(t.SeatPlayerWaitingForBlind(0, sitter, 150));
        ASSERT_TRUE(t.Return(0, kPostBlind));
      }

      auto st = t.Settle();
      ASSERT_TRUE(st) << st.error().message();
      ASSERT_FALSE(st->Deltas.empty());
      EXPECT_EQ(st->Deltas[0].AccountID, "p0");
      // The settlement must report the change fixed at the departure, whatever the seat holds now.
      EXPECT_EQ(st->Deltas[0].Delta, left->HandChange);
      // Adding the old player's change to the seat would move this away from 150.
      EXPECT_EQ(t.SeatRef(0)->Stack, 150);
      EXPECT_EQ(t.SeatRef(0)->State, SeatState::kPlaying);
      ASSERT_TRUE(t.StartHand());
      EXPECT_TRUE(t.SeatInCurrentHand(0));
      // The sitter is dealt into the next hand as an ordinary player, next to the two who stayed.
      EXPECT_EQ(t.HandSeats(), (std::vector<int64_t>{0, 1, 2}));
    }
  }
}

TEST(SeatingTest, QueueAllSitOutActsAtOnceOutsideTheHand) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0, 1, 2});
  ASSERT_TRUE(t.QueueAllSitOut(1, true));
  EXPECT_EQ(t.SeatRef(1)->State, SeatState::kSittingOut);
  // Carrying out the request also clears it; left set, it would be served again after the player
  // returned.
  EXPECT_FALSE(t.SeatRef(1)->SitOutAllPending);
  ASSERT_TRUE(t.SitOutNext(2));
  // The seat keeps its playing state but no longer counts for the deal.
  EXPECT_FALSE(t.SeatRef(2)->InHand());
  // Seat 1 sits out and seat 2 skips the hand, which leaves seat 0 alone.
  EXPECT_EQ(Msg(t.StartHand()), "table: not enough players to deal");
  EXPECT_EQ(Msg(t.CancelSitOut(4)), "table: the seat is empty: 4");
}

TEST(SeatingTest, LongSitOutIsReleased) {
  Config cfg = BaseConfig();
  cfg.MaxSitOutOrbits = 2;
  Table t = MustNew(cfg);
  tabletest::SeatAll(t, {0, 1, 2});
  ASSERT_TRUE(t.SitOut(2));
  // The sit-out is stamped with orbit 0, so in the loop below the number of orbits sat out equals
  // the table's orbit.
  EXPECT_EQ(t.SeatRef(2)->SatOutAtOrbit(), 0);
  std::vector<int64_t> orbitsSeen;
  // The limit of 20 hands ends the loop if the seat is never released; the check for an empty seat
  // after it then fails.
  for (int i = 0; i < 20 && t.SeatRef(2)->Occupied(); ++i) {
    ASSERT_TRUE(t.StartHand());
    tabletest::PlayPassive(t);
    auto st = t.Settle();
    ASSERT_TRUE(st);
    if (!st->Released.empty()) {
      ASSERT_EQ(st->Released.size(), 1u);
      EXPECT_EQ(st->Released[0].Seat, 2);
      EXPECT_EQ(st->Released[0].AccountID, "p2");
      // The released player took part in no hand, so the full starting stack is reported.
      EXPECT_EQ(st->Released[0].Stack, 1000);
      EXPECT_EQ(st->Released[0].Reason, "sit_out_expired");
      EXPECT_EQ(t.Orbit(), 3) << "released once orbit - satOutAtOrbit exceeds 2";
      // The history copy carries no released seats.
      EXPECT_TRUE(t.History().back().Settlement.Released.empty());
    } else {
      EXPECT_EQ(t.SitOutOrbits(2), t.Orbit());
      // Two orbits are still within the limit, so a settlement without a release must not have
      // gone past orbit 2.
      EXPECT_LE(t.Orbit(), 2);
    }
  }
  EXPECT_EQ(t.SeatRef(2)->State, SeatState::kEmpty);
  // The settlement reports the release and the table also holds it until it is taken, so a caller
  // can collect it later.
  ASSERT_EQ(t.PendingReleased().size(), 1u);
  EXPECT_EQ(t.TakeReleased().size(), 1u);
  // The first take emptied the list, so the same chips cannot be handed out twice.
  EXPECT_TRUE(t.TakeReleased().empty());
  EXPECT_TRUE(t.PendingReleased().empty());
}

}  // namespace
}  // namespace cardora::table
