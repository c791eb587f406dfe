// Views of a six-seat table whose log is full (2,000 lines): the time a view
// holds the session lock, the time and bytes of its JSON with the log
// window's text shared by every view at one log number (and, for
// comparison, written anew each time), and the lock time of the step that
// ends a hand, where the replay frames are built.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/time.h"
#include "harness/session.h"
#include "harness_fixture.h"

namespace {

using namespace cardora;
using namespace std::chrono_literals;

// Six connected players who never run out of chips.
struct Table {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  std::unique_ptr<harness::Session> s;

  Table() {
    auto made = harness::New(benchfixture::SixMaxNLHE(11), clock);
    if (!made) std::abort();
    s = std::move(*made);
    for (int i = 0; i < 6; ++i) {
      if (!s->SeatHuman("player" + std::to_string(i), 1'000'000'000)) std::abort();
      s->SetConnected(i, true);
    }
  }

  // The seat asked next, stepping as needed; -1 when the hand is complete.
  int64_t Asked() {
    for (int guard = 0; guard < 100; ++guard) {
      const hand::Hand* h = s->Table().Hand();
      if (h && h->Complete()) return -1;
      if (h) {
        if (auto d = h->Next()) return d->Seat;
      }
      s->StepAt(clock->Now());
    }
    std::abort();
  }

  // The first to act on a street bets the minimum; the first four chances to
  // raise in a hand are taken (minimum raises); everyone else calls or checks.
  int raisesLeft = 0;
  harness::Command Choice(int64_t seat) {
    auto d = s->Table().Hand()->Next();
    if (!d || d->Seat != seat || !d->Bet) std::abort();
    if (d->Bet->CanBet) return {.Name = "bet", .To = d->Bet->BetMin};
    if (d->Bet->CanRaise && raisesLeft > 0) {
      --raisesLeft;
      return {.Name = "raise", .To = d->Bet->RaiseMin};
    }
    return {.Name = d->Bet->CanCheck ? "check" : "call"};
  }

  // Plays one hand to its end and settles it; returns the lock time of the
  // action that ended it (where the history closes and the replay is built).
  std::chrono::nanoseconds PlayHand(int raises = 4) {
    std::chrono::nanoseconds last{};
    raisesLeft = raises;
    for (int64_t seat = Asked(); seat >= 0; seat = Asked()) {
      harness::Command c = Choice(seat);
      auto t0 = std::chrono::steady_clock::now();
      if (!s->Act(seat, c)) std::abort();
      last = std::chrono::steady_clock::now() - t0;
    }
    s->StepAt(clock->Now());  // the hold
    s->StepAt(clock->Now());  // the settlement
    (void)s->TakeHistory();
    return last;
  }

  // Hands until the log is full, then the next hand up to its first decision.
  void FillLog() {
    while (s->LogSeq() < 2000) PlayHand();
    (void)Asked();
  }
};

void BM_ViewLocked_FullLog(benchmark::State& state) {
  Table t;
  t.FillLog();
  for (auto _ : state) {
    harness::View v = t.s->View(state.range(0));
    benchmark::DoNotOptimize(v);
  }
  state.counters["log_lines"] = static_cast<double>(t.s->View(-1).Log.size());
}
BENCHMARK(BM_ViewLocked_FullLog)->ArgName("seat")->Arg(-1)->Arg(0)->Unit(benchmark::kMicrosecond);

// shared: 1 takes the log window's text from the session's cache (every view
// at one log number shares it); 0 writes it for every view.
void BM_ViewJSON_FullLog(benchmark::State& state) {
  Table t;
  t.FillLog();
  const bool shared = state.range(0) == 1;
  size_t bytes = 0;
  for (auto _ : state) {
    harness::View v = t.s->View(-1);
    if (!shared) v.LogCache = nullptr;
    std::string text = harness::EncodeView(v);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ViewJSON_FullLog)->ArgName("shared")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The action that ends a six-handed hand of 60 and more events (five raises
// make 60): the history record closes and the replay frames are built under
// the lock.
constexpr int kReplayRaises = 5;

void BM_BuildReplay_6max_60events(benchmark::State& state) {
  Table t;
  size_t events = 0;
  for (auto _ : state) {
    auto lock = t.PlayHand(kReplayRaises);
    state.SetIterationTime(std::chrono::duration<double>(lock).count());
  }
  // One more hand to count its events.
  t.raisesLeft = kReplayRaises;
  for (int64_t seat = t.Asked(); seat >= 0; seat = t.Asked()) {
    if (!t.s->Act(seat, t.Choice(seat))) std::abort();
  }
  events = t.s->Table().Hand()->Events().size();
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_BuildReplay_6max_60events)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
