// Seating.
//
// BM_BuyInRange: one account's buy-in range at a play-money table, over an
// in-memory ledger and account reads (the manager's and the session's share).
// BM_ReservationState: the buy-in dialog's state of an account holding a seat
// offer, with its JSON written, over the same in-memory reads.
// BM_SeatWithBuyIn: a play-money seat taken with a buy-in on a real database
// file (the store's commit included), the stand-up that follows untimed.
// items_per_second is seats per second; p50_us/p99_us each seat's wall time;
// store_us the store calls' share of a seat, manager_us the rest, all under
// arrivalMu (wall time: on a loaded machine it counts preemption too, so
// BM_SeatWithBuyInOverMemory measures the manager's share alone). Compare
// p99_us with BM_BareFdatasync, the same run's fsync floor.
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

// Drives a table manager from one thread to time buy-ins, with a hand-advanced clock and a ticker
// that starts no threads. SeatingRig supplies in-memory money and accounts for the cheap reads,
// while BM_SeatWithBuyIn opens a real store and wraps its ledger and reads in timing decorators
// that add to one shared counter. In both seating loops the account must leave its seat before the
// next iteration can seat it again, and that happens with the timer paused. Whatever a manager
// points to has to outlive it, and the database must be closed before its directory is deleted.
std::shared_ptr<base::ManualClock> seatingClock() {
  return std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
}

// A manager with one custom table over in-memory money and accounts.
struct SeatingRig {
  std::string dir = tempDir();
  std::unique_ptr<store::Store> db;
  std::shared_ptr<base::ManualClock> clock = seatingClock();
  // The initializer reads clock, so this member has to stay declared after it.
  std::unique_ptr<harness::Ticker> ticker =
      std::make_unique<harness::Ticker>(harness::Ticker::Options{.Clock = clock, .Threads = false});
  // The hooks keep plain pointers to ledger, accounts and ticker, so all three are declared before
  // tables and outlive the manager.
  floor::testing::MemoryLedger ledger;
  floor::testing::MemoryAccounts accounts;
  std::unique_ptr<floor::TableManager> tables;
  // Stays null when the store does not open or the table is not added. Benchmarks test it before
  // use, because the constructor reports no error itself.
  floor::TableEntryPtr entry;

