// The session's computer players: a step of a table with automatic bots while
// nothing is due (between decisions and between hands), and whole bot
// decisions as the step takes them (the walk of the hand, its public
// snapshot, the records and the engine, then the table's move).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "bot/bot.h"
#include "harness/session.h"
#include "harness/session_probe_test_util.h"
#include "harness_fixture.h"

namespace {

using namespace cardora;
using namespace std::chrono_literals;

harness::Config BotsConfig(int64_t bots) {
  harness::Config c = benchfixture::SixMaxNLHE(7);
  c.Bots = bots;
  c.BotMax = bots;
  c.BotAutoTopUp = true;
  return c;
}

// An automatic-bot table with a human and two bots. waiting_on_bot: a hand
// waits on a bot whose delay (an hour) runs; between_hands: the next hand is
// held back a day and every step runs the automatic-bot checks.
void BM_StepAt_AutoBots(benchmark::State& state, int mode) {
  bot::LoadBuiltInTables();
  auto clock = std::make_shared<base::ManualClock>();
  harness::Config c = BotsConfig(0);
  c.AutoBots = true;
  c.AutoBotJoinPercent = 100;
  if (mode == 0) c.BotDelay = 1h;
  if (mode == 1) c.NextHandDelay = 24h;
  auto s = benchfixture::MakeSession(std::move(c), clock);
  (void)s->SeatHuman("human", 1000);
  base::Time t = clock->Now();
  for (int i = 0; i < 100000; ++i) {
    const hand::Hand* h = s->Table().Hand();
    const bool live = h && !h->Complete() && h->Phase() != hand::kPhaseDealing && h->Next();
    if (s->BotSeats() >= 2) {
      if (mode == 0 && live && s->IsBot(h->Next()->Seat)) break;
      if (mode == 1 && !h) break;
    }
    if (live && h->Next()->Seat == 0) {
      (void)s->Act(0, {.Name = "call"});
      continue;
    }
    t += 1s;
    clock->Set(t);
    s->StepAt(t);
  }
  for (auto _ : state) {
    t += 1ms;
    clock->Set(t);
    benchmark::DoNotOptimize(s->StepAt(t));
  }
  state.counters["bots"] = static_cast<double>(s->BotSeats());
  state.counters["hand"] = s->Table().Hand() ? 1 : 0;
}
BENCHMARK_CAPTURE(BM_StepAt_AutoBots, waiting_on_bot, 0);
BENCHMARK_CAPTURE(BM_StepAt_AutoBots, between_hands, 1);

// Six bots play on without delay; the steps in which a bot acts are timed
// one by one and sorted by street. Every such step is counted whole: the walk
// of the hand, its public snapshot, the records, the engine and the table's
// move, and, when the move ends the hand, the hand's end as well (narration,
// history record and replay frames, settlement). Counters: mean, p50 and p99
// in microseconds over all of them, the same over the decisions that leave
// the hand running (cont_*), and the share and mean of those that end it;
// decide_*: the decision alone, the driver's walk, snapshot and records plus
// the engine, without the table's move or the hand's end.
void BM_BotDecision(benchmark::State& state, bool preflop) {
  bot::LoadBuiltInTables();
  auto clock = std::make_shared<base::ManualClock>();
  auto s = benchfixture::MakeSession(BotsConfig(6), clock);
  base::Time t = clock->Now();
  std::vector<double> us, cont, ends, decide;
  for (auto _ : state) {
    us.clear();
    cont.clear();
    ends.clear();
    decide.clear();
    while (us.size() < 2000) {
      t += 1ms;
      clock->Set(t);
      const hand::Hand* h = s->Table().Hand();
      const bool decision = h && !h->Complete() && h->Phase() != hand::kPhaseDealing && h->Next() &&
                            h->Next()->Bet && (h->StreetName() == "preflop") == preflop;
      const int64_t number = s->Table().HandNumber();
      // The decision alone (the driver's walk, snapshot and records plus
      // the engine), computed once more beside the step that acts on it.
      if (decision) {
        if (auto timed = harness::SessionProbe::DecideTimed(*s)) decide.push_back(static_cast<double>(timed->Nanos) / 1000);
      }
      const auto t0 = std::chrono::steady_clock::now();
      s->StepAt(t);
      const auto t1 = std::chrono::steady_clock::now();
      if (decision) {
        const double u = std::chrono::duration<double, std::micro>(t1 - t0).count();
        us.push_back(u);
        const hand::Hand* after = s->Table().Hand();
        const bool ended = !after || after->Complete() || s->Table().HandNumber() != number;
        (ended ? ends : cont).push_back(u);
      }
      if (s->Err()) {
        state.SkipWithError("the session failed");
        return;
      }
      // The owner's maintenance pass collects the settled hands' records
      // (outside the timing, as in BM_StepAt_Hand); left in the session
      // they would pile up for the whole run.
      if (s->Table().HandNumber() != number) (void)s->TakeHistory();
    }
  }
  auto report = [&](std::vector<double>& v, const std::string& prefix) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double u : v) sum += u;
    state.counters[prefix + "mean_us"] = sum / static_cast<double>(v.size());
    state.counters[prefix + "p50_us"] = v[v.size() / 2];
    state.counters[prefix + "p99_us"] = v[v.size() * 99 / 100];
  };
  state.counters["ends_share"] = static_cast<double>(ends.size()) / static_cast<double>(us.size());
  report(us, "");
  report(cont, "cont_");
  report(decide, "decide_");
  if (!ends.empty()) {
    double sum = 0;
    for (double u : ends) sum += u;
    state.counters["end_mean_us"] = sum / static_cast<double>(ends.size());
  }
}
BENCHMARK_CAPTURE(BM_BotDecision, preflop, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BotDecision, postflop, false)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
