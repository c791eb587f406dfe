// Player deals at the final table of a nine-player tournament (six left at
// one six-seat table, three placed), under the tournament manager's mutex on
// a real database file.
//
// BM_WeightedDeal/9: the split of nine stacks at weighting 40 (chip equity,
// the powers, 128-bit shares and the leftover). Aim: <= 20 us.
// BM_DealView/9players: the deal panel a final-table client polls, seen by
// the chip leader while a negotiation is open with the draft at 40: the
// lookup by table, the settled state from the table's checkpoint and the
// weighted split, the chat of 100 lines. Aim: <= 200 us.
// BM_DealRequest/chat: one chat line of a remaining player (the replay
// check, the chat rule, the rate count over 100 lines, the copy and the
// save). save_us is a save of the same record alone (the store's share,
// with the record's encoding); manager_us is the manager's share on its own:
// a chat line refused by the rate limit, which does all of a line's work but
// the append and the save. Aim: manager_us <= 100 us. fsync_p50_us is the
// same run's commit floor on this file system; the /tmpfs variant keeps the
// file in /dev/shm, where no commit waits for a disk.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/random.h"
#include "harness/session.h"
#include "store/store.h"
#include "store_fixture.h"
#include "tournament/deal_table_test_util.h"
#include "tournament/player_deals.h"
#include "tournament_bench_world.h"

namespace player_deals_bench {

using namespace cardora;
using namespace cardora::benchfixture;
using namespace std::chrono_literals;

constexpr int kSeats = 9;  // players; six of them still at the table
constexpr int kLeft = 6;
const std::vector<int64_t> kFinalStacks = {4000, 3000, 2500, 2000, 1200, 800};  // 13,500
constexpr int64_t kEntry = 100;
constexpr int64_t kStart = 1500;
const std::vector<int64_t> kStacks = {3100, 2400, 2000, 1700, 1300, 1100, 900, 600, 400};  // 13,500

tournament::SNGTournament nineStacks() {
  tournament::SNGTournament t;
  t.Config.Entry = kEntry;
  t.Config.StartingChips = kStart;
  for (int i = 0; i < kSeats; ++i) {
    tournament::SNGPlayer p;
    p.EntrantID = fmt::format("E{:02}", (i * 7) % 10);
    p.AccountID = fmt::format("acc_{}", i);
    p.Name = fmt::format("Player{}", i);
    p.Stack = kStacks[static_cast<size_t>(i)];
    t.Players.push_back(std::move(p));
  }
  return t;
}

void BM_WeightedDeal(benchmark::State& state) {
  const tournament::SNGTournament t = nineStacks();
  for (auto _ : state) {
    auto split = tournament::WeightedDeal(t, 40);
    if (!split) return state.SkipWithError(split.error().message().c_str());
    benchmark::DoNotOptimize(split->Rows.data());
  }
}
BENCHMARK(BM_WeightedDeal)->Name("BM_WeightedDeal/9")->Unit(benchmark::kMicrosecond);

// A running tournament of nine members, six of them at one held six-seat
// table, with a negotiation open: every remaining member wished and the
// pass opened it.
struct DealRig : TournamentBenchWorld {
  const std::string id = "final";
  const std::string table = "final-table-1";

  // tmpfs: the file lives in /dev/shm.
  explicit DealRig(bool tmpfs = false) : TournamentBenchWorld(benchDataDir(tmpfs)) {
    if (error = openStoreWithMembers(dir, kSeats, db); !error.empty()) return;
    if (!grantMembers(*db, kSeats)) error = "grant";
    if (auto failed = openTournamentFloor(*db, quietTournamentConfig(), clock, *ticker, tables, manager);
        !failed.empty()) {
      error = failed;
      return;
    }
    if (!build()) error = error.empty() ? "set-up" : error;
  }

