/*
 * Exercises the ways a seated player stops being dealt in: a client leaving, sit-out at the next
 * big blind and sit-out at every table. Tests seat players through a Rig, send requests to its
 * session, then call Step so that deferred work happens, and compare seat states, views and exact
 * error texts. Some reach past the session to its table, to show how the session copes with a seat
 * changed without its knowledge.
 */
#include <gtest/gtest.h>

#include "harness/session.h"
#include "harness/session_test_util.h"

namespace cardora::harness {
namespace {

using namespace std::chrono_literals;
using harnesstest::BaseConfig;
using harnesstest::ExpectGoldenView;
using harnesstest::Rig;

// Three players with a hand waiting on somebody.
struct ThreeRig : Rig {
  // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's fatal assertions return from the function
  // and cannot be used in a constructor.
  explicit ThreeRig(Config cfg = BaseConfig()) : Rig(std::move(cfg)) {
    for (const char* n : {"Alice", "Bob", "Carol"}) EXPECT_TRUE(s->SeatHuman(n, 1000).has_value());
    r0 = Asked();
  }
  // Seat the hand was waiting on once all three had sat down; a test checks that it is not
  // negative before using it as a seat number.
  int64_t r0 = -1;
};

// Folds for whichever seat is asked until the hand completes, then steps twice. A failed ASSERT
// leaves this helper but not the calling test, which goes on to its own checks.
void FinishHand(Rig& r) {
  while (r.s->Table().Hand() && !r.s->Table().Hand()->Complete()) {
    auto res = r.s->Act(r.Asked(), {.Name = "fold"});
    ASSERT_TRUE(res.has_value()) << res.error();
  }
  ASSERT_TRUE(r.Step());
  ASSERT_TRUE(r.Step());
}

TEST(ClientExit, SitsOutAfterTheHandAndAgainAfterAReturn) {
  ThreeRig r;
  ASSERT_GE(r.r0, 0);
  int64_t seat = r.r0;  // dealt in and asked
  // A request made during a hand leaves the seat kPlaying with SitOutPending set; the change to
  // kSittingOut has to wait for FinishHand.
  ASSERT_TRUE(r.s->RequestClientExit(seat).has_value());
  EXPECT_TRUE(r.Seat(seat).SitOutPending);
  EXPECT_EQ(r.Seat(seat).State, table::SeatState::kPlaying);
  FinishHand(r);
  EXPECT_EQ(r.Seat(seat).State, table::SeatState::kSittingOut);
  // The session refuses to bring an exiting client back.
  for (auto res : {r.s->Return(seat, "post"), r.s->CancelSitOut(seat), r.s->Rebuy(seat, 0)}) {
    ASSERT_FALSE(res.has_value());
    // All three calls have already run when the loop starts, and either text is accepted for each,
    // since a rebuy may be refused for the stack it would add to.
    EXPECT_TRUE(res.error().message() == "the client is exiting after its current hands" ||
                res.error().message() == "use Get Chips to add to an existing stack")
        << res.error();
  }
  // Something brings the seat back at the table: the next step sits it out again.
  ASSERT_TRUE(r.s->Table().Return(seat, table::kPostBlind).has_value());
  // The table-level Return skips the session's refusal, so the seat really is playing until the
  // next step.
  ASSERT_EQ(r.Seat(seat).State, table::SeatState::kPlaying);
  r.Step();
  EXPECT_EQ(r.Seat(seat).State, table::SeatState::kSittingOut);
}

TEST(ClientExit, NewcomerInTheSameSeatIsLeftAlone) {
  Rig r(BaseConfig());
  ASSERT_EQ(*r.s->SeatHuman("Alice", 1000), 0);
  ASSERT_TRUE(r.s->RequestClientExit(0).has_value());
  // The seat empties behind the session's back and Bob sits there.
  ASSERT_TRUE(r.s->Table().Leave(0).has_value());
  // Getting seat 0 again is the point: an exit request kept by seat number alone would catch Bob.
  ASSERT_EQ(*r.s->SeatHuman("Bob", 1000), 0);
  ASSERT_EQ(r.Seat(0).State, table::SeatState::kWaitingForBlind);
  r.Step();
  r.Step();
  EXPECT_EQ(r.Seat(0).State, table::SeatState::kWaitingForBlind);
  EXPECT_TRUE(r.s->Return(0, "post").has_value());  // Bob is not refused as an exiting client
}

TEST(ClientExit, Errors) {
  Rig r(BaseConfig());
  struct Case {
    int64_t seat;
    std::string want;
  };
  // Seat 7 does not exist and seat 2 exists but is empty; each text ends with the seat number.
  for (const auto& c : std::vector<Case>{{7, "table: no such seat: 7"}, {2, "table: the seat is empty: 2"}}) {
    auto res = r.s->RequestClientExit(c.seat);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(), c.want);
  }
}

TEST(SitOutControls, CommonChecksAndStickyErrorFirst) {
  Config cfg = BaseConfig();
  // The failing allocator does no harm while Alice sits alone, so the seat checks can be tested
  // before the session has an error.
  cfg.Table.AllocateHandID = []() -> base::Result<std::string> { return base::Fail("store: locked"); };
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  using Op = std::function<base::Result<void>(int64_t)>;
  std::vector<std::pair<std::string, Op>> ops = {
      {"next big blind", [&](int64_t s) { return r.s->SetSitOutNextBigBlind(s, true); }},
      {"all tables", [&](int64_t s) { return r.s->SetAllSitOut(s, true); }},
      {"all tables mode", [&](int64_t s) { return r.s->SetAllSitOutMode(s, false, true); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    auto none = op(6);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "table: no such seat");
    auto empty = op(3);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "table: the seat is empty");
  }
  ASSERT_TRUE(r.s->SetSitOutNextBigBlind(0, true).has_value());
  EXPECT_TRUE(r.Seat(0).SitOutNextBigBlind);
  // A second player makes a deal possible; the step then asks for a hand ID and the failure sticks
  // in Err().
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  EXPECT_FALSE(r.Step());
  ASSERT_TRUE(r.s->Err().has_value());
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    auto res = op(9);  // the sticky error comes before the seat check
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(), "table: allocate hand ID: store: locked");
  }
}

