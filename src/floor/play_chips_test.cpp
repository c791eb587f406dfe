// The play-chip cashier's floor reads on a real store file: the chips an
// account has at play-money tables beside its ledger balance, read while
// other threads buy in and cash out, and the labels of open tables.
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "floor/table_manager.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

// Runs f under arrivalMu, as every seat arrival and departure runs.
template <class F>
auto underArrivalLock(floor::TableManager& m, F&& f) {
  auto lock = m.lockArrivals();
  return f();
}


using store::testing::AccountID;
using store::testing::AccountName;

// Passes every call to the store, but the balance read fails while `failing`.
class BalanceFailingLedger final : public CashLedger {
 public:
  explicit BalanceFailingLedger(CashLedger& inner) : inner_(inner) {}
  bool failing = false;

  base::Result<int64_t> Balance(std::string_view a) override {
    if (failing) return base::Fail("store: disk I/O error");
    return inner_.Balance(a);
  }
  base::Result<int64_t> CashAvailableCents(std::string_view a) override { return inner_.CashAvailableCents(a); }
  base::Result<int64_t> Adjust(std::string_view a, int64_t amount, std::string_view kind, std::string_view ref,
                               const store::LedgerTable* label) override {
    return inner_.Adjust(a, amount, kind, ref, label);
  }
  bool KeepsSeats() const override { return inner_.KeepsSeats(); }
  base::Result<int64_t> AdjustWithSeats(std::string_view a, int64_t amount, std::string_view kind,
                                        std::string_view ref, const store::LedgerTable* label,
                                        std::span<const store::SeatRecord> seats) override {
    return inner_.AdjustWithSeats(a, amount, kind, ref, label, seats);
  }
  base::Result<void> FundCashUSDC(std::string_view t, std::string_view a, int64_t c, std::string_view ref, bool n,
                                  const store::LedgerTable& l) override {
    return inner_.FundCashUSDC(t, a, c, ref, n, l);
  }
  base::Result<void> RefundCashUSDC(std::string_view t, std::string_view a, int64_t c, std::string_view ref, bool r,
                                    const store::LedgerTable& l) override {
    return inner_.RefundCashUSDC(t, a, c, ref, r, l);
  }
  base::Result<void> CashOutUSDC(std::string_view t, std::string_view a, int64_t c, std::string_view ref,
                                 const store::LedgerTable& l) override {
    return inner_.CashOutUSDC(t, a, c, ref, l);
  }

 private:
  CashLedger& inner_;
};

// nlhe at stakes 1 from [provisioning] in both currencies, and two more
// play-money tables of it: three play tables and one real-money table.
config::Config cashierTables() {
  config::Config c;
  c.Provisioning.Games = {"nlhe"};
  c.Provisioning.Stakes = {1};
  c.Provisioning.RealMoney = true;
  config::TableSettings play;
  play.Game = "nlhe";
  play.Stakes = 1;
  c.Tables = {play, play};
  return c;
}

class PlayChipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("club.db");
    auto opened = store::Store::Open(path);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    raw = std::make_unique<store::testing::RawDB>(path);
    store::testing::AddAccounts(*raw, 2);
    for (int i = 0; i < 2; ++i) {
      store::testing::Deposit(*raw, AccountID(i), 1000 * 1000000, fmt::format("seed{}", i));
    }
    ASSERT_TRUE(db->Adjust(AccountID(0), 700, "grant", "seed0"));
    ASSERT_TRUE(db->Adjust(AccountID(1), 1000, "grant", "seed1"));
    ledger = storeCashLedger(*db);
    failing = std::make_unique<BalanceFailingLedger>(*ledger);
    TableHooks hooks;
    hooks.ticker = &ticker;
    hooks.ledger = failing.get();
    hooks.log = [](const std::string&) {};
    auto made = newTables(variant::BuiltinRegistry(), *db, cashierTables(), clock, std::make_unique<SharedRng>(4, 6),
                          hooks);
    ASSERT_TRUE(made) << made.error();
    manager = std::move(*made);
    for (const TableEntryPtr& e : manager->snapshot()) (e->realMoney() ? reals : plays).push_back(e);
    ASSERT_EQ(plays.size(), 3u);
    ASSERT_EQ(reals.size(), 1u);
  }
  void TearDown() override { manager.reset(); }

  // A seat arrival under arrivalMu, as the seating code makes one: the chips
  // leave the ledger, the lowest free seat takes them (any stack, as a seat
  // brought back after play), the entry records its owner.
  int64_t buyIn(TableEntry& e, int account, int64_t stack) {
    return underArrivalLock(*manager, [&]() -> int64_t {
      auto funded = manager->fundCash(e, AccountID(account), stack,
                                      fmt::format("{}/{}/{}", e.id, AccountID(account), ++refs), true);
      EXPECT_TRUE(funded) << funded.error();
      int64_t seat = 0;
      for (const harness::SeatHolding& h : e.sess->Holdings()) seat += h.Seat == seat;
      auto restored = e.sess->RestoreSeat(seat, AccountName(account), stack);
      EXPECT_TRUE(restored) << restored.error();
      std::lock_guard lock(e.mu);
      e.owners[seat] = AccountID(account);
      e.buyIns[seat] = stack;
      return seat;
    });
  }
  // The departure: the seat's chips go back to the ledger.
  void cashOut(TableEntry& e, int account, int64_t seat) {
    underArrivalLock(*manager, [&] {
      auto chips = e.sess->Leave(seat);
      ASSERT_TRUE(chips) << chips.error();
      {
        std::lock_guard lock(e.mu);
        e.owners.erase(seat);
        e.buyIns.erase(seat);
      }
      auto paid = manager->cashOut(e, AccountID(account), *chips);
      ASSERT_TRUE(paid) << paid.error();
    });
  }

  store::testing::TempDir dir;
  std::string path;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<store::testing::RawDB> raw;
  std::unique_ptr<CashLedger> ledger;
  std::unique_ptr<BalanceFailingLedger> failing;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  // Never stepped: the tables deal no hand.
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  std::unique_ptr<TableManager> manager;  // goes before the ticker
  std::vector<TableEntryPtr> plays, reals;
  int refs = 0;
};

