// The club's scale: how many play-money tables one process holds.
//
// BM_FloorScale/<N>tables: the real table manager, store and ticker in one
// process, on a temporary SQLite file (the store's own connection and
// checkpointer), pinned to two cores: N play-money hold'em cash tables of six
// seats, each filled with six computer players on rosters from the manager's
// bot pool and hand ids from the manager as its own tables take them, playing at the built-in [pacing] (40 ms ticks, 1.5 s deal delay,
// 2.2 s per bot decision, 5 s hand delay, 2 s to the next hand). A
// maintenance thread runs the once-a-second pass (drain) as the server's
// maintenance worker does, every finished hand saved as in production. The
// tables are registered over the first ten seconds, so their hands do not
// start in step; figures are taken over the measured window after the
// warm-up.
//
// Counters (times in microseconds unless the name says ms):
// - hands_per_s: hands finished per second over all tables;
// - step_p50/p99/max_us: how long each session step ran (the ticker's
//   observer), step_late_p99_us how long after its due time a step began
//   (steps of one interval run one after another on the ticker's thread);
// - save_p50/p99_us: the pass's flush of every table's finished hands to the
//   store (flushAll, timed apart just before the pass), over the passes that
//   stored any; save_per_hand_p99_us that time over the hands it stored;
//   save_queue_max / save_queue_mean: the finished hands a pass found
//   waiting to be stored (rows its flushes added);
// - hold_p99_ms / hold_max_ms: each cash table's step of the pass under
//   arrivalMu (passHolds); pass_p99_ms the whole pass;
// - rss_peak_mb (the process's high-water mark, reset at the start of the
//   run) and kb_per_table (resident growth from before the tables to the end
//   of the window, per table); threads;
// - cpu_core_a/b_pct: each pinned core's busy share (every process on it, from
//   /proc/stat), cpu_self_pct this process's CPU time over the two cores' time;
// - lost, duplicates: finished hands without a row in `hands`, and hands
//   stored twice (same table and number), checked after the tables stop and
//   the last flush; gaps: tables whose stored numbers skip one;
// - starved: tables whose hands per minute in the window are more than 20 %
//   from the mean, spread_min/max their lowest and highest ratio to it;
// - fsync_p50/p99_us: the same run's floor, one 4 KiB fdatasync on the
//   database's file system after every pass.
//
// Run:
//   build/bench/bench_floor_scale                  (N = 100 and 300, 60 s windows)
//   CARDORA_SCALE_TABLES=1000 CARDORA_SCALE_SECONDS=120 build/bench/bench_floor_scale
// CARDORA_SCALE_TABLES takes a comma-separated list; CARDORA_SCALE_CPUS picks
// the two cores ("2,3"; default the first two the process may use).
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "bot/style.h"
#include "config/rules.h"
#include "config/table_config.h"
#include "floor/cash_rules.h"
#include "floor/table_manager.h"
#include "harness/ticker.h"
#include "store/store.h"
#include "store_fixture.h"
#include "variant/builtin.h"

namespace {

using namespace cardora;
using namespace std::chrono_literals;
using ScaleClock = std::chrono::steady_clock;

int scaleEnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::atoi(v);
}

// Durations in nanoseconds, counted in buckets of 1/16 of a power of two
// (percentiles within 7 %), without allocating while the tables run.
class ScaleHistogram {
 public:
  void Add(int64_t ns) {
    if (ns < 0) ns = 0;
    counts_[index(uint64_t(ns))].fetch_add(1, std::memory_order_relaxed);
    int64_t seen = max_.load(std::memory_order_relaxed);
    while (ns > seen && !max_.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
    }
  }
  uint64_t Count() const {
    uint64_t n = 0;
    for (const auto& c : counts_) n += c.load(std::memory_order_relaxed);
    return n;
  }
  // The upper bound of the bucket holding the q-quantile, in microseconds.
  double QuantileMicros(double q) const {
    const uint64_t n = Count();
    if (n == 0) return 0;
    const uint64_t rank = std::min(n - 1, uint64_t(q * double(n)));
    uint64_t seen = 0;
    for (size_t i = 0; i < counts_.size(); ++i) {
      seen += counts_[i].load(std::memory_order_relaxed);
      if (seen > rank) return double(std::min<uint64_t>(upper(i), uint64_t(max_.load()))) / 1e3;
    }
    return double(max_.load()) / 1e3;
  }
  double MaxMicros() const { return double(max_.load()) / 1e3; }
  void Reset() {
    for (auto& c : counts_) c.store(0);
    max_.store(0);
  }

