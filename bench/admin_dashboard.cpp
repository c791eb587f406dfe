// The administrator's dashboard and chat.
//
// BM_AdminDashboard: one GET "/api/admin/users" over a file (WAL) of 10^4
// accounts with 10^5 credited deposits (each in the USDC ledger too) and a
// tournament manager holding 500 tournaments, 250 running and 250
// registering with one entrant (target: 20 ms).
// BM_AdminActiveTournaments/500: the tournament rows alone, the upper bound
// of the manager's mutex hold (target: 1 ms).
// BM_AdminChatGet/<new>: one admin chat GET of a room of 2000 messages by a
// client whose cursor is <new> messages behind (target: 100 µs).
// Counters: p50/p99 of one call, in microseconds.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "admin/admin_chat.h"
#include "admin/dashboard.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store_fixture.h"
#include "tournament/admin_rows.h"
#include "tournament/manager.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

// Written into the filled deposit rows and also handed to the dashboard as its treasury, so the
// deposits and the request agree on one address.
constexpr std::string_view kDashboardTreasury = "0x1111111111111111111111111111111111111111";
constexpr int64_t kDashboardAccounts = 10'000;
constexpr int64_t kDashboardDeposits = 100'000;
// Even, so the parity of the index splits it into equal halves: 250 running and 250 registering.
constexpr int kDashboardTournaments = 500;

// The club file, the table manager and the tournament manager with its 500
// tournaments.
struct DashboardClub {
  std::string dir = tempDir();
  // The destructor resets the store and the two managers by hand. The clock and ticker go
  // afterwards with the other members, so they outlive the table manager that was given pointers
  // to them.
  std::unique_ptr<store::Store> store;
  std::shared_ptr<base::ManualClock> clock =
      std::make_shared<base::ManualClock>(base::Time::Date(2026, 12, 1, 12, 0, 0));
  std::unique_ptr<harness::Ticker> ticker;
  std::unique_ptr<floor::TableManager> tables;
  std::unique_ptr<tournament::TournamentManager> manager;
  // Empty when the club was built. The constructor stops at the first failure and leaves its
  // message here with the later pointers still null, so a benchmark must check it before touching
  // the club.
  std::string error;

