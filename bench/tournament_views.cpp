// The tournament lobby's reads: what every polling lobby costs under the
// tournament manager's mutex, and the history's CSV file.
//
// BM_TournamentViews/100tournaments/50tables: the whole list for one member
// (Views: the mutex, every view with its live stacks) over 50 running
// single-table sit-and-gos with open tables between hands and 50 registering
// ones with three entrants each. Aim: <= 2 ms. Counter reply_bytes: the size
// of the reply written after the mutex.
// BM_TournamentList/built, /shared, /entrant, /rebuild: the list's reply
// built for each request against the list built once and shared (below).
// BM_TournamentNotices/500tournaments: one member's pending notices over 500
// running tournaments in memory, the member in every tenth. Aim: <= 200 us.
// BM_HistoryCSV/10000: the CSV file of 10,000 given entries, built in one
// buffer reserved once. Aim: <= 20 ms.
// BM_HistoryExport/1000 and BM_HistoryExportWalk/1000: on the file of
// bench/store_tournament_history.cpp (a member in 1,000 finished tournaments
// of 100 players each), the route's whole export (the walk, then the file)
// and the walk alone. Aim: export <= walk + 5 ms; walk_p50_us and
// csv_p50_us split each export's time between the store's walk and the
// file, in the same iterations.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/json.h"
#include "floor/table_manager.h"
#include "harness/session.h"
#include "store/store.h"
#include "store_fixture.h"
#include "tournament_bench_world.h"
#include "tournament/history_export.h"
#include "tournament/lobby_list.h"
#include "tournament/manager.h"
#include "tournament/notices.h"
#include "tournament/views.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
using namespace std::chrono_literals;

// A tournament manager on a database file with members.
struct LobbyRig : TournamentBenchWorld {
  std::vector<std::string> ids;

  explicit LobbyRig(int accounts) : TournamentBenchWorld(tempDir()) {
    auto opened = store::Store::Open(dir + "/club.db");
    if (!opened) {
      error = opened.error().message();
      return;
    }
    db = std::move(*opened);
    std::string sql;
    for (int i = 0; i < accounts; ++i) {
      sql += memberInsertSql(i);
      ids.push_back(fmt::format("acc_{}", i));
    }
    if (accounts > 0) Fill(dir + "/club.db", "PRAGMA synchronous=OFF; BEGIN;" + sql + "COMMIT;");
    for (const auto& id : ids) {
      if (!db->Adjust(id, 1'000'000, "grant", "bench")) error = "grant";
    }
    config::Config c;
    c.Provisioning.Games = {"nlhe"};
    c.Provisioning.Stakes = {1};
    c.Pacing.DisableBots = true;
    c.SNG.MaxRunning = 1000;
    if (auto failed = openTournamentFloor(*db, c, clock, *ticker, tables, manager); !failed.empty()) {
      error = failed;
      return;
    }
  }

  static tournament::SNGTournament sixMax(const std::string& id) {
    tournament::SNGTournament t;
    t.ID = id;
    t.Name = id;
    t.Game = "nlhe";
    t.Kind = "sng";
    t.MaxPlayers = 6;
    t.Status = std::string(tournament::kRegistering);
    t.Config.Entry = 100;
    t.Config.StartingChips = 1500;
    t.Config.Payouts = {60, 40};
    t.Config.Levels = {{10, 20}, {15, 30}, {25, 50}, {50, 100}, {75, 150}, {100, 200}};
    t.Config.LevelDuration = 10min;
    return t;
  }

  // t with the members at the given indexes entered, saved with their entries.
  bool save(tournament::SNGTournament t, const std::vector<int>& members) {
    std::vector<store::TournamentMoney> rows;
    for (int m : members) {
      tournament::SNGPlayer p;
      p.AccountID = ids.at(static_cast<size_t>(m));
      p.Name = fmt::format("Player{}", m);
      p.EntryPaid = t.Config.Entry;
      p.Stack = t.Config.StartingChips;
      t.Players.push_back(p);
      rows.push_back({p.AccountID, -t.Config.Entry, "sng_entry"});
    }
    auto lock = manager->lock();
    return manager->save(std::move(t), std::move(rows)).has_value();
  }
};

constexpr int kLobbyRunning = 50;
constexpr int kLobbyRegistering = 50;

// 50 running single tables with open tables and 50 registering ones with
// three entrants each (acc_0 is in run00 and reg00). An empty string when
// all is set.
std::string fillLobby(LobbyRig& rig) {
  for (int i = 0; i < kLobbyRunning; ++i) {
    std::vector<int> members;
    for (int m = 0; m < 6; ++m) members.push_back(i * 6 + m);
    if (!rig.save(LobbyRig::sixMax(fmt::format("run{:02}", i)), members)) return "enter";
  }
  rig.manager->Pass();  // starts the full ones: 50 open tables
  if (rig.tables->snapshot().size() < static_cast<size_t>(kLobbyRunning)) return "not started";
  for (int i = 0; i < kLobbyRegistering; ++i) {
    rig.clock->Advance(1s);
    if (!rig.save(LobbyRig::sixMax(fmt::format("reg{:02}", i)), {i, i + 100, i + 200})) return "register";
  }
  return "";
}

