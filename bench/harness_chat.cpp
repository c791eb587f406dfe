// One accepted table chat message: the text rules, the sender's allowance and
// the log append (no watchers, so publication costs nothing). The clock moves
// a second per message, so every message is accepted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "base/time.h"
#include "harness/session.h"
#include "harness_fixture.h"

namespace {

using namespace cardora;
using namespace std::chrono_literals;

void BM_TableChat(benchmark::State& state) {
  auto clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  auto s = benchfixture::MakeSession(benchfixture::SixMaxNLHE(7), clock);
  const std::string message = "nice hand, well played -- see you at the next table";
  for (auto _ : state) {
    clock->Advance(1s);
    auto r = s->Chat("player-key", "Alice", message, false);
    if (!r) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_TableChat);

}  // namespace
