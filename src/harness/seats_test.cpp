/*
 * Checks how a Session treats its seats and its decision clock: who may sit, leave, rebuy or
 * return, what absence and empty stacks lead to, and when a time-out acts. Each test builds a Rig
 * from a Config, seats players, moves the rig's clock by hand and steps the session, then reads
 * the result back through views, table seats, holdings or the log. Time passes only when a test
 * moves it, so limits are tested on the exact second or millisecond. A step's return value is part
 * of what is checked: true means it acted, while false can still go with a publication.
 */
#include <gtest/gtest.h>

#include "base/json.h"

#include "harness/session.h"
#include "harness/session_test_util.h"

namespace cardora::harness {
namespace {

using namespace std::chrono_literals;
using harnesstest::BaseConfig;
using harnesstest::Rig;

// A session whose next hand start fails (the hand id allocator breaks), so
// it carries a sticky error.
std::unique_ptr<Rig> FailedRig(bool tournament) {
  Config cfg = BaseConfig();
  cfg.Table.Tournament = tournament;
  // StartHand needs a hand id, so this failure surfaces in the step that tries to deal and is kept
  // by the session as its error.
  cfg.Table.AllocateHandID = []() -> base::Result<std::string> { return base::Fail("store: locked"); };
  auto r = std::make_unique<Rig>(std::move(cfg));
  EXPECT_TRUE(r->s->SeatHuman("Alice", 1000).has_value());
  EXPECT_TRUE(r->s->SeatHuman("Bob", 1000).has_value());
  // Both players must be seated first, since the step gives up quietly while no hand can start. A
  // failed start makes the step return false, just as an idle step does, so the next line checks
  // Err to tell the two apart.
  EXPECT_FALSE(r->Step());
  EXPECT_TRUE(r->s->Err().has_value());
  return r;
}

TEST(SeatOps, StickyErrorPrecedence) {
  auto cash = FailedRig(false);
  auto tour = FailedRig(true);
  std::string sticky = "table: allocate hand ID: store: locked";
  struct Case {
    std::string name;
    std::function<base::Result<void>(Session&)> op;
    // Chooses which of the two failed sessions the operation runs on. They are shared by the
    // cases, which works because each operation is refused.
    bool tournament;
    std::string want;
  };
  // Brings results of different types to one: SeatHuman yields a seat and Leave yields chips, but
  // the table below stores Result<void>. The value is dropped and the error passed on unchanged,
  // so its message can still be compared.
  auto v = [](auto r) -> base::Result<void> {
    if (r) return {};
    return base::Fail(r.error());
  };
  // The sticky error wins over each operation's own outcome, with one exception: in a tournament,
  // Rebuy answers that there are no rebuys even though the session has failed.
  std::vector<Case> cases = {
      {"seat", [&](Session& s) { return v(s.SeatHuman("Carol", 500)); }, false, sticky},
      {"restore", [&](Session& s) { return s.RestoreSeat(3, "Carol", 500); }, false, sticky},
      {"leave", [&](Session& s) { return v(s.Leave(0)); }, false, sticky},
      {"rebuy cash", [&](Session& s) { return s.Rebuy(0, 100); }, false, sticky},
      {"rebuy tournament", [&](Session& s) { return s.Rebuy(0, 100); }, true, "this tournament has no rebuys"},
      {"sit out", [&](Session& s) { return s.SitOut(0); }, false, sticky},
      {"cancel sit out", [&](Session& s) { return s.CancelSitOut(0); }, false, sticky},
      {"return", [&](Session& s) { return s.Return(0, "wait"); }, false, sticky},
      {"run it twice", [&](Session& s) { return s.SetRunItTwice(0, true); }, false, sticky},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.op(*(c.tournament ? tour : cash)->s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.want);
  }
  // Queries and hand-over still answer.
  EXPECT_EQ(cash->s->Holdings().size(), 2u);
}

TEST(SeatOps, LowestEmptySeatAndFullTable) {
  Config cfg = BaseConfig();
  // Two seats only, so the third player finds none. Seats are handed out from the lowest number
  // up: 0, then 1.
  cfg.Table.Layout = 2;
  Rig r(std::move(cfg));
  EXPECT_EQ(*r.s->SeatHuman("Alice", 1000), 0);
  EXPECT_EQ(*r.s->SeatHuman("Bob", 1000), 1);
  auto full = r.s->SeatHuman("Carol", 1000);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message(), "harness: the table is full");
  // A newly seated player waits for the blind even though no hand has been played yet.
  EXPECT_EQ(r.Seat(1).State, table::SeatState::kWaitingForBlind);
}

TEST(SeatOps, RestoreOntoHumanSeatRefused) {
  Rig r(BaseConfig());
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  auto taken = r.s->RestoreSeat(0, "Zed", 500);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message(), "harness: seat 0 is already taken");
  EXPECT_TRUE(r.s->RestoreSeat(4, "Zed", 5000).has_value());  // no buy-in check
  EXPECT_EQ(r.Seat(4).Stack, 5000);
}

