// The lobby under a bounded keep-alive load over loopback: /api/lobby with
// 50 six-seat tables of bots dealing on the ticker's threads and 500
// signed-in members, one member's cookie per connection, answered on the
// request workers as the public listener answers it (each request named by
// its client and taking its place in the workers' turns).
//
// Targets: at least 5,000 requests/s on 2 cores (run the program under
// `taskset -c 0,1`; BM_LobbyLoad/250 saturates the server, items_per_second)
// and p99 at most 20 ms at 1,000 requests/s (BM_LobbyLoad/1: one request in
// flight per client thread, well under that rate). The shares of the
// signed-in account's two store reads and of writing the reply come from
// BM_SignedInRequest (store_accounts) and BM_WriteJSON/50 (server_front_door).
//
// client_cpu_us and server_cpu_us are the CPU microseconds per request of the
// client threads and of the rest of the program (the server and the tables
// dealing): on a shared machine they move far less than the rate, and 2e6 /
// server_cpu_us is the rate two cores of the server alone could answer.
//
// tick_late_p99_us and tick_late_max_us: how late the tables' ticker began
// its steps during the measurement (the lobby reads every table's entry while
// the tables deal); BM_LobbyIdle gives the same figures with no request at all,
// in the same run, for the comparison.
//
// The server's own capacity, with the client elsewhere: set
// CARDORA_BENCH_SERVER_CPUS to a CPU list ("0,1" or "0-1") and every thread
// the club starts (the tables' ticker, the listener and its request workers)
// runs on those CPUs alone, while the client threads keep the program's CPUs,
// e.g. `CARDORA_BENCH_SERVER_CPUS=0,1 taskset -c 2,3 bench_server_lobby`.
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "config/rules.h"
#include "config/table_config.h"
#include "floor/table_manager.h"
#include "keepalive_client.h"
#include "server/listener_bounds.h"
#include "server/lobby_route.h"
#include "server/startup.h"
#include "store_fixture.h"
#include "variant/builtin.h"
#include "web/http_test_support.h"
#include "web/routes.h"

