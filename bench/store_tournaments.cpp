// Tournament saves on a file (WAL, synchronous=FULL), as the tournament
// manager makes them under its mutex.
//
// BM_SaveTournament_Register6Max: a real-money member registers in a 6-max
// sit-and-go: one registration and one entry over the stored revision (the
// seventh registration starts the next tournament). Target: p99 within one
// fsync + 2 ms.
// BM_SaveTournament_Finish180: the finishing save of a 180-player real-money
// tournament: 180 prizes and 180 releases, each member's account holding
// 1,000 USDC ledger rows. Target: within one fsync + 50 ms.
// BM_SaveTournament_ClubBotEntry: a club bot's entry while 100 guaranteed
// tournaments register (below). Target: p99 within one fsync + 10 ms.
// Counters p50_us and p99_us: percentiles of one call. BM_BareFdatasync:
// the cost of one fsync on the same file system, in the same run.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::string_view kTournamentTreasury = "0x1111111111111111111111111111111111111111";

// n members acc_0.. with `rows` deposits of 1 USDC each.
std::string TournamentMembers(int n, int rows) {
  return fmt::format(
      "WITH RECURSIVE m(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM m WHERE i < {0} - 1) "
      "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
      "SELECT 'acc_' || i, 'Player' || i, 'p' || i || '@x', 's', 'h', 1, '2026-01-01T00:00:00Z' FROM m;"
      "WITH RECURSIVE m(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM m WHERE i < {0} - 1), "
      "r(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM r WHERE j < {1} - 1) "
      "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, created_at) "
      "SELECT 'acc_' || i, 1000000, 0, 0, 'deposit', '137:fill:' || j, '2026-01-01T00:00:00Z' FROM m, r;",
      n, rows);
}

json RealDoc(const std::string& name, int seats) {
  return json{{"name", name}, {"kind", "sng"}, {"realMoney", true}, {"treasury", std::string(kTournamentTreasury)},
              {"maxPlayers", seats}, {"config", {{"Entry", 50000}}}, {"players", json::array()}};
}

store::TournamentRecord Record(const std::string& id, const std::string& status, const json& doc,
                               std::vector<store::TournamentRegistration> regs) {
  store::TournamentRecord r;
  r.ID = id;
  r.Game = "nlhe";
  r.Status = status;
  r.Data = doc.dump();
  r.Registrations = std::move(regs);
  return r;
}

json Player(int i, int place) {
  return json{{"accountId", fmt::format("acc_{}", i)}, {"name", fmt::format("Player{}", i)}, {"bot", false},
              {"place", place}};
}

void BM_SaveTournament_Register6Max(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  Fill(file, TournamentMembers(6, 10));
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  store::Store& s = **opened;
  std::vector<double> micros;
  int64_t i = 0;
  for (auto _ : state) {
    const int seat = static_cast<int>(i % 6);
    const std::string id = fmt::format("sng-{}", i / 6);
    json doc = RealDoc("Six", 6);
    std::vector<store::TournamentRegistration> regs;
    for (int p = 0; p <= seat; ++p) {
      doc["players"].push_back(Player(p, 0));
      regs.push_back({fmt::format("acc_{}", p), fmt::format("Player{}", p), 50000, 0});
    }
    const std::vector<store::TournamentMoney> entry{{fmt::format("acc_{}", seat), -50000, "sng_entry"}};
    const auto rec = Record(id, "Registering", doc, std::move(regs));
    auto start = std::chrono::steady_clock::now();
    auto saved = s.SaveTournament(rec, seat, entry);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!saved) state.SkipWithError(saved.error().message().c_str());
    ++i;
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveTournament_Register6Max)->Iterations(600)->Unit(benchmark::kMicrosecond);

void BM_SaveTournament_Finish180(benchmark::State& state) {
  constexpr int kPlayers = 180;
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  Fill(file, TournamentMembers(kPlayers, 1000));
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  store::Store& s = **opened;
  std::vector<double> micros;
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = fmt::format("mtt-{}", n++);
    json doc = RealDoc("Big", 9);
    std::vector<store::TournamentRegistration> regs;
    std::vector<store::TournamentMoney> entries;
    for (int p = 0; p < kPlayers; ++p) {
      doc["players"].push_back(Player(p, 0));
      regs.push_back({fmt::format("acc_{}", p), fmt::format("Player{}", p), 50000, 0});
      entries.push_back({fmt::format("acc_{}", p), -50000, "sng_entry"});
    }
    bool ok = static_cast<bool>(s.SaveTournament(Record(id, "Registering", doc, regs), 0, entries)) &&
              static_cast<bool>(s.SaveTournament(Record(id, "Running", doc, regs), 1, {}));
    // Everyone placed; the pool of 9,000,000 units split evenly.
    json finished = doc;
    std::vector<store::TournamentMoney> prizes;
    for (int p = 0; p < kPlayers; ++p) {
      finished["players"][p]["place"] = p + 1;
      prizes.push_back({fmt::format("acc_{}", p), 50000, "sng_prize"});
    }
    const auto rec = Record(id, "Finished", finished, regs);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    auto saved = s.SaveTournament(rec, 2, prizes);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!ok || !saved) state.SkipWithError(saved ? "setup" : saved.error().message().c_str());
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveTournament_Finish180)->Iterations(30)->Unit(benchmark::kMillisecond);

// BM_SaveTournament_ClubBotEntry: a club bot registers in a real-money 6-max
// while 100 other guaranteed real-money tournaments of the treasury are
// registering, so each of the save's two reads of the club's funds parses
// their 100 documents. Target: p99 within one fsync + 10 ms.
void BM_SaveTournament_ClubBotEntry(benchmark::State& state) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  std::string fill = fmt::format(
      "INSERT INTO bot_transfer_recipients VALUES ('Robo', 'bot:robo', 'x');"
      "INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, reserved_delta, kind, ref, actor, "
      "created_at) VALUES ('{}', 1000000000000, 0, 0, 'club_deposit', 'funding:x', '0xpayer', 'x');",
      kTournamentTreasury);
  for (int i = 0; i < 100; ++i) {
    json other = RealDoc(fmt::format("Guaranteed {}", i), 9);
    other["guarantee"] = 100000000;
    other["minPlayers"] = 5;
    fill += fmt::format("INSERT INTO sng_records VALUES ('g{}', 'nlhe', 'Registering', 1, '{}', 'x');", i,
                        other.dump());
  }
  Fill(file, fill);
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  store::Store& s = **opened;
  json doc = RealDoc("Bots", 6);
  doc["payouts"] = {65, 35};
  doc["players"].push_back({{"accountId", ""}, {"name", "Robo"}, {"playerId", "bot:robo"}, {"bot", true}});
  const std::vector<store::TournamentMoney> entry{{"", -50000, "sng_bot_entry"}};
  std::vector<double> micros;
  int64_t i = 0;
  for (auto _ : state) {
    const auto rec = Record(fmt::format("bot-{}", i++), "Registering", doc, {});
    auto start = std::chrono::steady_clock::now();
    auto saved = s.SaveTournament(rec, 0, entry);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!saved) state.SkipWithError(saved.error().message().c_str());
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveTournament_ClubBotEntry)->Iterations(300)->Unit(benchmark::kMicrosecond);

BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
