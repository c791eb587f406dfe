/*
 * Drives a TableManager through buying in, reserving, waiting and standing up, with the ledger and
 * the account reads kept in memory. A test builds its tables with the fixture's add, sets balances
 * by account ID, calls the manager, then checks the seat, the exact refusal text and what the
 * ledger holds afterwards. The manager knows a player by account ID while the table session knows
 * the same player by name, so checks made on a session pass the name. Manager, sessions and ticker
 * share one manual clock, so time moves only when a test advances it.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "floor/seating_test_util.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "table/errors.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

using namespace std::chrono_literals;
using testing::AddCustomTable;
using testing::CustomTable;

// The ID and the name carry the same number because MemoryAccounts derives one from the other: it
// answers a lookup of acc_3 with the name Player3, the same account member(3) gives.
account::Account member(int i) {
  account::Account a;
  a.ID = fmt::format("acc_{}", i);
  a.Name = fmt::format("Player{}", i);
  return a;
}

class SeatingTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp and keeps the test body from running, so the tests may use
  // manager without a null check. The hooks receive plain pointers to fixture members and a lambda
  // that captures the fixture, so all of these must outlive the manager.
  void SetUp() override {
    auto opened = store::Store::Open(dir.File("club.db"));
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    TableHooks h;
    h.ticker = &ticker;
    h.ledger = &ledger;
    h.accounts = &accounts;
    h.log = [this](const std::string& line) { logs.push_back(line); };
    manager = std::make_unique<TableManager>(variant::BuiltinRegistry(), *db, config::Config{}, clock,
                                             std::make_unique<SharedRng>(3, 5), std::move(h));
    manager->markReady();
  }
  // The manager goes first, while the ticker, ledger, accounts, store and log that it was given
  // still exist.
  void TearDown() override { manager.reset(); }

  // A failure is recorded but does not stop the test: the caller gets null and has to assert on it
  // to stop there. The error is streamed only when the check fails, so error() is not called on a
  // table that was built.
  TableEntryPtr add(CustomTable t) {
    auto e = AddCustomTable(*manager, t);
    EXPECT_TRUE(e) << e.error();
    return e ? *e : nullptr;
  }
  // Steps every table until a hand with a person in it runs.
  bool untilHand(const TableEntryPtr& e) {
    // The limit is 2000 steps of 50 ms, or 100 seconds on the manual clock. The clock has to move
    // before RunDue, otherwise nothing new would have come due.
    for (int i = 0; i < 2000; ++i) {
      if (e->sess->HumanHandPending()) return true;
      clock->Advance(50ms);
      ticker.RunDue();
    }
    return false;
  }

  store::testing::TempDir dir;
  std::unique_ptr<store::Store> db;
  testing::MemoryLedger ledger;
  testing::MemoryAccounts accounts;
  std::vector<std::string> logs;
  // Members are initialized in the order declared, and the ticker's initializer reads the clock,
  // so the clock must stay above it. The start value is in seconds and appears as nowMs
  // 1800000000000 in the reservation state.
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  // Declared last so that it is also destroyed first if TearDown did not reset it.
  std::unique_ptr<TableManager> manager;
};

// Each case quotes the range for one account at a fresh table and compares both the numbers and
// the refusal text.
TEST_F(SeatingTest, BuyInRangeFollowsBoundsBalanceRatholeAndPreference) {
  struct Case {
    std::string name;
    CustomTable table;
    // Chips for a play table, cents for a real-money one: 1250 is refused below as $12.50.
    int64_t balance;
    int64_t defaultBB;
    int64_t leftWith;  // chips the player stood up with just before, 0: none
    // Minimum, maximum, default and big blind, in that order. The default is defaultBB times the
    // big blind, held between the other two: 50 times 2 gives 100, 10 times 2 gives 20 and is
    // raised to 40, 200 times 2 gives 400 and is cut to 200. When the balance is short of the
    // minimum, the default and the big blind are both 0, and the maximum still shows the balance.
    BuyInRange want;
    std::string error;
  };
  // The other three tables are copies of this one, so a changed bound here moves the wanted
  // numbers of each copy that does not override it.
  const CustomTable play{.id = "t", .stakes = 1, .minBuyIn = 40, .maxBuyIn = 200, .ratholeOrbits = 2};
  CustomTable noMax = play;
  // 0 reaches the table as its maximum and means no limit, so the balance alone caps the range. A
  // value of -1 would keep the game's own maximum instead.
  noMax.maxBuyIn = 0;
  CustomTable stud = play;
  stud.game = "stud";
  CustomTable real = play;
  real.realMoney = true;
  // Real-money bounds are in cents: 4000 is the $40.00 of the refusal text.
  real.minBuyIn = 4000;
  real.maxBuyIn = 20000;
  const std::vector<Case> cases = {
      {"the balance caps the maximum", play, 150, 100, 0, {40, 150, 150, 2}, ""},
      {"short of the minimum", play, 30, 100, 0, {40, 30, 0, 0},
       "you need at least 40 chips to sit at this table; you have 30"},
      {"the chips left with raise the minimum", play, 1000, 100, 180, {180, 200, 200, 2}, ""},
      {"short of the chips left with", play, 100, 100, 180, {180, 100, 0, 0},
       "you left this table with 180 chips; return with at least that amount after the grace rules allow it"},
      {"preferred 50 big blinds", play, 1000, 50, 0, {40, 200, 100, 2}, ""},
      {"preferred 200 big blinds, held at the maximum", play, 1000, 200, 0, {40, 200, 200, 2}, ""},
      {"preferred 10 big blinds, raised to the minimum", play, 1000, 10, 0, {40, 200, 40, 2}, ""},
      {"no table maximum", noMax, 5000, 100, 0, {40, 5000, 200, 2}, ""},
      {"a stud table counts the big bet", stud, 1000, 30, 0, {40, 200, 120, 4}, ""},
      {"real money in dollars and cents", real, 1250, 100, 0, {4000, 1250, 0, 0},
       "you need at least $40.00 to sit at this table; you have $12.50"},
      {"real money left with", real, 5000, 100, 6000, {6000, 5000, 0, 0},
       "you left this table with $60.00; return with at least that amount after the grace rules allow it"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CustomTable t = c.table;
    // A new table ID per case keeps the chips one case left with from raising the minimum of the
    // next, since all cases use the same account.
    t.id = fmt::format("range-{}", n++);
    TableEntryPtr e = add(t);
    ASSERT_NE(e, nullptr);
    const account::Account a = member(1);
    // Seats the player directly on the session, under the name, and stands up again with the same
    // chips. No ledger call is made on this path, and the balance is set only afterwards, so the
    // quote sees exactly the case's balance.
    if (c.leftWith > 0) {
      auto seat = e->sess->SeatHuman(a.Name, c.leftWith);
      ASSERT_TRUE(seat) << seat.error();
      ASSERT_TRUE(e->sess->Leave(*seat));
    }
    // Both balances get the same number, so the case need not say which one its table reads.
    ledger.chips[a.ID] = c.balance;
    ledger.cents[a.ID] = c.balance;
    accounts.prefs[a.ID].DefaultBB = c.defaultBB;
    BuyInQuote q = manager->buyInRange(*e, a);
    EXPECT_EQ(q.range, c.want);
    EXPECT_EQ(q.error ? q.error->message() : "", c.error);
  }
}

// Compares the state for an account that is short of the minimum, for one that is seated, and for
// one that reserves again where it already sits.
TEST_F(SeatingTest, ReservationStateKeysInOrderAndItsOmissions) {
  TableEntryPtr e = add({.id = "res", .stakes = 1, .minBuyIn = 40, .maxBuyIn = 200});
  const account::Account a = member(1);
  ledger.chips[a.ID] = 30;
  // ordered_json keeps keys in insertion order, so comparing the dumped text pins the order as
  // well as the values. A missing offer or seat is written as null.
  nlohmann::ordered_json j = ToJSON(manager->reservationState(*e, a));
  EXPECT_EQ(j.dump(),
            R"({"realMoney":false,"table":"res","tableName":"res name","nowMs":1800000000000,"offer":null,)"
            R"("position":0,"seated":null,"buyIn":{"min":40,"max":30,"default":0,"bb":0},)"
            R"("buyInError":"you need at least 40 chips to sit at this table; you have 30","balance":30})");

  // Now the account can afford the table. It reserves seat 3 by number and takes it with the
  // maximum of 200, which leaves 800.
  ledger.chips[a.ID] = 1000;
  auto reserved = manager->reserveSeat(e, a.ID, 3);
  ASSERT_TRUE(reserved) << reserved.error();
  ASSERT_TRUE(reserved->offer);
  EXPECT_EQ(reserved->offer->Seat, 3);
  auto seat = manager->seatWithBuyIn(e, 200, reserved->offer, a);
  ASSERT_TRUE(seat) << seat.error();
  EXPECT_EQ(*seat, 3);
  j = ToJSON(manager->reservationState(*e, a));
  EXPECT_EQ(j["seated"].dump(), R"({"table":"res","seat":3})");
  // Without an error the key is left out altogether, unlike offer and seated, which stay in the
  // object as null.
  EXPECT_FALSE(j.contains("buyInError"));
  EXPECT_EQ(j["balance"], 800);

  // Reserving again where the account sits gives the state and no offer.
  auto again = manager->reserveSeat(e, a.ID, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->offer);
  EXPECT_EQ(again->seated->seat, 3);
}

TEST_F(SeatingTest, SittingAgainReturnsTheSameSeatAndMovesNoMoney) {
  TableEntryPtr e = add({.id = "again"});
  const account::Account a = member(1);
  ledger.chips[a.ID] = 1000;
  // A buy-in of 0 without an offer asks for the account's default. No preference is stored for
  // this account, so a default-constructed BuyInPreferences decides: 100 times the big blind of 2
  // is 200 chips.
  auto first = manager->seatWithBuyIn(e, 0, std::nullopt, a);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(ledger.chips[a.ID], 800);  // the default of 100 big blinds
  // The call count is compared as well as the balance, because a debit followed by a refund would
  // leave the balance at 800 and go unnoticed.
  const int64_t calls = ledger.calls;
  // The different amount of 120 is ignored: the account already sits here, so its seat comes back
  // before any money is booked.
  auto second = manager->seatWithBuyIn(e, 120, std::nullopt, a);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(ledger.calls, calls);
  EXPECT_EQ(ledger.chips[a.ID], 800);
  EXPECT_EQ(e->humans(), 1);
  EXPECT_EQ(e->ownerOf(*first), a.ID);
}

// Tries one chip below the minimum and one cent above the maximum, with balances that would cover
// either, so only the table's bounds can refuse.
TEST_F(SeatingTest, BuyInOutsideTheRangeIsRefusedInTheTablesUnits) {
  TableEntryPtr play = add({.id = "p", .stakes = 1, .minBuyIn = 40, .maxBuyIn = 200});
  TableEntryPtr real = add({.id = "r", .stakes = 1, .minBuyIn = 4000, .maxBuyIn = 20000, .realMoney = true});
  const account::Account a = member(1);
  ledger.chips[a.ID] = 1000;
  ledger.cents[a.ID] = 100000;
  EXPECT_EQ(manager->seatWithBuyIn(play, 39, std::nullopt, a).error().message(),
            "choose a buy-in from 40 to 200 chips");
  EXPECT_EQ(manager->seatWithBuyIn(real, 20001, std::nullopt, a).error().message(),
            "choose a buy-in from $40.00 to $200.00");
  // With an offer a buy-in of 0 is checked as given.
  auto held = manager->reserveSeat(play, a.ID, std::nullopt);
  ASSERT_TRUE(held) << held.error();
  // This is where 0 differs from a direct sit-down: with an offer it is not replaced by the
  // default and falls below the minimum of 40.
  EXPECT_EQ(manager->seatWithBuyIn(play, 0, held->offer, a).error().message(),
            "choose a buy-in from 40 to 200 chips");
  // The count covers bookings, including failed ones, but not balance reads, so quoting a range
  // does not disturb it.
  EXPECT_EQ(ledger.calls, 0);
}

// Fills an account up to the limit of 32 with 31 seats and one Sit'n'Go reservation, then checks
// that every way to a new place is refused and that standing up once makes room again.
TEST_F(SeatingTest, SeatLimitCountsSeatsAndSitAndGoReservations) {
  const account::Account a = member(1);
  ledger.chips[a.ID] = 1'000'000;
  std::vector<TableEntryPtr> tables;
  for (int i = 0; i < 33; ++i) tables.push_back(add({.id = fmt::format("lim-{}", i)}));
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(manager->seatWithBuyIn(tables[size_t(i)], 0, std::nullopt, a));
  // At 31 places one more still fits; the reservation set next is the 32nd.
  EXPECT_TRUE(manager->checkSeatLimit(a.ID));
  manager->setSngReservations(a.ID, 1);
  const std::string refusal = "you can sit at up to 32 tables; stand up from another table first";
  EXPECT_EQ(manager->checkSeatLimit(a.ID).error().message(), refusal);
  // The limit holds for sitting down, for the waiting list and for reserving alike, so a player
  // cannot queue or hold a seat beyond it.
  EXPECT_EQ(manager->seatWithBuyIn(tables[31], 0, std::nullopt, a).error().message(), refusal);
  EXPECT_EQ(manager->waitlist(tables[31], a).error().message(), refusal);
  EXPECT_EQ(manager->reserveSeat(tables[31], a.ID, std::nullopt).error().message(), refusal);
  ASSERT_TRUE(manager->leave(a.ID, "lim-0"));
  // Leaving one table brings the total to 30 seats and one reservation, so this seat is the 32nd
  // place and is allowed.
  EXPECT_TRUE(manager->seatWithBuyIn(tables[31], 0, std::nullopt, a));
  // seatedTables lists seats only, so the Sit'n'Go reservation that counts toward the limit is not
  // among them.
  EXPECT_EQ(manager->seatedTables(a.ID).size(), 31u);

  // A client that announced its exit takes no new place.
  manager->markClientExit(a.ID);
  // The account is back at 32 places here, so this also shows that the exit is reported ahead of
  // the limit.
  EXPECT_TRUE(base::Is(manager->checkSeatLimit(a.ID).error(), harness::ErrClientExiting));
}

TEST_F(SeatingTest, AnExpiredOfferWithAndWithoutTheRequestsOffer) {
  TableEntryPtr e = add({.id = "exp"});
  const account::Account a = member(1);
  ledger.chips[a.ID] = 1000;
  auto held = manager->reserveSeat(e, a.ID, 4);
  ASSERT_TRUE(held) << held.error();
  // Only the clock moves and RunDue is not called, so an offer is judged by its deadline and does
  // not need a ticker pass to end.
  clock->Advance(11s);  // past the ten-second offer
  // A request that names its offer is tied to that seat. It is refused rather than moved to
  // another free seat, and nothing is debited.
  EXPECT_EQ(manager->seatWithBuyIn(e, 100, held->offer, a).error().message(),
            "your seat reservation has expired or changed");
  EXPECT_EQ(ledger.chips[a.ID], 1000);
  // Without the offer the player is seated where a seat is free.
  auto seat = manager->seatWithBuyIn(e, 100, std::nullopt, a);
  ASSERT_TRUE(seat) << seat.error();
  // Seat 0 is the first free one; the former reservation of seat 4 no longer has any effect.
  EXPECT_EQ(*seat, 0);
  EXPECT_EQ(ledger.chips[a.ID], 900);
}

// An account holds one seat for its buy-in dialog at a time: reserving, or
// a waiting list that offers a free seat at once, gives the former seat back
// to its table, and so does taking a seat anywhere.
TEST_F(SeatingTest, AnAccountHoldsOneReservationAcrossTables) {
  std::vector<TableEntryPtr> t;
  for (const char* id : {"one-a", "one-b", "one-c", "one-d"}) t.push_back(add({.id = id, .seats = 2}));
  const account::Account a = member(1);
  ledger.chips[a.ID] = 10000;
  // Asks the session whether this account has an offer there, by name.
  auto holds = [&](const TableEntryPtr& e) { return e->sess->WaitlistState(a.Name).Offer.has_value(); };
  // Counts the reserved seats of the whole table, so a seat that was dropped for the account but
  // not returned to the table would still show.
  auto free = [&](const TableEntryPtr& e) { return e->sess->Lobby().Reserved == 0; };

  auto first = manager->reserveSeat(t[0], a.ID, 1);
  ASSERT_TRUE(first) << first.error();
  // Asking again where it is held keeps the same seat.
  auto same = manager->reserveSeat(t[0], a.ID, std::nullopt);
  ASSERT_TRUE(same) << same.error();
  // The whole offer is compared and not just its seat number, so asking again must not replace it
  // with a new one.
  EXPECT_EQ(same->offer, first->offer);
  ASSERT_TRUE(manager->reserveSeat(t[1], a.ID, std::nullopt));
  EXPECT_FALSE(holds(t[0]));
  EXPECT_TRUE(free(t[0]));
  EXPECT_TRUE(holds(t[1]));

  // The table is empty, so joining its waiting list yields an offer at once. That offer counts as
  // the account's one reservation and releases the seat held at the second table.
  auto offered = manager->waitlist(t[2], a);
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->Offer);
  EXPECT_FALSE(holds(t[1]));
  EXPECT_TRUE(free(t[1]));
  EXPECT_TRUE(holds(t[2]));

  // This sits down without an offer at a table where nothing was held, and still gives back the
  // seat held at the third table.
  ASSERT_TRUE(manager->seatWithBuyIn(t[3], 0, std::nullopt, a));
  EXPECT_FALSE(holds(t[2]));
  EXPECT_TRUE(free(t[2]));
  for (const TableEntryPtr& e : t) EXPECT_EQ(e->sess->Lobby().Reserved, 0) << e->id;
}

// A reservation that lapses, or seats given up there that together reach
// the offer window, make the table rest for the account as long as the
// seats were held: reserving or being offered a seat
// there is refused until then, and nothing is held meanwhile. Other tables,
// other accounts and sitting down directly are not held up; a reservation
// taken up with a buy-in leaves no rest.
TEST_F(SeatingTest, AReservationEndedWithoutABuyInRestsItsTable) {
  // Times in this test count from its first reservation. Two seats are enough for one account's
  // hold to leave room for the other's.
  TableEntryPtr e = add({.id = "rest", .seats = 2});
  TableEntryPtr other = add({.id = "rest-other", .seats = 2});
  const account::Account a = member(1);
  const account::Account b = member(2);
  ledger.chips[a.ID] = ledger.chips[b.ID] = 10000;
  const std::string refusal = "your last seat reservation at this table ended without a buy-in; "
                              "you can hold a seat here again in ";

  // Lapsed: held the whole ten-second window, rests ten seconds.
  ASSERT_TRUE(manager->reserveSeat(e, a.ID, std::nullopt));
  clock->Advance(11s);
  // The offer ended at 10 seconds and the rest runs from there to 20, not from the moment it is
  // noticed. At 11 seconds 9 remain.
  auto refused = manager->reserveSeat(e, a.ID, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), kReservationResting));
  EXPECT_EQ(refused.error().message(), refusal + "9 seconds");
  auto waiting = manager->waitlist(e, a);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().message(), refusal + "9 seconds");
  // The refused waiting-list call must not leave the account queued, or it would be offered a seat
  // during the rest.
  EXPECT_FALSE(e->sess->WaitlistState(a.Name).Waiting);
  EXPECT_EQ(e->sess->Lobby().Reserved, 0);
  // The rest belongs to one account at one table: the second account may reserve here, and the
  // first may reserve elsewhere.
  EXPECT_TRUE(manager->reserveSeat(e, b.ID, std::nullopt));
  EXPECT_TRUE(manager->reserveSeat(other, a.ID, std::nullopt));
  clock->Advance(8s);
  // At 19 seconds one is left, which also checks the singular wording.
  EXPECT_EQ(manager->reserveSeat(e, a.ID, std::nullopt).error().message(), refusal + "1 second");
  clock->Advance(1s);
  // At exactly 20 seconds the rest is over, so its last moment is no longer refused.
  auto back = manager->reserveSeat(e, a.ID, std::nullopt);
  ASSERT_TRUE(back) << back.error();

  // Given up after three seconds: another seat there at once; given up
  // again when the two together reach the ten-second window: rests ten.
  clock->Advance(3s);
  ASSERT_TRUE(manager->cancelReservation(e, a, *back->offer));
  // Three seconds held are below the ten-second window, so the next reservation is granted without
  // any wait.
  auto again = manager->reserveSeat(e, a.ID, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  clock->Advance(7s);
  ASSERT_TRUE(manager->cancelReservation(e, a, *again->offer));
  // The two holds add up: 3 and 7 seconds reach the window of 10, so the rest is the full 10
  // seconds although neither hold lapsed.
  EXPECT_EQ(manager->reserveSeat(e, a.ID, std::nullopt).error().message(), refusal + "10 seconds");
  clock->Advance(10s);
  auto taken = manager->reserveSeat(e, a.ID, std::nullopt);
  ASSERT_TRUE(taken) << taken.error();

  // Taken up with a buy-in: no rest after standing up.
  clock->Advance(5s);
  // The seat is taken 5 seconds into the offer, within its deadline, and the player then stands up
  // at once. The reservation that follows shows that neither the hold nor the stay started a rest.
  ASSERT_TRUE(manager->seatWithBuyIn(e, 100, taken->offer, a));
  ASSERT_TRUE(manager->leave(a.ID, e->id));
  EXPECT_TRUE(manager->reserveSeat(e, a.ID, std::nullopt));

  // Sitting down directly is never held up by a rest.
  clock->Advance(11s);
  // The reservation made just before lapsed after 10 of the 11 seconds, so the table rests again.
  // The refusal is asserted first to prove that the sit-down below happens during a rest.
  ASSERT_FALSE(manager->reserveSeat(e, a.ID, std::nullopt));
  EXPECT_TRUE(manager->seatWithBuyIn(e, 100, std::nullopt, a));
}

// Seats the waiting list offers as they free up are no reservations: a
// member waiting at two full tables is offered a seat at both and may take
// both.
TEST_F(SeatingTest, SeatsTheWaitingListOffersAreNotBoundedAsReservations) {
  TableEntryPtr x = add({.id = "line-x", .seats = 2});
  TableEntryPtr y = add({.id = "line-y", .seats = 2});
  for (int i = 1; i <= 5; ++i) ledger.chips[member(i).ID] = 10000;
  for (const TableEntryPtr& e : {x, y}) {
    // Members 1 and 2 fill the first table, 3 and 4 the second, so no one sits at both and member
    // 5 is free to wait at each.
    for (int i : {1, 2}) ASSERT_TRUE(manager->seatWithBuyIn(e, 0, std::nullopt, member(e == x ? i : i + 2)));
  }
  const account::Account w = member(5);
  // Both tables are full, so the account is queued first at each and holds no offer yet.
  for (const TableEntryPtr& e : {x, y}) EXPECT_EQ(manager->waitlist(e, w).value().Position, 1);
  // The freed seat is offered as part of the leave: the states are read right after it, with no
  // clock step or ticker pass between.
  ASSERT_TRUE(manager->leave(member(1).ID, x->id));
  ASSERT_TRUE(manager->leave(member(3).ID, y->id));
  auto atX = x->sess->WaitlistState(w.Name).Offer;
  auto atY = y->sess->WaitlistState(w.Name).Offer;
  ASSERT_TRUE(atX && atY);
  ASSERT_TRUE(manager->seatWithBuyIn(x, 100, atX, w));
  // Sitting down at one table leaves the other's offer as it was, whereas a reservation the
  // account had asked for would be given back here.
  EXPECT_EQ(y->sess->WaitlistState(w.Name).Offer, atY);
  EXPECT_TRUE(manager->seatWithBuyIn(y, 100, atY, w));
}

TEST_F(SeatingTest, AFailedSeatTakeIsRefundedUnderItsOwnReference) {
  // Both ways of taking a seat are tried, each at its own table, because the hook closes the table
  // for good.
  for (bool withOffer : {true, false}) {
    SCOPED_TRACE(withOffer ? "offered seat" : "first free seat");
    TableEntryPtr e = add({.id = withOffer ? "take-offer" : "take-free"});
    const account::Account a = member(1);
    ledger.chips[a.ID] = 1000;
    std::optional<harness::SeatOfferView> offer;
    if (withOffer) {
      auto held = manager->reserveSeat(e, a.ID, 2);
      ASSERT_TRUE(held) << held.error();
      offer = held->offer;
    }
    // The table closes to new seats while the buy-in is booked.
    ledger.onBuyIn = [&] { e->sess->SetCashRetired(true); };
    // The buy-in is debited before the seat is taken. The hook runs inside that debit, so the take
    // fails with 100 chips already booked, and only the refund brings the balance back to 1000.
    auto seat = manager->seatWithBuyIn(e, 100, offer, a);
    // The hook refers to this round's table, which goes out of scope with the loop body, so it
    // must be cleared before the next round books a buy-in.
    ledger.onBuyIn = nullptr;
    ASSERT_FALSE(seat);
    EXPECT_TRUE(base::Is(seat.error(), harness::ErrClosingToNewSeats)) << seat.error();
    EXPECT_EQ(ledger.chips[a.ID], 1000);
    EXPECT_EQ(e->humans(), 0);
  }
}

TEST_F(SeatingTest, AFailedRefundBecomesAPendingCreditAndIsLogged) {
  TableEntryPtr e = add({.id = "rf"});
  ledger.chips["acc_1"] = 1000;
  ledger.onBuyIn = [&] { e->sess->SetCashRetired(true); };
  // Only the first refund fails, so the later retry can succeed.
  ledger.failRefunds = 1;
  auto seat = manager->seatWithBuyIn(e, 100, std::nullopt, member(1));
  ASSERT_FALSE(seat);
  // The debit stands for now: the 100 chips are in neither the balance nor a seat, and the pending
  // credit is what records them.
  EXPECT_EQ(ledger.chips["acc_1"], 900);
  ASSERT_EQ(manager->money().pendingCredits().size(), 1u);
  const PendingCredit c = manager->money().pendingCredits()[0];
  // The reference is made of table, account and clock time in nanoseconds. The clock has not moved
  // since the buy-in, so the test can rebuild it.
  EXPECT_EQ(c.ref, fmt::format("rf/acc_1/{}", clock->Now().UnixNano()));
  EXPECT_EQ(c.ledgerKind, "refund");
  EXPECT_EQ(c.amount, 100);
  EXPECT_EQ(logs.back(), "account acc_1: could not refund a failed buy-in of 100: store: disk I/O error");
  // A successful retry credits the chips and drops the entry, so a further retry has nothing left
  // to pay twice.
  manager->retryPendingCredits();
  EXPECT_EQ(ledger.chips["acc_1"], 1000);
  EXPECT_TRUE(manager->money().pendingCredits().empty());
}

TEST_F(SeatingTest, LeavingMidHandKeepsSeatOwnerAndMoney) {
  TableEntryPtr e = add({.id = "mid"});
  // Set before anyone sits, because MemoryAccounts otherwise answers false for every account.
  accounts.autoPostEntry = true;
  for (int i = 1; i <= 2; ++i) {
    ledger.chips[member(i).ID] = 1000;
    auto seat = manager->seatWithBuyIn(e, 100, std::nullopt, member(i));
    ASSERT_TRUE(seat) << seat.error();
    e->sess->SetConnected(*seat, true);
  }
  // If no hand starts within the steps, the session's own log is printed with the failure.
  ASSERT_TRUE(untilHand(e)) << fmt::format("{}", fmt::join(e->sess->LogLines(), "\n"));
  // Taken once the hand is running and both buy-ins are booked, so any later difference can only
  // come from the leave.
  const int64_t calls = ledger.calls;
  const int64_t seat = *e->seatOf("acc_1");
  // The leave is refused as a whole: seat, owner and ledger stay as they were, and the 100 chips
  // remain on the table.
  auto left = manager->leave("acc_1", "mid");
  ASSERT_FALSE(left);
  EXPECT_TRUE(base::Is(left.error(), table::ErrDuringHand)) << left.error();
  EXPECT_EQ(e->seatOf("acc_1"), seat);
  EXPECT_EQ(e->ownerOf(seat), "acc_1");
  EXPECT_EQ(ledger.calls, calls);
  EXPECT_EQ(ledger.chips["acc_1"], 900);
}

TEST_F(SeatingTest, LeavingPaysOutAndNeedsTheTableUnlessThereIsOneSeat) {
  TableEntryPtr one = add({.id = "one"});
  TableEntryPtr two = add({.id = "two"});
  TableEntryPtr sng = add({.id = "sng", .tournament = true});
  const account::Account a = member(1);
  ledger.chips[a.ID] = 1000;
  // With no seat, as with two seats further down, an empty table ID cannot be resolved and gets
  // the same answer.
  EXPECT_EQ(manager->leave(a.ID, "").error().message(), "choose the table you want to stand up from");
  ASSERT_TRUE(manager->seatWithBuyIn(one, 100, std::nullopt, a));
  ASSERT_TRUE(manager->seatWithBuyIn(two, 150, std::nullopt, a));
  EXPECT_EQ(manager->leave(a.ID, "").error().message(), "choose the table you want to stand up from");
  EXPECT_EQ(manager->leave(a.ID, "nowhere").error().message(), "no such table");
  EXPECT_EQ(manager->leave(member(2).ID, "one").error().message(), "you are not seated at this table");
  ASSERT_TRUE(manager->leave(a.ID, "two"));
  // Buying in for 100 and 150 left 750; standing up from the second table returns 150.
  EXPECT_EQ(ledger.chips[a.ID], 900);
  // One seat is left, so the empty ID now resolves to it.
  ASSERT_TRUE(manager->leave(a.ID, ""));
  EXPECT_EQ(ledger.chips[a.ID], 1000);
  EXPECT_TRUE(manager->seatedTables(a.ID).empty());

  // A tournament seat is not cashed out, and tournament tables take no cash seat.
  {
    // The owner is written directly into the entry, because the cash path refuses tournament
    // tables. The lock guards owners, and the block releases it before the manager is called
    // again.
    std::lock_guard lock(sng->mu);
    sng->owners[0] = a.ID;
  }
  const std::vector<SeatRef> seats = manager->seatedTables(a.ID);
  ASSERT_EQ(seats.size(), 1u);
  EXPECT_EQ(ToJSON(seats[0]).dump(), R"({"table":"sng","seat":0,"name":"sng name","tournament":true})");
  EXPECT_EQ(manager->leave(a.ID, "sng").error().message(),
            "a tournament seat cannot be cashed out; your registration continues until elimination");
  // Sitting down and waiting are both refused at a tournament table, each with its own wording.
  EXPECT_EQ(manager->seatWithBuyIn(sng, 0, std::nullopt, a).error().message(), "register through the Sit'n'Go lobby");
  EXPECT_EQ(manager->waitlist(sng, a).error().message(), "register through the tournament lobby");
}

TEST_F(SeatingTest, ANewcomerOnAReleasedSeatOwnsItAndTheDepartedOwnerIsKept) {
  TableEntryPtr e = add({.id = "newcomer"});
  ledger.chips["acc_1"] = 1000;
  ledger.chips["acc_2"] = 1000;
  auto first = manager->seatWithBuyIn(e, 120, std::nullopt, member(1));
  ASSERT_TRUE(first) << first.error();
  // The session releases the seat on its own; the pass has not paid it yet.
  ASSERT_TRUE(e->sess->Leave(*first));
  // The session already sees the seat as free while the entry still names acc_1 as its owner.
  // Seating the newcomer must move that owner and the buy-in of 120 to departed before overwriting
  // them, or the unpaid chips would have no account.
  auto second = manager->seatWithBuyIn(e, 100, std::nullopt, member(2));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(e->ownerOf(*second), "acc_2");
  std::lock_guard lock(e->mu);
  EXPECT_EQ(e->buyIns[*second], 100);
  ASSERT_EQ(e->departed.size(), 1u);
  const DepartedOwner& d = e->departed[0];
  // Only seat, account and buy-in are compared here; the remaining fields are left at their
  // defaults on both sides and checked separately below.
  EXPECT_EQ((DepartedOwner{d.seat, d.accountID, d.buyIn}), (DepartedOwner{*first, "acc_1", 120}));
  // The name it sat under and its seating stay with its unpaid chips.
  EXPECT_EQ(d.name, member(1).Name);
  EXPECT_FALSE(d.seating.empty());
  // Both players had the same seat number, so the seating value is what tells the two stays apart.
  EXPECT_NE(d.seating, e->seatings[*second]);
}

TEST_F(SeatingTest, WaitingListsAndTheirStates) {
  TableEntryPtr e = add({.id = "wait", .seats = 2});
  TableEntryPtr other = add({.id = "other"});
  for (int i = 1; i <= 3; ++i) ledger.chips[member(i).ID] = 1000;
  ASSERT_TRUE(manager->seatWithBuyIn(e, 0, std::nullopt, member(1)));
  ASSERT_TRUE(manager->seatWithBuyIn(e, 0, std::nullopt, member(2)));
  EXPECT_EQ(manager->waitlist(e, member(1)).error().message(), "you are already seated at this table");
  auto placed = manager->waitlist(e, member(3));
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->Position, 1);
  // This table has free seats, so the call yields an offer instead of a position.
  auto offered = manager->waitlist(other, member(3));
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->Offer);
  auto [waits, offers] = manager->waitingStates(member(3));
  // A table appears in one list or the other: the full one among the waits, the one with an offer
  // among the offers.
  EXPECT_EQ(waits, (std::vector<WaitRef>{{"wait", 1}}));
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(ToJSON(offers[0]).dump(),
            fmt::format(R"({{"table":"other","seat":{},"deadlineMs":{}}})", offered->Offer->Seat,
                        offered->Offer->DeadlineMs));
  ASSERT_TRUE(manager->unwait(e, member(3)));
  EXPECT_TRUE(manager->waitingStates(member(3)).first.empty());

  // A retiring table takes no one new.
  e->retiring.store(true);
  // Both seats are still taken, so the closing text also shows that the retiring flag is reported
  // rather than a full table.
  EXPECT_EQ(manager->waitlist(e, member(3)).error().message(),
            "this table is closing to new seats; choose another table");
  EXPECT_EQ(manager->seatWithBuyIn(e, 0, std::nullopt, member(3)).error().message(),
            "this table is closing to new seats; choose another table");
}

// A watcher that reads the table as soon as it is woken sees the seat of a
// member who stood up as nobody's: the leave wakes it again once the owner
// is gone, whenever it read the view the session pushed at the departure.
TEST_F(SeatingTest, WatchersAreWokenOnceTheLeaverOwnsNoSeat) {
  TableEntryPtr e = add({.id = "mercury-i"});
  const account::Account a = member(1);
  ledger.chips[a.ID] = 1000;
  auto seat = manager->seatWithBuyIn(e, 100, std::nullopt, a);
  ASSERT_TRUE(seat) << seat.error();
  std::vector<bool> ownedWhenRead;  // per wake-up taken: whether the seat still had an owner
  std::shared_ptr<harness::WakeQueue> queue;
  // The queue is known only after Watch returns, so the callback ignores wake-ups that arrive
  // before then.
  harness::Watcher w = e->sess->Watch([&] {
    if (!queue || !queue->TryTake()) return;
    // Under the session's lock: nobody else holds the entry's here.
    std::unique_lock lock(e->mu, std::try_to_lock);
    // A failed try counts as still owned, and the short circuit keeps ownerOfLocked from being
    // called without the mutex.
    ownedWhenRead.push_back(!lock.owns_lock() || e->ownerOfLocked(*seat) != nullptr);
  });
  // Recording starts here. Any wake-up already queued is taken right away, so the first entry
  // recorded comes from the leave.
  queue = w.Queue;
  (void)queue->TryTake();
  ASSERT_TRUE(manager->leave(a.ID, e->id));
  // Cancelled before the results are read, so the callback adds no more entries.
  w.Cancel();
  ASSERT_FALSE(ownedWhenRead.empty());
  EXPECT_TRUE(ownedWhenRead.front()) << "the departure's own push comes before the owner is removed";
  EXPECT_FALSE(ownedWhenRead.back());
}

}  // namespace
}  // namespace cardora::floor