 private:
  static constexpr int kSub = 16;
  static size_t index(uint64_t v) {
    if (v < kSub) return size_t(v);
    const int e = 63 - std::countl_zero(v);  // >= 4
    const uint64_t sub = (v >> (e - 4)) & (kSub - 1);
    return size_t((e - 3) * kSub + int(sub));
  }
  static uint64_t upper(size_t i) {
    if (i < kSub) return i;
    const int e = int(i) / kSub + 3;
    const uint64_t sub = i % kSub;
    return ((kSub + sub + 1) << (e - 4)) - 1;
  }
  std::array<std::atomic<uint64_t>, 64 * kSub> counts_{};
  std::atomic<int64_t> max_{0};
};

// Busy and total jiffies of one CPU, from /proc/stat.
struct ScaleCpuTimes {
  double busy = 0;
  double total = 0;
};
ScaleCpuTimes scaleCpuTimes(int cpu) {
  std::ifstream in("/proc/stat");
  std::string line;
  const std::string want = fmt::format("cpu{} ", cpu);
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) != 0) continue;
    std::istringstream fields(line.substr(want.size()));
    std::vector<double> v;
    double x = 0;
    while (fields >> x) v.push_back(x);
    ScaleCpuTimes t;
    for (size_t i = 0; i < v.size() && i < 8; ++i) t.total += v[i];
    t.busy = t.total - (v.size() > 3 ? v[3] : 0) - (v.size() > 4 ? v[4] : 0);
    return t;
  }
  return {};
}

double scaleProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM", "Threads" as a count).
double scaleStatus(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
  }
  return 0;
}

// Resets the process's resident high-water mark.
void scaleResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

// The two cores to run on: CARDORA_SCALE_CPUS, else the first two allowed.
std::vector<int> scaleCores() {
  std::vector<int> cores;
  if (const char* v = std::getenv("CARDORA_SCALE_CPUS"); v != nullptr && *v != '\0') {
    std::stringstream in(v);
    std::string part;
    while (std::getline(in, part, ',')) cores.push_back(std::atoi(part.c_str()));
    return cores;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof(allowed), &allowed);
  for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c) {
    if (CPU_ISSET(c, &allowed)) cores.push_back(c);
  }
  return cores;
}

// One play-money hold'em table of six seats at the built-in pacing, with six
// bots from the manager's pool, registered with the manager (which starts
// it at once). Its hand ids come from the manager's pool.
floor::TableEntryPtr scaleTable(floor::TableManager& m, const config::PacingSettings& pacing,
                                int index, std::string& error) {
  config::TableSettings offering;
  offering.Game = "nlhe";
  offering.Stakes = 1;
  auto made = config::cashTableConfig(variant::BuiltinRegistry(), offering, pacing);
  if (!made) {
    error = made.error().message();
    return nullptr;
  }
  auto e = std::make_shared<floor::TableEntry>();
  e->id = fmt::format("scale-{}", index);
  e->name = fmt::format("Scale {}", index);
  e->game = "nlhe";
  e->settings = offering;
  e->cfg = std::move(made->Config);
  e->cfg.ID = e->id;
  e->cfg.Registry = &variant::BuiltinRegistry();
  e->cfg.CurrencyID = "PLAY";
  e->cfg.AllocateHandID = [&m] { return m.allocateHandID(); };
  e->desk = std::make_unique<floor::CashDesk>(m.money(), e->id, false, store::LedgerTable{e->name, "1/2"}, e->mu);
  const std::vector<floor::BotIdentity> bots = m.withBotPool([&](floor::BotPool& p) { return p.cashBotRoster(e->id, 6); });
  harness::Config hc;
  hc.OpenHumanSeat = true;
  hc.Table = e->cfg;
  hc.Bots = 6;
  hc.BotMax = 6;
  hc.BotStart = 6;
  for (const floor::BotIdentity& b : bots) {
    hc.BotNames.push_back(b.Name);
    hc.BotArchetypes.push_back(bot::ArchetypeForIdentity(b.PlayerID));
    e->botPlayerIDs.insert_or_assign(b.Name, b.PlayerID);
  }
  hc.BotAutoTopUp = true;
  hc.BotStack = floor::botStack(e->cfg);
  hc.BotOrbitsMin = pacing.BotOrbitsMin;
  hc.BotOrbitsMax = pacing.BotOrbitsMax;
  hc.BotBreakHands = pacing.BotBreakHands;
  hc.BotTenure = std::chrono::minutes(pacing.BotMinutes);
  hc.UnseatAfter = std::chrono::seconds(pacing.UnseatAfterSeconds);
  hc.RatholeOrbits = pacing.RatholeOrbits;
  hc.BotDelay = pacing.BotDelay;
  hc.DealDelay = pacing.DealDelay;
  hc.HandDelay = pacing.HandDelay;
  hc.NextHandDelay = pacing.NextHand;
  hc.AnnounceFor = pacing.Announce;
  hc.BustSeconds = pacing.BustSeconds;
  hc.Tick = pacing.Tick;
  hc.Seed = 1000 + index;
  auto sess = harness::New(std::move(hc), m.clock());
  if (!sess) {
    error = sess.error().message();
    return nullptr;
  }
  e->sess = std::move(*sess);
  if (auto registered = m.registerTable(e); !registered) {
    error = registered.error().message();
    return nullptr;
  }
  return e;
}

