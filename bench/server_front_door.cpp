// The front door's per-request costs: reading the client build id (done on
// every /api/ request), writing a lobby-sized JSON reply, and a bounded
// keep-alive load of /api/client-version over loopback through the whole
// public middleware chain.
//
// Targets: /api/client-version at least 20,000 requests/s on 2 cores with
// the server's 2 I/O threads (BM_ClientVersionLoad, items_per_second; run the
// program under `taskset -c 0,1` so server and load share two cores);
// BM_ClientBuildID is worth a cache only when it costs more than 5% of a
// lobby reply (compare with BM_WriteJSON/50).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "keepalive_client.h"
#include "server/client_version.h"
#include "server/startup.h"
#include "web/http_test_support.h"
#include "web/json_io.h"
#include "web/middleware.h"
#include "web/routes.h"

namespace {

using namespace cardora::server;
using namespace cardora::web;
namespace fs = std::filesystem;

std::string staticDir() {
  static const std::string dir = [] {
    std::string pattern = (fs::temp_directory_path() / "cardora-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::ofstream(pattern + "/client-version.json") << R"({"buildId":"2026.12.14-abcdef0"})";
    return pattern;
  }();
  return dir;
}

void BM_ClientBuildID(benchmark::State& state) {
  const std::string dir = staticDir();
  for (auto _ : state) benchmark::DoNotOptimize(ClientBuildID(dir));
}
BENCHMARK(BM_ClientBuildID);

// A lobby-like record: one row per table with its stakes, seats and players.
nlohmann::ordered_json lobby(int tables) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (int i = 0; i < tables; ++i) {
    nlohmann::ordered_json players = nlohmann::ordered_json::array();
    for (int s = 0; s < 6; ++s) {
      players.push_back({{"seat", s}, {"name", fmt::format("player{}_{}", i, s)}, {"stack", 10000 + 17 * s},
                         {"bot", s % 2 == 0}, {"sittingOut", false}});
    }
    rows.push_back({{"id", fmt::format("nlhe-{}", i)},
                    {"name", fmt::format("Table {}", i)},
                    {"game", "nlhe"},
                    {"stakes", "0.50/1"},
                    {"smallBlind", 50},
                    {"bigBlind", 100},
                    {"minBuyIn", 4000},
                    {"maxBuyIn", 10000},
                    {"seats", 6},
                    {"players", players},
                    {"waiting", 2},
                    {"averagePot", 1234},
                    {"handsPerHour", 72},
                    {"currency", "chips"},
                    {"note", "<no & limits>"}});
  }
  nlohmann::ordered_json out;
  out["tables"] = std::move(rows);
  out["online"] = 321;
  out["shutdown"] = nullptr;
  return out;
}

void BM_WriteJSON(benchmark::State& state) {
  const auto value = lobby(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    Response res;
    WriteJSON(res, 200, value);
    bytes += res.body.size();
    benchmark::DoNotOptimize(res.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteJSON)->Arg(50);

// One server for every thread of the load, set up as the running server's
// public listener: its request workers and its paths served on the I/O
// threads.
struct LoadServer {
  ClientVersionGate gate{staticDir(), {}};
  Mux mux;
  std::unique_ptr<testing::LoopbackServer> server;
  LoadServer() {
    mux.Handle("/api/client-version", [this](const Request& q, Response& r) { HandleClientVersion(gate, q, r); });
    server = std::make_unique<testing::LoopbackServer>(
        WithSecurityHeaders(WithClientVersion(&gate, [this](const Request& q, Response& r) { mux.Serve(q, r); })),
        HttpServerOptions{.inlinePaths = NonBlockingPublicPaths()}, "127.0.0.1:0", kRequestWorkers);
  }
};

// Arg: connections per client thread (two client threads). One connection
// each measures the round trip; eight each is a bounded load like wrk's.
void BM_ClientVersionLoad(benchmark::State& state) {
  // Started once and left running until the program ends.
  static LoadServer* shared = new LoadServer();
  constexpr int kEach = 25;  // requests per connection per iteration
  const int connections = static_cast<int>(state.range(0));
  cardora::bench::KeepAliveClient client(shared->server->Port(), connections, "/api/client-version", 200);
  client.Measure(state, kEach);
}
BENCHMARK(BM_ClientVersionLoad)->Arg(1)->Threads(2)->Iterations(400)->UseRealTime();
BENCHMARK(BM_ClientVersionLoad)->Arg(8)->Threads(2)->Iterations(100)->UseRealTime();

}  // namespace
