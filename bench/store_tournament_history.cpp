// A member's tournament history on a file (WAL).
//
// BM_WalkTournamentHistory_Page: the history page's read, 101 entries from
// offset 0, for a member registered in 1,000 finished tournaments of 100
// players each (documents of about 10 KB). Target: 50 ms.
// BM_WalkTournamentHistory_All: the CSV download's walk of the same 1,000.
// Counters: p50/p99 of one call, in microseconds.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/time.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
namespace fs = std::filesystem;

constexpr int kTournaments = 1000;
// The SQL in walk repeats this number as i < 99, for the accounts and for each tournament's
// registrations, and the walk's callback compares Entrants with it; change them all together.
constexpr int kPlayers = 100;

// One finished tournament's document: the member acc_0 and 99 others with
// their places and prizes, dated an hour apart by i.
std::string Document(int i) {
  std::string players;
  for (int p = 0; p < kPlayers; ++p) {
    if (p > 0) players += ",";
    // The account rotates with i, so acc_0 does not hold the same place throughout: it is first in
    // tournament 0, 100th in tournament 1 and sixth in tournament 95. Prizes fall from 10,000 for
    // first place to 1,000 for tenth, then 0. Doubled braces are fmt's escape for a single one.
    players += fmt::format(
        R"({{"accountId":"acc_{}","bot":false,"name":"Player{}","place":{},"prize":{},"resultAck":true,)"
        R"("seat":{},"stack":0}})",
        (p + i) % kPlayers, p, p + 1, p < 10 ? 1000 * (10 - p) : 0, p % 9);
  }
  const auto hour = std::chrono::hours(i);
  return fmt::format(
      R"({{"config":{{"Entry":1000,"Fee":100,"Name":"Sunday Major"}},"createdAt":"{}","kind":"sng","name":"Sunday Major",)"
      R"("players":[{}],"realMoney":false,"startsAt":"{}","tables":[{{"id":"tbl_{}_1"}}]}})",
      base::FormatRFC3339(base::Time::Date(2026, 1, 1) + hour), players,
      base::FormatRFC3339(base::Time::Date(2026, 1, 1, 1) + hour), i);
}

// limit goes to the store as it is; want is the number of entries one walk must deliver for the
// run to count.
void walk(benchmark::State& state, int64_t limit, size_t want) {
  const std::string dir = tempDir();
  const std::string file = dir + "/club.db";
  { auto s = store::Store::Open(file); }
  std::string sql =
      "PRAGMA journal_mode=WAL; BEGIN;"
      "WITH RECURSIVE m(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM m WHERE i < 99) "
      "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
      "SELECT 'acc_' || i, 'Player' || i, 'p' || i || '@x', 's', 'h', 1, '2026-01-01T00:00:00Z' FROM m;";
  size_t bytes = 0;
  for (int i = 0; i < kTournaments; ++i) {
    const std::string doc = Document(i);
    bytes += doc.size();
    // The document is pasted into a quoted SQL literal without escaping, so Document must not
    // produce a single quote. Each pass adds 100 registrations, 100,000 in all.
    sql += fmt::format(
        "INSERT INTO sng_records(id, game, status, revision, data, updated_at) VALUES "
        "('tour_{0:04}', 'nlhe', 'Finished', 9, '{1}', '2026-01-01T00:00:00Z');"
        "INSERT INTO tournament_numbers(tournament_id) VALUES ('tour_{0:04}');"
        "WITH RECURSIVE m(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM m WHERE i < 99) "
        "INSERT INTO sng_registrations(tournament_id, account_id, name, entry, fee, active, updated_at) "
        "SELECT 'tour_{0:04}', 'acc_' || i, 'Player' || i, 1000, 100, 1, '2026-01-01T00:00:00Z' FROM m;",
        i, doc);
  }
  Fill(file, sql + "COMMIT;");
  auto opened = store::Store::Open(file);
  if (!opened) {
    state.SkipWithError("open");
    return;
  }
  state.counters["doc_bytes"] = static_cast<double>(bytes / kTournaments);
  std::vector<double> micros;
  for (auto _ : state) {
    size_t seen = 0;
    auto start = std::chrono::steady_clock::now();
    auto done = (*opened)->WalkTournamentHistory(store::Context(), "acc_0", limit, 0,
                                                 [&](const store::TournamentHistoryEntry& e) {
                                                   // Adds 1 only when the entry reports 100 entrants,
                                                   // so a missing entry and a wrong entrant count both
                                                   // make seen differ from want. The empty result
                                                   // returned next reports success to the walk.
                                                   seen += e.Entrants == kPlayers;
                                                   return base::Result<void>();
                                                 });
    micros.push_back(since(start));
    if (!done || seen != want) {
      state.SkipWithError("walk");
      // SkipWithError marks the run as failed but does not leave the loop, so the break does.
      break;
    }
  }
  reportPercentiles(state, micros);
  opened->reset();
  fs::remove_all(dir);
}

void BM_WalkTournamentHistory_Page(benchmark::State& state) { walk(state, 101, 101); }
BENCHMARK(BM_WalkTournamentHistory_Page)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// With a limit of -1 the walk is expected to deliver all 1,000 tournaments, as acc_0 is registered
// in each of them.
void BM_WalkTournamentHistory_All(benchmark::State& state) { walk(state, -1, kTournaments); }
BENCHMARK(BM_WalkTournamentHistory_All)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