void BM_TournamentViews(benchmark::State& state) {
  constexpr int kRunning = kLobbyRunning;
  constexpr int kRegistering = kLobbyRegistering;
  LobbyRig rig(kRunning * 6);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  if (auto failed = fillLobby(rig); !failed.empty()) return state.SkipWithError(failed.c_str());
  size_t bytes = 0;
  size_t listed = 0;
  for (auto _ : state) {
    nlohmann::ordered_json views = tournament::Views(*rig.manager, rig.ids[0], "");
    listed = views.size();
    benchmark::DoNotOptimize(views);
    state.PauseTiming();
    bytes = base::DumpJSON(nlohmann::ordered_json{{"tournaments", std::move(views)}}).size();
    state.ResumeTiming();
  }
  if (listed != kRunning + kRegistering) return state.SkipWithError("not all listed");
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TournamentViews)->Name("BM_TournamentViews/100tournaments/50tables")->Unit(benchmark::kMicrosecond);

// GET /api/tournaments's body on the lobby above, request by request:
// /built: as the route built it for every request (the views under the
// mutex, then the reply's text); /shared: LobbyList's reply to a member in
// none of the tournaments (the shared bytes); /entrant: its reply to acc_0,
// an entrant of two (the shared texts with those two views copied and given
// its part); /rebuild: a reply when the list is a second old, the build
// included (once a second at most while asked). Aims: shared <= 1 us,
// entrant <= 10% of built, rebuild <= 2 x built (it keeps each view's text
// alone too, for ?id=).
void BM_TournamentList(benchmark::State& state) {
  const int64_t mode = state.range(0);
  LobbyRig rig(kLobbyRunning * 6 + 1);  // acc_300 is in none
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  if (auto failed = fillLobby(rig); !failed.empty()) return state.SkipWithError(failed.c_str());
  tournament::LobbyList list(*rig.manager);
  const std::string& viewer = mode == 1 ? rig.ids[300] : rig.ids[0];
  size_t bytes = 0;
  for (auto _ : state) {
    if (mode == 0) {
      std::string body =
          base::DumpJSON(nlohmann::ordered_json{{"tournaments", tournament::Views(*rig.manager, viewer, "")}}) + "\n";
      bytes = body.size();
      benchmark::DoNotOptimize(body);
      continue;
    }
    if (mode == 3) rig.clock->Advance(1s);
    std::shared_ptr<const std::string> body = list.Reply(viewer, "");
    bytes = body->size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["builds"] = static_cast<double>(list.Builds());
}
BENCHMARK(BM_TournamentList)->Name("BM_TournamentList/built")->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TournamentList)->Name("BM_TournamentList/shared")->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TournamentList)->Name("BM_TournamentList/entrant")->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TournamentList)->Name("BM_TournamentList/rebuild")->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_TournamentNotices(benchmark::State& state) {
  constexpr int kTournaments = 500;
  LobbyRig rig(60);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  for (int i = 0; i < kTournaments; ++i) {
    tournament::SNGTournament t = LobbyRig::sixMax(fmt::format("n{:03}", i));
    t.Status = std::string(tournament::kRunning);
    std::vector<int> members;
    for (int m = 0; m < 6; ++m) members.push_back(i % 10 == 0 ? m : 6 + (i * 6 + m) % 54);
    if (!rig.save(t, members)) return state.SkipWithError("save");
  }
  size_t notices = 0;
  for (auto _ : state) {
    nlohmann::ordered_json out = tournament::Notices(*rig.manager, rig.ids[0]);
    notices = out.size();
    benchmark::DoNotOptimize(out);
  }
  if (notices != kTournaments / 10) return state.SkipWithError("notices");
  state.counters["notices"] = static_cast<double>(notices);
}
BENCHMARK(BM_TournamentNotices)->Name("BM_TournamentNotices/500tournaments")->Unit(benchmark::kMicrosecond);

store::TournamentHistoryEntry historyEntry(int i) {
  store::TournamentHistoryEntry e;
  e.Number = i + 1;
  e.RealMoney = i % 3 == 0;
  e.ID = fmt::format("tour_{:05}", i);
  e.Date = base::FormatRFC3339(base::Time::Date(2026, 1, 1) + std::chrono::hours(i));
  e.Name = fmt::format("{}Sunday Major, the {}th (#{:09})", i % 2 == 0 ? "$" : "", i, i + 1);
  e.Entry = e.RealMoney ? 5'000'000 : 1000;
  e.Fee = e.RealMoney ? 500'000 : 100;
  e.Entrants = 100;
  e.Place = i % 100;
  e.Prize = e.Place > 0 && e.Place <= 10 ? 1000 * (11 - e.Place) : 0;
  e.Status = "Finished";
  return e;
}

