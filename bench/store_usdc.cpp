// The USDC ledger and real-money cash positions on a file (WAL,
// synchronous=FULL).
//
// BM_SettleCashUSDC_6Seats/<rows>: one 6-seat hand settled with its hand row,
// players and checkpoint, as a real-money table does after every hand under
// its lock. Each of the six members holds <rows> ledger rows (10^3, 10^4,
// 10^5) scattered through a ledger of at least 10^6 rows; settling reads the
// buckets of every seat whose net is not 0 (the sums the store remembers
// from the seat's last transaction plus the rows since). 400 hands fill
// the first log untimed, then 1,000 are timed (the p99 of 300 would be the
// third-slowest call, decided by a single checkpoint). Counters: p50/p99
// of one call, and of its thread CPU; the minor page faults per call;
// fsync_p50/p99 of a 4 KiB fdatasync taken after each call (FsyncProbe),
// the disk's floor in the same minutes.
// BM_USDCCashier_10kRows: the cashier view of a member with 10^4 rows.
// BM_FundCashAutoTopUp_NothingDue: a seat above its top-up threshold.
// BM_BareFdatasync: append one page to a file on the same file system and
// fdatasync it, the floor of any commit here ("one fsync + x").

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
namespace fs = std::filesystem;

std::string member(int i) { return fmt::format("m{}", i); }

// Accounts m0..m(n-1) named Member<i>.
std::string accountsSQL(int n) {
  return fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
      "SELECT 'm' || i, 'Member' || i, 'm' || i || '@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z' FROM n;",
      n - 1);
}

// `total` deposit rows of one USDC each: members m0..m(members-1) get
// `perMember` rows each, spread evenly through the ledger; the rest go to
// 997 other accounts.
std::string ledgerSQL(int64_t total, int members, int64_t perMember) {
  const int64_t stride = total / perMember;
  return fmt::format(
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
      "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, created_at) "
      "SELECT CASE WHEN i % {1} < {2} AND i / {1} < {3} THEN 'm' || (i % {1}) ELSE 'other' || (i % 997) END, "
      "1000000, 0, 0, 'deposit', 'fill/' || i, '2026-01-01T00:00:00Z' FROM n; COMMIT;",
      total - 1, stride, members, perMember);
}

// A little more than the hands whose commits fill the first log.
constexpr int64_t kWarmUpHands = 400;

void BM_SettleCashUSDC_6Seats(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  const int64_t perMember = state.range(0);
  Fill(file, accountsSQL(6) + ledgerSQL(std::max<int64_t>(1000000, 6 * perMember), 6, perMember));
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  store::Store& s = **opened;
  const store::LedgerTable tag{"Maple", "$0.01/$0.02"};
  for (int i = 0; i < 6; ++i) {
    if (!s.FundCashUSDC("t1", member(i), 20000, fmt::format("t1/{}/seat", member(i)), true, tag)) {
      state.SkipWithError("buy-in");
      return;
    }
  }
  history::ReplayFrame frame;
  frame.Label = "deal";
  frame.View = R"({"showdown":false,"pot":3,"seats":[]})";
  frame.Private[0] = {"As", "Kd"};
  auto record = [&frame](int64_t hand) {
    history::Record r;
    r.ID = fmt::format("h{}", hand);
    r.TableID = "t1";
    r.TableName = "Maple";
    r.TableGame = "No Limit Hold'em";
    r.FileStakes = "$0.01/$0.02";
    r.Number = hand;
    r.Game = "nlhe";
    r.GameName = "No Limit Hold'em";
    r.Currency = "USDC";
    r.Stakes.SmallBlind = 1;
    r.Stakes.BigBlind = 2;
    r.StartedAt = base::Time::Date(2026, 3, 1, 12, 0, 0, 0) + std::chrono::seconds(hand);
    r.EndedAt = r.StartedAt + std::chrono::seconds(20);
    // Alternate winners so no position drains: each seat moves every hand.
    for (int i = 0; i < 6; ++i) {
      history::Seat seat;
      seat.Seat = i;
      seat.Name = fmt::format("Member{}", i);
      seat.Played = true;
      seat.StartingStack = 20000;
      seat.Net = ((i + hand) % 2 == 0) ? 30 : -30;
      seat.EndingStack = seat.StartingStack + seat.Net;
      seat.Contributed = seat.Net < 0 ? 30 : 0;
      r.Seats.push_back(seat);
    }
    r.Lines.assign(30, "Member0: raises 6 to 8");
    r.Replay.assign(40, frame);
    return r;
  };
  const std::string events = R"([{"type":"deal"},{"type":"bet","seat":0,"amount":8}])";
  // Steady state: the first log after opening grows the file (so its
  // commits' syncs also write the inode) and the shared-memory index; a
  // running server reuses both.
  int64_t hand = 0;
  while (hand < kWarmUpHands) {
    history::Record r = record(++hand);
    if (!s.SettleCashUSDC(&r, events)) {
      state.SkipWithError("warm-up");
      return;
    }
  }
  std::vector<double> micros, cpu;
  double faults = 0;
  FsyncProbe probe(dir);
  for (auto _ : state) {
    state.PauseTiming();
    history::Record r = record(++hand);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    const double cpuBefore = threadCPU();
    const double faultsBefore = threadFaults();
    auto done = s.SettleCashUSDC(&r, events);
    micros.push_back(since(start));
    cpu.push_back(threadCPU() - cpuBefore);
    faults += threadFaults() - faultsBefore;
    if (!done) {
      state.SkipWithError(done.error().message().c_str());
      break;
    }
    state.PauseTiming();
    probe.Sample();
    state.ResumeTiming();
  }
  reportPercentiles(state, micros);
  probe.Report(state);
  state.counters["p50_cpu_us"] = percentile(cpu, 0.50);
  state.counters["p99_cpu_us"] = percentile(cpu, 0.99);
  state.counters["faults_per_call"] = faults / static_cast<double>(std::max<size_t>(1, micros.size()));
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_SettleCashUSDC_6Seats)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_USDCCashier_10kRows(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  Fill(file, accountsSQL(1) + ledgerSQL(1000000, 1, 10000));
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto view = (*opened)->USDCCashier("m0");
    micros.push_back(since(start));
    if (!view || view->Entries.size() != 50) {
      state.SkipWithError("cashier");
      break;
    }
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_USDCCashier_10kRows)->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_FundCashAutoTopUp_NothingDue(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  Fill(file, accountsSQL(1) + ledgerSQL(1000, 1, 100));
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  store::Store& s = **opened;
  store::BuyInPreferences prefs;
  prefs.AutoTopUp = true;
  if (!s.SetBuyInPreferences("m0", prefs)) {
    state.SkipWithError("preferences");
    return;
  }
  const store::LedgerTable tag{"Maple", "$0.01/$0.02"};
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // 90 big blinds: above the 80 BB threshold.
    auto target = s.FundCashAutoTopUp("member0", "t1", 180, 2, 80, 400, tag);
    micros.push_back(since(start));
    if (!target || *target != 0) {
      state.SkipWithError("top-up");
      break;
    }
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_FundCashAutoTopUp_NothingDue)->Iterations(20000)->Unit(benchmark::kMicrosecond);

BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