  DashboardClub() {
    // The store is opened once and closed at the end of the inner scope, so the tables exist and
    // no store holds the file when Fill inserts its rows.
    const std::string file = dir + "/club.db";
    { auto s = store::Store::Open(file); }
    // Each recursive query counts from 0 up to and including its limit, so the limits passed are
    // the counts minus one: 9,999 gives m0 to m9999. Deposit i goes to account i % 10,000, ten for
    // each member; deposit 12,345 belongs to m2345 and has block number 13,345. The ledger rows
    // are selected from the deposits just inserted, one for one, so that statement has to come
    // after them.
    Fill(file, fmt::format(
                   "BEGIN;"
                   "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
                   "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
                   "SELECT 'm' || i, 'Member' || i, 'm' || i || '@example.com', 's', 'h', 1, 'x' FROM n;"
                   "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {2}) "
                   "INSERT INTO usdc_deposits(chain_id, treasury, transaction_hash, log_index, block_number, "
                   "block_hash, reference, payer, amount_units, account_id, status, recorded_at) "
                   "SELECT 137, '{0}', printf('0x%064x', i), 0, 1000 + i, '0xb', 'ref', '0xp', '2500000', "
                   "'m' || (i % {3}), 'credited', strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i, 'unixepoch') "
                   "FROM n;"
                   "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
                   "created_at) SELECT account_id, 2500000, 0, 0, 'deposit', '137:' || transaction_hash || ':0', "
                   "recorded_at FROM usdc_deposits;"
                   "COMMIT;",
                   kDashboardTreasury, kDashboardAccounts - 1, kDashboardDeposits - 1, kDashboardAccounts));
    auto opened = store::Store::Open(file, *clock);
    if (!opened) {
      error = opened.error().message();
      return;
    }
    store = std::move(*opened);
    ticker = std::make_unique<harness::Ticker>(harness::Ticker::Options{.Clock = clock, .Threads = false});
    config::Config conf;
    conf.Provisioning.Games = {"nlhe"};
    conf.Provisioning.Stakes = {1};
    floor::TableHooks hooks;
    // A raw pointer: the ticker must stay alive as long as the table manager does.
    hooks.ticker = ticker.get();
    hooks.log = [](const std::string&) {};
    auto built = floor::newTables(variant::BuiltinRegistry(), *store, conf, clock,
                                  std::make_unique<floor::SharedRng>(1, 2), std::move(hooks));
    if (!built) {
      error = built.error().message();
      return;
    }
    tables = std::move(*built);
    auto made = tournament::TournamentManager::New(*tables, clock);
    if (!made) {
      error = made.error().message();
      return;
    }
    manager = std::move(*made);
    // The table manager gets only a raw pointer; the destructor takes it back before the
    // tournament manager goes.
    tables->setTournaments(manager.get());
    // Held for the whole fill and released when the constructor returns, before a benchmark asks
    // for the rows.
    auto lock = manager->lock();
    for (int i = 0; i < kDashboardTournaments; ++i) {
      tournament::SNGTournament t;
      t.ID = fmt::format("sng-{:04}", i);
      t.Name = fmt::format("1000 6-max #{}", i);
      t.Game = "nlhe";
      t.Kind = "sng";
      t.MaxPlayers = 6;
      t.Status = std::string(i % 2 ? tournament::kRegistering : tournament::kRunning);
      t.Config.StartingChips = 1500;
      t.Config.Payouts = {60, 40};
      t.Config.Levels = {{10, 20}, {15, 30}};
      t.CreatedAt = clock->Now();
      // A registering tournament gets one entrant; a running one fills all six seats.
      for (int p = 0; p < (i % 2 ? 1 : 6); ++p) {
        tournament::SNGPlayer player;
        // Every tournament has its own block of six account numbers: number 2 seats m12 to m17,
        // number 3 only m18. The highest number used is 2,994, so the remainder never wraps and no
        // member sits in two tournaments.
        player.AccountID = fmt::format("m{}", (6 * i + p) % kDashboardAccounts);
        player.Name = fmt::format("Member{}", (6 * i + p) % kDashboardAccounts);
        player.Stack = 1500;
        t.Players.push_back(std::move(player));
      }
      if (auto saved = manager->save(std::move(t), {}); !saved) {
        error = saved.error().message();
        return;
      }
    }
  }
  // Runs after a failed build too, hence the null check. The tournament manager is detached and
  // destroyed first, then the tables it was built on, then the store, and the directory is removed
  // once the store is closed.
  ~DashboardClub() {
    if (tables) tables->setTournaments(nullptr);
    manager.reset();
    tables.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_AdminDashboard(benchmark::State& state) {
  DashboardClub club;
  if (!club.error.empty()) return state.SkipWithError(club.error.c_str());
  admin::DashboardSources sources;
  sources.store = club.store.get();
  sources.clock = club.clock.get();
  sources.treasury = std::string(kDashboardTreasury);
  // The names, hits and page metrics are fixed values, so the time measured goes to the store, the
  // tournament rows and the reply.
  sources.onlineNames = [] { return std::vector<std::string>{"Member1", "Member2", "Member3"}; };
  sources.websiteHits5m = [] { return uint64_t{42}; };
  sources.pageMetrics = [](const store::Context&) -> base::Result<admin::DashboardPageMetrics> {
    return admin::DashboardPageMetrics{{{"/", 3, "120"}, {"/about", 1, "40"}}, "2026-11-01T00:00:00Z"};
  };
  sources.tournaments = [&club] { return tournament::adminActiveTournaments(*club.manager); };
  web::Request req;
  req.method = "GET";
  req.path = std::string(admin::kDashboardPath);
  // Starts halfway through the 10,000 accounts rather than at the first page.
  req.rawQuery = "offset=5000";
  std::vector<double> micros;
  for (auto _ : state) {
    web::Response res;
    const auto start = std::chrono::steady_clock::now();
    admin::HandleDashboard(sources, req, res);
    // The sample is taken before the status check, which therefore stays out of the percentiles.
    micros.push_back(since(start));
    if (res.status != 200) return state.SkipWithError(res.body.c_str());
  }
  reportPercentiles(state, micros);
}
// A fixed iteration count keeps the library from rerunning the function to calibrate, which would
// build the whole club again each time. With 200 samples, p99 rests on the slowest two or three
// calls.
BENCHMARK(BM_AdminDashboard)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AdminActiveTournaments(benchmark::State& state) {
  DashboardClub club;
  if (!club.error.empty()) return state.SkipWithError(club.error.c_str());
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto rows = tournament::adminActiveTournaments(*club.manager);
    micros.push_back(since(start));
    // Running and registering tournaments must both be listed; a missing row would make the timing
    // look better than it is.
    if (rows.size() != kDashboardTournaments) return state.SkipWithError("rows");
    benchmark::DoNotOptimize(rows);
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_AdminActiveTournaments)
    ->Name("BM_AdminActiveTournaments/500")
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_AdminChatGet(benchmark::State& state) {
  floor::ClubChatRoom room;
  base::ManualClock clock(base::Time::Date(2026, 12, 1, 12, 0, 0));
  {
    // The scope ends the lock before Visit and Page are called below.
    auto lock = room.Lock();
    for (int i = 0; i < 2000; ++i) {
      room.AppendMessage(false, "", "", fmt::format("Member{}", i % 50), "good luck at the tables, everyone",
                         "2026-12-01T11:59:00.123Z");
    }
  }
  // The clock is never advanced, so these twenty visits do not age while the loop runs.
  for (int i = 0; i < 20; ++i) room.Visit(fmt::format("m{}", i), clock.Now(), fmt::format("Member{}", i));
  auto first = room.Page("", 0);
  if (!first) return state.SkipWithError("page");
  web::Request req;
  req.method = "GET";
  req.path = std::string(admin::kAdminChatPath);
  // The cursor is set back from the newest message by the argument: 0 leaves nothing new to fetch,
  // 20 leaves the last twenty messages. Nothing is appended during the loop, so each iteration
  // asks for the same page.
  req.rawQuery = fmt::format("epoch={}&after={}", first->Epoch, room.Sequence() - state.range(0));
  // The proof is filled in directly, so the sign-in check is not part of the time.
  admin::AdminProof proof;
  proof.Address = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
  std::vector<double> micros;
  for (auto _ : state) {
    web::Response res;
    const auto start = std::chrono::steady_clock::now();
    admin::HandleAdminChat(room, clock, req, res, proof);
    micros.push_back(since(start));
    if (res.status != 200) return state.SkipWithError(res.body.c_str());
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_AdminChatGet)->Arg(0)->Arg(20)->Arg(200)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