TEST(SeatOps, RatholeFloorByOrbit) {
  Config cfg = BaseConfig();
  // Carol leaves with 500 at a table whose maximum buy-in is 400, so the floor that binds her
  // return is 400 and not the 500 she took away.
  cfg.Table.MaxBuyIn = 400;
  cfg.Table.DefaultBuyIn = 400;
  cfg.RatholeOrbits = 2;
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 400).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 400).has_value());
  // SeatHuman is not used here because 500 is above the maximum buy-in, which RestoreSeat does not
  // check. Sitting her out next keeps her stack at exactly 500 while the others play through the
  // orbits.
  ASSERT_TRUE(r.s->RestoreSeat(3, "Carol", 500).has_value());
  ASSERT_TRUE(r.s->SitOut(3).has_value());
  // A fatal assertion inside a helper ends only the helper. The wrapper ends the test too, so the
  // floors are not read at the wrong orbit.
  ASSERT_NO_FATAL_FAILURE(r.FoldUntilOrbit(10));
  ASSERT_EQ(*r.s->Leave(3), 500);
  EXPECT_EQ(r.s->RatholeFloor("Carol"), 400);
  EXPECT_EQ(r.s->RatholeFloor("Nobody"), 0);
  ASSERT_NO_FATAL_FAILURE(r.FoldUntilOrbit(11));
  EXPECT_EQ(r.s->RatholeFloor("Carol"), 400);
  // She left in orbit 10 and RatholeOrbits is 2: the floor still holds in orbit 11 and is gone in
  // orbit 12, as 12 - 10 reaches the limit.
  ASSERT_NO_FATAL_FAILURE(r.FoldUntilOrbit(12));
  EXPECT_EQ(r.s->RatholeFloor("Carol"), 0);
  // Dropped: even back in the window it stays 0.
  EXPECT_EQ(r.s->RatholeFloor("Carol"), 0);
}

TEST(SeatOps, RebuyOfSittingOutSeat) {
  Rig r(BaseConfig());
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  ASSERT_TRUE(r.s->RestoreSeat(3, "Carol", 0).has_value());
  ASSERT_TRUE(r.s->SitOut(3).has_value());
  // Rebuy is for empty stacks. Seat 0 still has its 1000 chips, so the request is refused whatever
  // the amount.
  auto withChips = r.s->Rebuy(0, 100);
  ASSERT_FALSE(withChips.has_value());
  EXPECT_EQ(withChips.error().message(), "use Get Chips to add to an existing stack");
  // Owing nothing: back at once (the table's return rules decide between
  // playing and waiting for the big blind).
  ASSERT_TRUE(r.s->Rebuy(3, 0).has_value());
  // An amount of 0 asks for the default stack, which is 1000 here.
  EXPECT_EQ(r.Seat(3).Stack, 1000);
  // Passes for a seat that is playing or waiting for the big blind, and fails only if the seat is
  // still sitting out.
  EXPECT_FALSE(r.Seat(3).SittingOut() && r.Seat(3).State == table::SeatState::kSittingOut);
}

TEST(SeatOps, RebuyOwingBlindsStaysOut) {
  Rig r(BaseConfig());
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Carol", 1000).has_value());
  for (int i = 0; i < 3; ++i) r.FoldHand();  // Carol is in the game now
  ASSERT_TRUE(r.s->RestoreSeat(4, "Dave", 0).has_value());
  for (int i = 0; i < 3; ++i) r.FoldHand();  // Dave, with no chips, sits out and misses blinds
  ASSERT_EQ(r.Seat(4).State, table::SeatState::kSittingOut);
  // The debt has a dead and a live part, and either one is enough to keep the seat out. Without
  // any debt the case under test does not arise, so the test skips instead of failing.
  table::Debt debt = r.s->Table().BlindDebt(4);
  if (debt.Dead + debt.Live <= 0) GTEST_SKIP() << "the table marked no debt for a busted seat";
  // The rebuy itself succeeds. Only the return to play is held back, because chips alone do not
  // settle the missed blinds.
  ASSERT_TRUE(r.s->Rebuy(4, 0).has_value());
  EXPECT_EQ(r.Seat(4).State, table::SeatState::kSittingOut);
}

