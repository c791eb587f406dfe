// The table session's hot paths: an idle step, publication fan-out, and a
// whole hand driven only by steps. BM_RunIdleSessions starts real workers
// (500 sessions ticking every 50 ms) and reports the CPU they use.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/time.h"
#include "harness/session.h"
#include "harness_fixture.h"

namespace {

using namespace cardora;
using namespace std::chrono_literals;

// Steps at ever later times on a table that has nothing to do: no players;
// six players between hands (one hand played, the next held back a day); a
// hand waiting on a connected human whose clock is armed; a tournament table
// with one player left to deal to, which passes the tournament's gate (level
// clock, start stacks, sit-ins) on every step.
void BM_StepAt_Idle(benchmark::State& state, int mode) {
  auto clock = std::make_shared<base::ManualClock>();
  harness::Config c = benchfixture::SixMaxNLHE(7);
  c.NextHandDelay = 24h;
  if (mode == 1) c.UnseatAfter = 24h;  // absent players are timed out at once
  if (mode == 2) c.Table.Clock = table::Clock{.ActionSeconds = 3600, .TimeBankSeconds = 60};
  if (mode == 3) {
    c.Table.Tournament = true;
    c.Table.CurrencyID = "TOURNAMENT";
    c.NextHandDelay = base::Duration::zero();
  }
  auto s = benchfixture::MakeSession(std::move(c), clock);
  if (mode == 3) {
    clock->Set(base::Time::Unix(1'800'000'000));
    harness::TournamentPlan plan;
    plan.ID = "bench";
    plan.Name = "Bench";
    plan.StartsAt = clock->Now();
    plan.LevelTime = 24h;
    plan.Levels = {hand::Stakes{.SmallBlind = 5, .BigBlind = 10}};
    if (!s->SeatTournamentPlayer(0, "player0", 1000, false) || !s->InstallTournament(plan, {})) std::abort();
  }
  int seated = mode == 0 || mode == 3 ? 0 : (mode == 1 ? 6 : 2);
  for (int i = 0; i < seated; ++i) (void)s->SeatHuman("player" + std::to_string(i), 1000);
  if (mode == 2) {
    for (int i = 0; i < seated; ++i) s->SetConnected(i, true);
  }
  for (int i = 0; i < 100 && (mode != 1 || s->Table().HandNumber() == 0 || s->Table().Hand()); ++i) {
    s->StepAt(clock->Now());
  }
  base::Time t = clock->Now();
  for (auto _ : state) {
    t += 1ms;
    clock->Set(t);
    benchmark::DoNotOptimize(s->StepAt(t));
  }
  state.counters["hand"] = s->Table().Hand() ? 1 : 0;
}
BENCHMARK_CAPTURE(BM_StepAt_Idle, empty, 0);
BENCHMARK_CAPTURE(BM_StepAt_Idle, full_between_hands, 1);
BENCHMARK_CAPTURE(BM_StepAt_Idle, human_on_clock, 2);
BENCHMARK_CAPTURE(BM_StepAt_Idle, tournament, 3);

void BM_Publish(benchmark::State& state) {
  auto clock = std::make_shared<base::ManualClock>();
  auto s = benchfixture::MakeSession(benchfixture::SixMaxNLHE(7), clock);
  std::vector<harness::Watcher> watchers;
  for (int64_t i = 0; i < state.range(0); ++i) watchers.push_back(s->Watch());
  for (auto _ : state) {
    s->SetShutdown(base::Time(), std::string());  // one publication, nothing else
  }
  state.counters["ns_per_watcher"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (auto& w : watchers) w.Cancel();
}
BENCHMARK(BM_Publish)->ArgName("watchers")->Arg(1)->Arg(100)->Arg(1000);

// Publication to watchers whose notifier posts a job (as a table connection's
// does): every publication finds the wake-up taken and so posts once per
// watcher; the jobs are drained outside the timing.
void BM_Publish_PostingNotifier(benchmark::State& state) {
  auto clock = std::make_shared<base::ManualClock>();
  auto s = benchfixture::MakeSession(benchfixture::SixMaxNLHE(7), clock);
  boost::asio::io_context io;
  std::vector<harness::Watcher> watchers;
  for (int64_t i = 0; i < state.range(0); ++i) {
    watchers.push_back(s->Watch([&io] { boost::asio::post(io, [] {}); }));
  }
  for (auto _ : state) {
    s->SetShutdown(base::Time(), std::string());
    state.PauseTiming();
    for (auto& w : watchers) w.Queue->TryTake();
    io.poll();
    io.restart();
    state.ResumeTiming();
  }
  state.counters["ns_per_watcher"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (auto& w : watchers) w.Cancel();
}
BENCHMARK(BM_Publish_PostingNotifier)->ArgName("watchers")->Arg(1)->Arg(100)->Arg(1000);

// Whole six-seat hands driven only by steps: every player is away, so each
// decision is timed out at once (the table then sits the folding seats out;
// they are brought back, and the settled hands collected, between hands
// outside the timing).
void BM_StepAt_Hand(benchmark::State& state) {
  auto clock = std::make_shared<base::ManualClock>();
  harness::Config c = benchfixture::SixMaxNLHE(7);
  c.UnseatAfter = 24h;
  auto s = benchfixture::MakeSession(std::move(c), clock);
  for (int i = 0; i < 6; ++i) (void)s->SeatHuman("player" + std::to_string(i), 1'000'000'000);
  base::Time t = clock->Now();
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 6; ++i) (void)s->Return(i, "post");
    (void)s->TakeHistory();  // the owner's maintenance pass collects them
    state.ResumeTiming();
    int64_t n = s->Table().HandNumber();
    // Until this hand (started by the first step) is settled.
    for (int guard = 0; guard < 1000; ++guard) {
      s->StepAt(t);
      ++steps;
      if (s->Table().HandNumber() > n && s->Table().Hand() == nullptr) break;
    }
  }
  state.counters["steps_per_hand"] =
      benchmark::Counter(static_cast<double>(steps) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StepAt_Hand);

struct Usage {
  double cpuSeconds = 0;
  int64_t switches = 0;  // voluntary and involuntary: the process's wake-ups
};

Usage ProcessUsage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Usage{.cpuSeconds = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
               .switches = u.ru_nvcsw + u.ru_nivcsw};
}

// Real workers: N idle sessions (no players), each run by its own worker
// thread (which only waits for its stop request) and stepped every 50 ms by
// the shared ticker, for the benchmark's wall time. Reports the share of one
// core the whole process used, wake-ups included, and the context switches
// per second behind them.
void BM_RunIdleSessions(benchmark::State& state) {
  std::vector<std::unique_ptr<harness::Session>> sessions;
  for (int64_t i = 0; i < state.range(0); ++i) {
    harness::Config c = benchfixture::SixMaxNLHE(7);
    c.Table.ID = "bench-" + std::to_string(i);
    auto s = harness::New(std::move(c));
    if (!s) std::abort();
    sessions.push_back(std::move(*s));
  }
  double share = 0;
  double switches = 0;
  for (auto _ : state) {
    std::vector<std::jthread> workers;
    for (auto& s : sessions) workers.emplace_back([&s](std::stop_token stop) { s->Run(stop); });
    std::this_thread::sleep_for(1s);  // start-up settles
    Usage u0 = ProcessUsage();
    auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(state.range(1)));
    Usage u1 = ProcessUsage();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    share = (u1.cpuSeconds - u0.cpuSeconds) / wall;
    switches = static_cast<double>(u1.switches - u0.switches) / wall;
    for (auto& w : workers) w.request_stop();
  }
  state.counters["core_share_percent"] = share * 100;
  state.counters["switches_per_second"] = switches;
}
BENCHMARK(BM_RunIdleSessions)->Args({500, 10})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
