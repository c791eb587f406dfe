// Random sits, leaves, hands, sit-outs, closed windows, table closes, Get
// Chips requests (some ids repeated), retirements and spare tables over 200
// maintenance passes on a real database file, with store
// failures injected at random: whenever no hand is in play, the chips at the
// tables, the balances and the credits still owed add up to what was granted,
// and the USDC likewise.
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

constexpr int kPassAccounts = 12;
constexpr int64_t kPassGrant = 5000;             // chips
constexpr int64_t kPassDeposit = 100'000;        // cents of USDC
constexpr int64_t kPassUnitsPerCent = 10'000;

TEST(DrainProperty, MoneyIsConservedOverRandomPasses) {
  store::testing::MemoryTemp memory;
  store::testing::TempDir dir;
  const std::string path = dir.File("club.db");
  auto opened = store::Store::Open(path);
  ASSERT_TRUE(opened) << opened.error();
  std::unique_ptr<store::Store> db = std::move(*opened);
  store::testing::RawDB raw(path);
  store::testing::AddAccounts(raw, kPassAccounts);
  std::vector<account::Account> members;
  for (int i = 0; i < kPassAccounts; ++i) {
    ASSERT_TRUE(db->Adjust(store::testing::AccountID(i), kPassGrant, "grant", "seed"));
    store::testing::Deposit(raw, store::testing::AccountID(i), kPassDeposit * kPassUnitsPerCent,
                            fmt::format("deposit{}", i));
    auto a = db->AccountByID(store::testing::AccountID(i));
    ASSERT_TRUE(a) << a.error();
    members.push_back(*a);
  }

  // Two play-money formats and one real-money one, spare tables on, no bots.
  config::Config conf;
  conf.Provisioning.Games = {"nlhe"};
  conf.Provisioning.Stakes = {1, 2};
  conf.Provisioning.Seats = 4;
  conf.Provisioning.KeepEmpty = true;
  conf.Provisioning.MaxTables = 9;
  config::TableSettings real;
  real.Game = "nlhe";
  real.Stakes = 1;
  real.Seats = 4;
  real.RealMoney = true;
  real.PlayMoney = false;
  conf.Tables = {real};
  conf.Pacing.DisableBots = true;
  conf.Pacing.UnseatAfterSeconds = 30;
  auto inner = storeCashLedger(*db);
  FlakyLedger ledger(*inner);
  auto innerReads = storeAccountReads(*db);
  FlakyAccountReads reads(*innerReads);
  auto clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  TableHooks hooks;
  hooks.ticker = &ticker;
  hooks.ledger = &ledger;
  hooks.accounts = &reads;
  hooks.log = [](const std::string&) {};
  auto built = newTables(variant::BuiltinRegistry(), *db, conf, clock, std::make_unique<SharedRng>(7, 11), hooks);
  ASSERT_TRUE(built) << built.error();
  std::unique_ptr<TableManager> manager = std::move(*built);

  std::map<std::string, std::string, std::less<>> idOfName;
  std::map<std::string, const account::Account*, std::less<>> memberOfName;
  for (const account::Account& a : members) {
    idOfName[a.Name] = a.ID;
    memberOfName[a.Name] = &a;
  }
  std::set<TableEntryPtr> everyTable;  // removed tables too: they must hold nothing
  std::set<std::pair<TableEntry*, int64_t>> connected;

  auto idle = [&] {
    for (const TableEntryPtr& e : manager->snapshot()) {
      if (!e->sess->Idle()) return false;
    }
    return true;
  };
  auto check = [&](int step) {
    SCOPED_TRACE(fmt::format("pass {}", step));
    int64_t total = 0;  // play chips
    int64_t owed = 0;   // cents at real tables, and cents owed back from them
    for (const TableEntryPtr& e : everyTable) {
      for (const harness::SeatHolding& h : e->sess->CashHoldings()) {
        ASSERT_TRUE(idOfName.contains(h.AccountID)) << h.AccountID;
        (e->realMoney() ? owed : total) += h.Stack;
      }
      for (const auto& [account, cents] : e->desk->cashReturns()) owed += cents;
      std::lock_guard lock(e->mu);
      for (const table::ReleasedSeat& r : e->unpaidReleases) (e->realMoney() ? owed : total) += r.Stack;
    }
    for (const account::Account& a : members) {
      auto b = db->Balance(a.ID);
      ASSERT_TRUE(b) << b.error();
      total += *b;
    }
    for (const PendingCredit& c : manager->money().pendingCredits()) {
      (c.kind == PendingCredit::Kind::RealRefund ? owed : total) += c.amount;
    }
    ASSERT_EQ(total, kPassAccounts * kPassGrant);
    ASSERT_EQ(raw.Query("SELECT sum(committed_delta), sum(available_delta + committed_delta + reserved_delta) FROM "
                        "usdc_ledger"),
              fmt::format("{}|{}\n", owed * kPassUnitsPerCent, kPassAccounts * kPassDeposit * kPassUnitsPerCent));
  };

  std::mt19937_64 rng(20261216);
  auto pick = [&](int64_t n) { return int64_t(rng() % uint64_t(n)); };
  std::map<std::string, int64_t> seen;
  size_t mostTables = 0;
  for (int step = 0; step < 200; ++step) {
    for (const TableEntryPtr& e : manager->snapshot()) everyTable.insert(e);
    const std::vector<TableEntryPtr> tables = manager->snapshot();
    for (int n = pick(4); n >= 0 && !tables.empty(); --n) {
      if (pick(100) < 20) ledger.failures = 1;
      if (pick(100) < 10) reads.failures = 1;
      const account::Account& a = members[size_t(pick(kPassAccounts))];
      const TableEntryPtr& e = tables[size_t(pick(int64_t(tables.size())))];
      const std::vector<harness::SeatHolding> held = e->sess->Holdings();
      const harness::SeatHolding* h = held.empty() ? nullptr : &held[size_t(pick(int64_t(held.size())))];
      switch (pick(10)) {
        case 0:
        case 1:
          if (manager->seatWithBuyIn(e, 0, std::nullopt, a)) ++seen["sits"];
          break;
        case 2:
          if (manager->leave(a.ID, "")) ++seen["leaves"];
          break;
        case 3:
        case 4:
          // Back in play with a window open.
          if (h != nullptr && e->sess->Return(h->Seat, "post")) ++seen["returns"];
          if (h != nullptr && connected.emplace(e.get(), h->Seat).second) e->sess->SetConnected(h->Seat, true);
          break;
        case 5:
          if (h != nullptr && e->sess->SitOut(h->Seat)) ++seen["sit-outs"];
          break;
        case 6:
          // The window closes: the session releases the seat 30 seconds on.
          if (h != nullptr && connected.erase({e.get(), h->Seat}) > 0) {
            e->sess->SetConnected(h->Seat, false);
            ++seen["windows closed"];
          }
          break;
        case 8: {
          // Get Chips by a seated player with one of a few request ids, so
          // that ids repeat while queued and after they were charged.
          if (h == nullptr || !memberOfName.contains(h->AccountID)) break;
          const std::string id = fmt::format("00000000-0000-4000-8000-{:012x}", pick(4));
          const int64_t amount = 1 + pick(e->realMoney() ? 5000 : 60);
          if (manager->tableChips(e->id, *memberOfName[h->AccountID], ChipRequest{id, amount})) {
            ++seen["chip requests"];
          }
          break;
        }
        case 9:
          // A seated player's window of the table closes.
          if (h == nullptr || !memberOfName.contains(h->AccountID)) break;
          if (auto ready = manager->closeTable(idOfName[h->AccountID], e->id); ready && !*ready) {
            ++seen["closes queued"];
          }
          break;
        default:
          // Retired tables close once empty: a few are kept open.
          if (pick(10) == 0 && !e->retiring.load() && tables.size() > 4) {
            e->retiring.store(true);
            e->sess->SetCashRetired(true);
            ++seen["retired"];
          }
          break;
      }
      ledger.failures = 0;
      reads.failures = 0;
    }
    // Hands play on; whoever must act folds now and then.
    for (int t = pick(40); t >= 0; --t) {
      for (const TableEntryPtr& e : tables) {
        for (const harness::SeatHolding& h : e->sess->Holdings()) {
          if (pick(3) == 0) (void)e->sess->Act(h.Seat, {.Name = "fold"});
        }
      }
      clock->Advance(500ms);
      ticker.RunDue();
    }
    // Newcomers may take a released seat before the pass collects it.
    for (int n = pick(3); n > 0 && !tables.empty(); --n) {
      const TableEntryPtr& e = tables[size_t(pick(int64_t(tables.size())))];
      if (manager->seatWithBuyIn(e, 0, std::nullopt, members[size_t(pick(kPassAccounts))])) ++seen["sits"];
    }
    // The pass, with store failures at random.
    if (pick(100) < 30) ledger.failures = 1 + int(pick(2));
    if (pick(100) < 20) reads.failures = 1;
    const size_t before = manager->snapshot().size();
    for (const TableEntryPtr& e : manager->snapshot()) {
      std::lock_guard lock(e->mu);
      seen["departed owners"] += int64_t(e->departed.size());
      seen["unpaid releases"] += int64_t(e->unpaidReleases.size());
    }
    manager->drain();
    ledger.failures = 0;
    reads.failures = 0;
    // A table's seats are forgotten with their windows once it goes.
    std::erase_if(connected, [&](const auto& c) {
      for (const harness::SeatHolding& h : c.first->sess->Holdings()) {
        if (h.Seat == c.second) return false;
      }
      return true;
    });
    const std::vector<TableEntryPtr> after = manager->snapshot();
    for (const TableEntryPtr& e : after) everyTable.insert(e);
    mostTables = std::max(mostTables, after.size());
    if (after.size() < before) ++seen["tables removed"];
    if (!manager->money().pendingCredits().empty()) ++seen["credits pending"];
    if (!idle()) {
      ++seen["passes mid-hand"];
      continue;
    }
    check(step);
    if (::testing::Test::HasFatalFailure()) return;
    ++seen["checked"];
  }
  int64_t hands = 0;
  for (const TableEntryPtr& e : everyTable) hands += e->sess->Lobby().Hands;
  // The run went through the paths that move money.
  EXPECT_GT(seen["sits"], 30);
  EXPECT_GT(seen["leaves"], 5);
  EXPECT_GT(seen["windows closed"], 10);
  EXPECT_GT(seen["sit-outs"], 5);
  EXPECT_GT(seen["retired"], 0);
  EXPECT_GT(seen["tables removed"], 0);
  EXPECT_GT(seen["credits pending"], 0);
  EXPECT_GT(seen["checked"], 50);
  EXPECT_GT(mostTables, 3u) << "spare tables were opened";
  EXPECT_GT(hands, 20);
  EXPECT_GT(seen["departed owners"], 0);
  EXPECT_GT(seen["unpaid releases"], 0);
  EXPECT_GT(seen["chip requests"], 10);
  EXPECT_GT(seen["closes queued"], 0);

  // Every settled hand's history is stored, once: the flushes of the passes,
  // of the closed tables and a last one leave nothing pending.
  manager->flushAll();
  for (const TableEntryPtr& e : manager->snapshot()) {
    std::lock_guard lock(e->flushMu);
    EXPECT_TRUE(e->pendingHistories.empty()) << e->id;
  }
  EXPECT_NE(raw.Query("SELECT count(*) FROM hand_history_records"), "0\n");
  EXPECT_EQ(raw.Query("SELECT count(*) FROM hands WHERE id NOT IN (SELECT hand_id FROM hand_history_records)"), "0\n");
  EXPECT_EQ(raw.Query("SELECT count(*) FROM hand_history_records WHERE hand_id NOT IN (SELECT id FROM hands)"), "0\n");
}

}  // namespace
}  // namespace cardora::floor