  bool build() {
    tournament::SNGTournament t = nineStacks();
    t.ID = id;
    t.Name = id;
    t.Game = "nlhe";
    t.Kind = "mtt";
    t.SeatsPerTable = 6;
    t.Status = std::string(tournament::kRegistering);
    t.Config.Payouts = {50, 30, 20};
    t.Config.Levels = {{10, 20}, {15, 30}};
    t.Config.LevelDuration = 10min;
    std::vector<store::TournamentMoney> rows;
    for (auto& p : t.Players) {
      p.EntryPaid = kEntry;
      p.Stack = kStart;
      rows.push_back({p.AccountID, -kEntry, "sng_entry"});
    }
    auto lock = manager->lock();
    if (auto saved = manager->save(t, std::move(rows)); !saved) {
      error = saved.error().message();
      return false;
    }
    tournament::SNGTournament c = tournament::CloneSNG(*manager->find(id));
    c.Status = std::string(tournament::kRunning);
    c.StartsAt = clock->Now();
    std::vector<tournament::testing::DealTableSeat> seats;
    for (int i = 0; i < kSeats; ++i) {
      tournament::SNGPlayer& p = c.Players[static_cast<size_t>(i)];
      p.StartAck = true;
      if (i >= kLeft) {  // out 7th to 9th, unpaid
        p.Stack = 0;
        p.Place = kSeats + kLeft - i;
        continue;
      }
      p.TableID = table;
      p.Seat = i;
      p.Stack = kFinalStacks[static_cast<size_t>(i)];
      seats.push_back({p.Name, p.Stack});
    }
    tournament::TableState state;
    state.ID = table;
    state.Number = 1;
    state.Entry = tournament::testing::OpenDealTable(table, seats, clock, 1, &error);
    if (state.Entry == nullptr) return false;
    c.Tables.push_back(std::move(state));
    if (auto saved = manager->save(std::move(c), {}); !saved) {
      error = saved.error().message();
      return false;
    }
    for (int i = 0; i < kLeft; ++i) {
      if (!request(i, "wish")) return false;
    }
    if (auto opened = manager->maybeStartPlayerDeal(*manager->find(id), clock->Now()); !opened) {
      error = opened.error().message();
      return false;
    }
    if (!manager->find(id)->Negotiation) {
      error = "no negotiation";
      return false;
    }
    // The leader's draft at 40, and a full chat.
    if (!request(0, "adjust", 20)) return false;
    for (int line = 0; line < 100; ++line) {
      clock->Advance(900ms);
      if (!request(line % kLeft, "chat", 0, fmt::format("line {} of the table talk", line))) return false;
    }
    return true;
  }
  // Under the manager's lock.
  tournament::TournamentDealRequest make(int member, const std::string& action, int64_t delta = 0,
                                         std::string text = "") {
    const tournament::SNGTournament& t = *manager->find(id);
    tournament::TournamentDealRequest r;
    r.ID = id;
    r.Session = t.Negotiation ? t.Negotiation->ID : "";
    r.Action = action;
    r.RequestKey = base::RandomHex(32);
    r.Epoch = t.DealEpoch;
    r.Delta = delta;
    r.Wish = true;
    r.Text = std::move(text);
    (void)member;
    return r;
  }
  bool request(int member, const std::string& action, int64_t delta = 0, std::string text = "") {
    auto done = manager->playerDealRequest(fmt::format("acc_{}", member), clock->Now(),
                                           make(member, action, delta, std::move(text)));
    if (!done) error = fmt::format("{} {}: {}", member, action, done.error().message());
    return done.has_value();
  }
  // Moves the negotiation's end two minutes past now.
  bool extend() {
    auto lock = manager->lock();
    tournament::SNGTournament c = tournament::CloneSNG(*manager->find(id));
    c.Negotiation->Until = clock->Now() + 120s;
    return manager->save(std::move(c), {}).has_value();
  }
};

void BM_DealView(benchmark::State& state) {
  DealRig rig;
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  {
    auto view = nlohmann::ordered_json::parse(
        tournament::ReadPlayerDealView(*rig.manager, "acc_0", rig.table, rig.clock->Now()));
    if (!view["negotiation"].is_object() || view["negotiation"]["steps"] != 40) {
      return state.SkipWithError("no negotiation in the view");
    }
  }
  for (auto _ : state) {
    auto view = tournament::ReadPlayerDealView(*rig.manager, "acc_0", rig.table, rig.clock->Now());
    benchmark::DoNotOptimize(view);
  }
  state.counters["players"] = kSeats;
}
BENCHMARK(BM_DealView)->Name("BM_DealView/9players")->Unit(benchmark::kMicrosecond);

void dealRequests(benchmark::State& state, bool tmpfs) {
  DealRig rig(tmpfs);
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  std::optional<FsyncProbe> probe;
  if (!tmpfs) probe.emplace(rig.dir);
  std::vector<double> micros;
  int member = 0;
  int sinceExtend = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Six players in turn, one line a second: no player reaches the rate
    // limit; the negotiation is kept open.
    rig.clock->Advance(1s);
    if (sinceExtend++ % 20 == 0) {
      if (!rig.extend()) return state.SkipWithError("extend");
    }
    tournament::TournamentDealRequest r;
    {
      auto lock = rig.manager->lock();
      r = rig.make(member, "chat", 0, "a line of table talk about the split");
    }
    const std::string account = fmt::format("acc_{}", member);
    member = (member + 1) % kLeft;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto done = tournament::SubmitPlayerDealRequest(*rig.manager, account, rig.clock->Now(), r);
    micros.push_back(since(start));
    if (!done) return state.SkipWithError(done.error().message().c_str());
    if (probe) {
      state.PauseTiming();
      probe->Sample();
      state.ResumeTiming();
    }
  }
  // The store's share: saves of the same record alone.
  std::vector<double> saves;
  for (int i = 0; i < 100; ++i) {
    auto lock = rig.manager->lock();
    tournament::SNGTournament copy = tournament::CloneSNG(*rig.manager->find(rig.id));
    const auto start = std::chrono::steady_clock::now();
    if (!rig.manager->save(std::move(copy), {})) return state.SkipWithError("save");
    saves.push_back(since(start));
  }
  // The manager's share measured on its own: a player's sixth line within
  // five seconds runs every step of a chat line (the replay check, the
  // copy, the text rule, the rate count over the chat) and is refused just
  // before the append and the save.
  std::vector<double> own;
  if (!rig.extend()) return state.SkipWithError("extend");
  {
    auto lock = rig.manager->lock();
    for (int k = 0; k < 5; ++k) {
      if (!rig.request(0, "chat", 0, "a burst")) return state.SkipWithError(rig.error.c_str());
    }
  }
  for (int i = 0; i < 200; ++i) {
    tournament::TournamentDealRequest r;
    {
      auto lock = rig.manager->lock();
      r = rig.make(0, "chat", 0, "a line of table talk about the split");
    }
    const auto start = std::chrono::steady_clock::now();
    auto refused = tournament::SubmitPlayerDealRequest(*rig.manager, "acc_0", rig.clock->Now(), r);
    own.push_back(since(start));
    if (refused || !base::Is(refused.error(), tournament::kDealChatTooFast)) {
      return state.SkipWithError("the sixth line was not refused");
    }
  }
  reportPercentiles(state, micros);
  state.counters["save_us"] = percentile(saves, 0.5);
  state.counters["manager_us"] = percentile(own, 0.5);
  if (probe) probe->Report(state);
}
void BM_DealRequest(benchmark::State& state) { dealRequests(state, false); }
BENCHMARK(BM_DealRequest)->Name("BM_DealRequest/chat")->Unit(benchmark::kMicrosecond)->Iterations(300)->UseRealTime();
void BM_DealRequestTmpfs(benchmark::State& state) { dealRequests(state, true); }
BENCHMARK(BM_DealRequestTmpfs)
    ->Name("BM_DealRequest/chat/tmpfs")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300)
    ->UseRealTime();

}  // namespace player_deals_bench