void BM_HistoryCSV(benchmark::State& state) {
  std::vector<store::TournamentHistoryEntry> entries;
  for (int i = 0; i < state.range(0); ++i) entries.push_back(historyEntry(i));
  size_t bytes = 0;
  for (auto _ : state) {
    auto file = tournament::HistoryCSV(entries);
    if (!file) return state.SkipWithError("csv");
    bytes = file->size();
    benchmark::DoNotOptimize(*file);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryCSV)->Arg(10000)->Unit(benchmark::kMillisecond);

// The history file of bench/store_tournament_history.cpp: 1,000 finished
// tournaments of 100 players, the member acc_0 in all of them.
constexpr int kHistoryTournaments = 1000;
constexpr int kHistoryPlayers = 100;

std::string historyDocument(int i) {
  std::string players;
  for (int p = 0; p < kHistoryPlayers; ++p) {
    if (p > 0) players += ",";
    players += fmt::format(
        R"({{"accountId":"acc_{}","bot":false,"name":"Player{}","place":{},"prize":{},"resultAck":true,)"
        R"("seat":{},"stack":0}})",
        (p + i) % kHistoryPlayers, p, p + 1, p < 10 ? 1000 * (10 - p) : 0, p % 9);
  }
  const auto hour = std::chrono::hours(i);
  return fmt::format(
      R"({{"config":{{"Entry":1000,"Fee":100,"Name":"Sunday Major"}},"createdAt":"{}","kind":"sng","name":"Sunday Major",)"
      R"("players":[{}],"realMoney":false,"startsAt":"{}","tables":[{{"id":"tbl_{}_1"}}]}})",
      base::FormatRFC3339(base::Time::Date(2026, 1, 1) + hour), players,
      base::FormatRFC3339(base::Time::Date(2026, 1, 1, 1) + hour), i);
}

void historyExport(benchmark::State& state, bool format) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  std::string sql =
      "PRAGMA journal_mode=WAL; BEGIN;"
      "WITH RECURSIVE m(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM m WHERE i < 99) "
      "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
      "SELECT 'acc_' || i, 'Player' || i, 'p' || i || '@x', 's', 'h', 1, '2026-01-01T00:00:00Z' FROM m;";
  for (int i = 0; i < kHistoryTournaments; ++i) {
    sql += fmt::format(
        "INSERT INTO sng_records(id, game, status, revision, data, updated_at) VALUES "
        "('tour_{0:04}', 'nlhe', 'Finished', 9, '{1}', '2026-01-01T00:00:00Z');"
        "INSERT INTO tournament_numbers(tournament_id) VALUES ('tour_{0:04}');"
        "WITH RECURSIVE m(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM m WHERE i < 99) "
        "INSERT INTO sng_registrations(tournament_id, account_id, name, entry, fee, active, updated_at) "
        "SELECT 'tour_{0:04}', 'acc_' || i, 'Player' || i, 1000, 100, 1, '2026-01-01T00:00:00Z' FROM m;",
        i, historyDocument(i));
  }
  Fill(file, sql + "COMMIT;");
  auto opened = store::Store::Open(file);
  if (!opened) return state.SkipWithError("open");
  std::vector<double> micros;
  std::vector<double> walkMicros;
  std::vector<double> csvMicros;
  size_t bytes = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // As the route does: every entry first, then the file.
    std::vector<store::TournamentHistoryEntry> entries;
    auto walked = (*opened)->WalkTournamentHistory(store::Context(), "acc_0", -1, 0,
                                                   [&entries](const store::TournamentHistoryEntry& e) {
                                                     entries.push_back(e);
                                                     return base::Result<void>();
                                                   });
    if (!walked || entries.size() != kHistoryTournaments) return state.SkipWithError("walk");
    walkMicros.push_back(since(start));
    if (format) {
      auto formatting = std::chrono::steady_clock::now();
      auto csv = tournament::HistoryCSV(entries);
      if (!csv) return state.SkipWithError("csv");
      bytes = csv->size();
      benchmark::DoNotOptimize(*csv);
      csvMicros.push_back(since(formatting));
    }
    micros.push_back(since(start));
  }
  reportPercentiles(state, micros);
  state.counters["walk_p50_us"] = percentile(walkMicros, 0.50);
  if (format) {
    state.counters["csv_p50_us"] = percentile(csvMicros, 0.50);
    state.counters["file_bytes"] = static_cast<double>(bytes);
  }
  opened->reset();
  std::filesystem::remove_all(dir);
}

void BM_HistoryExport(benchmark::State& state) { historyExport(state, true); }
void BM_HistoryExportWalk(benchmark::State& state) { historyExport(state, false); }
BENCHMARK(BM_HistoryExportWalk)->Name("BM_HistoryExportWalk/1000")->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistoryExport)->Name("BM_HistoryExport/1000")->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
