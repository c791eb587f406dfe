// The deal settlement's reads, in memory (no database).
//
// BM_ChipEquity/1000: the chip-equity split of 1000 players with chips
// (128-bit shares, the leftover by remainder, the rows by stack). Aim:
// <= 50 us.
// BM_SettledDealState/1000: the settled state of a 1000-player coordinated
// tournament on 170 held six-seat tables: the record's copy, every table's
// checkpoint read under its session's lock, stacks and banks by seat, chip
// conservation and the prize slots of the field. Aim: <= 10 ms.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/pcg.h"
#include "tournament/deal_table_test_util.h"
#include "tournament/deals.h"

namespace {

using namespace cardora;

constexpr int64_t kStart = 1500;
// The tables a 1000-player field sits at: six seats, some with five players.
constexpr int64_t kTables = 170;

// n players in a running "mtt", stacks drawn around the start stack and
// then evened out so that the chips add up.
tournament::SNGTournament field(int64_t n) {
  tournament::SNGTournament t;
  t.ID = "bench-mtt";
  t.Kind = "mtt";
  t.Game = "nlhe";
  t.Status = "Running";
  t.SeatsPerTable = 6;
  t.PaidPlacesFirstTable = 3;
  t.PaidPlacesExtraTable = 1;
  t.Config.Entry = 10000000;
  t.Config.StartingChips = kStart;
  base::Pcg rng(7, 11);
  std::vector<int64_t> stacks(static_cast<size_t>(n), kStart);
  for (size_t i = 0; i + 1 < stacks.size(); i += 2) {
    const auto move = static_cast<int64_t>(rng.Next() % kStart);
    stacks[i] += move;
    stacks[i + 1] -= move;
  }
  for (int64_t i = 0; i < n; ++i) {
    tournament::SNGPlayer p;
    p.EntrantID = fmt::format("E{:05}", (i * 7919) % 100000);
    p.AccountID = fmt::format("acc_{}", i);
    p.Name = fmt::format("Player{}", i);
    p.Stack = stacks[static_cast<size_t>(i)] == 0 ? 1 : stacks[static_cast<size_t>(i)];
    p.TableID = fmt::format("bench-mtt-table-{}", i % kTables + 1);
    p.Seat = i / kTables;
    t.Players.push_back(std::move(p));
  }
  // Keep the total exact after the zero guard above.
  int64_t total = 0;
  for (const auto& p : t.Players) total += p.Stack;
  t.Players.front().Stack += n * kStart - total;
  return t;
}

void BM_ChipEquity(benchmark::State& state) {
  const tournament::SNGTournament t = field(state.range(0));
  for (auto _ : state) {
    auto split = tournament::ChipEquity(t);
    if (!split) {
      state.SkipWithError(split.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(split->Rows.data());
  }
}
BENCHMARK(BM_ChipEquity)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_SettledDealState(benchmark::State& state) {
  tournament::SNGTournament t = field(state.range(0));
  auto clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  const int64_t tables = std::min(kTables, state.range(0));
  std::string error;
  for (int64_t n = 1; n <= tables; ++n) {
    std::vector<tournament::testing::DealTableSeat> seats(6);
    for (int64_t seat = 0; seat < 6; ++seat) {
      const int64_t i = seat * kTables + n - 1;
      if (i < state.range(0)) seats[static_cast<size_t>(seat)] = {t.Players[static_cast<size_t>(i)].Name,
                                                                   t.Players[static_cast<size_t>(i)].Stack};
    }
    tournament::TableState table;
    table.ID = fmt::format("bench-mtt-table-{}", n);
    table.Number = n;
    table.Entry = tournament::testing::OpenDealTable(table.ID, seats, clock, static_cast<uint64_t>(n), &error);
    if (table.Entry == nullptr) {
      state.SkipWithError(error.c_str());
      return;
    }
    t.Tables.push_back(std::move(table));
  }
  for (auto _ : state) {
    auto settled = tournament::SettledDealState(t);
    if (!settled) {
      state.SkipWithError(settled.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(settled->Players.data());
  }
  state.counters["tables"] = static_cast<double>(tables);
}
BENCHMARK(BM_SettledDealState)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
