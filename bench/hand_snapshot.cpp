// Per-viewer views of a running hand and whole hands played to the end.
//
// BM_Snapshot/<viewer>: one snapshot of a seven-seat stud hand on 7th street
// (the longest log and the most cards a view filters); the time per
// iteration is the time per view. BM_Project does the same for the card
// projection. BM_HandPlayout/<game>: random legal play from New to the end,
// showdowns included; items per second is hands per second on one core.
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

// xorshift64*: cheap and deterministic.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1DULL;
  }
  int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
};

Context TableOf(const std::string& game, int64_t seats, Stakes stakes, int64_t stack) {
  Context ctx;
  ctx.HandID = "bench";
  ctx.TableID = "t";
  ctx.Spec = *variant::BuiltinRegistry().Get(game);
  ctx.Stakes = stakes;
  ctx.Button = 0;
  for (int64_t s = 0; s < seats; ++s) {
    ctx.Seats.push_back(SeatInput{.Seat = s, .AccountID = fmt::format("p{}", s), .Stack = stack, .In = true});
    ctx.Seed.PlayerEntropy.push_back(fmt::format("{:064x}", s + 1));
  }
  ctx.Seed.ServerSeed = "bench-seed";
  ctx.Seed.TableSalt = "salt";
  ctx.RakeBasisPoints = 500;
  ctx.RakeCap = 30;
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

// Random legal play: mostly calls and checks so that many hands reach the
// showdown, some raises, a few folds; draws discard a random count.
void BM_HandPlayout(benchmark::State& state, std::string game, int64_t seats, Stakes stakes) {
  Context ctx = TableOf(game, seats, stakes, 200 * std::max<int64_t>(stakes.BigBlind, stakes.SmallBet));
  std::vector<std::string> seeds;
  for (int i = 0; i < 256; ++i) seeds.push_back(fmt::format("bench-seed-{}", i));
  Rng rng{0x9e3779b97f4a7c15ULL};
  int64_t hands = 0, showdowns = 0, failures = 0;
  std::vector<int64_t> discards;
  for (auto _ : state) {
    ctx.Seed.ServerSeed = seeds[static_cast<size_t>(hands) % seeds.size()];
    auto made = New(ctx);
    if (!made) {
      ++failures;
      continue;
    }
    Hand& h = *made;
    while (!h.Complete()) {
      const auto d = h.Next();
      base::Result<void> moved;
      if (!d) {
        moved = h.AdvanceDeal();
      } else if (d->Draw) {
        discards.clear();
        const int64_t n = rng.Below(d->Draw->Max + 1);
        for (int64_t i = 0; i < n; ++i) discards.push_back(i);
        moved = h.Draw(discards);
      } else {
        const Legal& l = *d->Bet;
        const int64_t r = rng.Below(100);
        Action a{.Kind = l.CanCheck ? kActionCheck : kActionCall};
        if (r < 8 && l.CanFold) {
          a = Action{.Kind = kActionFold};
        } else if (r < 25 && l.CanBet) {
          a = Action{.Kind = kActionBet, .To = l.BetMin};
        } else if (r < 25 && l.CanRaise) {
          a = Action{.Kind = kActionRaise, .To = l.RaiseMin};
        }
        moved = h.Act(a);
      }
      if (!moved) {
        ++failures;
        break;
      }
    }
    showdowns += h.ResultRef().Showdown ? 1 : 0;
    ++hands;
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(hands);
  state.counters["showdown_share"] = hands ? static_cast<double>(showdowns) / static_cast<double>(hands) : 0;
  if (failures) state.SkipWithError("a hand failed");
}

const Stakes kBlinds{.SmallBlind = 1, .BigBlind = 2};
const Stakes kLimitBlinds{.SmallBlind = 1, .BigBlind = 2, .SmallBet = 2, .BigBet = 4};
BENCHMARK_CAPTURE(BM_HandPlayout, nlhe_6max, std::string("nlhe"), 6, kBlinds);
BENCHMARK_CAPTURE(BM_HandPlayout, plo8, std::string("plo8"), 6, kBlinds);
BENCHMARK_CAPTURE(BM_HandPlayout, stud_hilo, std::string("stud_hilo"), 7, kStud);
BENCHMARK_CAPTURE(BM_HandPlayout, lowball_triple, std::string("lowball_triple"), 6, kLimitBlinds);

}  // namespace
}  // namespace cardora::hand
