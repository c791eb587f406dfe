// The hand-history flush.
//
// BM_Flush/100hands: one flush of a play-money table holding 100 finished
// heads-up hands (played once at start, given to a fresh database file for
// every run): each hand completed with the table's names and the players'
// account ids and saved. us_per_hand is the wall time per hand.
// BM_FlushSaveHandOnly/100hands: the same hands' records, built beforehand,
// saved by SaveHand alone. The difference of the two us_per_hand figures is
// the manager's share per hand; BM_BareFdatasync is the same run's fsync
// floor, which every SaveHand commit pays. The /tmpfs pair runs on a file
// in /dev/shm, where a sync costs nothing: the share without the disk's
// noise. cpu_us_per_hand is the thread's CPU time per hand.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "floor/hand_flush.h"
#include "floor/table_manager.h"
#include "hand/events.h"
#include "store/store.h"
#include "store_fixture.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

config::Config flushClub() {
  config::Config c;
  c.Provisioning.Games = {"nlhe"};
  c.Provisioning.Stakes = {1};
  c.Pacing.DisableBots = true;
  return c;
}

floor::TableHooks flushQuiet(harness::Ticker& ticker) {
  floor::TableHooks h;
  h.ticker = &ticker;
  h.log = [](const std::string&) {};
  return h;
}

// A store on a new file with the two players' accounts, and a manager with
// the one table.
struct FlushWorld {
  std::shared_ptr<base::ManualClock> clock =
      std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
  std::unique_ptr<store::Store> db;
  std::unique_ptr<floor::TableManager> m;
  floor::TableEntryPtr table;

  bool open(const std::string& file) {
    auto opened = store::Store::Open(file);
    if (!opened) return false;
    db = std::move(*opened);
    Fill(file,
         "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
         "('acc_0', 'Player0', 'p0@example.com', 's', 'h', 1, 'x'), "
         "('acc_1', 'Player1', 'p1@example.com', 's', 'h', 1, 'x')");
    auto made = floor::newTables(variant::BuiltinRegistry(), *db, flushClub(), clock,
                                 std::make_unique<floor::SharedRng>(1, 2), flushQuiet(ticker));
    if (!made) return false;
    m = std::move(*made);
    table = m->get("mercury-i");
    return table != nullptr;
  }
  ~FlushWorld() {
    m.reset();
    db.reset();
  }
};

// Plays `hands` heads-up hands (every decision checked or called) and takes
// them from the session unflushed.
std::vector<table::History> playFlushHands(FlushWorld& w, size_t hands) {
  harness::Session& s = *w.table->sess;
  if (!s.SeatHuman("Player0", 200) || !s.SeatHuman("Player1", 200)) return {};
  (void)s.SetAutoPostBlinds(0, true);
  (void)s.SetAutoPostBlinds(1, true);
  std::vector<table::History> out;
  for (int step = 0; step < 2000000 && out.size() < hands; ++step) {
    const hand::Hand* h = s.Table().Hand();
    if (h != nullptr && !h->Complete()) {
      if (auto asked = h->Next()) {
        if (s.Act(asked->Seat, {.Name = "check"}) || s.Act(asked->Seat, {.Name = "call"})) continue;
      }
    }
    w.clock->Advance(std::chrono::milliseconds(50));
    w.ticker.RunDue();
    for (table::History& done : s.TakeHistory()) out.push_back(std::move(done));
  }
  if (out.size() > hands) out.resize(hands);
  return out;
}

// The records the flush would save for the hands at the table.
std::vector<store::HandRecord> flushRecords(const floor::TableEntry& e, const std::vector<table::History>& hands,
                                            base::Time at) {
  std::vector<store::HandRecord> out;
  for (const table::History& h : hands) {
    store::HandRecord rec = *floor::handRecordOf(e, h, at);
    history::Record text = *h.TextHistory;
    floor::nameHistoryTable(e, text);
    for (history::Seat& seat : text.Seats) {
      seat.AccountID = seat.Name == "Player0" ? "acc_0" : "acc_1";
      seat.PlayerID = "account:" + seat.AccountID;
      if (seat.Played) rec.Players[seat.Seat] = seat.AccountID;
    }
    rec.TextHistory = std::move(text);
    out.push_back(std::move(rec));
  }
  return out;
}

