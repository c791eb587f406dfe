// The store's writers while visitors flood the home page: the p50/p99 of a
// table's hand save (BM_SaveHandUnderFlood) and of a play-chip transfer
// between members (BM_PlayTransferUnderFlood), each with arg 0 alone, arg 1
// under a flood of "/" with the views written in batches once a second (the
// server's way), and arg 2 under the same flood with one store commit per
// view (the way it was). The flood is two threads calling the site's handler
// for "/" back to back, as the server's two I/O threads do under wrk; its
// views per second are reported (flood_views_per_s). BM_BareFdatasync: the
// fsync floor of the same file system in the same run.
//
// FLOOD_CPUS=0,1 puts the flood's threads on those cores: with the program
// itself on others (taskset -c 2), the writers meet the flood only in the
// store; on the same cores, also in the scheduler.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "site/site.h"
#include "site/website_traffic.h"
#include "store/context.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
namespace fs = std::filesystem;

// A store with six members holding play chips.
struct World {
  std::string dir = tempDir();
  std::unique_ptr<store::Store> store;
  World() {
    const std::string file = dir + "/club.db";
    { auto s = store::Store::Open(file); }
    Fill(file,
         "WITH RECURSIVE m(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM m WHERE i < 5) "
         "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
         "SELECT 'acc_' || i, 'P' || i, i || '@x', '', '', 1, 'x' FROM m;"
         "INSERT INTO ledger(account_id, amount, kind, ref, created_at) "
         "SELECT id, 100000000, 'grant', 'fill', 'x' FROM accounts;");
    auto opened = store::Store::Open(file);
    if (!opened) std::abort();
    store = std::move(*opened);
  }
  ~World() {
    store.reset();
    fs::remove_all(dir);
  }
};

store::HandRecord Hand(int64_t n) {
  store::HandRecord h;
  h.ID = std::to_string(n);
  h.TableID = "t1";
  h.Number = n;
  h.VariantID = "nlhe";
  h.Seats = {0, 1, 2, 3, 4, 5};
  h.Pot = 60;
  h.Events = "[]";
  h.SettledAt = base::Time::Unix(1'800'000'000 + n);
  for (int i = 0; i < 6; ++i) h.Players[i] = "acc_" + std::to_string(i);
  history::Record& r = h.TextHistory.emplace();
  r.ID = h.ID;
  r.TableID = "t1";
  r.TableName = "Maple";
  r.TableGame = "No Limit Hold'em";
  r.FileStakes = "1/2";
  r.Number = n;
  r.Game = "nlhe";
  r.GameName = "No Limit Hold'em";
  r.Currency = "PLAY";
  r.Layout = 6;
  r.StartedAt = h.SettledAt - std::chrono::seconds(60);
  r.EndedAt = h.SettledAt;
  r.Stakes.SmallBlind = 1;
  r.Stakes.BigBlind = 2;
  for (int i = 0; i < 6; ++i) {
    history::Seat s;
    s.Seat = i;
    s.Name = "P" + std::to_string(i);
    s.AccountID = "acc_" + std::to_string(i);
    s.PlayerID = "account:" + s.AccountID;
    s.Played = true;
    s.StartingStack = 2000;
    s.Contributed = 10;
    s.Net = i == 0 ? 50 : -10;
    s.EndingStack = s.StartingStack + s.Net;
    r.Seats.push_back(s);
  }
  for (int i = 0; i < 30; ++i) r.Lines.push_back(fmt::format("P{} raises to {}", i % 6, 10 + i));
  return h;
}

// Moves the calling thread to FLOOD_CPUS when set.
void PinToFloodCPUs() {
  const char* cpus = std::getenv("FLOOD_CPUS");
  if (cpus == nullptr) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream in(cpus);
  std::string cpu;
  while (std::getline(in, cpu, ',')) CPU_SET(std::stoi(cpu), &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Visitors on "/" until stopped, with the views counted as the mode says.
class Flood {
 public:
  Flood(store::Store& store, int mode) {
    if (mode == 0) return;
    site::WebsiteCounterOptions counting;
    counting.tracked = {"/"};
    counting.store = [&store](std::span<const store::WebsitePageCount> counts, base::Time first) {
      return store.RecordWebsitePageHits(store::Context(), counts, first);
    };
    counter_ = std::make_unique<site::WebsiteCounter>(std::move(counting));
    site::SiteOptions options;
    if (mode == 1) {
      options.recordHit = [this](const web::Request& req) { counter_->RecordWebsiteHit(req); };
    } else {
      options.recordHit = [&store](const web::Request&) { (void)store.RecordWebsitePageHit(store::Context(), "/"); };
    }
    auto made = site::Site::Create(std::move(options));
    if (!made) std::abort();
    site_ = std::move(*made);
    for (int i = 0; i < 2; ++i) {
      visitors_.emplace_back([this] {
        PinToFloodCPUs();
        web::Request req;
        req.method = "GET";
        req.path = "/";
        req.target = "/";
        while (!stop_) {
          web::Response res;
          site_->Handle(req, res);
          views_.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    if (mode == 1) {
      // The maintenance pass's write, once a second.
      visitors_.emplace_back([this] {
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
          next += std::chrono::seconds(1);
          while (!stop_ && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          counter_->Flush();
        }
      });
    }
  }
  ~Flood() {
    stop_ = true;
    for (auto& t : visitors_) t.join();
    if (counter_) counter_->Flush();
  }
  double ViewsPerSecond(double seconds) const { return static_cast<double>(views_.load()) / seconds; }

 private:
  std::unique_ptr<site::WebsiteCounter> counter_;
  std::unique_ptr<site::Site> site_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> views_{0};
  std::vector<std::thread> visitors_;
};

template <class Op>
void UnderFlood(benchmark::State& state, Op op) {
  World w;
  std::vector<double> micros;
  int64_t n = 0;
  const auto began = std::chrono::steady_clock::now();
  {
    Flood flood(*w.store, static_cast<int>(state.range(0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the flood under way
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      if (!op(*w.store, ++n)) state.SkipWithError("store call failed");
      micros.push_back(since(start));
    }
    state.counters["flood_views_per_s"] = flood.ViewsPerSecond(since(began) / 1e6);
  }
  reportPercentiles(state, micros);
}

void BM_SaveHandUnderFlood(benchmark::State& state) {
  UnderFlood(state, [](store::Store& s, int64_t n) { return s.SaveHand(Hand(n)).has_value(); });
}
BENCHMARK(BM_SaveHandUnderFlood)->Arg(0)->Arg(1)->Arg(2)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlayTransferUnderFlood(benchmark::State& state) {
  UnderFlood(state, [](store::Store& s, int64_t n) {
    store::Transfer t;
    t.Recipient = "P1";
    t.Currency = "play";
    t.Amount = 1;
    t.RequestID = fmt::format("bench-request-{:08}", n);
    return s.TransferChips("acc_0", t).has_value();
  });
}
BENCHMARK(BM_PlayTransferUnderFlood)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
