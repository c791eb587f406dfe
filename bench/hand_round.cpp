// Betting-round and pot figures: one preflop no-limit round at nine seats
// played to the end (build, options, actions), and the final pots of a
// nine-seat hand with several all-in levels.
#include <benchmark/benchmark.h>

#include <vector>

#include "hand/pots.h"
#include "hand/round.h"

namespace {

using namespace cardora::hand;

std::vector<RoundSeat> NineSeats() {
  std::vector<RoundSeat> seats;
  for (int64_t i = 0; i < 9; ++i) seats.push_back(RoundSeat{.Seat = i, .Stack = 100 + 40 * i, .Eligible = true});
  seats[1].Stack -= 1;
  seats[1].Commit = 1;
  seats[2].Stack -= 2;
  seats[2].Commit = 2;
  return seats;
}

// Raise, re-raise, then everybody calls: 10 decisions per round.
void BM_NineSeatRoundPerRound(benchmark::State& state) {
  const std::vector<RoundSeat> seats = NineSeats();
  const std::vector<int64_t> order = {3, 4, 5, 6, 7, 8, 0, 1, 2};
  for (auto _ : state) {
    auto r = NewRound("no_limit", 0, 2, 0, 0, 2, 2, 1, 0, order, seats);
    int raises = 0;
    while (!r->Complete()) {
      auto l = r->Legal();
      Action a{kActionCall, 0, false};
      if (raises < 2 && l->CanRaise) {
        a = {kActionRaise, l->RaiseMin, false};
        ++raises;
      } else if (!l->CanCall) {
        a = {kActionCheck, 0, false};
      }
      benchmark::DoNotOptimize(r->Act(a));
    }
    benchmark::DoNotOptimize(r->Pot());
  }
}
BENCHMARK(BM_NineSeatRoundPerRound);

void BM_BuildPotsNineSeatsPerHand(benchmark::State& state) {
  std::vector<Contribution> in;
  for (int64_t i = 0; i < 9; ++i) in.push_back({i, 50 * (i % 4 + 1), i % 3 != 0});
  for (auto _ : state) benchmark::DoNotOptimize(BuildPots(in));
}
BENCHMARK(BM_BuildPotsNineSeatsPerHand);

}  // namespace
