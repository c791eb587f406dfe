// The coordinated engine's step for a 1000-player tournament on 167 six-seat
// tables: the pause players feel between hands.
//
// BM_PlainSave/1000: one table ended a hand (chips moved, nobody out); the
// manager's pass stores that table's stacks and releases it. Aim: <= one
// fsync + 30 ms.
// BM_BustAndRebalance/1000: one table ended a hand with a bust; the pass
// holds and reads every table, places the bust, rebalances by the seat draw,
// saves, applies the plan to the sessions (its own save) and releases them.
// Aim: <= one fsync + 60 ms.
// BM_TickCoordinated/idle/1000: the manager's whole pass when nothing
// happened. Aim: <= 300 us.
// These run on real table sessions opened by the manager's own start (the
// benchmark steps them; the untimed set-up plays the hands) and a real
// database file, with fsync_p50_us, the same run's durable-commit floor; the
// /memory runs keep the file on tmpfs: SQLite's work without the disk.
//
// The /standin runs drive the coordinator's step alone (RunCoordinatedStep)
// over in-process stand-ins of the tables, with the manager's real save, and
// split each step: engine_us (copy, reads, checks, places, draw) against
// save_us (the manager's save: its JSON, encode_us of it, and the store's
// transaction), so the manager's share shows beside the store's.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/pcg.h"
#include "floor/table_manager.h"
#include "harness/session.h"
#include "store/store.h"
#include "store_fixture.h"
#include "tournament_bench_world.h"
#include "tournament/coordinator.h"
#include "tournament/manager.h"
#include "tournament/record_json.h"
#include "tournament/seat_draw.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;
using namespace std::chrono_literals;
using tournament::SNGTournament;
using tournament::TableState;

constexpr int kCoordinatorPlayers = 1000;

struct StandInTable {
  std::vector<int64_t> stacks, banks, starts;
  int64_t hand = 0;
  uint64_t order = 0;
  bool awaiting = false;
  bool held = false;
};

// The step's port: stand-in tables, the real manager's save.
class BenchPort final : public tournament::CoordinatorPort {
 public:
  BenchPort(tournament::TournamentManager& m) : m_(m), pcg_(7, 11), draw_(pcg_) {}

  std::map<std::string, StandInTable, std::less<>> tables;
  double saveMicros = 0;

  bool Live(const TableState& t) override { return tables.contains(t.ID); }
  harness::TournamentSnapshot Snapshot(const TableState& t) override {
    const StandInTable& f = tables.find(t.ID)->second;
    harness::TournamentSnapshot s;
    s.HandNumber = f.hand;
    s.CompletedOrder = f.order;
    s.Stacks = f.stacks;
    s.Banks = f.banks;
    s.StartStacks = f.starts;
    s.Level = 1;
    s.AwaitingSave = f.awaiting;
    s.AtBoundary = true;
    return s;
  }
  void Hold(const TableState& t) override { tables.find(t.ID)->second.held = true; }
  void SetWaiting(const TableState&, bool) override {}
  bool Away(const TableState&, int64_t) override { return false; }
  void Acknowledge(const TableState& t, int64_t hand) override {
    StandInTable& f = tables.find(t.ID)->second;
    if (hand == f.hand) f.awaiting = f.held = false;
  }
  void AnnouncePlaced(const SNGTournament&, std::span<const size_t>) override {}
  base::Result<void> Save(SNGTournament copy, std::vector<store::TournamentMoney> money) override {
    const auto start = std::chrono::steady_clock::now();
    auto r = m_.save(std::move(copy), std::move(money));
    saveMicros += since(start);
    return r;
  }
  const SNGTournament* Saved(std::string_view id) override { return m_.find(id); }
  // The plan's seats into the stand-ins, then the plan's save.
  base::Result<void> ApplyPlan(const SNGTournament& t) override {
    Seat(t);
    SNGTournament c = tournament::CloneSNG(t);
    c.SeatingPending = false;
    if (auto r = Save(std::move(c), {}); !r) return r;
    for (auto& [id, f] : tables) f.awaiting = f.held = false;
    return {};
  }
  base::Result<void> FinishSessions(const SNGTournament&) override { return {}; }
  base::Result<void> OpenPurchaseRound(SNGTournament&, std::string_view, std::span<const size_t>) override {
    return base::Fail("no purchases here");
  }
  base::Result<void> TickPurchaseRound(const SNGTournament&) override { return base::Fail("no purchases here"); }
  bool AddonDue(const SNGTournament&) override { return false; }
  std::string TableName(const SNGTournament& t, std::string_view) override { return t.Name; }
  tournament::DrawSource& Draw() override { return draw_; }

