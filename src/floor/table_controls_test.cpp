// The player's table controls on the real table manager and a real database
// file: the all-table sit-out, the close of one table's window, Get Chips in
// play chips and USDC, the blind default at every seat and the noted-player
// check.
#include <chrono>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "floor/seating_test_util.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

using namespace std::chrono_literals;
using testing::AddCustomTable;
using testing::CustomTable;

// A member index given to sit, seatEntrant or balance must stay below this.
constexpr int kControlAccounts = 3;
constexpr int64_t kControlGrant = 10'000;          // play chips
constexpr int64_t kControlDepositCents = 100'000;  // USDC
// The raw deposit is written in USDC's smallest units, six decimals to the dollar: 100,000 cents
// times 10,000 is 1,000,000,000 units for each account.
constexpr int64_t kControlUnitsPerCent = 10'000;

// Builds a real manager over a fresh database file for each test. The manager works through db,
// while raw opens the same file a second time to add accounts and deposits and to count ledger
// rows. The helpers seat players and step hands along by moving the manual clock.
class TableControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("club.db");
    auto opened = store::Store::Open(path);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    raw = std::make_unique<store::testing::RawDB>(path);
    store::testing::AddAccounts(*raw, kControlAccounts);
    for (int i = 0; i < kControlAccounts; ++i) {
      const std::string id = store::testing::AccountID(i);
      ASSERT_TRUE(db->Adjust(id, kControlGrant, "grant", "seed"));
      store::testing::Deposit(*raw, id, kControlDepositCents * kControlUnitsPerCent, "deposit-" + id);
      // Seated players post their entry blind, so hands start.
      ASSERT_TRUE(db->SetAutoPostEntry(id, true));
      auto a = db->AccountByID(id);
      ASSERT_TRUE(a) << a.error();
      members.push_back(*a);
    }
    TableHooks h;
    h.ticker = &ticker;
    h.log = [this](const std::string& line) { logs.push_back(line); };
    // The fixed seed words make the manager's own random choices repeat from run to run.
    manager = std::make_unique<TableManager>(variant::BuiltinRegistry(), *db, config::Config{}, clock,
                                             std::make_unique<SharedRng>(3, 5), std::move(h));
    manager->markReady();
  }
  // The manager was given the store, the ticker and a log hook that writes to logs, so it must be
  // destroyed while they all still exist.
  void TearDown() override { manager.reset(); }

  // Records a failure and gives null. EXPECT is used because gtest's ASSERT works only in
  // functions that return void.
  TableEntryPtr add(CustomTable t) {
    auto e = AddCustomTable(*manager, t);
    EXPECT_TRUE(e) << e.error();
    return e ? *e : nullptr;
  }
  // Buys the member a seat through the manager, so the buy-in leaves the account's balance, then
  // marks the seat connected. The manager reports the seat number, and tests keep it rather than
  // assume one; -1 means the buy-in was refused.
  int64_t sit(const TableEntryPtr& e, int member, int64_t buyIn) {
    clock->Advance(1ms);  // each buy-in's reference carries the time
    auto seat = manager->seatWithBuyIn(e, buyIn, std::nullopt, members[size_t(member)]);
    EXPECT_TRUE(seat) << seat.error();
    if (!seat) return -1;
    e->sess->SetConnected(*seat, true);
    return *seat;
  }
  // A tournament entrant the entry records as the account's.
  int64_t seatEntrant(const TableEntryPtr& e, int member) {
    const account::Account& a = members[size_t(member)];
    auto seated = e->sess->SeatTournamentPlayer(0, a.Name, 150, false);
    EXPECT_TRUE(seated) << seated.error();
    // The session was told only the name, so the account is tied to seat 0 here, which lets seatOf
    // find it. The entry's owners are guarded by its mu, so the claim is made with that lock held.
    std::lock_guard lock(e->mu);
    e->claimSeatLocked(0, a.ID, 150);
    return 0;
  }
  // Steps the clock 50 ms at a time, up to 2000 times or 100 seconds of table time, running the
  // due work after each step. The check comes before the step, so a hand already pending costs no
  // time.
  bool untilHand(const TableEntryPtr& e) {
    for (int i = 0; i < 2000; ++i) {
      if (e->sess->HumanHandPending()) return true;
      clock->Advance(50ms);
      ticker.RunDue();
    }
    return false;
  }
  // Folds whoever acts until no hand runs.
  void foldOut(const TableEntryPtr& e) {
    for (int i = 0; i < 200 && e->sess->HumanHandPending(); ++i) {
      // Every held seat tries to fold and the results are dropped, so the helper need not know
      // whose turn it is; a fold refused out of turn is no failure.
      for (const harness::SeatHolding& h : e->sess->Holdings()) (void)e->sess->Act(h.Seat, {.Name = "fold"});
      clock->Advance(500ms);
      ticker.RunDue();
    }
    // An ASSERT in a helper returns from the helper only: the failure is recorded, but the calling
    // test goes on.
    ASSERT_FALSE(e->sess->HumanHandPending());
  }
  int64_t balance(int member) { return db->Balance(members[size_t(member)].ID).value(); }
  // Adds the counts of both ledgers, so one check serves play chips and USDC alike. The result is
  // query text with a newline, so a single charge reads "1\n".
  std::string rowsWithRef(std::string_view ref) {
    return raw->Query(fmt::format("SELECT (SELECT count(*) FROM ledger WHERE ref = '{0}') + "
                                  "(SELECT count(*) FROM usdc_ledger WHERE ref = '{0}')",
                                  ref));
  }

  // Declared first and so destroyed last: the database file's directory outlasts both handles on
  // the file.
  store::testing::TempDir dir;
  std::string path;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<store::testing::RawDB> raw;
  std::vector<account::Account> members;
  std::vector<std::string> logs;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  // Without threads of its own the ticker does its work inside RunDue, on the test's thread, so a
  // test decides exactly when timed work happens.
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  std::unique_ptr<TableManager> manager;
};