// The table's hand number: hands started.
int64_t scaleStarted(floor::TableEntry& e) { return e.sess->Lobby().Hands; }

void BM_FloorScale(benchmark::State& state, int n) {
  const auto warmUp = std::chrono::seconds(scaleEnvInt("CARDORA_SCALE_WARMUP", 30));
  const auto window = std::chrono::seconds(scaleEnvInt("CARDORA_SCALE_SECONDS", 60));
  const std::vector<int> cores = scaleCores();
  if (cores.size() != 2) return state.SkipWithError("two cores are needed");

  // Every thread made from here on (ticker, checkpointer, pass) inherits the
  // two cores.
  cpu_set_t before;
  CPU_ZERO(&before);
  sched_getaffinity(0, sizeof(before), &before);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int c : cores) CPU_SET(c, &pinned);
  if (sched_setaffinity(0, sizeof(pinned), &pinned) != 0) return state.SkipWithError("sched_setaffinity");

  ScaleHistogram steps, late, saves, perHand;
  const double rssBefore = scaleStatus("VmRSS");
  scaleResetPeak();

  const std::string dir = benchfixture::tempDir();
  // The cores and the directory are given back however the run ends.
  struct ScaleCleanUp {
    const std::string& dir;
    cpu_set_t cores;
    ~ScaleCleanUp() {
      std::filesystem::remove_all(dir);
      sched_setaffinity(0, sizeof(cores), &cores);
    }
  } cleanUp{dir, before};
  const std::string file = dir + "/club.db";
  std::string error;
  {
    auto opened = store::Store::Open(file);
    if (!opened) return state.SkipWithError(opened.error().message().c_str());
    std::unique_ptr<store::Store> db = std::move(*opened);
    std::atomic<bool> counting{false};
    harness::Ticker::Options to;
    to.StepObserver = [&](base::Duration l, base::Duration ran) {
      if (!counting.load(std::memory_order_relaxed)) return;
      late.Add(l.count());
      steps.Add(ran.count());
    };
    auto ticker = std::make_unique<harness::Ticker>(to);
    config::Config conf = config::Default();
    // No configured table: the benchmark's own are registered below.
    conf.Provisioning.Games = {"nlhe"};
    conf.Provisioning.Stakes = {1};
    conf.Provisioning.PlayMoney = false;
    conf.Provisioning.RealMoney = false;
    conf.Provisioning.KeepEmpty = false;
    conf.Tables.clear();
    floor::TableHooks hooks;
    hooks.ticker = ticker.get();
    std::atomic<int64_t> logged{0};
    hooks.log = [&logged](const std::string& line) {
      if (logged.fetch_add(1) < 20) fmt::print(stderr, "floor_scale: {}\n", line);
    };
    auto built = floor::newTables(variant::BuiltinRegistry(), *db, conf, nullptr,
                                  std::make_unique<floor::SharedRng>(7, 11), std::move(hooks));
    if (!built) return state.SkipWithError(built.error().message().c_str());
    std::unique_ptr<floor::TableManager> m = std::move(*built);

    // The maintenance worker: the flushes (timed here, one table at a time,
    // as the pass's first step does them), the pass, an fsync sample.
    std::mutex passMu;
    std::condition_variable passCv;
    bool stop = false;
    bool measuring = false;
    std::vector<double> holdsMs, passMs;
    std::vector<double> queue;
    benchfixture::SyncTimer fsyncFloor(dir + "/probe", 1, true);
    // Rows in `hands`, read on a connection of the benchmark's own.
    sqlite3* counter = nullptr;
    if (sqlite3_open_v2(file.c_str(), &counter, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      return state.SkipWithError("open a reader");
    }
    auto handRows = [counter]() -> int64_t {
      sqlite3_stmt* st = nullptr;
      int64_t v = 0;
      if (sqlite3_prepare_v2(counter, "SELECT count(*) FROM hands", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        v = sqlite3_column_int64(st, 0);
      }
      sqlite3_finalize(st);
      return v;
    };
    std::thread maintenance([&] {
      auto next = ScaleClock::now() + 1s;
      std::unique_lock lock(passMu);
      while (!passCv.wait_until(lock, next, [&] { return stop; })) {
        next += 1s;
        const bool timed = measuring;
        lock.unlock();
        const auto passStart = ScaleClock::now();
        // The pass's first step, timed apart: every table's finished hands.
        const int64_t rowsBefore = handRows();
        const auto t0 = ScaleClock::now();
        m->flushAll();
        const auto took = ScaleClock::now() - t0;
        const int64_t waiting = handRows() - rowsBefore;
        if (timed && waiting > 0) {
          saves.Add(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
          perHand.Add(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() / waiting);
        }
        m->drain();
        const double passTook = std::chrono::duration<double, std::milli>(ScaleClock::now() - passStart).count();
        if (timed) {
          queue.push_back(double(waiting));
          passMs.push_back(passTook);
          for (base::Duration h : m->passHolds()) holdsMs.push_back(std::chrono::duration<double, std::milli>(h).count());
          if (fsyncFloor.ok()) fsyncFloor.Sample();
        }
        lock.lock();
      }
    });

    std::vector<floor::TableEntryPtr> tables;
    const auto start = ScaleClock::now();
    for (int i = 0; i < n && error.empty(); ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10'000LL * i / n));
      if (auto e = scaleTable(*m, conf.Pacing, i, error)) tables.push_back(std::move(e));
    }
    if (error.empty()) std::this_thread::sleep_until(start + warmUp);

    for (auto _ : state) {
      if (!error.empty()) break;
      std::vector<int64_t> handsBefore;
      for (auto& e : tables) handsBefore.push_back(scaleStarted(*e));
      std::vector<ScaleCpuTimes> coreBefore;
      for (int c : cores) coreBefore.push_back(scaleCpuTimes(c));
      const double cpuBefore = scaleProcessCpuSeconds();
      {
        std::lock_guard lock(passMu);
        measuring = true;
      }
      counting = true;
      const auto t0 = ScaleClock::now();
      std::this_thread::sleep_for(window);
      counting = false;
      {
        std::lock_guard lock(passMu);
        measuring = false;
      }
      const double seconds = std::chrono::duration<double>(ScaleClock::now() - t0).count();
      const double cpu = scaleProcessCpuSeconds() - cpuBefore;
      for (size_t i = 0; i < cores.size(); ++i) {
        const ScaleCpuTimes now = scaleCpuTimes(cores[i]);
        const double total = now.total - coreBefore[i].total;
        state.counters[i == 0 ? "cpu_core_a_pct" : "cpu_core_b_pct"] =
            total > 0 ? 100 * (now.busy - coreBefore[i].busy) / total : 0;
      }
      state.counters["cpu_self_pct"] = 100 * cpu / (2 * seconds);
      std::vector<double> perTable;
      double hands = 0;
      for (size_t i = 0; i < tables.size(); ++i) {
        const double h = double(scaleStarted(*tables[i]) - handsBefore[i]);
        perTable.push_back(h);
        hands += h;
      }
      state.counters["hands_per_s"] = hands / seconds;
      const double mean = hands / double(tables.size());
      int starved = 0;
      double lo = 1e9, hi = 0;
      for (double h : perTable) {
        const double r = mean > 0 ? h / mean : 0;
        lo = std::min(lo, r);
        hi = std::max(hi, r);
        if (r < 0.8 || r > 1.2) ++starved;
      }
      state.counters["hands_per_table_min"] = 60 * mean / seconds;
      state.counters["starved"] = starved;
      state.counters["spread_min"] = lo;
      state.counters["spread_max"] = hi;
      state.counters["threads"] = scaleStatus("Threads");
      state.counters["kb_per_table"] = (scaleStatus("VmRSS") - rssBefore) / double(n);
      state.counters["rss_peak_mb"] = scaleStatus("VmHWM") / 1024;
    }

    {
      std::lock_guard lock(passMu);
      stop = true;
    }
    passCv.notify_all();
    maintenance.join();
    sqlite3_close(counter);

    // The tables stop; every finished hand is stored by the last flush.
    int64_t finished = 0;
    m->stop();
    for (auto& e : tables) {
      const harness::LobbyInfo info = e->sess->Lobby();
      const bool running = e->sess->Table().Hand() != nullptr;
      finished += info.Hands - (running ? 1 : 0);
    }
    m->flushAll();
    int64_t rows = 0, duplicates = 0, gaps = 0;
    sqlite3* check = nullptr;
    if (sqlite3_open_v2(file.c_str(), &check, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      auto one = [&](const char* sql) -> int64_t {
        sqlite3_stmt* st = nullptr;
        int64_t v = -1;
        if (sqlite3_prepare_v2(check, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
          v = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
        return v;
      };
      rows = one("SELECT count(*) FROM hands");
      duplicates = one("SELECT count(*) FROM (SELECT 1 FROM hands GROUP BY table_id, number HAVING count(*) > 1)");
      gaps = one("SELECT count(*) FROM (SELECT 1 FROM hands GROUP BY table_id "
                 "HAVING count(*) != max(number) - min(number) + 1 OR min(number) != 1)");
    }
    sqlite3_close(check);
    state.counters["lost"] = double(finished - rows);
    state.counters["duplicates"] = double(duplicates);
    state.counters["gaps"] = double(gaps);
    state.counters["hands_total"] = double(rows);

    state.counters["step_p50_us"] = steps.QuantileMicros(0.50);
    state.counters["step_p99_us"] = steps.QuantileMicros(0.99);
    state.counters["step_max_us"] = steps.MaxMicros();
    state.counters["step_late_p99_us"] = late.QuantileMicros(0.99);
    state.counters["steps_per_s"] = double(steps.Count()) / std::chrono::duration<double>(window).count();
    state.counters["save_p50_us"] = saves.QuantileMicros(0.50);
    state.counters["save_p99_us"] = saves.QuantileMicros(0.99);
    state.counters["save_per_hand_p99_us"] = perHand.QuantileMicros(0.99);
    state.counters["save_queue_max"] = queue.empty() ? 0 : *std::max_element(queue.begin(), queue.end());
    double queued = 0;
    for (double q : queue) queued += q;
    state.counters["save_queue_mean"] = queue.empty() ? 0 : queued / double(queue.size());
    state.counters["hold_p99_ms"] = benchfixture::percentile(holdsMs, 0.99);
    state.counters["hold_max_ms"] = holdsMs.empty() ? 0 : holdsMs.back();
    state.counters["pass_p99_ms"] = benchfixture::percentile(passMs, 0.99);
    if (!fsyncFloor.micros().empty()) {
      state.counters["fsync_p50_us"] = benchfixture::percentile(fsyncFloor.micros(), 0.50);
      state.counters["fsync_p99_us"] = benchfixture::percentile(fsyncFloor.micros(), 0.99);
    }
    state.counters["tables"] = double(tables.size());

    tables.clear();
    m.reset();
    ticker.reset();
    db.reset();
  }
  if (!error.empty()) state.SkipWithError(error.c_str());
}

// The sizes run: CARDORA_SCALE_TABLES, else 100 and 300.
const bool kFloorScaleRegistered = [] {
  std::vector<int> sizes = {100, 300};
  if (const char* v = std::getenv("CARDORA_SCALE_TABLES"); v != nullptr && *v != '\0') {
    sizes.clear();
    std::stringstream in(v);
    std::string part;
    while (std::getline(in, part, ',')) sizes.push_back(std::atoi(part.c_str()));
  }
  for (int n : sizes) {
    benchmark::RegisterBenchmark(fmt::format("BM_FloorScale/{}tables", n).c_str(), BM_FloorScale, n)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
  }
  return true;
}();

}  // namespace