  void Seat(const SNGTournament& t) {
    for (const auto& table : t.Tables) {
      if (!table.RetiredAt.IsZero()) {
        tables.erase(table.ID);
        continue;
      }
      StandInTable& f = tables[table.ID];
      f.stacks.assign(6, 0);
      f.banks.assign(6, 0);
    }
    for (const auto& p : t.Players) {
      if (p.Place != 0 || p.Stack <= 0) continue;
      StandInTable& f = tables.find(p.TableID)->second;
      f.stacks[static_cast<size_t>(p.Seat)] = p.Stack;
      f.banks[static_cast<size_t>(p.Seat)] = p.Bank;
    }
  }

 private:
  tournament::TournamentManager& m_;
  base::Pcg pcg_;
  tournament::PcgDrawSource draw_;
};

// A directory on tmpfs: a database file there costs SQLite's work, no disk.
std::string memoryDir() {
  std::string pattern = "/dev/shm/cardora-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return tempDir();
  return pattern;
}

struct CoordRig : TournamentBenchWorld {
  std::unique_ptr<BenchPort> port;
  const std::string id = "mtt-bench";
  uint64_t order = 0;

  explicit CoordRig(bool onFile) : TournamentBenchWorld(onFile ? tempDir() : memoryDir()) {
    auto opened = store::Store::Open(dir + "/club.db");
    if (!opened) {
      error = opened.error().message();
      return;
    }
    db = std::move(*opened);
    std::vector<std::string> ids;
    std::string sql;
    for (int i = 0; i < kCoordinatorPlayers; ++i) {
      sql += memberInsertSql(i);
      ids.push_back(fmt::format("acc_{}", i));
    }
    Fill(dir + "/club.db", sql);
    config::Config c;
    c.Provisioning.Games = {"nlhe"};
    c.Provisioning.Stakes = {1};
    c.Pacing.DisableBots = true;
    c.SNG.MaxRunning = 10;
    if (auto failed = openTournamentFloor(*db, c, clock, *ticker, tables, manager); !failed.empty()) {
      error = failed;
      return;
    }
    port = std::make_unique<BenchPort>(*manager);
    // A running "mtt" as the start leaves it, seated by a fresh draw.
    SNGTournament t;
    t.ID = id;
    t.Name = "Bench Major";
    t.Game = "nlhe";
    t.Kind = "mtt";
    t.SeatsPerTable = 6;
    t.Status = std::string(tournament::kRegistering);
    t.PaidPlacesFirstTable = 3;
    t.PaidPlacesExtraTable = 1;
    t.Config.Entry = 0;
    t.Config.StartingChips = 10000;
    t.Config.Levels = {{10, 20}, {20, 40}};
    t.Config.LevelDuration = 10min;
    for (int i = 0; i < kCoordinatorPlayers; ++i) {
      tournament::SNGPlayer p;
      p.AccountID = ids[static_cast<size_t>(i)];
      p.Name = fmt::format("Player{}", i);
      p.Stack = 10000;
      t.Players.push_back(p);
    }
    tournament::PrepareCoordinatedStart(t, clock->Now(), 30000);
    base::Pcg pcg(1, 2);
    tournament::PcgDrawSource draw(pcg);
    if (!tournament::PlanTournamentSeating(t, true, draw, clock->Now())) {
      error = "draw";
      return;
    }
    t.SeatingPending = false;
    auto lock = manager->lock();
    if (auto saved = manager->save(std::move(t), {}); !saved) {
      error = saved.error().message();
      return;
    }
    port->Seat(*manager->find(id));
  }
  // The floor goes before the port it was coordinating with.
  ~CoordRig() { closeTournamentFloor(tables, manager); }

  // The first table with at least two players ends a hand: `chips` move
  // from one to the other (all of them: a bust).
  void endHand(bool bust) {
    for (auto& [tid, f] : port->tables) {
      std::vector<size_t> in;
      for (size_t s = 0; s < f.stacks.size(); ++s) {
        if (f.stacks[s] > 0) in.push_back(s);
      }
      if (in.size() < 2) continue;
      f.starts = f.stacks;
      const int64_t moved = bust ? f.stacks[in[0]] : 10;
      f.stacks[in[0]] -= moved;
      f.stacks[in[1]] += moved;
      ++f.hand;
      f.order = ++order;
      f.awaiting = true;
      return;
    }
  }

  bool step() {
    auto lock = manager->lock();
    return tournament::RunCoordinatedStep(*manager->find(id), clock->Now(), *port).has_value();
  }
};