// setSitOutAllMode stores the account's two flags and also passes the mode to every seat the
// account owns. The test checks both sides: the flags through the manager, the seats through each
// session's view.
TEST_F(TableControlsTest, SitOutAllNeedsASeatReachesEverySeatAndIsKeptForLaterSeats) {
  const std::string& id = members[0].ID;
  TableEntryPtr a = add({.id = "a"});
  TableEntryPtr b = add({.id = "b"});
  TableEntryPtr c = add({.id = "c"});
  TableEntryPtr later = add({.id = "later"});

  // The search for a seat comes before anything is stored, so after this refusal both flags must
  // still read false.
  auto refused = manager->setSitOutAllMode(id, true, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), kSitOutNeedsSeat));
  EXPECT_EQ(refused.error().message(), "take a seat before changing all-table sit-out");
  EXPECT_FALSE(manager->isSitOutAll(id));
  EXPECT_FALSE(manager->isSitOutAllNextBB(id));

  std::vector<std::pair<TableEntryPtr, int64_t>> seats;
  for (const TableEntryPtr& e : {a, b, c}) seats.emplace_back(e, sit(e, 0, 100));
  const int64_t other = sit(a, 1, 100);
  // The two modes get different values, so a mix-up of the flags would show in the checks below.
  ASSERT_TRUE(manager->setSitOutAllMode(id, false, true));
  EXPECT_FALSE(manager->isSitOutAll(id));
  EXPECT_TRUE(manager->isSitOutAllNextBB(id));
  for (const auto& [e, seat] : seats) {
    SCOPED_TRACE(e->id);
    EXPECT_TRUE(e->sess->View(seat).Seats[size_t(seat)].SitOutNextBigBlind);
  }
  EXPECT_FALSE(a->sess->View(other).Seats[size_t(other)].SitOutNextBigBlind);  // nobody else's seat

  // A seat taken later starts with the choice.
  const int64_t fresh = sit(later, 0, 100);
  EXPECT_TRUE(later->sess->View(fresh).Seats[size_t(fresh)].SitOutNextBigBlind);

  // Standing up everywhere: refused again, and the flags stay as they were.
  for (const TableEntryPtr& e : {a, b, c, later}) ASSERT_TRUE(manager->leave(id, e->id));
  // This call carries false for both modes. Had it got past the seat check it would have erased
  // the flag that the next line expects to find.
  ASSERT_FALSE(manager->setSitOutAllMode(id, false, false));
  EXPECT_TRUE(manager->isSitOutAllNextBB(id));

  // Turning both off clears them at the seats too.
  const int64_t again = sit(b, 0, 100);
  ASSERT_TRUE(manager->setSitOutAllMode(id, false, false));
  EXPECT_FALSE(manager->isSitOutAllNextBB(id));
  EXPECT_FALSE(b->sess->View(again).Seats[size_t(again)].SitOutNextBigBlind);
}

