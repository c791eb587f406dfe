// Per-viewer views of a running hand and whole hands played to the end.
//
// BM_Snapshot/<viewer>: one snapshot of a seven-seat stud hand on 7th street
// (the longest log and the most cards a view filters); the time per
// iteration is the time per view. BM_Project does the same for the card
// projection. Whole-hand playouts are in hand_playout.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "hand/hand.h"
#include "hand/snapshot.h"
#include "variant/registry.h"

namespace cardora::hand {
namespace {

Context TableOf(const std::string& game, int64_t seats, Stakes stakes, int64_t stack) {
  Context ctx;
  ctx.HandID = "bench";
  ctx.TableID = "t";
  ctx.Spec = variant::BuiltinRegistry().Shared(game);
  ctx.Stakes = stakes;
  ctx.Button = 0;
  for (int64_t s = 0; s < seats; ++s) {
    ctx.Seats.push_back(SeatInput{.Seat = s, .AccountID = fmt::format("p{}", s), .Stack = stack, .In = true});
    ctx.Seed.PlayerEntropy.push_back(fmt::format("{:064x}", s + 1));
  }
  ctx.Seed.ServerSeed = "bench-seed";
  ctx.Seed.TableSalt = "salt";
  return ctx;
}

const Stakes kStud{.Ante = 1, .BringIn = 2, .SmallBet = 5, .BigBet = 10};

// A seven-seat stud hand checked and called down to the betting on 7th street.
Hand LongStudHand() {
  Hand h = *New(TableOf("stud", 7, kStud, 1000));
  while (!h.Complete() && h.StreetName() != "7th") {
    const auto d = h.Next();
    if (!d) {
      (void)h.AdvanceDeal();
      continue;
    }
    const Legal& l = *d->Bet;
    (void)h.Act(Action{.Kind = l.CanCheck ? kActionCheck : kActionCall});
  }
  return h;
}

void BM_Snapshot(benchmark::State& state, Viewer viewer) {
  const Hand h = LongStudHand();
  for (auto _ : state) {
    Snapshot snap = TakeSnapshot(h, viewer);
    benchmark::DoNotOptimize(snap);
  }
  state.counters["events"] = static_cast<double>(h.Events().size());
}
BENCHMARK_CAPTURE(BM_Snapshot, seat, Viewer::ForSeat(3))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Snapshot, public, Viewer::Public())->Unit(benchmark::kMicrosecond);

void BM_Project(benchmark::State& state) {
  const Hand h = LongStudHand();
  for (auto _ : state) {
    auto proj = Project(h, Viewer::ForSeat(3));
    benchmark::DoNotOptimize(proj);
  }
}
BENCHMARK(BM_Project)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace cardora::hand