void coordinatorStep(benchmark::State& state, bool onFile, bool bust) {
  CoordRig rig(onFile);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  std::optional<FsyncProbe> probe;
  if (onFile) probe.emplace(rig.dir);
  double stepMicros = 0, saveMicros = 0, encodeMicros = 0;
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.endHand(bust);
    rig.port->saveMicros = 0;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!rig.step()) return state.SkipWithError("step");
    state.PauseTiming();
    const double took = since(start);
    stepMicros += took - rig.port->saveMicros;
    saveMicros += rig.port->saveMicros;
    {
      auto lock = rig.manager->lock();
      const auto encodeStart = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(tournament::EncodeTournament(*rig.manager->find(rig.id)));
      encodeMicros += since(encodeStart);
    }
    ++steps;
    for (const auto& [tid, f] : rig.port->tables) {
      if (f.awaiting || f.held) return state.SkipWithError("table left held");
    }
    if (probe) probe->Sample();
    state.ResumeTiming();
  }
  state.counters["engine_us"] = stepMicros / static_cast<double>(std::max<int64_t>(steps, 1));
  state.counters["save_us"] = saveMicros / static_cast<double>(std::max<int64_t>(steps, 1));
  state.counters["encode_us"] = encodeMicros / static_cast<double>(std::max<int64_t>(steps, 1));
  state.counters["tables"] = static_cast<double>(rig.port->tables.size());
  if (probe) probe->Report(state);
}

// Registers step on a file and in memory, plain and with a bust, as the runs
// "BM_PlainSave/1000<tag>" and "BM_BustAndRebalance/1000<tag>", each also
// with "/memory" appended.
bool registerCoordinatedSaveRuns(void (*step)(benchmark::State&, bool onFile, bool bust), const std::string& tag,
                                 int plainIterations, int bustIterations) {
  for (bool bust : {false, true}) {
    for (bool onFile : {true, false}) {
      const std::string name = fmt::format("{}/1000{}{}", bust ? "BM_BustAndRebalance" : "BM_PlainSave", tag,
                                           onFile ? "" : "/memory");
      benchmark::RegisterBenchmark(name.c_str(), [step, onFile, bust](benchmark::State& state) {
        step(state, onFile, bust);
      })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(bust ? bustIterations : plainIterations)
          ->UseRealTime();
    }
  }
  return true;
}

const bool kStandinSaveRunsRegistered = registerCoordinatedSaveRuns(coordinatorStep, "/standin", 50, 50);

void BM_TickCoordinatedIdle(benchmark::State& state) {
  CoordRig rig(false);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  for (auto _ : state) {
    if (!rig.step()) return state.SkipWithError("step");
  }
  state.counters["tables"] = static_cast<double>(rig.port->tables.size());
}
BENCHMARK(BM_TickCoordinatedIdle)->Name("BM_TickCoordinated/idle/1000/standin")->Unit(benchmark::kMicrosecond);

// ---- The same on real table sessions, through the manager's pass ----

// A started 1000-player "mtt" whose 167 tables are real sessions, opened by
// the manager's own start; the sessions are stepped by the benchmark only.
struct SessionRig : TournamentBenchWorld {
  const std::string id = "mtt-sessions";

  explicit SessionRig(bool onFile) : TournamentBenchWorld(onFile ? tempDir() : memoryDir()) {
    auto opened = store::Store::Open(dir + "/club.db");
    if (!opened) {
      error = opened.error().message();
      return;
    }
    db = std::move(*opened);
    std::string sql;
    for (int i = 0; i < kCoordinatorPlayers; ++i) {
      sql += memberInsertSql(i);
    }
    Fill(dir + "/club.db", sql);
    config::Config c;
    c.Provisioning.Games = {"nlhe"};
    c.Provisioning.Stakes = {1};
    c.Pacing.DisableBots = true;
    c.SNG.MaxRunning = 10;
    floor::TableHooks h;
    h.ticker = ticker.get();
    h.log = [](const std::string&) {};
    auto built = floor::newTables(variant::BuiltinRegistry(), *db, c, clock, std::make_unique<floor::SharedRng>(1, 2),
                                  std::move(h));
    if (!built) {
      error = built.error().message();
      return;
    }
    tables = std::move(*built);
    tables->markReady();
    auto made = tournament::TournamentManager::New(*tables, clock);
    if (!made) {
      error = made.error().message();
      return;
    }
    manager = std::move(*made);
    tables->setTournaments(manager.get());
    SNGTournament t;
    t.ID = id;
    t.Name = "Bench Major";
    t.Game = "nlhe";
    t.Kind = "mtt";
    t.SeatsPerTable = 6;
    t.Status = std::string(tournament::kRegistering);
    t.ScheduledAt = clock->Now();
    t.MinPlayers = 2;
    t.PaidPlacesFirstTable = 3;
    t.PaidPlacesExtraTable = 1;
    t.Config.Entry = 0;
    t.Config.StartingChips = 10000;
    t.Config.Levels = {{10, 20}, {20, 40}};
    t.Config.LevelDuration = 60min;
    for (int i = 0; i < kCoordinatorPlayers; ++i) {
      tournament::SNGPlayer p;
      p.AccountID = fmt::format("acc_{}", i);
      p.Name = fmt::format("Player{}", i);
      p.Stack = 10000;
      t.Players.push_back(p);
    }
    {
      auto lock = manager->lock();
      if (auto saved = manager->save(std::move(t), {}); !saved) {
        error = saved.error().message();
        return;
      }
    }
    manager->Pass();
    auto lock = manager->lock();
    const SNGTournament* started = manager->find(id);
    if (started == nullptr || started->Status != tournament::kRunning || started->SeatingPending) error = "not started";
  }