// A close during a hand is no error: closeTable answers false, notes the close and moves no money.
// Once the hand is over, drain carries out the noted close and pays the stack, and a second close
// and drain must find nothing left to pay.
TEST_F(TableControlsTest, CloseDuringAHandWaitsForThePassWhichPaysOnce) {
  TableEntryPtr e = add({.id = "play"});
  const int64_t seat = sit(e, 0, 100);
  sit(e, 1, 100);
  ASSERT_TRUE(untilHand(e)) << fmt::format("{}", fmt::join(e->sess->LogLines(), "\n"));
  // Taken after the buy-in of 100 has left the account, so the payout can be checked as this
  // balance plus the final stack.
  const int64_t before = balance(0);

  auto ready = manager->closeTable(members[0].ID, "play");
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_FALSE(*ready);
  EXPECT_EQ(e->seatOf(members[0].ID), seat);
  EXPECT_EQ(balance(0), before);

  foldOut(e);
  // Two seats hold chips and their order is not assumed: entry 0 is used if it is this seat, else
  // entry 1. The stack is read before drain empties the seat, and it need not be 100, since blinds
  // changed hands.
  const int64_t stack = e->sess->CashHoldings().at(0).Seat == seat ? e->sess->CashHoldings().at(0).Stack
                                                                     : e->sess->CashHoldings().at(1).Stack;
  manager->drain();
  EXPECT_FALSE(e->seatOf(members[0].ID));
  EXPECT_EQ(balance(0), before + stack);
  EXPECT_EQ(raw->Query(fmt::format("SELECT count(*) FROM ledger WHERE account_id = '{}' AND kind = 'cashout'",
                                   members[0].ID)),
            "1\n");

  // Closed again after the hand: ready, and nothing is paid twice.
  EXPECT_EQ(manager->closeTable(members[0].ID, "play"), true);
  // A close still on record would be carried out here, so the unchanged balance shows that the
  // first payout used it up.
  manager->drain();
  EXPECT_EQ(balance(0), before + stack);
}