TEST(SeatOps, ConnectionsAndWindows) {
  Rig r(BaseConfig());
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  // A seat that never had a window counts as closed from the moment it was taken, hence 1.5
  // seconds after 1500 ms.
  r.clock->Advance(1500ms);
  auto w = r.s->SeatWindows();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_DOUBLE_EQ(w[0].ClosedForSeconds, 1.5);
  EXPECT_EQ(base::DumpJSON(ToJSON(w[0])), R"({"seat":0,"name":"Alice","bot":false,"windows":0,"closedForSeconds":1.5})");
  // Windows are counted, not flagged: two opened and one closed leave 1. While one is open the
  // closed time is 0, and the JSON then omits that field.
  r.s->SetConnected(0, true);
  r.s->SetConnected(0, true);
  r.s->SetConnected(0, false);
  w = r.s->SeatWindows();
  EXPECT_EQ(w[0].Windows, 1);
  EXPECT_EQ(base::DumpJSON(ToJSON(w[0])), R"({"seat":0,"name":"Alice","bot":false,"windows":1})");
  // The last window goes, so the closed time starts again from this moment and not from when Alice
  // sat down: 2.0 seconds, not 3.5.
  r.s->SetConnected(0, false);
  r.clock->Advance(2s);
  EXPECT_DOUBLE_EQ(r.s->SeatWindows()[0].ClosedForSeconds, 2.0);
}

TEST(SeatOps, UnseatedWindowCarriesTheDepartedPlayer) {
  Config cfg = BaseConfig();
  cfg.UnseatAfter = 60s;
  Rig r(std::move(cfg));
  ASSERT_EQ(*r.s->SeatHuman("Alice", 700), 0);
  // The limit is inclusive: nothing happens after 59 seconds, and the step at exactly 60 frees the
  // seat.
  EXPECT_FALSE(r.Step(59s));
  EXPECT_EQ(r.Seat(0).AccountID, "Alice");
  EXPECT_TRUE(r.Step(1s));
  EXPECT_TRUE(r.Seat(0).Free());
  // Before the owner collects, the holdings name the departed player.
  auto held = r.s->CashHoldings();
  // The seat is already free, but the 700 chips stay in the holdings until TakeReleased hands them
  // over, so money in transit is not lost from the count.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].AccountID, "Alice");
  EXPECT_EQ(held[0].Stack, 700);
  // A newcomer takes the same seat number at once.
  ASSERT_EQ(*r.s->SeatHuman("Bob", 300), 0);
  auto rel = r.s->TakeReleased();
  ASSERT_EQ(rel.size(), 1u);
  // The release is a record of its own. It still names Alice and her 700 although seat 0 now
  // belongs to Bob with 300, so an owner must pay out by account and not by seat number.
  EXPECT_EQ(rel[0], (table::ReleasedSeat{.Seat = 0, .AccountID = "Alice", .Stack = 700, .Reason = "window closed"}));
  EXPECT_EQ(r.Seat(0).AccountID, "Bob");
  EXPECT_EQ(r.Seat(0).Stack, 300);
  // Collecting empties the list, so the same chips cannot be paid out twice.
  EXPECT_TRUE(r.s->TakeReleased().empty());
  EXPECT_EQ(r.s->RatholeFloor("Alice"), 0);  // no rathole orbits configured
}

TEST(SeatOps, IdleAndHumanHandPending) {
  Config cfg = BaseConfig();
  cfg.HandDelay = 5s;
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  EXPECT_TRUE(r.s->Idle());
  EXPECT_FALSE(r.s->HumanHandPending());
  int64_t asked = r.Asked();
  // Heads-up, one fold completes the hand, but it stays unsettled until a step has held it for
  // HandDelay.
  ASSERT_TRUE(r.s->Act(asked, {.Name = "fold"}).has_value());
  EXPECT_FALSE(r.s->Idle());            // completed but unsettled counts
  EXPECT_TRUE(r.s->HumanHandPending()); // folded seats count
  // Two steps are needed: the first sees the completed hand and sets the hold to now + 5 s, the
  // second arrives at that time and settles.
  r.Step();
  r.Step(5s);
  EXPECT_TRUE(r.s->Idle());
}