// The 100 hands, played once for every benchmark of this program.
const std::vector<table::History>& flushRecordedHands(size_t n) {
  static const std::vector<table::History> hands = [n] {
    const std::string dir = tempDir();
    std::vector<table::History> out;
    {
      FlushWorld w;
      if (w.open(dir + "/play.db")) out = playFlushHands(w, n);
    }
    std::filesystem::remove_all(dir);
    return out;
  }();
  return hands;
}

constexpr size_t kFlushHands = 100;

// A directory on tmpfs, where a commit's sync costs nothing.
std::string flushMemoryDir() {
  std::string pattern = "/dev/shm/cardora-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return tempDir();
  return pattern;
}

void runFlush(benchmark::State& state, bool storeOnly, bool tmpfs) {
  const size_t n = kFlushHands;
  const std::vector<table::History>& hands = flushRecordedHands(n);
  if (hands.size() != n) return state.SkipWithError("the table stopped dealing");
  const std::string dir = tmpfs ? flushMemoryDir() : tempDir();
  double micros = 0;
  double cpu = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      FlushWorld w;
      if (!w.open(fmt::format("{}/club-{}.db", dir, run++))) return state.SkipWithError("open");
      std::vector<store::HandRecord> records;
      if (storeOnly) {
        records = flushRecords(*w.table, hands, w.clock->Now());
      } else {
        std::lock_guard lock(w.table->flushMu);
        w.table->pendingHistories = hands;
      }
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = threadCPU();
      state.ResumeTiming();
      if (storeOnly) {
        for (const store::HandRecord& rec : records) {
          if (!w.db->SaveHand(rec)) return state.SkipWithError("SaveHand");
        }
      } else {
        w.m->flush(*w.table);
      }
      state.PauseTiming();
      micros += since(start);
      cpu += threadCPU() - cpuStart;
      if (!storeOnly && !w.table->pendingHistories.empty()) return state.SkipWithError("a hand was not stored");
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  state.counters["us_per_hand"] = micros / double(state.iterations()) / double(n);
  state.counters["cpu_us_per_hand"] = cpu / double(state.iterations()) / double(n);
}

// The parts of the share that need no store: the events' JSON, and the copy
// of the history record that gets the names.
void BM_FlushEncodeOnly(benchmark::State& state) {
  const std::vector<table::History>& hands = flushRecordedHands(kFlushHands);
  if (hands.size() != kFlushHands) return state.SkipWithError("the table stopped dealing");
  for (auto _ : state) {
    for (const table::History& h : hands) {
      std::string events = hand::EncodeEvents(h.Events());
      history::Record copy = *h.TextHistory;
      benchmark::DoNotOptimize(events);
      benchmark::DoNotOptimize(copy);
    }
  }
  state.counters["us_per_hand"] =
      benchmark::Counter(double(state.iterations() * kFlushHands), benchmark::Counter::kIsRate |
                                                                       benchmark::Counter::kInvert);
}

void BM_Flush(benchmark::State& state) { runFlush(state, false, false); }
void BM_FlushSaveHandOnly(benchmark::State& state) { runFlush(state, true, false); }
void BM_FlushTmpfs(benchmark::State& state) { runFlush(state, false, true); }
void BM_FlushSaveHandOnlyTmpfs(benchmark::State& state) { runFlush(state, true, true); }

BENCHMARK(BM_Flush)->Name("BM_Flush/100hands")->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlushSaveHandOnly)
    ->Name("BM_FlushSaveHandOnly/100hands")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FlushTmpfs)
    ->Name("BM_Flush/100hands/tmpfs")
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FlushSaveHandOnlyTmpfs)
    ->Name("BM_FlushSaveHandOnly/100hands/tmpfs")
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FlushEncodeOnly)->Name("BM_FlushEncodeOnly/100hands")->Unit(benchmark::kMicrosecond);
BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