// closeTable answers true both when it stood the player up and when there was nothing to close.
// The cases with nothing to close run first, while the seat at play is held, so harm to that seat
// or to the balance would show.
TEST_F(TableControlsTest, CloseBetweenHandsStandsUpAndElsewhereChangesNothing) {
  TableEntryPtr play = add({.id = "play"});
  TableEntryPtr other = add({.id = "other"});
  TableEntryPtr sng = add({.id = "sng", .tournament = true});
  const int64_t seat = sit(play, 0, 100);
  seatEntrant(sng, 0);
  const int64_t before = balance(0);

  struct Case {
    std::string name;
    std::string table;
  };
  // An unknown or empty id finds no entry, the tournament table is turned away by its kind, and
  // the last table has no seat for the account. Each returns before any session is asked to let a
  // player go.
  for (const Case& c : std::vector<Case>{{"unknown table", "nowhere"},
                                         {"a table without the seat", "other"},
                                         {"a tournament table", "sng"},
                                         {"an empty table id", ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manager->closeTable(members[0].ID, c.table), true);
    EXPECT_EQ(play->seatOf(members[0].ID), seat);
    EXPECT_EQ(sng->seatOf(members[0].ID), 0);
    EXPECT_EQ(balance(0), before);
  }
  EXPECT_EQ(manager->closeTable(members[0].ID, "play"), true);
  EXPECT_FALSE(play->seatOf(members[0].ID));
  // The player sat alone and no hand ran, so the whole buy-in comes back.
  EXPECT_EQ(balance(0), before + 100);
  // The seats were saved without it.
  EXPECT_EQ(raw->Query("SELECT count(*) FROM table_seats"), "0\n");
}

// One currency's amounts, in play chips or USDC cents. buyIn, now and queued together must stay
// below maxBuyIn so that both requests fit: 100 + 30 + 20 is 150 of 200, and 10,000 + 2,500 +
// 1,500 is 14,000 of 20,000.
struct ChipsCase {
  std::string name;
  bool realMoney;
  int64_t minBuyIn;
  int64_t maxBuyIn;
  int64_t buyIn;
  int64_t now;     // added between hands
  int64_t queued;  // added after a hand
};

class GetChipsTest : public TableControlsTest, public ::testing::WithParamInterface<ChipsCase> {};

// Sends one id between hands and another during a hand, each several times. In the play case the
// first takes 30 and the second 20, so the funds must end 50 below start however often the ids are
// repeated.
TEST_P(GetChipsTest, EachRequestIdChargesOnce) {
  const ChipsCase& c = GetParam();
  TableEntryPtr e = add({.id = "t", .minBuyIn = c.minBuyIn, .maxBuyIn = c.maxBuyIn, .realMoney = c.realMoney});
  const account::Account& a = members[0];
  // Reads the balance that this table's currency draws on, in the unit the request amounts use.
  auto funds = [&]() -> int64_t {
    return c.realMoney ? db->CashAvailableCents(a.ID).value() : db->Balance(a.ID).value();
  };
  sit(e, 0, c.buyIn);
  sit(e, 1, c.buyIn);
  const int64_t start = funds();

  // A read changes nothing.
  auto shown = manager->tableChips("t", a, std::nullopt);
  ASSERT_TRUE(shown) << shown.error();
  // Comparing the whole text also fixes the names and the order of the keys, which ordered_json
  // keeps as inserted. Doubled braces are fmt's way to write a single one.
  EXPECT_EQ(ToJSON(*shown).dump(),
            fmt::format(R"({{"realMoney":{},"table":"t","tableName":"t name","balance":{},)"
                        R"("topUp":{{"stack":{},"minimum":{},"maximum":{},"pending":0}},"queued":false}})",
                        c.realMoney, start, c.buyIn, c.minBuyIn, c.maxBuyIn));
  EXPECT_EQ(funds(), start);

  // Between hands: applied at once; the repeat adds nothing.
  const std::string first = "0b7e4a52-1c1d-4f38-9e55-6f1f6a1e2b3c";
  // The ticker has not run since the players sat down, so no hand is in the way. The second round
  // finds the charge on record: in the play case the stack stays at 130 and does not reach 160.
  for (int i = 0; i < 2; ++i) {
    auto got = manager->tableChips("t", a, ChipRequest{first, c.now});
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->queued);
    EXPECT_EQ(got->topUp.Stack, c.buyIn + c.now);
    EXPECT_EQ(got->balance, start - c.now);
  }
  EXPECT_EQ(rowsWithRef(ManualTopUpRef("t", a.ID, first)), "1\n");

  // During a hand: queued, repeated three times while queued, applied once
  // when the hand ends, and once more after.
  ASSERT_TRUE(untilHand(e));
  const std::string second = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
  // Pending stays at one request's amount, 20 and not 60 in the play case. The balance has not
  // dropped yet either, because the session keeps the charge and calls it only when the chips are
  // applied.
  for (int i = 0; i < 3; ++i) {
    auto got = manager->tableChips("t", a, ChipRequest{second, c.queued});
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->queued);
    EXPECT_EQ(got->topUp.Pending, c.queued);
    EXPECT_EQ(got->balance, start - c.now);
  }
  // Another id is refused while one waits; it neither joins the pending amount nor replaces it.
  auto other = manager->tableChips("t", a, ChipRequest{"ffffffff-0000-4000-8000-000000000000", c.queued});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "a chip request is already pending");
  foldOut(e);
  // Gives the ticker another second of table time, by the end of which the queued chips must have
  // been charged.
  for (int i = 0; i < 10; ++i) {
    clock->Advance(100ms);
    ticker.RunDue();
  }
  EXPECT_EQ(funds(), start - c.now - c.queued);
  // After it was applied the same id is accepted again (queued when a new
  // hand runs) and never charged or added again.
  auto repeat = manager->tableChips("t", a, ChipRequest{second, c.queued});
  // A charge on record is answered with the seat's present state before the session is asked.
  // Should a refusal come all the same, the buy-in limit is the only reason accepted.
  if (!repeat) {
    EXPECT_EQ(repeat.error().message(), "choose an amount within the table buy-in limits");
  }
  foldOut(e);
  for (int i = 0; i < 10; ++i) {
    clock->Advance(100ms);
    ticker.RunDue();
  }
  EXPECT_EQ(funds(), start - c.now - c.queued);
  EXPECT_EQ(rowsWithRef(ManualTopUpRef("t", a.ID, second)), "1\n");
  // Ledger rows prove the charges, and these log lines prove the chips put on the stack: two ids
  // give two lines, although they were sent six times in all.
  int adds = 0;
  for (const std::string& line : e->sess->LogLines()) {
    if (line.find(a.Name + " adds ") != std::string::npos) ++adds;
  }
  EXPECT_EQ(adds, 2) << fmt::format("{}", fmt::join(e->sess->LogLines(), "\n"));

  // Refusals of the session reach the caller; nothing is charged.
  auto tooMuch = manager->tableChips("t", a, ChipRequest{"11111111-2222-4333-8444-555555555555", c.maxBuyIn});
  // The stack already holds chips, so adding a whole maximum buy-in must go over the limit.
  ASSERT_FALSE(tooMuch);
  EXPECT_EQ(tooMuch.error().message(), "choose an amount within the table buy-in limits");
  // With stopping set, an id not yet charged is turned down before it reaches the session, even
  // for an amount of 1.
  auto stopping = manager->tableChips("t", a, ChipRequest{"11111111-2222-4333-8444-666666666666", 1}, true);
  ASSERT_FALSE(stopping);
  EXPECT_TRUE(base::Is(stopping.error(), kChipsStopping));
  EXPECT_EQ(funds(), start - c.now - c.queued);
}

