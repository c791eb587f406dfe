// The withdrawal queue and the club's funds on a file (WAL,
// synchronous=FULL).
//
// BM_ReserveWithdrawal: a member's own withdrawal request, the member holding
// 10^3 ledger rows in a ledger of 10^6 (the funds test re-sums them inside
// the transaction). Between calls, untimed, the request is cancelled and the
// clock moves to the next day, so every call is a first request of the day.
// BM_NextWithdrawal_Idle: the payout worker's poll (every 5 s) finding
// nothing among 10^5 finished withdrawals.
// BM_ClubFunds/<n>: a treasury's club sums and the guarantee exposure of <n>
// registering real-money tournaments whose documents are about 10 KB each;
// every read parses every document.
// BM_BareFdatasync: the fsync floor of the same file system.
// Counters: p50/p99 of one call, in microseconds.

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

constexpr std::string_view kWithdrawalTreasury = "0x1111111111111111111111111111111111111111";
constexpr std::string_view kSigner = "0x2222222222222222222222222222222222222222";
constexpr std::string_view kRecipient = "0x3333333333333333333333333333333333333333";

void BM_ReserveWithdrawal(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  base::ManualClock clock(base::Time::Date(2026, 3, 1, 12, 0, 0, 0));
  { auto s = store::Store::Open(file, clock); }
  // m0's 1,000 deposits are every 1,000th row of the ledger.
  Fill(file,
       "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
       "('m0', 'Member0', 'm0@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z');"
       "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) "
       "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, created_at) "
       "SELECT CASE WHEN i % 1000 = 0 THEN 'm0' ELSE 'other' || (i % 997) END, 1000000, 0, 0, 'deposit', "
       "'fill/' || i, '2026-01-01T00:00:00Z' FROM n; COMMIT;");
  auto opened = store::Store::Open(file, clock);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  store::Store& s = **opened;
  const std::string finalHash = "0x" + std::string(64, 'a');
  std::vector<double> micros;
  int64_t i = 0;
  for (auto _ : state) {
    ++i;
    const std::string key = fmt::format("{:064x}", i);
    auto start = std::chrono::steady_clock::now();
    auto w = s.ReserveWithdrawal("m0", key, kWithdrawalTreasury, kSigner, kRecipient, 1000000);
    micros.push_back(since(start));
    if (!w) {
      state.SkipWithError(w.error().message().c_str());
      break;
    }
    state.PauseTiming();
    if (!s.FinalizeWithdrawal(w->ID, false, 1, finalHash)) state.SkipWithError("cancel");
    clock.Advance(std::chrono::hours(24));
    state.ResumeTiming();
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_ReserveWithdrawal)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NextWithdrawal_Idle(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  // Finished withdrawals of 1,000 members, half paid, half cancelled.
  Fill(file, fmt::format(
                 "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                 "INSERT INTO usdc_withdrawals(id, account_id, request_key, treasury, signer, recipient, amount, "
                 "state, nonce, created_at, updated_at) "
                 "SELECT printf('0x%064x', i), 'm' || (i % 1000), printf('%064x', i), '{0}', '{1}', '{2}', 1000000, "
                 "CASE WHEN i % 2 = 0 THEN 'paid' ELSE 'cancelled' END, CASE WHEN i % 2 = 0 THEN i ELSE -1 END, "
                 "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n; COMMIT;",
                 kWithdrawalTreasury, kSigner, kRecipient));
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto next = (*opened)->NextWithdrawal(kWithdrawalTreasury, kSigner);
    micros.push_back(since(start));
    if (next || !base::Is(next.error(), store::kNoRows)) {
      state.SkipWithError("expected no open withdrawal");
      break;
    }
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_NextWithdrawal_Idle)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_ClubFunds(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  // A document padded to about 10 KB with registrations, as a tournament
  // still registering carries them.
  std::string players;
  for (int p = 0; p < 120; ++p) {
    if (p > 0) players += ",";
    players += fmt::format(R"({{"accountId":"account-{:08}","name":"Player{}","seat":-1,"stack":0}})", p, p);
  }
  const std::string doc = fmt::format(
      R"({{"realMoney":true,"treasury":"{}","guarantee":500000000,"minPlayers":10,)"
      R"("config":{{"Entry":20000000,"Name":"Sunday Major"}},"players":[{}]}})",
      kWithdrawalTreasury, players);
  Fill(file, fmt::format(
                 "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                 "INSERT INTO sng_records(id, game, status, revision, data, updated_at) "
                 "SELECT 'tour' || i, 'nlhe', 'Registering', 1, '{1}', '2026-01-01T00:00:00Z' FROM n;"
                 "INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, reserved_delta, kind, "
                 "ref, actor, created_at) VALUES ('{2}', 100000000000, 0, 0, 'club_deposit', 'r1', 'x', "
                 "'2026-01-01T00:00:00Z'); COMMIT;",
                 state.range(0) - 1, doc, kWithdrawalTreasury));
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto funds = (*opened)->ClubFunds(kWithdrawalTreasury);
    micros.push_back(since(start));
    if (!funds || funds->Guarantees != 300000000 * state.range(0)) {
      state.SkipWithError("club funds");
      break;
    }
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_ClubFunds)->Arg(100)->Arg(500)->Arg(4096)->Unit(benchmark::kMicrosecond);

BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