  SeatingRig() {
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
    auto e = floor::testing::AddCustomTable(*tables, {.id = "bench", .ratholeOrbits = 2});
    if (e) entry = *e;
    // The key has to match the ID in benchMember, or the account would have no chips here.
    ledger.chips["acc_1"] = 1000;
  }
  // The resets are spelled out because members are destroyed only after this body, which would be
  // after remove_all. The entry goes first, then the manager, then the store the manager refers
  // to, and last the files.
  ~SeatingRig() {
    entry.reset();
    tables.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

account::Account benchMember() {
  account::Account a;
  a.ID = "acc_1";
  a.Name = "Player1";
  return a;
}

void BM_BuyInRange(benchmark::State& state) {
  SeatingRig rig;
  if (!rig.entry) return state.SkipWithError("rig");
  const account::Account a = benchMember();
  for (auto _ : state) benchmark::DoNotOptimize(rig.tables->buyInRange(*rig.entry, a));
}
BENCHMARK(BM_BuyInRange);

void BM_ReservationState(benchmark::State& state) {
  SeatingRig rig;
  if (!rig.entry) return state.SkipWithError("rig");
  const account::Account a = benchMember();
  // Reserved once, before the loop. The rig's clock is not advanced in this benchmark, so each
  // iteration sees the offer at the same moment.
  if (!rig.tables->reserveSeat(rig.entry, a.ID, 2)) return state.SkipWithError("reserve");
  for (auto _ : state) {
    std::string text = floor::ToJSON(rig.tables->reservationState(*rig.entry, a)).dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReservationState);

// The same seat over in-memory money and accounts: the manager's and the
// session's own time, without the store.
void BM_SeatWithBuyInOverMemory(benchmark::State& state) {
  SeatingRig rig;
  if (!rig.entry) return state.SkipWithError("rig");
  const account::Account a = benchMember();
  // Replaces the rig's 1000 chips, which at 100 a seat would cover just ten buy-ins if nothing
  // were paid back.
  rig.ledger.chips["acc_1"] = 1'000'000'000;
  for (auto _ : state) {
    // Gives each seat its own clock time. The step itself falls inside the timed part.
    rig.clock->Advance(std::chrono::milliseconds(1));
    auto seat = rig.tables->seatWithBuyIn(rig.entry, 100, std::nullopt, a);
    state.PauseTiming();
    if (!seat) return state.SkipWithError(seat.error().message().c_str());
    // Frees the seat for the next iteration. It runs while the timer is paused, so standing up is
    // not counted.
    if (!rig.tables->leave("acc_1", "bench")) return state.SkipWithError("leave");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SeatWithBuyInOverMemory)->Unit(benchmark::kMicrosecond);

// The store's calls, timed.
class TimedLedger final : public floor::CashLedger {
 public:
  explicit TimedLedger(floor::CashLedger& inner) : inner_(inner) {}
  // Running total in microseconds, also fed by TimedReads. Nothing in the class clears it: the
  // benchmark sets it to zero before a seat and reads it straight after.
  double micros = 0;
  base::Result<int64_t> Balance(std::string_view a) override {
    return timed([&] { return inner_.Balance(a); });
  }
  base::Result<int64_t> Adjust(std::string_view a, int64_t amount, std::string_view kind, std::string_view ref,
                               const store::LedgerTable* label) override {
    return timed([&] { return inner_.Adjust(a, amount, kind, ref, label); });
  }
  // The base class has an answer of its own for ledgers that leave this out, so the wrapper must
  // forward the call to report what the inner ledger does. It is not timed.
  bool KeepsSeats() const override { return inner_.KeepsSeats(); }
  base::Result<int64_t> AdjustWithSeats(std::string_view a, int64_t amount, std::string_view kind,
                                        std::string_view ref, const store::LedgerTable* label,
                                        std::span<const store::SeatRecord> seats) override {
    return timed([&] { return inner_.AdjustWithSeats(a, amount, kind, ref, label, seats); });
  }
  base::Result<int64_t> CashAvailableCents(std::string_view a) override {
    return timed([&] { return inner_.CashAvailableCents(a); });
  }
  base::Result<void> FundCashUSDC(std::string_view t, std::string_view a, int64_t c, std::string_view ref, bool n,
                                  const store::LedgerTable& l) override {
    return timed([&] { return inner_.FundCashUSDC(t, a, c, ref, n, l); });
  }
  base::Result<void> RefundCashUSDC(std::string_view t, std::string_view a, int64_t c, std::string_view ref, bool r,
                                    const store::LedgerTable& l) override {
    return timed([&] { return inner_.RefundCashUSDC(t, a, c, ref, r, l); });
  }
  base::Result<void> CashOutUSDC(std::string_view t, std::string_view a, int64_t c, std::string_view ref,
                                 const store::LedgerTable& l) override {
    return timed([&] { return inner_.CashOutUSDC(t, a, c, ref, l); });
  }
  // Runs the call, adds its wall time to micros and hands the result back. The callable must
  // return an object, which base::Result<void> is. Calls add up: a 3 µs Balance followed by a 40
  // µs Adjust takes micros from 0 to 43.
  template <class F>
  auto timed(F f) -> decltype(f()) {
    const auto start = std::chrono::steady_clock::now();
    auto r = f();
    micros += since(start);
    return r;
  }

 private:
  floor::CashLedger& inner_;
};

class TimedReads final : public floor::AccountReads {
 public:
  // Takes the TimedLedger as its stopwatch, so account reads and money calls land in the same
  // total. Both references must outlive this object.
  TimedReads(floor::AccountReads& inner, TimedLedger& clock) : inner_(inner), clock_(clock) {}
  base::Result<account::Account> AccountByID(std::string_view id) override {
    return clock_.timed([&] { return inner_.AccountByID(id); });
  }
  base::Result<store::BuyInPreferences> BuyInPreferences(std::string_view id) override {
    return clock_.timed([&] { return inner_.BuyInPreferences(id); });
  }
  base::Result<bool> AutoPostEntry(std::string_view id) override {
    return clock_.timed([&] { return inner_.AutoPostEntry(id); });
  }
  base::Result<bool> RunItTwice(std::string_view id, std::string_view table) override {
    return clock_.timed([&] { return inner_.RunItTwice(id, table); });
  }

 private:
  floor::AccountReads& inner_;
  TimedLedger& clock_;
};

void BM_SeatWithBuyIn(benchmark::State& state) {
  const std::string dir = tempDir();
  {
    auto opened = store::Store::Open(dir + "/club.db");
    if (!opened) return state.SkipWithError("open");
    std::unique_ptr<store::Store> db = std::move(*opened);
    // The account row is written before the grant below, which books chips to that id.
    Fill(dir + "/club.db",
         "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
         "('acc_1', 'Player1', 'p1@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z')");
    // Ample for the fixed 2000 iterations, whose buy-ins of 100 come to 200,000 even if none were
    // returned.
    if (!db->Adjust("acc_1", 1'000'000'000, "grant", "bench")) return state.SkipWithError("grant");
    auto innerLedger = floor::storeCashLedger(*db);
    auto innerReads = floor::storeAccountReads(*db);
    // The wrappers hold only references, so the inner objects are declared first and destroyed
    // later.
    TimedLedger ledger(*innerLedger);
    TimedReads reads(*innerReads, ledger);
    auto clock = seatingClock();
    harness::Ticker ticker(harness::Ticker::Options{.Clock = clock, .Threads = false});
    floor::TableHooks h;
    h.ticker = &ticker;
    h.ledger = &ledger;
    h.accounts = &reads;
    h.log = [](const std::string&) {};
    auto tables = std::make_unique<floor::TableManager>(variant::BuiltinRegistry(), *db, config::Config{}, clock,
                                                        std::make_unique<floor::SharedRng>(1, 2), std::move(h));
    tables->markReady();
    auto entry = floor::testing::AddCustomTable(*tables, {.id = "bench"});
    if (!entry) return state.SkipWithError(entry.error().message().c_str());
    auto a = db->AccountByID("acc_1");
    if (!a) return state.SkipWithError("account");
    std::vector<double> micros;
    double storeMicros = 0;
    for (auto _ : state) {
      clock->Advance(std::chrono::milliseconds(1));
      // Drops what the previous iteration's leave added through the same wrappers, so only this
      // seat's store calls are counted.
      ledger.micros = 0;
      const auto start = std::chrono::steady_clock::now();
      auto seat = tables->seatWithBuyIn(*entry, 100, std::nullopt, *a);
      // The sample is taken before PauseTiming, which keeps the cost of pausing out of the
      // percentiles.
      micros.push_back(since(start));
      storeMicros += ledger.micros;
      state.PauseTiming();
      if (!seat) return state.SkipWithError(seat.error().message().c_str());
      if (!tables->leave("acc_1", "bench")) return state.SkipWithError("leave");
      state.ResumeTiming();
    }
    double total = 0;
    for (double m : micros) total += m;
    const double n = double(state.iterations());
    state.SetItemsProcessed(state.iterations());
    // Both counters are means per seat. Two seats of 300 and 500 µs with 200 and 400 µs in the
    // store give store_us 600 / 2 = 300 and manager_us (800 - 600) / 2 = 100.
    state.counters["store_us"] = storeMicros / n;
    state.counters["manager_us"] = (total - storeMicros) / n;
    reportPercentiles(state, micros);
    // Releases the table pointer held inside the result, then the manager, while the hooks'
    // ledger, reads and ticker still exist. The store closes at the end of the block, before the
    // directory is removed.
    entry->reset();
    tables.reset();
  }
  std::filesystem::remove_all(dir);
}
// Real time is used because waiting for the disk takes hardly any CPU time. The fixed count gives
// the percentiles 2000 samples.
BENCHMARK(BM_SeatWithBuyIn)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