// A request id is one request: once charged, the same request again is
// answered with the seat's state whatever the stack allows now, and the id
// with another amount or at another table is refused; nothing is charged
// twice.
TEST_P(GetChipsTest, AChargedRequestIdAnswersItsRepeatsAndRefusesOtherDetails) {
  const ChipsCase& c = GetParam();
  TableEntryPtr t = add({.id = "t", .minBuyIn = c.minBuyIn, .maxBuyIn = c.maxBuyIn, .realMoney = c.realMoney});
  TableEntryPtr u = add({.id = "u", .minBuyIn = c.minBuyIn, .maxBuyIn = c.maxBuyIn, .realMoney = c.realMoney});
  const account::Account& a = members[0];
  auto funds = [&]() -> int64_t {
    return c.realMoney ? db->CashAvailableCents(a.ID).value() : db->Balance(a.ID).value();
  };
  // Alone at each table: no hand runs, every request is applied at once.
  sit(t, 0, c.buyIn);
  sit(u, 0, c.buyIn);
  const int64_t start = funds();
  const std::string k1 = "0b7e4a52-1c1d-4f38-9e55-6f1f6a1e2b3c";
  const std::string k2 = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
  // half and fill together are the room above the buy-in: 50 and 50 in the play case, 5,000 and
  // 5,000 in the real one. Taking fill as the remainder reaches the maximum exactly even if the
  // room is odd.
  const int64_t half = (c.maxBuyIn - c.buyIn) / 2;
  const int64_t fill = c.maxBuyIn - c.buyIn - half;
  struct Case {
    std::string name;
    std::string table;
    std::string id;
    int64_t amount;
    std::optional<std::string> refusal;
    // Running totals and not changes: each row builds on the rows before it, so their order
    // matters.
    int64_t stackT, stackU, spent;  // after the request
  };
  // The repeats cover both sides of the limit. In the play case k1's would fit again, as 150 + 50
  // is 200, so only the record stops a second charge. k2's no longer fits at 200, yet must be
  // answered with the state and not with the limit error.
  const std::vector<Case> cases = {
      {"a first request", "t", k1, half, std::nullopt, c.buyIn + half, c.buyIn, half},
      {"its repeat, which would fit again", "t", k1, half, std::nullopt, c.buyIn + half, c.buyIn, half},
      {"its id with another amount", "t", k1, half - 1, "chip request details changed", c.buyIn + half, c.buyIn,
       half},
      {"its id at another table", "u", k1, half, "chip request details changed", c.buyIn + half, c.buyIn, half},
      {"a fill to the maximum", "t", k2, fill, std::nullopt, c.maxBuyIn, c.buyIn, half + fill},
      {"its repeat at the maximum", "t", k2, fill, std::nullopt, c.maxBuyIn, c.buyIn, half + fill},
      {"its id with an amount that fits no more", "t", k2, 1, "chip request details changed", c.maxBuyIn, c.buyIn,
       half + fill},
      {"its id at another table, where it fits", "u", k2, fill, "chip request details changed", c.maxBuyIn, c.buyIn,
       half + fill},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto got = manager->tableChips(k.table, a, ChipRequest{k.id, k.amount});
    if (k.refusal) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), *k.refusal);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_FALSE(got->queued);
      EXPECT_EQ(got->topUp.Stack, k.stackT);
      EXPECT_EQ(got->balance, start - k.spent);
    }
    // Both tables are checked after refusals too, so chips moved by a refused request, or moved at
    // the wrong table, would show.
    EXPECT_EQ(t->sess->TopUpState(*t->seatOf(a.ID))->Stack, k.stackT);
    EXPECT_EQ(u->sess->TopUpState(*u->seatOf(a.ID))->Stack, k.stackU);
    EXPECT_EQ(funds(), start - k.spent);
  }
  // The reference carries the table id, so the same request id can be looked up apart at each
  // table: one charge at t, none at u.
  for (const std::string& id : {k1, k2}) {
    EXPECT_EQ(rowsWithRef(ManualTopUpRef("t", a.ID, id)), "1\n") << id;
    EXPECT_EQ(rowsWithRef(ManualTopUpRef("u", a.ID, id)), "0\n") << id;
  }
}