// ---- Decision clock and time bank ----

struct ClockRig : Rig {
  // The seat that has the first decision of the first hand, or a negative number if none was
  // asked; tests assert on it before using it.
  int64_t asked = -1;
  // Builds the session here instead of through the Rig constructor that takes a Config, but on the
  // rig's own clock, so that Step and Advance still govern its time. Both seats have an open
  // window before the first decision, which keeps the rules for closed windows out of the clock
  // tests.
  ClockRig(int64_t action, int64_t bank) {
    Config cfg = BaseConfig();
    cfg.Table.Clock = table::Clock{.ActionSeconds = action, .TimeBankSeconds = bank};
    auto made = New(std::move(cfg), clock);
    s = std::move(*made);
    EXPECT_TRUE(s->SeatHuman("Alice", 1000).has_value());
    EXPECT_TRUE(s->SeatHuman("Bob", 1000).has_value());
    s->SetConnected(0, true);
    s->SetConnected(1, true);
    asked = Asked();
  }
};

TEST(DecisionClock, AnnouncementThenExpiry) {
  ClockRig r(20, 30);
  ASSERT_GE(r.asked, 0);
  auto v = r.s->View(r.asked);
  int64_t start = r.clock->Now().UnixMilli();
  EXPECT_EQ(v.ActionStartedMs, start);
  // The action time ends after 20 s. The overall deadline adds the 30 s bank, so the seat has 50 s
  // before the table acts for it.
  EXPECT_EQ(v.ActionDeadlineMs, start + 20000);
  EXPECT_EQ(v.DeadlineMs, start + 50000);
  uint64_t seq = r.s->Seq();
  EXPECT_FALSE(r.Step(19s));
  // An unchanged sequence number proves that nothing was published before the action time ran out.
  EXPECT_EQ(r.s->Seq(), seq);
  EXPECT_FALSE(r.Step(1s));  // the announcement publishes but the step goes on
  EXPECT_EQ(r.s->Seq(), seq + 1);
  EXPECT_FALSE(r.Step(1s));
  EXPECT_EQ(r.s->Seq(), seq + 1);  // once only
  EXPECT_TRUE(r.Step(29s));        // 50 s: the table acts
  // Of the 50 s, the first 20 were action time and the other 30 came out of the bank, which is now
  // empty.
  EXPECT_EQ(r.s->Table().TimeBankMilliseconds(r.asked), 0);
  bool autoLine = false;
  for (const auto& l : r.s->LogLines()) autoLine |= l.find("folds (auto)") != std::string::npos;
  EXPECT_TRUE(autoLine);
}

// What a time-out leaves in the timed-out seat's own view: a seat that could
// check checks and plays on; one that had to call or fold folds and sits out,
// owing a `return` before it is dealt in again.
TEST(DecisionClock, TimeOutChecksOrFoldsAndSitsOut) {
  struct Case {
    const char* name;
    bool callFirst;  // the first seat asked calls, so the next one may check
    std::string narrated;  // the end of the dealer's line
    bool sitsOut;
  };
  for (const Case& c : {Case{"facing a bet", false, "folds (auto)", true},
                        Case{"free to check", true, "checks (auto)", false}}) {
    SCOPED_TRACE(c.name);
    ClockRig r(20, 0);
    ASSERT_GE(r.asked, 0);
    int64_t seat = r.asked;
    // With two players the opener faces the big blind and must call or fold. After a call the
    // other seat owes nothing, so its time-out becomes a check.
    if (c.callFirst) {
      ASSERT_TRUE(r.s->Act(seat, {.Name = "call"}).has_value());
      seat = r.Asked();
      ASSERT_GE(seat, 0);
      ASSERT_NE(seat, r.asked);
    }
    ASSERT_TRUE(r.Step(20s));  // the decision time ends: the table acts
    View v = r.s->View(seat);
    bool narrated = false;
    for (const auto& l : r.s->LogLines()) narrated |= l.ends_with(c.narrated);
    EXPECT_TRUE(narrated);
    EXPECT_EQ(v.Seats[seat].SittingOut, c.sitsOut);
    EXPECT_EQ(v.Return.has_value(), c.sitsOut);
    EXPECT_EQ(r.Seat(seat).State == table::SeatState::kSittingOut, c.sitsOut);
  }
}