namespace {

using namespace cardora;
namespace fs = std::filesystem;

constexpr int kLobbyTables = 50;
constexpr int kLobbyMembers = 500;

// Rows the store has no bulk call for, on a connection of their own.
bool lobbyExecRaw(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK;
  sqlite3_busy_timeout(db, 5000);
  ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// A six-seat play-money table of five bots dealing at the club's default
// pacing (config::Default()), registered with the manager.
bool lobbyBotTable(floor::TableManager& m, const std::string& id) {
  const config::PacingSettings pacing = config::Default().Pacing;
  config::TableSettings offering;
  offering.Game = "nlhe";
  offering.Stakes = 1;
  offering.Seats = 6;
  auto made = config::cashTableConfig(variant::BuiltinRegistry(), offering, pacing);
  if (!made) return false;
  auto entry = std::make_shared<floor::TableEntry>();
  entry->id = id;
  entry->name = id;
  entry->game = "nlhe";
  entry->settings = offering;
  entry->cfg = std::move(made->Config);
  entry->cfg.ID = id;
  entry->cfg.Registry = &variant::BuiltinRegistry();
  entry->cfg.CurrencyID = "PLAY";
  entry->desk = std::make_unique<floor::CashDesk>(m.money(), id, false, store::LedgerTable{id, "1/2"}, entry->mu);
  harness::Config h;
  h.OpenHumanSeat = true;
  h.Table = entry->cfg;
  h.Bots = 5;
  h.BotMax = 5;
  h.BotDelay = pacing.BotDelay;
  h.DealDelay = pacing.DealDelay;
  h.HandDelay = pacing.HandDelay;
  h.NextHandDelay = pacing.NextHand;
  h.Tick = pacing.Tick;
  auto sess = harness::New(std::move(h), m.clock());
  if (!sess) return false;
  entry->sess = std::move(*sess);
  return m.registerTable(entry).has_value();
}

// Pins the constructing thread to CARDORA_BENCH_SERVER_CPUS (when set) until
// restore(): threads started meanwhile keep that set.
class LobbyServerCpus {
 public:
  LobbyServerCpus() {
    const char* list = std::getenv("CARDORA_BENCH_SERVER_CPUS");
    if (list == nullptr || *list == '\0') return;
    cpu_set_t want;
    CPU_ZERO(&want);
    for (const char* p = list; *p != '\0';) {
      char* end = nullptr;
      const long first = std::strtol(p, &end, 10);
      if (end == p) break;  // not a CPU list
      long last = first;
      if (*end == '-') last = std::strtol(end + 1, &end, 10);
      for (long c = first; c <= last && c >= 0 && c < CPU_SETSIZE; ++c) CPU_SET(static_cast<int>(c), &want);
      if (*end != ',') break;
      p = end + 1;
    }
    pinned_ = CPU_COUNT(&want) > 0 && sched_getaffinity(0, sizeof(saved_), &saved_) == 0 &&
              sched_setaffinity(0, sizeof(want), &want) == 0;
  }
  void restore() {
    if (pinned_) sched_setaffinity(0, sizeof(saved_), &saved_);
    pinned_ = false;
  }

 private:
  cpu_set_t saved_;
  bool pinned_ = false;
};

// How late the ticker began each step, collected while on.
class TickLateness {
 public:
  void record(base::Duration late) {
    std::lock_guard<std::mutex> lock(mu_);
    if (on_) lateUs_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(late).count());
  }
  void start() {
    std::lock_guard<std::mutex> lock(mu_);
    lateUs_.clear();
    on_ = true;
  }
  // Stops collecting and reports the collected steps' p99 and maximum.
  void report(benchmark::State& state) {
    std::vector<int64_t> l;
    {
      std::lock_guard<std::mutex> lock(mu_);
      on_ = false;
      l.swap(lateUs_);
    }
    if (l.empty()) return;
    std::sort(l.begin(), l.end());
    state.counters["tick_late_p99_us"] = static_cast<double>(l[std::min(l.size() - 1, l.size() * 99 / 100)]);
    state.counters["tick_late_max_us"] = static_cast<double>(l.back());
    state.counters["ticks"] = static_cast<double>(l.size());
  }

 private:
  std::mutex mu_;
  bool on_ = false;
  std::vector<int64_t> lateUs_;
};

harness::Ticker::Options lobbyTickerOptions(TickLateness& lateness) {
  harness::Ticker::Options o;
  o.StepObserver = [&lateness](base::Duration late, base::Duration) { lateness.record(late); };
  return o;
}

// The club: its store, the configured table (empty) and 50 tables of five
// bots each dealing on a threaded ticker, 500 members with a session each, and the lobby route
// behind a loopback listener.
struct LobbyClub {
  // First: every thread of the club starts on the server's CPUs.
  LobbyServerCpus serverCpus;
  std::string dir = benchfixture::tempDir();
  std::unique_ptr<store::Store> store;
  std::shared_ptr<const base::Clock> clock{std::shared_ptr<void>(), &base::SystemClock::Get()};
  TickLateness lateness;
  harness::Ticker ticker{lobbyTickerOptions(lateness)};
  std::unique_ptr<floor::TableManager> tables;
  web::LoginThrottle throttle{int64_t{1} << 40, std::chrono::minutes(5), *clock};
  web::LoginThrottle reg{int64_t{1} << 40, std::chrono::hours(1), *clock};
  std::unique_ptr<server::Authn> auth;
  std::unique_ptr<server::StopControl> stop;
  std::unique_ptr<server::LobbyRoute> route;
  web::Mux mux;
  std::unique_ptr<web::testing::LoopbackServer> listener;
  std::vector<std::string> tokens;
  // Last: every other member is constructed before setUp runs.
  std::string error = setUpOnServerCpus();

  std::string setUpOnServerCpus() {
    std::string failed = setUp();
    serverCpus.restore();
    return failed;
  }

