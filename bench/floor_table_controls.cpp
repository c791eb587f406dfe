// The player's table controls.
//
// BM_SetSitOutAllMode/32seats/200tables: one account's all-table sit-out
// switched at the 32 seats it holds among 200 play-money tables, the whole
// call under arrivalMu (the table list, each entry's mutex and the session's
// SetAllSitOutMode at every seat). Target: at most 200 µs.
// BM_TopUpGet: the Get Chips dialog's state of a seated account (the seat
// lookup, the session's TopUpState, the balance and the JSON reply) over an
// in-memory ledger, i.e. the handler's share without the sign-in lookup.
// Target: at most 20 µs.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "floor/seating_test_util.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store_fixture.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

// A manager over in-memory money and accounts with `tables` play-money
// tables; acc_1 holds a seat at the first `seats` of them.
struct ControlsRig {
  std::string dir = tempDir();
  std::unique_ptr<store::Store> db;
  std::shared_ptr<base::ManualClock> clock =
      std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  std::unique_ptr<harness::Ticker> ticker =
      std::make_unique<harness::Ticker>(harness::Ticker::Options{.Clock = clock, .Threads = false});
  floor::testing::MemoryLedger ledger;
  floor::testing::MemoryAccounts accounts;
  std::unique_ptr<floor::TableManager> tables;
  account::Account member;
  bool ok = false;

  ControlsRig(int seats, int tableCount) {
    auto opened = store::Store::Open(dir + "/club.db");
    if (!opened) return;
    db = std::move(*opened);
    floor::TableHooks h;
    h.ticker = ticker.get();
    h.ledger = &ledger;
    h.accounts = &accounts;
    h.log = [](const std::string&) {};
    tables = std::make_unique<floor::TableManager>(variant::BuiltinRegistry(), *db, config::Config{}, clock,
                                                   std::make_unique<floor::SharedRng>(1, 2), std::move(h));
    tables->markReady();
    member.ID = "acc_1";
    member.Name = "Player1";
    ledger.chips[member.ID] = 1'000'000;
    for (int i = 0; i < tableCount; ++i) {
      auto entry = floor::testing::AddCustomTable(*tables, {.id = fmt::format("t{}", i)});
      if (!entry) return;
      if (i < seats) {
        clock->Advance(std::chrono::milliseconds(1));
        if (!tables->seatWithBuyIn(*entry, 100, std::nullopt, member)) return;
      }
    }
    ok = true;
  }
  ~ControlsRig() {
    tables.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

constexpr int kSitOutSeats = 32;
constexpr int kSitOutTables = 200;

void BM_SetSitOutAllMode(benchmark::State& state) {
  ControlsRig rig(kSitOutSeats, kSitOutTables);
  if (!rig.ok) return state.SkipWithError("set-up failed");
  bool on = false;
  for (auto _ : state) {
    on = !on;
    auto r = rig.tables->setSitOutAllMode(rig.member.ID, false, on);
    if (!r) return state.SkipWithError(r.error().message().c_str());
  }
}
BENCHMARK(BM_SetSitOutAllMode)->Name("BM_SetSitOutAllMode/32seats/200tables")->Unit(benchmark::kMicrosecond);

void BM_TopUpGet(benchmark::State& state) {
  ControlsRig rig(1, 1);
  if (!rig.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    auto chips = rig.tables->tableChips("t0", rig.member, std::nullopt);
    if (!chips) return state.SkipWithError(chips.error().message().c_str());
    std::string reply = floor::ToJSON(*chips).dump();
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_TopUpGet)->Unit(benchmark::kMicrosecond);

}  // namespace