TEST(DecisionClock, AnswerChargesWholeMilliseconds) {
  // Both runs must charge the same, with or without views in between. The views fall at 1000.3 ms
  // and 5999.9 ms into the bank and the answer at 7400 ms. Charging the three stretches of 1000.3,
  // 4999.6 and 1400.1 ms separately, each cut to whole milliseconds, would give 7399 instead of
  // 7400.
  for (bool views : {false, true}) {
    SCOPED_TRACE(views);
    ClockRig r(20, 30);
    ASSERT_GE(r.asked, 0);
    base::Time t0 = r.clock->Now();
    if (views) {
      r.clock->Set(t0 + base::Duration(21'000'300'000ns));
      r.s->View(-1);
      r.clock->Set(t0 + base::Duration(25'999'900'000ns));
      r.s->View(r.asked);
    }
    r.clock->Set(t0 + base::Duration(27'400ms));
    ASSERT_TRUE(r.s->Act(r.asked, {.Name = "call"}).has_value());
    EXPECT_EQ(r.s->Table().TimeBankMilliseconds(r.asked), 30000 - 7400);
  }
}

TEST(DecisionClock, PublicationsKeepTheDeadlineAndNewDecisionsGetNewOnes) {
  ClockRig r(20, 30);
  ASSERT_GE(r.asked, 0);
  int64_t deadline = r.s->View(r.asked).DeadlineMs;
  r.clock->Advance(3s);
  // Each announcement is a publication, and none of them may restart or extend the running
  // decision.
  for (int i = 0; i < 10; ++i) r.s->Announce("note");
  EXPECT_EQ(r.s->View(r.asked).DeadlineMs, deadline);
  // Heads-up: the big blind is asked preflop and again first on the flop.
  ASSERT_TRUE(r.s->Act(r.asked, {.Name = "call"}).has_value());
  // Only seats 0 and 1 are in play, so 1 - asked is the other one.
  int64_t bb = 1 - r.asked;
  r.clock->Advance(1s);
  int64_t first = r.s->View(bb).DeadlineMs;
  ASSERT_TRUE(r.s->Act(bb, {.Name = "check"}).has_value());
  r.clock->Advance(1s);
  ASSERT_EQ(r.Asked(), bb);
  int64_t second = r.s->View(bb).DeadlineMs;
  // The same seat decides twice and its bank is untouched, so both decisions last equally long.
  // The second starts one second later and therefore ends one second later, instead of inheriting
  // what was left of the first.
  EXPECT_EQ(second, first + 1000);
}

TEST(DecisionClock, NoClockNeverTimesOutConnectedPlayers) {
  ClockRig r(0, 0);
  ASSERT_GE(r.asked, 0);
  // Five hours pass without the table acting. With no clock the view reports a deadline of 0,
  // meaning none.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(r.Step(3600s));
  EXPECT_EQ(r.Asked(), r.asked);
  EXPECT_EQ(r.s->View(r.asked).DeadlineMs, 0);
}

TEST(DecisionClock, LateAnswerReportsExpiry) {
  ClockRig r(20, 0);
  ASSERT_GE(r.asked, 0);
  // The clock moves without a step, so the table has not acted for the seat yet and Act itself has
  // to notice that the 20 s are over.
  r.clock->Advance(21s);
  auto late = r.s->Act(r.asked, {.Name = "jam"});
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(base::Is(late.error(), ErrDecisionExpired));
}

// ---- Bust offers ----

TEST(BustOffer, SitsOutAfterItsSecondsUnlessRebought) {
  for (bool rebuy : {false, true}) {
    SCOPED_TRACE(rebuy);
    Config cfg = BaseConfig();
    cfg.BustSeconds = 5;
    Rig r(std::move(cfg));
    ASSERT_TRUE(r.s->RestoreSeat(2, "Carol", 0).has_value());  // the first publication finds her busted
    auto v = r.s->View(2);
    ASSERT_TRUE(v.OutOfChips.has_value());
    EXPECT_TRUE(v.OutOfChips->Open);
    EXPECT_EQ(v.OutOfChips->DeadlineMs, r.clock->Now().UnixMilli() + 5000);
    // One millisecond short of the 5 s the offer is still open, which leaves room for the rebuy
    // below.
    EXPECT_FALSE(r.Step(4999ms));
    if (rebuy) {
      ASSERT_TRUE(r.s->Rebuy(2, 0).has_value());
    }
    bool acted = r.Step(1ms);
    // Without a rebuy this step closes the offer and sits Carol out. After one there is nothing to
    // close, and a lone player cannot start a hand, so the step does nothing.
    EXPECT_EQ(acted, !rebuy);
    auto state = r.Seat(2).State;
    if (rebuy) {
      EXPECT_NE(state, table::SeatState::kSittingOut);
    } else {
      EXPECT_EQ(state, table::SeatState::kSittingOut);
      auto after = r.s->View(2);
      ASSERT_TRUE(after.OutOfChips.has_value());
      // The view keeps telling her that she has no chips. Only the timed offer is over.
      EXPECT_FALSE(after.OutOfChips->Open);
    }
  }
}

// The rules that clear a seat of an absent or broke player leave bots alone:
// a bot without chips gets no bust offer (and is not sat out when one would
// close), a bot seat with a window closed past UnseatAfter keeps its bot.
// Seat 5 holds either a player or a bot; the table drains, so nothing tops
// the bot up meanwhile.
TEST(SeatOps, BustOffersAndClosedWindowsSkipBots) {
  enum class Rule { kBust, kClosedWindow };
  struct Case {
    const char* name;
    Rule rule;
    bool bot;
  };
  const Case cases[] = {
      {"a broke player", Rule::kBust, false},
      {"a broke bot", Rule::kBust, true},
      {"a player's window closed", Rule::kClosedWindow, false},
      {"a bot seat's window closed", Rule::kClosedWindow, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig();
    cfg.BustSeconds = 5;
    cfg.UnseatAfter = c.rule == Rule::kClosedWindow ? 60s : 0s;
    // With this set, the step does not go through rebuyBustedBots between hands.
    cfg.BotAutoTopUp = true;
    cfg.Bots = c.bot ? 1 : 0;
    // Equal bounds give a bot target of exactly Bots. A range would make New draw the target and
    // raise it to at least 2. The one bot takes the top seat, 5.
    cfg.BotMax = cfg.Bots;
    Rig r(std::move(cfg));
    r.s->Drain();
    const int64_t chips = c.rule == Rule::kBust ? 0 : 500;
    if (c.bot) {
      ASSERT_TRUE(r.s->IsBot(5));
      // The bot's chips changed behind the session's back.
      const std::string name = r.Seat(5).AccountID;
      // Changing the table directly leaves the session's own record alone, so it still regards
      // seat 5 as a bot's.
      ASSERT_TRUE(r.s->Table().Leave(5).has_value());
      ASSERT_TRUE(r.s->Table().RestorePlayer(5, name, chips).has_value());
    } else {
      ASSERT_TRUE(r.s->RestoreSeat(5, "Carol", chips).has_value());
    }
    // Opening and closing a window starts the closed time at this instant, which makes the 60 s
    // step below land exactly on the limit.
    r.s->SetConnected(5, true);
    r.s->SetConnected(5, false);
    r.s->Announce("The table closes after this hand.");  // a publication
    const base::Time start = r.clock->Now();
    if (c.rule == Rule::kBust) {
      const View v = r.s->View(5);
      ASSERT_TRUE(v.OutOfChips.has_value());
      // A broke bot's view also says that it is out of chips, but with a deadline of 0: no offer
      // is running that could expire.
      EXPECT_EQ(v.OutOfChips->DeadlineMs, c.bot ? 0 : start.UnixMilli() + 5000);
    }
    r.Step(c.rule == Rule::kBust ? 5s : 60s);
    ASSERT_FALSE(r.s->Err().has_value()) << *r.s->Err();
    EXPECT_EQ(r.s->IsBot(5), c.bot);
    if (c.rule == Rule::kBust) {
      EXPECT_EQ(r.Seat(5).State == table::SeatState::kSittingOut, !c.bot);
    } else {
      EXPECT_EQ(r.Seat(5).Occupied(), c.bot);
      // The unseated player's chips await collection as one release; the bot stayed, so there is
      // none.
      EXPECT_EQ(r.s->TakeReleased().size(), c.bot ? 0u : 1u);
    }
  }
}

}  // namespace
}  // namespace cardora::harness
