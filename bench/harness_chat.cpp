// One accepted table chat message: the text rules, the sender's allowance and
// the log append (no watchers, so publication costs nothing). The clock moves
// a second per message, so every message is accepted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "base/time.h"
#include "harness/session.h"
#include "variant/builtin.h"

namespace {

using namespace cardora;
using namespace std::chrono_literals;

void BM_TableChat(benchmark::State& state) {
  auto clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Config c;
  c.Table.ID = "bench";
  c.Table.Layout = 6;
  c.Table.Stakes = hand::Stakes{.SmallBlind = 5, .BigBlind = 10};
  for (const auto& s : variant::Starting()) {
    if (s.ID == "nlhe") c.Table.Spec = s;
  }
  c.OpenHumanSeat = true;
  c.Seed = 7;
  auto made = harness::New(std::move(c), clock);
  if (!made) std::abort();
  auto& s = *made;
  const std::string message = "nice hand, well played -- see you at the next table";
  for (auto _ : state) {
    clock->Advance(1s);
    auto r = s->Chat("player-key", "Alice", message, false);
    if (!r) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_TableChat);

}  // namespace