TEST_F(PlayChipsTest, SeatsAtPlayTablesBesideTheLedger) {
  // Bots sit down at one table first; no hand is dealt once members sit.
  plays[2]->autoBotPermit.store(true);
  for (int i = 0; i < 600 && plays[2]->sess->BotSeats() == 0; ++i) {
    clock->Advance(std::chrono::milliseconds(500));
    ticker.RunDue();
  }
  int64_t botSeat = -1;
  for (const harness::SeatHolding& h : plays[2]->sess->CashHoldings()) {
    if (h.Bot) botSeat = h.Seat;
  }
  ASSERT_GE(botSeat, 0) << "no bot sat down";

  buyIn(*plays[0], 0, 120);
  buyIn(*plays[1], 0, 80);
  auto held = manager->PlayChipsAndBalance(AccountID(0));
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->tables, 200);
  EXPECT_EQ(held->balance, 500);

  // Another member's seat, a real-money seat and a bot's seat the entry still
  // records as the account's are none of its play chips.
  buyIn(*plays[0], 1, 300);
  const int64_t real = buyIn(*reals[0], 0, 400);
  EXPECT_EQ(*manager->cashBalance(*reals[0], AccountID(0)), 1000 * 100 - 400);
  {
    std::lock_guard lock(plays[2]->mu);
    plays[2]->owners[botSeat] = AccountID(0);
  }
  held = manager->PlayChipsAndBalance(AccountID(0));
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->tables, 200);
  EXPECT_EQ(held->balance, 500);
  EXPECT_EQ(manager->PlayChipsAndBalance(AccountID(1))->tables, 300);

  // Once the seats are paid back, the chips are in the ledger only.
  cashOut(*plays[0], 0, 0);
  cashOut(*reals[0], 0, real);
  held = manager->PlayChipsAndBalance(AccountID(0));
  EXPECT_EQ(held->tables, 80);
  EXPECT_EQ(held->balance, 620);

  failing->failing = true;
  auto refused = manager->PlayChipsAndBalance(AccountID(0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "store: disk I/O error");
}

// Two members buy in and cash out at random while another thread reads: each
// read sees every chip once, at a table or in the ledger.
TEST_F(PlayChipsTest, EveryReadDuringBuyInsAndCashOutsSeesTheStartingChips) {
  const std::map<int, int64_t> starting = {{0, 700}, {1, 1000}};
  std::atomic<bool> done{false};
  std::vector<std::string> wrong;
  int64_t reads = 0, seatedReads = 0;
  std::thread reader([&] {
    while (!done.load()) {
      for (const auto& [account, chips] : starting) {
        auto held = manager->PlayChipsAndBalance(AccountID(account));
        ++reads;
        if (!held) {
          wrong.push_back(held.error().message());
        } else if (held->tables + held->balance != chips) {
          wrong.push_back(fmt::format("{}: {} at tables + {} in the ledger", account, held->tables, held->balance));
        } else if (held->tables > 0) {
          ++seatedReads;
        }
      }
    }
  });
  std::mt19937_64 rng(85);
  std::map<std::pair<int, size_t>, std::pair<int64_t, int64_t>> seats;  // (account, table) -> (seat, stack)
  std::map<int, int64_t> ledgerChips = starting;
  for (int step = 0; step < 300; ++step) {
    const int account = int(rng() % 2);
    const size_t table = rng() % plays.size();
    auto seated = seats.find({account, table});
    if (seated == seats.end()) {
      const int64_t stack = std::min<int64_t>(ledgerChips[account], 1 + int64_t(rng() % 200));
      if (stack == 0) continue;
      seats[{account, table}] = {buyIn(*plays[table], account, stack), stack};
      ledgerChips[account] -= stack;
    } else {
      cashOut(*plays[table], account, seated->second.first);
      ledgerChips[account] += seated->second.second;
      seats.erase(seated);
    }
  }
  done.store(true);
  reader.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong reads, the first: " << wrong.front();
  EXPECT_GT(seatedReads, 0) << "of " << reads << " reads";
  for (const auto& [account, chips] : ledgerChips) EXPECT_EQ(*db->Balance(AccountID(account)), chips);
}

TEST_F(PlayChipsTest, OpenCashTablesLabelTheirPostings) {
  auto label = manager->CashTableLabel(plays[0]->id);
  ASSERT_TRUE(label);
  EXPECT_EQ(*label, (store::LedgerTable{plays[0]->name, "1/2"}));
  EXPECT_EQ(manager->CashTableLabel(reals[0]->id)->Stakes, "$1.00/$2.00");
  EXPECT_FALSE(manager->CashTableLabel("no-such-table"));
  const std::string gone = plays[2]->id;
  manager->remove(plays[2]);
  EXPECT_FALSE(manager->CashTableLabel(gone));
}

}  // namespace
}  // namespace cardora::floor