  // "" when the club is ready, else what failed.
  std::string setUp() {
    const std::string file = dir + "/club.db";
    auto opened = store::Store::Open(file);
    if (!opened) return "open";
    store = std::move(*opened);
    auto first = store->CreateAccount("member0", "member0@example.com", "a long password", 1000);
    if (!first) return "account";
    std::string rows;
    for (int i = 1; i < kLobbyMembers; ++i) {
      rows += fmt::format(
          "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) SELECT 'acc_m{0}', "
          "'member{0}', 'member{0}@example.com', salt, hash, iterations, created_at FROM accounts WHERE id = '{1}';",
          i, first->ID);
    }
    if (!lobbyExecRaw(file, rows)) return "accounts";
    for (int i = 0; i < kLobbyMembers; ++i) {
      auto session = store->NewSession(i == 0 ? first->ID : fmt::format("acc_m{}", i), std::chrono::hours(2));
      if (!session) return "session";
      tokens.push_back(session->Token);
    }

    config::Config conf;
    conf.Provisioning.Games = {"nlhe"};
    conf.Provisioning.Stakes = {1};
    conf.Pacing.DisableBots = true;
    floor::TableHooks hooks;
    hooks.ticker = &ticker;
    hooks.log = [](const std::string&) {};
    auto built = floor::newTables(variant::BuiltinRegistry(), *store, conf, clock,
                                  std::make_unique<floor::SharedRng>(6, 2), std::move(hooks));
    if (!built) return "tables";
    tables = std::move(*built);
    for (int i = 0; i < kLobbyTables; ++i) {
      if (!lobbyBotTable(*tables, fmt::format("bots-{}", i))) return "table";
    }

    auth = std::make_unique<server::Authn>(*store, 0, throttle, reg, *clock);
    stop = std::make_unique<server::StopControl>(
        *tables, *clock, [](base::Duration, std::function<void()>) { return std::unique_ptr<server::StopTimer>(); },
        [](const std::string&) {});
    route = std::make_unique<server::LobbyRoute>(server::LobbyRoute{*auth, *tables, *stop, *clock});
    mux.Handle(std::string(server::kLobbyPath),
               [this](const web::Request& q, web::Response& r) { server::HandleLobby(*route, q, r); });
    // The request workers' turns and the client of each request, as the
    // public listener has them: every request takes its place under its
    // client group (one here: every connection is the bench's own address).
    web::HttpServerOptions options;
    options.workerTurns = {.capacity = server::kRequestWorkers, .groupRunning = server::ListenerLimits{}.clientWorkers};
    options.clientOf = [this](const web::Request& head) { return server::ClientOf(*auth, nullptr, head); };
    listener = std::make_unique<web::testing::LoopbackServer>(
        [this](const web::Request& q, web::Response& r) { mux.Serve(q, r); }, options, "127.0.0.1:0",
        server::kRequestWorkers);
    return "";
  }
};

// The club, set up once and left running until the program ends.
LobbyClub& lobbyClub() {
  static LobbyClub* club = new LobbyClub();
  return *club;
}

// User and system CPU seconds of the process or of the calling thread.
double lobbyCpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Arg: connections per client thread (two client threads), each signed in as
// another member.
void BM_LobbyLoad(benchmark::State& state) {
  LobbyClub* club = &lobbyClub();
  if (!club->error.empty()) return state.SkipWithError(club->error.c_str());
  constexpr int kEach = 10;  // requests per connection per iteration
  const int connections = static_cast<int>(state.range(0));
  cardora::bench::KeepAliveClient client(club->listener->Port(), connections, std::string(server::kLobbyPath), 200);
  std::vector<std::string> mine;
  for (int i = 0; i < connections; ++i) {
    mine.push_back(club->tokens[static_cast<size_t>(state.thread_index() * connections + i) % club->tokens.size()]);
  }
  client.SetCookies("cardora_session", mine);
  if (state.thread_index() == 0) club->lateness.start();
  const double processBefore = lobbyCpuSeconds(RUSAGE_SELF);
  const double clientBefore = lobbyCpuSeconds(RUSAGE_THREAD);
  client.Measure(state, kEach);
  // CPU per request, which a shared machine disturbs far less than the
  // rate: this client thread's, summed over the client threads, and the
  // rest of the process's (the server: listener, request workers and the
  // tables dealing) from the first thread's window.
  const double requests = double(state.iterations()) * kEach * connections * state.threads();
  if (requests > 0) {
    const double client = lobbyCpuSeconds(RUSAGE_THREAD) - clientBefore;
    state.counters["client_cpu_us"] = client * 1e6 / requests;
    if (state.thread_index() == 0) {
      const double process = lobbyCpuSeconds(RUSAGE_SELF) - processBefore;
      state.counters["server_cpu_us"] = (process - client * state.threads()) * 1e6 / requests;
    }
  }
  client.ReportLatency(state);
  state.counters["reply_bytes"] =
      benchmark::Counter(static_cast<double>(client.bodyBytes()), benchmark::Counter::kAvgIterationsRate);
  if (state.thread_index() == 0) club->lateness.report(state);
}

// The tables dealing with no request at all: the ticker's lateness to
// compare with BM_LobbyLoad's.
void BM_LobbyIdle(benchmark::State& state) {
  LobbyClub& club = lobbyClub();
  if (!club.error.empty()) return state.SkipWithError(club.error.c_str());
  // Past the tables' first hands, which the set-up starts all at once.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  club.lateness.start();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(3));
  club.lateness.report(state);
}
BENCHMARK(BM_LobbyIdle)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LobbyLoad)->Arg(1)->Threads(2)->Iterations(100)->UseRealTime();
BENCHMARK(BM_LobbyLoad)->Arg(250)->Threads(2)->Iterations(4)->UseRealTime();

}  // namespace
