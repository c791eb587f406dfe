// Random sits, leaves, waits and reservations by 20 accounts at 3 play-money
// and 3 real-money tables on a real database file, with store failures
// injected at random: seats keep one owner each, no chip or cent is made or
// lost, no reference is booked twice, and no account holds more than one
// reserved seat.
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "floor/flaky_ledger_test_util.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

using namespace std::chrono_literals;

constexpr int kPropertyAccounts = 20;
constexpr int64_t kPropertyGrant = 3000;       // chips
constexpr int64_t kPropertyDeposit = 300'000;  // cents of USDC
// Converts cents to the ledger's USDC units: a deposit of 300,000 cents is booked as 3,000,000,000
// units.
constexpr int64_t kPropertyUnitsPerCent = 10'000;

// One thread makes 2000 random requests against a manager driven by a manual clock. The full set
// of invariants is checked after each request, so a failure names the step that broke it.
TEST(SeatingProperty, SeatsMoneyAndReferencesHoldOverRandomRequests) {
  store::testing::MemoryTemp memory;
  store::testing::TempDir dir;
  const std::string path = dir.File("club.db");
  auto opened = store::Store::Open(path);
  ASSERT_TRUE(opened) << opened.error();
  std::unique_ptr<store::Store> db = std::move(*opened);
  // A separate connection to the same file: its queries see what was committed, whatever the
  // manager believes.
  store::testing::RawDB raw(path);
  store::testing::AddAccounts(raw, kPropertyAccounts);
  std::vector<account::Account> members;
  for (int i = 0; i < kPropertyAccounts; ++i) {
    ASSERT_TRUE(db->Adjust(store::testing::AccountID(i), kPropertyGrant, "grant", "seed"));
    store::testing::Deposit(raw, store::testing::AccountID(i), kPropertyDeposit * kPropertyUnitsPerCent,
                            fmt::format("deposit{}", i));
    auto a = db->AccountByID(store::testing::AccountID(i));
    ASSERT_TRUE(a) << a.error();
    members.push_back(*a);
  }

  config::Config conf;
  conf.Provisioning.Games = {"nlhe"};
  conf.Provisioning.Stakes = {1, 2, 5};
  conf.Provisioning.RealMoney = true;
  conf.Provisioning.Seats = 4;
  conf.Pacing.DisableBots = true;
  auto inner = storeCashLedger(*db);
  // The wrappers sit between the manager and the store. check() reads db and raw directly, so an
  // injected failure never disturbs the checking itself.
  FlakyLedger ledger(*inner);
  auto innerReads = storeAccountReads(*db);
  FlakyAccountReads reads(*innerReads);
  auto clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  // The hooks keep plain pointers to locals declared before the manager, which therefore outlive
  // it; keep that order.
  TableHooks hooks;
  hooks.ticker = &ticker;
  hooks.ledger = &ledger;
  hooks.accounts = &reads;
  hooks.log = [](const std::string&) {};
  auto built = newTables(variant::BuiltinRegistry(), *db, conf, clock, std::make_unique<SharedRng>(7, 11), hooks);
  ASSERT_TRUE(built) << built.error();
  std::unique_ptr<TableManager> manager = std::move(*built);
  const std::vector<TableEntryPtr> tables = manager->snapshot();
  // One game at three stakes, in play money and real money, gives six tables. The list is taken
  // once, and sits, waits and reservations go only to these tables, so sums over them cover the
  // seats taken.
  ASSERT_EQ(tables.size(), 6u);

  std::map<std::string, std::string, std::less<>> idOfName;
  for (const account::Account& a : members) idOfName[a.Name] = a.ID;
  // The tables each account was put in line at: seats offered there later
  // are the waiting list's, not reservations.
  std::map<std::string, std::set<std::string>, std::less<>> lined;

  // Play chips and real cents are summed apart: total must stay constant, while owed must match
  // what the USDC ledger has committed. Both include money still waiting for a retry.
  auto check = [&](int step, const std::string& what) {
    SCOPED_TRACE(fmt::format("step {}: {}", step, what));
    int64_t total = 0;  // play chips
    int64_t owed = 0;   // cents at real tables, and cents owed back from them
    for (const TableEntryPtr& e : tables) {
      std::map<int64_t, std::string> seated;  // seat -> account id, from the session
      for (const harness::SeatHolding& h : e->sess->CashHoldings()) {
        (e->realMoney() ? owed : total) += h.Stack;
        // Seats are taken under the account's name, so the holding's AccountID carries that name
        // and is turned into the store id that owners uses.
        auto id = idOfName.find(h.AccountID);
        ASSERT_NE(id, idOfName.end()) << h.AccountID;
        seated[h.Seat] = id->second;
      }
      std::lock_guard lock(e->mu);
      ASSERT_EQ(seated, e->owners) << e->id;
      std::set<std::string> owners;
      for (const auto& [seat, owner] : e->owners) ASSERT_TRUE(owners.insert(owner).second) << e->id << " " << owner;
      ASSERT_EQ(e->buyIns.size(), e->owners.size());
      // An owner lands here only when its seat is claimed by another account before being
      // released. leave() releases the owner within the same call, so nothing may remain.
      ASSERT_TRUE(e->departed.empty());
    }
    for (const account::Account& a : members) {
      auto b = db->Balance(a.ID);
      ASSERT_TRUE(b) << b.error();
      total += *b;
    }
    // A credit that failed to book has left the table but not reached the balance; without it the
    // sums would fall short after an injected failure.
    for (const PendingCredit& c : manager->money().pendingCredits()) {
      (c.kind == PendingCredit::Kind::RealRefund ? owed : total) += c.amount;
    }
    for (const TableEntryPtr& e : tables) {
      for (const auto& [account, cents] : e->desk->cashReturns()) owed += cents;
    }
    // 20 accounts with 3000 chips each: 60,000 in balances, stacks and pending credits together.
    ASSERT_EQ(total, kPropertyAccounts * kPropertyGrant);
    // One buy-in dialog per account: at most one seat held for it that the
    // waiting list did not offer.
    for (const account::Account& a : members) {
      int held = 0;
      for (const TableEntryPtr& e : tables) {
        // lined is never trimmed, so a table where the account once stood in line stays exempt for
        // the rest of the run.
        if (!lined[a.ID].contains(e->id) && e->sess->WaitlistState(a.Name).Offer) ++held;
      }
      ASSERT_LE(held, 1) << a.ID;
    }
    // The USDC committed to cash positions is what the real tables hold or owe
    // back, and no unit appeared or vanished.
    ASSERT_EQ(raw.Query("SELECT sum(committed_delta), sum(available_delta + committed_delta + reserved_delta) FROM "
                        "usdc_ledger"),
              fmt::format("{}|{}\n", owed * kPropertyUnitsPerCent,
                          kPropertyAccounts * kPropertyDeposit * kPropertyUnitsPerCent));
    // A buy-in and its refund share a reference, so each kind is counted separately within the
    // account and reference.
    ASSERT_EQ(raw.Query("SELECT count(*) FROM (SELECT 1 FROM usdc_ledger GROUP BY account_id, ref HAVING "
                        "sum(kind = 'cash_buyin') > 1 OR sum(kind = 'cash_refund') > 1 OR "
                        "sum(kind = 'cash_cashout') > 1)"),
              "0\n");
    ASSERT_EQ(raw.Query("SELECT count(*) FROM (SELECT 1 FROM ledger GROUP BY account_id, ref HAVING "
                        "sum(kind = 'buyin') > 1 OR sum(kind = 'refund') > 1 OR sum(kind = 'cashout') > 1)"),
              "0\n");
    // Every refund undoes a buy-in of its own reference and amount.
    ASSERT_EQ(raw.Query("SELECT count(*) FROM ledger r WHERE r.kind = 'refund' AND NOT EXISTS (SELECT 1 FROM "
                        "ledger b WHERE b.kind = 'buyin' AND b.ref = r.ref AND b.account_id = r.account_id AND "
                        "b.amount = -r.amount)"),
              "0\n");
  };

  std::mt19937_64 rng(20261215);
  // Plain modulo on a fixed seed repeats the same sequence with any standard library, which the
  // distribution classes do not promise. n must be above 0.
  auto pick = [&](int64_t n) { return int64_t(rng() % uint64_t(n)); };
  std::map<std::string, int64_t> outcomes;
  for (int step = 0; step < 2000; ++step) {
    // Moves 1 to 4000 ms, never 0: buy-in references end in the clock's nanoseconds, so a standing
    // clock could give two buy-ins of one account at one table the same reference.
    clock->Advance(std::chrono::milliseconds(1 + pick(4000)));
    if (pick(100) < 25) ledger.failures = 1;
    if (pick(100) < 5) reads.failures = 1;
    const account::Account& a = members[size_t(pick(kPropertyAccounts))];
    const TableEntryPtr& e = tables[size_t(pick(int64_t(tables.size())))];
    std::string what;
    bool ok = false;
    switch (pick(7)) {
      case 0:
      case 1: {
        std::optional<harness::SeatOfferView> offer;
        if (pick(2) == 0) offer = e->sess->WaitlistState(a.Name).Offer;
        // 0 asks for the default buy-in, which seatWithBuyIn fills in only when no offer is
        // passed.
        const int64_t buyIn = pick(2) == 0 ? 0 : pick(e->realMoney() ? 80'000 : 1000);
        what = fmt::format("{} sits at {} with {}{}", a.ID, e->id, buyIn, offer ? " and the offer" : "");
        auto sat = manager->seatWithBuyIn(e, buyIn, offer, a);
        ok = sat.has_value();
        break;
      }
      case 2: {
        // Mostly a table where the account sits.
        std::string id = e->id;
        const std::vector<SeatRef> seats = manager->seatedTables(a.ID);
        if (!seats.empty() && pick(10) < 7) id = seats[size_t(pick(int64_t(seats.size())))].table;
        // An empty id is accepted only when the account sits at exactly one table; otherwise
        // leave() refuses it.
        if (pick(5) == 0) id.clear();
        what = fmt::format("{} leaves {}", a.ID, id);
        ok = manager->leave(a.ID, id).has_value();
        break;
      }
      case 3: {
        what = fmt::format("{} waits at {}", a.ID, e->id);
        auto placed = manager->waitlist(e, a);
        ok = placed.has_value();
        // A seat offered at once is held as a reservation, so only a real place in line exempts
        // the table.
        if (ok && placed->Position > 0) lined[a.ID].insert(e->id);
        break;
      }
      case 4:
        what = fmt::format("{} stops waiting at {}", a.ID, e->id);
        ok = manager->unwait(e, a).has_value();
        break;
      case 5: {
        std::optional<int64_t> seat;
        // Five seat numbers at four-seat tables include at least one that does not exist.
        if (pick(2) == 0) seat = pick(5);
        what = fmt::format("{} reserves at {}", a.ID, e->id);
        ok = manager->reserveSeat(e, a.ID, seat).has_value();
        break;
      }
      default:
        what = "pending credits and cash-outs retried";
        manager->retryPendingCredits();
        for (const TableEntryPtr& t : tables) manager->retryCashReturns(*t);
        ok = true;
        break;
    }
    // An unused failure must not carry over into the next step.
    ledger.failures = 0;
    reads.failures = 0;
    // Counts steps that end with credits pending, so one credit left for three steps adds three.
    if (!manager->money().pendingCredits().empty()) ++outcomes["credits pending"];
    for (const TableEntryPtr& t : tables) {
      if (t->desk->hasCashReturns()) ++outcomes["cash-outs pending"];
    }
    // The key is the first four letters of the second word: "leaves" becomes "leav ok" or "leav
    // refused". Sitting again at one's own table also counts as a successful sit.
    ++outcomes[what.substr(what.find(' ') + 1, 4) + (ok ? " ok" : " refused")];
    if (ok && e->realMoney() && what.find(" sits ") != std::string::npos) ++outcomes["real sits ok"];
    check(step, what);
    // A fatal assertion inside check() returns only from the lambda, so the loop has to stop here.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The run went through every path, successes and refusals alike.
  EXPECT_GT(outcomes["sits ok"], 100);
  EXPECT_GT(outcomes["sits refused"], 100);
  EXPECT_GT(outcomes["real sits ok"], 30);
  EXPECT_GT(outcomes["leav ok"], 50);
  EXPECT_GT(outcomes["wait ok"], 20);
  EXPECT_GT(outcomes["rese ok"], 20);
  // Without pending money the retry sums in check() would have been zero throughout and proved
  // nothing.
  EXPECT_GT(outcomes["credits pending"], 0);
  EXPECT_GT(outcomes["cash-outs pending"], 0);
}

}  // namespace
}  // namespace cardora::floor
