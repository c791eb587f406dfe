// The administrator's tournament reads.
//
// BM_AdminTournamentList/10000records: the list route's first page over
// 10,000 stored numbered tournaments whose documents are about 10 KB each
// (33 entrants): the store's page read (sorted by the time read out of each
// document), the decoding of 100 documents, the rows and the reply. Aim:
// <= 20 ms. Counters: doc_bytes, the size of one document; page_read_p50_us
// and decode_100_p50_us, the store's page read and the decoding of its 100
// documents alone (outside the timing). The decoding is nearly all of the
// figure, and most of it is the JSON parse of about 1 MB.
// BM_AdminTournamentDetail/1000entrants: one running multi-table tournament
// of 1,000 entrants held in memory, paused by the administrator on 167 live
// six-seat tables between hands: the detail under the manager's mutex (the
// lobby view without tables, the settled state read from every table's
// session, the chip-equity split of 1,000 rows and its quote) and its reply.
// Aim: <= 15 ms.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "admin/tournaments.h"
#include "floor/table_manager.h"
#include "harness/session.h"
#include "store/store.h"
#include "store_fixture.h"
#include "tournament_bench_world.h"
#include "tournament/admin_tournaments.h"
#include "tournament/deal_table_test_util.h"
#include "tournament/manager.h"
#include "tournament/record_json.h"
#include "variant/registry.h"
#include "web/json_io.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
using namespace std::chrono_literals;

struct AdminRig : TournamentBenchWorld {
  // accounts: members acc_0.. with play chips; sql: run on the file first.
  AdminRig(int accounts, const std::string& sql) : TournamentBenchWorld(tempDir()) {
    std::string file = dir + "/club.db";
    auto opened = store::Store::Open(file);
    if (!opened) {
      error = opened.error().message();
      return;
    }
    db = std::move(*opened);
    std::string members;
    for (int i = 0; i < accounts; ++i) {
      members += memberInsertSql(i) +
                 fmt::format(
                     "INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES "
                     "('acc_{0}', 1000000, 'grant', 'bench', '2026-01-01T00:00:00Z');",
                     i);
    }
    Fill(file, "PRAGMA synchronous=OFF; BEGIN;" + members + sql + "COMMIT;");
    config::Config c;
    c.Provisioning.Games = {"nlhe"};
    c.Provisioning.Stakes = {1};
    c.Pacing.DisableBots = true;
    if (auto failed = openTournamentFloor(*db, c, clock, *ticker, tables, manager); !failed.empty()) {
      error = failed;
      return;
    }
  }
};