TEST(SitOutControls, AllTablesAfterThisHandClosesTheRebuyOffer) {
  Config cfg = BaseConfig();
  cfg.BustSeconds = 5;
  Rig r(std::move(cfg));
  // A seat restored with no chips starts with an open rebuy offer, which gives the sit-out
  // something to close.
  ASSERT_TRUE(r.s->RestoreSeat(2, "Carol", 0).has_value());
  ASSERT_TRUE(r.s->View(2).OutOfChips->Open);
  ASSERT_TRUE(r.s->SetAllSitOut(2, true).has_value());
  auto v = r.s->View(2);
  ASSERT_TRUE(v.OutOfChips.has_value());
  EXPECT_FALSE(v.OutOfChips->Open);
  EXPECT_EQ(v.OutOfChips->DeadlineMs, 0);
  ExpectGoldenView("rebuy_offer_closed", v);
  // The lapsed offer does nothing more at its deadline.
  uint64_t seq = r.s->Seq();
  EXPECT_FALSE(r.Step(5s));
  EXPECT_EQ(r.s->Seq(), seq);
}

TEST(SitOutControls, NextBigBlindModeKeepsTheOfferOpen) {
  Config cfg = BaseConfig();
  cfg.BustSeconds = 5;
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->RestoreSeat(2, "Carol", 0).has_value());
  ASSERT_TRUE(r.s->View(2).OutOfChips->Open);
  // With the flags (2, false, true) just the next-big-blind mode is set, so the player still waits
  // for a blind and may still buy chips.
  ASSERT_TRUE(r.s->SetAllSitOutMode(2, false, true).has_value());
  EXPECT_TRUE(r.Seat(2).SitOutAllNextBigBlind);
  EXPECT_FALSE(r.Seat(2).SitOutAllPending);
  EXPECT_TRUE(r.s->View(2).OutOfChips->Open);
  EXPECT_TRUE(r.s->View(2).Seats[2].SitOutNextBigBlind);
}

}  // namespace
}  // namespace cardora::harness