// The lambda names the runs play and real in place of 0 and 1. gtest requires such names to be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Currencies, GetChipsTest,
                         ::testing::Values(ChipsCase{"play", false, 40, 200, 100, 30, 20},
                                           ChipsCase{"real", true, 4000, 20000, 10000, 2500, 1500}),
                         [](const auto& info) { return info.param.name; });

// One request id sent at once from several threads, to two tables and with
// two amounts: it is charged exactly once, and every other answer is that
// request's state (for its own table and amount) or the refusal of other
// details.
TEST_F(TableControlsTest, ConcurrencyOfOneRequestIdChargesItOnce) {
  TableEntryPtr t = add({.id = "t"});
  TableEntryPtr u = add({.id = "u"});
  const account::Account& a = members[0];
  sit(t, 0, 100);
  sit(u, 0, 100);
  const int64_t start = balance(0);
  const std::string id = "5f0c3a1e-9b2d-4c6e-8a7f-1d2e3f4a5b6c";
  struct Answer {
    std::string table;
    int64_t amount;
    std::string error;  // empty: answered with the state
  };
  std::mutex mu;
  std::vector<Answer> answers;
  std::vector<std::thread> threads;
  // i modulo 4 gives the pairs t 10, u 10, t 11 and u 11, so eight threads send each pair twice.
  // That sets an exact repeat, another amount and another table against each other.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::string table = i % 2 == 0 ? "t" : "u";
      const int64_t amount = i % 4 < 2 ? 10 : 11;
      auto got = manager->tableChips(table, a, ChipRequest{id, amount});
      // Taken only after tableChips has returned, so the requests can overlap; the lock guards
      // nothing but the shared list.
      std::lock_guard lock(mu);
      answers.push_back({table, amount, got ? "" : got.error().message()});
    });
  }
  // After the joins no thread writes any more, so answers is read below without the lock.
  for (std::thread& th : threads) th.join();
  const int64_t spent = start - balance(0);
  // Two charges would come to 20, 21 or 22, so either of these values means exactly one.
  ASSERT_TRUE(spent == 10 || spent == 11) << spent;
  // Each table has one player and plays no hand, so growth above the buy-in of 100 can come only
  // from the request.
  const int64_t grewT = t->sess->TopUpState(*t->seatOf(a.ID))->Stack - 100;
  const int64_t grewU = u->sess->TopUpState(*u->seatOf(a.ID))->Stack - 100;
  EXPECT_EQ(grewT + grewU, spent);
  EXPECT_TRUE(grewT == 0 || grewU == 0) << grewT << " " << grewU;
  const std::string charged = grewT > 0 ? "t" : "u";
  EXPECT_EQ(rowsWithRef(ManualTopUpRef("t", a.ID, id)), grewT > 0 ? "1\n" : "0\n");
  EXPECT_EQ(rowsWithRef(ManualTopUpRef("u", a.ID, id)), grewU > 0 ? "1\n" : "0\n");
  for (const Answer& answer : answers) {
    SCOPED_TRACE(fmt::format("{} {}", answer.table, answer.amount));
    // Which pair won is known only from the stacks and the balance. Both threads that sent that
    // pair must get the state, whichever was charged, and the other six must get the refusal.
    if (answer.table == charged && answer.amount == spent) {
      EXPECT_EQ(answer.error, "");
    } else {
      EXPECT_EQ(answer.error, "chip request details changed");
    }
  }
}