tournament::SNGTournament Finished(int i, int players) {
  tournament::SNGTournament t;
  t.ID = fmt::format("manual-{:032x}", i);
  t.Name = fmt::format("Stored tournament {}", i);
  t.CustomName = t.Name;
  t.Game = "nlhe";
  t.Kind = "mtt";
  t.Status = std::string(tournament::kFinished);
  t.ProfileID = "manual-normal";
  t.SeatsPerTable = 6;
  t.MinPlayers = 2;
  t.Config.Entry = 100;
  t.Config.StartingChips = 10'000;
  t.Config.Payouts = {50, 30, 20};
  t.Config.Levels = {{10, 20}, {15, 30}, {25, 50}, {50, 100}, {75, 150}, {100, 200}};
  t.Config.LevelDuration = 10min;
  t.CreatedAt = base::Time::Unix(1'700'000'000 + int64_t{i} * 600);
  t.ScheduledAt = t.CreatedAt + 1h;
  t.StartsAt = t.ScheduledAt;
  t.FinishedAt = t.StartsAt + 3h;
  for (int p = 0; p < players; ++p) {
    tournament::SNGPlayer player;
    player.AccountID = fmt::format("acc_{}", p);
    player.PlayerID = player.AccountID;
    player.EntrantID = fmt::format("{:016x}", int64_t{i} * 1000 + p);
    player.Name = fmt::format("Player{}", p);
    player.RegistrationIP = "203.0.113.7";
    player.Place = p + 1;
    player.EntryPaid = 100;
    player.StartAck = true;
    player.ResultAck = true;
    t.Players.push_back(player);
  }
  return t;
}

void BM_AdminTournamentList(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  std::string sql;
  size_t docBytes = 0;
  for (int i = 0; i < records; ++i) {
    const std::string doc = tournament::EncodeTournament(Finished(i, 33));
    docBytes = doc.size();
    sql += fmt::format(
        "INSERT INTO sng_records(id, game, status, revision, data, updated_at) VALUES "
        "('manual-{:032x}', 'nlhe', 'Finished', 4, '{}', '2026-01-01T00:00:00Z');"
        "INSERT INTO tournament_numbers(tournament_id) VALUES ('manual-{:032x}');",
        i, doc, i);
  }
  AdminRig rig(0, sql);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  admin::AdminTournamentRoutes routes;
  routes.manager = rig.manager.get();
  routes.store = rig.db.get();
  web::Request req;
  req.method = "GET";
  req.rawQuery = "offset=0";
  std::vector<double> readUs, decodeUs;
  for (auto _ : state) {
    // The store's page alone, then the whole route.
    state.PauseTiming();
    auto started = std::chrono::steady_clock::now();
    auto page = rig.db->AdminTournamentRecords(store::Context(), 0, "");
    readUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    if (!page || page->size() != 101) return state.SkipWithError("page");
    started = std::chrono::steady_clock::now();
    for (size_t i = 0; i < 100; ++i) {
      auto t = tournament::DecodeTournament((*page)[i].Data);
      if (!t) return state.SkipWithError("decode");
      benchmark::DoNotOptimize(t->Players.data());
    }
    decodeUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    state.ResumeTiming();
    web::Response res;
    admin::HandleAdminTournamentList(routes, req, res);
    if (res.status != 200) return state.SkipWithError(res.body.c_str());
    benchmark::DoNotOptimize(res.body);
  }
  std::sort(readUs.begin(), readUs.end());
  state.counters["doc_bytes"] = static_cast<double>(docBytes);
  state.counters["page_read_p50_us"] = readUs.empty() ? 0 : readUs[readUs.size() / 2];
  std::sort(decodeUs.begin(), decodeUs.end());
  state.counters["decode_100_p50_us"] = decodeUs.empty() ? 0 : decodeUs[decodeUs.size() / 2];
}
BENCHMARK(BM_AdminTournamentList)->Arg(10'000)->ArgName("records")->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AdminTournamentDetail(benchmark::State& state) {
  const int entrants = static_cast<int>(state.range(0));
  AdminRig rig(entrants, "");
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  tournament::SNGTournament t = Finished(1, 0);
  t.Status = std::string(tournament::kRegistering);
  t.StartsAt = {};
  t.FinishedAt = {};
  t.ScheduledAt = rig.clock->Now();
  std::vector<store::TournamentMoney> rows;
  for (int p = 0; p < entrants; ++p) {
    tournament::SNGPlayer player;
    player.AccountID = fmt::format("acc_{}", p);
    player.PlayerID = player.AccountID;
    player.EntrantID = fmt::format("{:016x}", (int64_t{p} * 7919) % 100'003);
    player.Name = fmt::format("Player{}", p);
    player.EntryPaid = t.Config.Entry;
    player.Stack = t.Config.StartingChips;
    player.RegistrationIP = fmt::format("203.0.{}.{}", p / 250, p % 250);
    t.Players.push_back(player);
    rows.push_back({player.AccountID, -t.Config.Entry, "sng_entry"});
  }
  {
    auto held = rig.manager->lock();
    if (auto saved = rig.manager->save(t, rows); !saved) return state.SkipWithError(saved.error().message().c_str());
    t = tournament::CloneSNG(*rig.manager->find(t.ID));
  }
  // Running and paused by the administrator on six-seat tables held between
  // hands, chips moved in pairs so that they still add up.
  const int tables = (entrants + 5) / 6;
  t.Status = std::string(tournament::kRunning);
  t.StartsAt = rig.clock->Now();
  t.AdminPaused = true;
  t.AdminPausedAt = rig.clock->Now();
  for (int p = 0; p < entrants; ++p) {
    tournament::SNGPlayer& player = t.Players[static_cast<size_t>(p)];
    const int64_t move = (int64_t{p / 2} * 37) % t.Config.StartingChips;
    player.Stack = t.Config.StartingChips + (p % 2 == 0 ? move : -move);
    if (p % 2 == 0 && p + 1 == entrants) player.Stack = t.Config.StartingChips;
    player.TableID = fmt::format("{}-table-{}", t.ID, p % tables + 1);
    player.Seat = p / tables;
    player.StartAck = true;
  }
  std::string error;
  for (int n = 1; n <= tables; ++n) {
    std::vector<tournament::testing::DealTableSeat> seats(6);
    for (int seat = 0; seat < 6; ++seat) {
      const int p = seat * tables + n - 1;
      if (p < entrants) {
        const tournament::SNGPlayer& player = t.Players[static_cast<size_t>(p)];
        seats[static_cast<size_t>(seat)] = {player.AccountID, player.Stack};
      }
    }
    tournament::TableState table;
    table.ID = fmt::format("{}-table-{}", t.ID, n);
    table.Number = n;
    table.Entry = tournament::testing::OpenDealTable(table.ID, seats, rig.clock, static_cast<uint64_t>(n), &error);
    if (table.Entry == nullptr) return state.SkipWithError(error.c_str());
    t.Tables.push_back(std::move(table));
  }
  {
    auto held = rig.manager->lock();
    if (auto saved = rig.manager->save(t, {}); !saved) return state.SkipWithError(saved.error().message().c_str());
  }
  size_t replyBytes = 0;
  for (auto _ : state) {
    auto reply = tournament::adminTournamentDetail(*rig.manager, t.ID);
    if (reply.status != 200 || !reply.body.value("settled", false)) return state.SkipWithError("no settled split");
    web::Response res;
    web::WriteJSON(res, reply.status, reply.body);
    replyBytes = res.body.size();
    benchmark::DoNotOptimize(res.body);
  }
  state.counters["tables"] = static_cast<double>(tables);
  state.counters["reply_bytes"] = static_cast<double>(replyBytes);
}
BENCHMARK(BM_AdminTournamentDetail)->Arg(1'000)->ArgName("entrants")->Unit(benchmark::kMillisecond);

}  // namespace
