/*
 * Walks seat offers through their life on a two-seat table: made by a queue or a reservation,
 * shown, then taken, cancelled or expired. Time is moved by hand, either through Step, which also
 * runs the session, or through the clock alone, which shows that an operation expires offers by
 * itself. Most cases free a seat with Leave first, since the rig starts full. The last tests use
 * the plain Rig to check how ordinary seating treats held seats and a closing table.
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

// A full heads-up table at 12:00:00 with 30-second offers.
struct OfferRig : Rig {
  // The layout and offer time belong to the config, so the session the base class made is replaced
  // by a new one on the same clock. Alice gets seat 0 and Bob seat 1.
  OfferRig() {
    clock->Set(base::Time::Date(2027, 3, 1, 12, 0, 0));
    Config cfg = BaseConfig();
    cfg.Table.Layout = 2;
    cfg.Table.SeatOfferSeconds = 30;
    auto made = New(std::move(cfg), clock);
    s = std::move(*made);
    EXPECT_TRUE(s->SeatHuman("Alice", 1000).has_value());
    EXPECT_TRUE(s->SeatHuman("Bob", 1000).has_value());
  }
};

TEST(SeatOffers, DeadlineAndTokenFixedAtFirstSight) {
  OfferRig r;
  ASSERT_EQ(r.s->JoinWaitlist("Carol")->Position, 1);
  ASSERT_TRUE(r.s->Leave(1).has_value());  // seat 1 is held for Carol
  // This first look, at noon, fixes the deadline at 12:00:30 and makes the token.
  auto first = r.s->WaitlistState("Carol");
  ASSERT_TRUE(first.Offer.has_value());
  EXPECT_TRUE(first.Waiting);
  EXPECT_EQ(first.Offer->Seat, 1);
  EXPECT_EQ(first.Offer->Token.size(), 26u);
  int64_t noon = base::Time::Date(2027, 3, 1, 12, 0, 0).UnixMilli();
  EXPECT_EQ(first.Offer->DeadlineMs, noon + 30000);
  EXPECT_EQ(base::DumpJSON(ToJSON(*first.Offer)),
            fmt::format(R"({{"seat":1,"token":"{}","deadlineMs":{}}})", first.Offer->Token, noon + 30000));
  // 10 + 10 + 9 brings the clock to 12:00:29. Equal offers mean that neither token nor deadline
  // moved with it.
  for (auto d : {10s, 10s, 9s}) {
    EXPECT_FALSE(r.Step(d));
    EXPECT_EQ(r.s->WaitlistState("Carol").Offer, first.Offer);
  }
  EXPECT_FALSE(r.Step(999ms));  // 12:00:29.999
  EXPECT_EQ(r.s->OfferFor("Carol"), 1);
  // The deadline is reached, not passed, and that is enough. With nobody else in line the seat
  // becomes free.
  EXPECT_TRUE(r.Step(1ms));  // 12:00:30
  EXPECT_FALSE(r.s->OfferFor("Carol").has_value());
  EXPECT_TRUE(r.Seat(1).Free());
}

TEST(SeatOffers, TakeAfterTheDeadlineFailsWithoutAStep) {
  OfferRig r;
  ASSERT_TRUE(r.s->Leave(1).has_value());
  auto offer = r.s->ReserveSeat("Carol");
  ASSERT_TRUE(offer.has_value()) << offer.error();
  r.clock->Advance(30s);
  // No Step has run, so the take itself must expire the offer. It does so before comparing, which
  // is why the error says that no seat is held and not that the offer changed.
  auto late = r.s->TakeReservedSeat("Carol", 1000, *offer);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "harness: no seat is being held for Carol");
  EXPECT_TRUE(r.Seat(1).Free());
}

TEST(SeatOffers, StaleTokenTakeAndCancel) {
  OfferRig r;
  ASSERT_TRUE(r.s->Leave(1).has_value());
  auto old = r.s->ReserveSeat("Carol");
  ASSERT_TRUE(old.has_value());
  EXPECT_TRUE(r.Step(30s));  // lapsed
  // Same account and same seat, but the lapse cleared the key, so this offer has a token of its
  // own and a deadline 30 s later.
  auto current = r.s->ReserveSeat("Carol");
  ASSERT_TRUE(current.has_value());
  EXPECT_NE(current->Token, old->Token);
  auto take = r.s->TakeReservedSeat("Carol", 1000, *old);
  ASSERT_FALSE(take.has_value());
  EXPECT_EQ(take.error().message(), "your seat reservation has changed; review the current offer");
  // A refused take leaves the current offer as it was, and so does the refused cancel below.
  EXPECT_EQ(r.Seat(1).State, table::SeatState::kReserved);
  auto cancel = r.s->CancelReservation("Carol", *old);
  ASSERT_FALSE(cancel.has_value());
  EXPECT_EQ(cancel.error().message(), "your seat reservation has changed");
  EXPECT_EQ(r.s->OfferFor("Carol"), 1);
  // The current offer: cancelled, then a second cancel has nothing to do.
  ASSERT_TRUE(r.s->CancelReservation("Carol", *current).has_value());
  EXPECT_TRUE(r.Seat(1).Free());
  EXPECT_TRUE(r.s->CancelReservation("Carol", *current).has_value());
  // An account without an offer succeeds before the empty view is compared with anything.
  EXPECT_TRUE(r.s->CancelReservation("Nobody", SeatOfferView{}).has_value());
}

TEST(SeatOffers, TakeTheShownOfferWithOptions) {
  OfferRig r;
  ASSERT_TRUE(r.s->Leave(1).has_value());
  auto offer = r.s->ReserveSeat("Carol", 1);
  ASSERT_TRUE(offer.has_value());
  // Well inside the 30 s, and the shown deadline has not moved, so the offer still matches.
  r.clock->Advance(5s);
  SeatOptions opts{.AutoPostBlinds = false, .RunItTwice = true};
  auto seat = r.s->TakeReservedSeat("Carol", 800, *offer, opts);
  ASSERT_TRUE(seat.has_value()) << seat.error();
  EXPECT_EQ(*seat, 1);
  EXPECT_EQ(r.Seat(1).AccountID, "Carol");
  EXPECT_EQ(r.Seat(1).Stack, 800);
  // The seat stores the opposite of the option: AutoPostBlinds false becomes ManualBlinds true.
  EXPECT_TRUE(r.Seat(1).ManualBlinds);
  EXPECT_TRUE(r.Seat(1).RunItTwice);
  EXPECT_FALSE(r.s->WaitlistState("Carol").Waiting);
  // Counted as disconnected from the take on.
  r.clock->Advance(2s);
  // The take stamps the seat as disconnected at that moment, so two seconds later the window has
  // been closed for two.
  EXPECT_DOUBLE_EQ(r.s->SeatWindows()[1].ClosedForSeconds, 2.0);
}

TEST(SeatOffers, ExpiredOfferPassesToTheNextInLine) {
  OfferRig r;
  ASSERT_EQ(r.s->JoinWaitlist("Carol")->Position, 1);
  ASSERT_EQ(r.s->JoinWaitlist("Dave")->Position, 2);
  ASSERT_TRUE(r.s->Leave(0).has_value());
  // OfferFor fixes no deadline, so Carol's 30 s do not start with this check.
  EXPECT_EQ(r.s->OfferFor("Carol"), 0);
  EXPECT_FALSE(r.Step());  // the deadline is fixed here
  // Carol's offer lapses and the table passes seat 0 to Dave within the same step. Deadlines for
  // new offers are set before the expiry, so Dave's key is not stored yet.
  EXPECT_TRUE(r.Step(30s));
  EXPECT_FALSE(r.s->OfferFor("Carol").has_value());
  EXPECT_EQ(r.s->OfferFor("Dave"), 0);
  // Dave's offer starts unseen: its own 30 seconds from its first sight.
  auto dave = r.s->WaitlistState("Dave");
  ASSERT_TRUE(dave.Offer.has_value());
  EXPECT_EQ(dave.Offer->DeadlineMs, r.clock->Now().UnixMilli() + 30000);
  // This form needs no shown offer; it takes whatever seat is held for the account now.
  auto taken = r.s->TakeOfferedSeat("Dave", 1000);
  ASSERT_TRUE(taken.has_value()) << taken.error();
  EXPECT_EQ(*taken, 0);
  EXPECT_EQ(r.s->TakeOfferedSeat("Carol", 1000).error().message(), "harness: no seat is being held for Carol");
}

TEST(SeatOffers, JoinWithAnEmptySeatAndLeaveWithAHeldSeat) {
  OfferRig r;
  ASSERT_TRUE(r.s->Leave(1).has_value());
  auto placed = r.s->JoinWaitlist("Carol");
  ASSERT_TRUE(placed.has_value());
  // Position 0 means not in line at all: the empty seat was held at once.
  EXPECT_EQ(placed->Position, 0);
  ASSERT_TRUE(placed->Offer.has_value());
  EXPECT_EQ(placed->Offer->Seat, 1);
  // Joining twice: the table's refusal unchanged.
  EXPECT_EQ(r.s->JoinWaitlist("Carol").error().message(), "table: Carol already holds an offer");
  // Leaving also releases a held seat, along with its stored token and deadline.
  ASSERT_TRUE(r.s->LeaveWaitlist("Carol").has_value());
  EXPECT_TRUE(r.Seat(1).Free());
  auto state = r.s->WaitlistState("Carol");
  EXPECT_FALSE(state.Waiting);
  EXPECT_FALSE(state.Offer.has_value());
  // Back again: a new offer with a new token and deadline.
  r.clock->Advance(3s);
  auto again = r.s->JoinWaitlist("Carol");
  ASSERT_TRUE(again->Offer.has_value());
  EXPECT_NE(again->Offer->Token, placed->Offer->Token);
  // Had the old key survived, the deadline would be the same as before. It is 3000 ms later
  // because it was fixed anew after the 3 s.
  EXPECT_EQ(again->Offer->DeadlineMs, placed->Offer->DeadlineMs + 3000);
}

TEST(SeatOffers, AcceptedOfferStopsTheSession) {
  OfferRig r;
  ASSERT_TRUE(r.s->Leave(1).has_value());
  ASSERT_TRUE(r.s->ReserveSeat("Carol").has_value());
  // Accepting directly on the table bypasses the session, which is the only way this test can
  // reach that stage.
  ASSERT_TRUE(r.s->Table().AcceptSeat("Carol").has_value());
  EXPECT_FALSE(r.Step());
  ASSERT_TRUE(r.s->Err().has_value());
  EXPECT_EQ(r.s->Err()->message(), "harness: an accepted seat offer for Carol should not exist");
  // A failed session answers with its stored error before it looks at the waitlist.
  EXPECT_EQ(r.s->LeaveWaitlist("Carol").error().message(), r.s->Err()->message());
}

// The seat operations against the waitlist's held seats.
TEST(SeatOps, ReservedSeatSkipped) {
  Config cfg = BaseConfig();
  cfg.Table.Layout = 2;
  Rig r(std::move(cfg));
  auto held = r.s->ReserveSeat("Zed", 0);
  ASSERT_TRUE(held.has_value());
  // Seat 0 is held for Zed, so Alice gets the next one, and with both seats in use Bob finds the
  // table full.
  EXPECT_EQ(*r.s->SeatHuman("Alice", 1000), 1);
  auto full = r.s->SeatHuman("Bob", 1000);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message(), "harness: the table is full");
  EXPECT_EQ(r.Seat(0).State, table::SeatState::kReserved);
}

TEST(SeatOps, ClosingTableRefusesSeatsEvenWhenFailed) {
  Config cfg = BaseConfig();
  cfg.Table.AllocateHandID = []() -> base::Result<std::string> { return base::Fail("store: locked"); };
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  // Set before the failure, so that both reasons to refuse hold at once below.
  r.s->SetCashRetired(true);
  EXPECT_FALSE(r.Step());
  ASSERT_TRUE(r.s->Err().has_value());
  // Closing is checked first and hides the stored error; once it is lifted, the same call reports
  // the failure.
  EXPECT_EQ(r.s->SeatHuman("Carol", 1000).error().message(), "this table is closing to new seats");
  r.s->SetCashRetired(false);
  EXPECT_EQ(r.s->SeatHuman("Carol", 1000).error().message(), r.s->Err()->message());
}

}  // namespace
}  // namespace cardora::harness