// The three tables stop tableChips at successive checks: no such entry, no seat for the account,
// and a seat that is not a cash seat.
TEST_F(TableControlsTest, GetChipsRefusesWithoutACashSeat) {
  TableEntryPtr play = add({.id = "play"});
  TableEntryPtr sng = add({.id = "sng", .tournament = true});
  seatEntrant(sng, 0);
  struct Case {
    std::string table;
    base::Error want;
  };
  for (const Case& c : std::vector<Case>{{"nowhere", kChipsNoTable},
                                         {"play", kChipsNotSeated},
                                         {"sng", kChipsCashSeatOnly}}) {
    SCOPED_TRACE(c.table);
    // These checks come before the request is looked at, so a read and a request must fail with
    // the same error.
    for (const auto& request : {std::optional<ChipRequest>(), std::optional<ChipRequest>(ChipRequest{"x", 10})}) {
      auto got = manager->tableChips(c.table, members[0], request);
      ASSERT_FALSE(got);
      EXPECT_TRUE(base::Is(got.error(), c.want)) << got.error();
    }
  }
}

TEST_F(TableControlsTest, BlindDefaultReachesCashSeatsOnly) {
  TableEntryPtr one = add({.id = "one"});
  TableEntryPtr two = add({.id = "two"});
  TableEntryPtr sng = add({.id = "sng", .tournament = true});
  // SetUp turned this on. With it off before anyone sits, the member's seats start at false and
  // the loop's first value is a real change.
  ASSERT_TRUE(db->SetAutoPostEntry(members[0].ID, false));
  const int64_t s1 = sit(one, 0, 100);
  const int64_t s2 = sit(two, 0, 100);
  const int64_t other = sit(one, 1, 100);
  seatEntrant(sng, 0);
  // Recorded and not assumed: what counts is that the tournament seat keeps its value, whatever it
  // is.
  const bool tournamentBefore = sng->sess->View(0).AutoPostBlinds;
  EXPECT_FALSE(one->sess->View(s1).AutoPostBlinds);
  // Starting from false, each of the three values is a change, so a call that did nothing would
  // fail. The last one leaves member 0 on, as the final check needs.
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    manager->applyEntryPostingDefault(members[0].ID, on);
    EXPECT_EQ(one->sess->View(s1).AutoPostBlinds, on);
    EXPECT_EQ(two->sess->View(s2).AutoPostBlinds, on);
    EXPECT_EQ(sng->sess->View(0).AutoPostBlinds, tournamentBefore);
  }
  // Both members sit at table one, so this shows that seats are picked by owner and not by table.
  manager->applyEntryPostingDefault(members[1].ID, false);
  EXPECT_FALSE(one->sess->View(other).AutoPostBlinds);
  EXPECT_TRUE(one->sess->View(s1).AutoPostBlinds);
}

