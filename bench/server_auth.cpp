// Sign-in costs on a real database file: one sign-in with its key
// derivation, one refused for its account's count before any derivation,
// the signed-in account lookup every player request makes, the online
// count, and /api/me over loopback while 16 wrong sign-ins run at once
// (derivations are limited to cores - 1 at a time).
//
// Targets: BM_Account at least 20,000/s; BM_OnlineCount/10000 at most 1 ms;
// BM_MeDuringWrongSignIns p99 at most 20 ms. BM_SignIn gives the time of
// one derivation (210,000 rounds) and so the sign-ins per second of a core;
// BM_SignInPastTheAccountsCount what a refusal costs instead.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "server/auth.h"
#include "server/startup.h"
#include "server/throttle_settings.h"
#include "web/throttle.h"
#include "web/http_test_support.h"
#include "web/routes.h"

namespace {

using namespace cardora;
using namespace cardora::server;
using namespace cardora::web;
namespace fs = std::filesystem;

std::string authTempDir() {
  std::string pattern = (fs::temp_directory_path() / "cardora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void reportAuthPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

// A store with one account, and an Authn whose throttles never refuse:
// the count per name, per client and per account, wired as start-up wires
// them (`perAccount` takes `accountLimit`).
struct AuthFixture {
  explicit AuthFixture(int64_t accountLimit = int64_t{1} << 40)
      : perAccount(accountLimit, kSignInsPerAccountWindow, clock) {
    Open();
  }
  std::string dir = authTempDir();
  std::unique_ptr<store::Store> store;
  base::ManualClock clock;
  LoginThrottle throttle{int64_t{1} << 40, std::chrono::minutes(5), clock};
  LoginThrottle reg{int64_t{1} << 40, std::chrono::hours(1), clock};
  LoginThrottle perClient{int64_t{1} << 40, kSignInsPerClientWindow, clock};
  LoginThrottle perAccount;
  std::unique_ptr<Authn> auth;
  std::string token;

  void Open() {
    auto opened = store::Store::Open(dir + "/club.db");
    if (!opened) std::abort();
    store = std::move(*opened);
    auto acct = store->CreateAccount("ann", "ann@example.com", "a long password", 1000);
    if (!acct) std::abort();
    auto grant = store->NewSession(acct->ID, std::chrono::hours(1));
    if (!grant) std::abort();
    token = grant->Token;
    auth = std::make_unique<Authn>(*store, 1000, throttle, reg, clock);
    auth->signInsPerClient = &perClient;
    auth->signInsPerAccount = &perAccount;
  }
  ~AuthFixture() {
    auth.reset();
    (void)store->Close();
    store.reset();
    fs::remove_all(dir);
  }
};

Request login(const std::string& password) {
  Request req;
  req.method = "POST";
  req.target = req.path = "/api/login";
  req.remoteAddr = "127.0.0.1:5000";
  req.headers.set(http::field::content_type, "application/json");
  req.body = fmt::format(R"({{"username":"ann","password":"{}"}})", password);
  return req;
}

void BM_SignIn(benchmark::State& state) {
  AuthFixture f;
  const Request req = login("a long password");
  for (auto _ : state) {
    Response res;
    f.auth->HandleLogin(req, res);
    if (res.status != 200) return state.SkipWithError("sign-in refused");
  }
}
BENCHMARK(BM_SignIn)->Unit(benchmark::kMillisecond)->Iterations(20);

// A sign-in of an account past its count, from a new address each time, as
// one account's password sent from everywhere meets it: refused before any
// derivation, so it costs the counts' tests and the reply.
void BM_SignInPastTheAccountsCount(benchmark::State& state) {
  AuthFixture f(1);
  Request req = login("a long password");
  Response first;
  f.auth->HandleLogin(req, first);
  if (first.status != 200) return state.SkipWithError("first sign-in refused");
  uint32_t n = 0;
  for (auto _ : state) {
    req.remoteAddr = fmt::format("10.{}.{}.{}:5000", (n >> 16) & 255, (n >> 8) & 255, n & 255);
    ++n;
    Response res;
    f.auth->HandleLogin(req, res);
    if (res.status != 429) return state.SkipWithError("not refused");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignInPastTheAccountsCount)->Unit(benchmark::kMicrosecond);

void BM_Account(benchmark::State& state) {
  AuthFixture f;
  Request req;
  req.method = "GET";
  req.target = req.path = "/api/me";
  req.remoteAddr = "127.0.0.1:5000";
  req.headers.set(http::field::cookie, "cardora_session=" + f.token);
  for (auto _ : state) {
    auto acct = f.auth->Account(req);
    if (!acct) return state.SkipWithError("not signed in");
    benchmark::DoNotOptimize(acct);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Account);

void BM_OnlineCount(benchmark::State& state) {
  base::ManualClock clock;
  Presence presence(clock);
  for (int i = 0; i < state.range(0); ++i) presence.SeenOnline(fmt::format("acct-{}", i), fmt::format("p{}", i));
  for (auto _ : state) benchmark::DoNotOptimize(presence.OnlineCount());
}
BENCHMARK(BM_OnlineCount)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The executable's set-up: 2 I/O threads and its request workers.
void BM_MeDuringWrongSignIns(benchmark::State& state) {
  AuthFixture f;
  Mux mux;
  mux.Handle("/api/login", [&](const Request& q, Response& r) { f.auth->HandleLogin(q, r); });
  mux.Handle("/api/me", [&](const Request& q, Response& r) { f.auth->HandleMe(q, r); });
  IoThreads io(2);
  boost::asio::thread_pool workers(kRequestWorkers);
  HttpServer server(io.Context(), workers, [&](const Request& q, Response& r) { mux.Serve(q, r); });
  if (!server.Listen("127.0.0.1:0")) return state.SkipWithError("listen");
  server.Serve();
  std::atomic<bool> done{false};
  std::atomic<int64_t> refused{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 16; ++i) {
    guessers.emplace_back([&, port = server.Port()] {
      testing::Client c(port);
      while (!done.load()) {
        auto reply = c.Post("/api/login", R"({"username":"ann","password":"wrong"})");
        if (reply.status != 401) refused.fetch_add(1);
      }
    });
  }
  testing::Client me(server.Port());
  const std::vector<std::pair<std::string, std::string>> cookie = {{"Cookie", "cardora_session=" + f.token}};
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = me.Get("/api/me", cookie);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (reply.status != 200) {
      state.SkipWithError("me failed");
      break;
    }
  }
  done = true;
  for (auto& t : guessers) t.join();
  server.Close();
  workers.join();
  io.Stop();
  reportAuthPercentiles(state, micros);
  state.counters["unexpected"] = static_cast<double>(refused.load());
}
BENCHMARK(BM_MeDuringWrongSignIns)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
