// "/site-upcoming.json", the feed the home page polls, under a keep-alive
// load over loopback through the public listener's security headers, with
// six upcoming weekly tournaments (the most the home page shows).
//
// Target: BM_UpcomingFeedLoad at least 10,000 requests per second on 2 cores
// (items_per_second), with its p50 and p99. The program pins itself, server
// and load alike, to two cores before anything starts: the first two it may
// run on, or the two named by CARDORA_BENCH_CORES ("2,3"). The rows are made
// afresh on every request, as the server's provider makes them; selecting
// them from the tournament manager is BM_UpcomingSelect (tournament_upcoming).
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "keepalive_client.h"
#include "site/site.h"
#include "web/http_test_support.h"
#include "web/middleware.h"

namespace {

using namespace cardora;

// Six weekly tournaments starting after now, labelled as the server labels them.
std::vector<site::WebsiteTournament> sixWeeklyTournaments(base::Time now) {
  static constexpr const char* kNames[] = {"Sunday Major",       "Monday Turbo",    "Razz Classic",
                                           "Midweek Deep Stack", "Friday Bounty",   "Saturday <Special>"};
  static constexpr const char* kGames[] = {"nlhe", "nlhe", "razz", "plo", "nlhe", "stud"};
  std::vector<site::WebsiteTournament> out;
  out.reserve(6);
  for (int i = 0; i < 6; ++i) {
    site::WebsiteTournament t;
    t.buyinLabel = fmt::format("${}", 5 * (i + 1));
    if (i % 2 == 0) t.guaranteeLabel = fmt::format("${},000", 10 * (i + 1));
    t.name = kNames[i];
    t.game = kGames[i];
    t.startsAt = now + std::chrono::hours(3 + 20 * i) + std::chrono::minutes(7);
    t.startLabel = i == 0 ? "3h 07m" : fmt::format("Sat 0{} Nov · 18:00 UTC", i + 1);
    t.dateLabel = fmt::format("Sat 0{} Nov", i + 1);
    out.push_back(std::move(t));
  }
  return out;
}

// The site on a listener as the public one serves it: 16 request workers,
// the assets on the I/O threads.
struct UpcomingFeedServer {
  std::unique_ptr<site::Site> site;
  std::unique_ptr<web::testing::LoopbackServer> server;
  UpcomingFeedServer() {
    site::SiteOptions options;
    options.recordHit = [](const web::Request&) {};
    options.upcoming = sixWeeklyTournaments;
    auto made = site::Site::Create(std::move(options));
    if (!made) std::abort();
    site = std::move(*made);
    auto& s = *site;
    server = std::make_unique<web::testing::LoopbackServer>(
        web::WithSecurityHeaders([&s](const web::Request& q, web::Response& r) { s.Handle(q, r); }),
        web::HttpServerOptions{.inlinePaths = s.AssetPaths()}, "127.0.0.1:0", 16);
  }
};

// Two client threads, each with range(0) connections keeping one request in
// flight.
void BM_UpcomingFeedLoad(benchmark::State& state) {
  static UpcomingFeedServer* shared = new UpcomingFeedServer();  // left running until the program ends
  constexpr int kEach = 50;
  bench::KeepAliveClient client(shared->server->Port(), static_cast<int>(state.range(0)), "/site-upcoming.json", 200);
  client.Measure(state, kEach);
  client.ReportLatency(state);
  if (state.iterations() > 0) {
    const double requests = static_cast<double>(state.iterations()) * kEach * static_cast<double>(state.range(0));
    state.counters["body_bytes"] =
        benchmark::Counter(static_cast<double>(client.bodyBytes()) / requests, benchmark::Counter::kAvgThreads);
  }
}
BENCHMARK(BM_UpcomingFeedLoad)->Arg(8)->Threads(2)->Iterations(100)->UseRealTime();

// Two cores for the whole process; every thread started later inherits them.
bool pinToTwoCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
  std::vector<int> cores;
  if (const char* named = std::getenv("CARDORA_BENCH_CORES"); named != nullptr) {
    int a = -1;
    int b = -1;
    if (std::sscanf(named, "%d,%d", &a, &b) != 2) return false;
    cores = {a, b};
  } else {
    for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c) {
      if (CPU_ISSET(c, &allowed)) cores.push_back(c);
    }
  }
  if (cores.size() != 2 || cores[0] == cores[1]) return false;
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int c : cores) {
    if (c < 0 || c >= CPU_SETSIZE) return false;
    CPU_SET(c, &pinned);
  }
  if (sched_setaffinity(0, sizeof(pinned), &pinned) != 0) return false;
  benchmark::AddCustomContext("cores", fmt::format("{},{}", cores[0], cores[1]));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!pinToTwoCores()) {
    std::fputs("bench: cannot pin to two cores (CARDORA_BENCH_CORES=a,b)\n", stderr);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