// An account must be found by its id. A bot counts if the bot pool knows its identity or if it
// holds a seat at a cash table.
TEST_F(TableControlsTest, NotedPlayersMustExist) {
  TableEntryPtr bots = add({.id = "bots", .bots = 2});
  TableEntryPtr sng = add({.id = "sng", .tournament = true});
  // Two seconds of table time in steps, so that the table's bots have sat down before their seats
  // are read.
  for (int i = 0; i < 20; ++i) {
    clock->Advance(100ms);
    ticker.RunDue();
  }
  std::string seatedBot;
  for (const harness::SeatHolding& h : bots->sess->Holdings()) {
    if (h.Bot) seatedBot = h.AccountID;
  }
  ASSERT_FALSE(seatedBot.empty());
  ASSERT_TRUE(sng->sess->SeatTournamentPlayer(1, "TourneyBot", 150, true));
  // This identity is issued but never seated, so only the pool's own lookup can find it.
  auto issued = manager->withBotPool([](BotPool& pool) { return pool.newBotIdentityLocked(); });

  struct Case {
    std::string id;
    bool exists;
  };
  // An id without a known prefix is false even when the rest names a real account, and so is a
  // prefix with nothing after it. substr(4) drops the four characters of "bot:" before the row
  // puts them back.
  for (const Case& c : std::vector<Case>{
           {"account:" + members[1].ID, true},
           {"account:acc_nobody", false},
           {"account:", false},
           {members[1].ID, false},
           {"bot:" + seatedBot, true},
           {"bot:" + issued.PlayerID.substr(4), true},
           {"bot:TourneyBot", false},  // not at a lobby table
           {"bot:Nobody", false},
           {"bot:", false},
           {"player:" + members[1].ID, false},
       }) {
    SCOPED_TRACE(c.id);
    auto got = manager->notedPlayerExists(c.id);
    // Naming nobody is an answer of false and not an error, so the call must succeed in every row.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.exists);
  }
}

}  // namespace
}  // namespace cardora::floor