  // The active table with the most players.
  floor::TableEntryPtr busiest() {
    auto lock = manager->lock();
    floor::TableEntryPtr best;
    int most = 1;
    for (const auto& table : manager->find(id)->Tables) {
      if (!table.RetiredAt.IsZero() || table.Entry == nullptr) continue;
      int n = 0;
      for (int64_t s : table.Entry->sess->TournamentSnapshot().Stacks) n += s > 0 ? 1 : 0;
      if (n > most) {
        most = n;
        best = table.Entry;
      }
    }
    return best;
  }

  // Plays one hand at the table until it owes its save: with shove, the
  // first seat asked moves all in and the next one calls; otherwise every
  // seat checks or folds.
  bool playHand(harness::Session& s, bool shove) {
    std::optional<int64_t> shover, caller;
    bool dealt = false;
    for (int i = 0; i < 20000; ++i) {
      const hand::Hand* h = s.Table().Hand();
      if (h == nullptr || h->Complete()) {
        if (dealt && h == nullptr && s.TournamentSnapshot().AwaitingSave) return true;
        if (!s.StepAt(clock->Now())) clock->Advance(250ms);
        continue;
      }
      dealt = true;
      auto d = h->Next();
      if (!d || !d->Bet) {
        if (!s.StepAt(clock->Now())) clock->Advance(250ms);
        continue;
      }
      const hand::Legal& b = *d->Bet;
      harness::Command c{.Name = b.CanCheck ? "check" : "fold"};
      if (shove && !shover) {
        shover = d->Seat;
        if (b.CanRaise) {
          c = {.Name = "raise", .To = b.RaiseMax};
        } else if (b.CanBet) {
          c = {.Name = "bet", .To = b.BetMax};
        } else {
          c = {.Name = b.CanCall ? "call" : "check"};
        }
      } else if (shove && !caller && d->Seat != *shover) {
        caller = d->Seat;
        c = {.Name = b.CanCall ? "call" : "check"};
      }
      if (!s.Act(d->Seat, c)) return false;
    }
    return false;
  }
  static bool hasBust(harness::Session& s) {
    const harness::TournamentSnapshot snap = s.TournamentSnapshot();
    for (size_t i = 0; i < snap.Stacks.size() && i < snap.StartStacks.size(); ++i) {
      if (snap.StartStacks[i] > 0 && snap.Stacks[i] == 0) return true;
    }
    return false;
  }
};

void sessionStep(benchmark::State& state, bool onFile, bool bust) {
  SessionRig rig(onFile);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  std::optional<FsyncProbe> probe;
  if (onFile) probe.emplace(rig.dir);
  size_t tables = 0;
  for (auto _ : state) {
    state.PauseTiming();
    floor::TableEntryPtr entry = rig.busiest();
    if (entry == nullptr) return state.SkipWithError("no table");
    for (int hand = 0;; ++hand) {
      if (hand == 200 || !rig.playHand(*entry->sess, bust)) return state.SkipWithError("no hand");
      if (!bust || SessionRig::hasBust(*entry->sess)) break;
      rig.manager->Pass();  // a hand without a bust: stored untimed
    }
    state.ResumeTiming();
    rig.manager->Pass();
    state.PauseTiming();
    {
      // The played table is released, unless the rebalance broke it.
      auto lock = rig.manager->lock();
      tables = 0;
      bool broken = false;
      for (const auto& table : rig.manager->find(rig.id)->Tables) {
        tables += table.RetiredAt.IsZero() ? 1 : 0;
        broken |= table.ID == entry->id && !table.RetiredAt.IsZero();
      }
      if (!broken && entry->sess->TournamentSnapshot().AwaitingSave) return state.SkipWithError("not released");
    }
    if (probe) probe->Sample();
    state.ResumeTiming();
  }
  state.counters["tables"] = static_cast<double>(tables);
  if (probe) probe->Report(state);
}

const bool kSessionSaveRunsRegistered = registerCoordinatedSaveRuns(sessionStep, "", 30, 20);

void BM_TickCoordinatedIdleSessions(benchmark::State& state) {
  SessionRig rig(false);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  for (auto _ : state) rig.manager->Pass();
}
BENCHMARK(BM_TickCoordinatedIdleSessions)->Name("BM_TickCoordinated/idle/1000")->Unit(benchmark::kMicrosecond);

}  // namespace
