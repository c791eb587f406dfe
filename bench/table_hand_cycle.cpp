// A six-handed no-limit hold'em table played hand after hand: StartHand,
// random legal play through the table, Settle and TakeHistory. Reports hands
// per second per core and heap allocations per hand, beside the engine alone
// (hand::New and the same play on the hand) measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "alloc_counter.h"
#include "hand/hand.h"
#include "table/table.h"
#include "variant/registry.h"

namespace {

using namespace cardora;

struct CycleRng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int64_t Below(int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
};

// Fold a quarter of the time when folding is possible, bet or raise an
// eighth of the time, else check or call.
hand::Action RandomAction(const hand::Legal& legal, CycleRng& rng) {
  hand::Action a;
  const int64_t roll = rng.Below(8);
  if (legal.CanFold && roll < 2) {
    a.Kind = hand::kActionFold;
  } else if (roll == 2 && legal.CanBet) {
    a.Kind = hand::kActionBet;
    a.To = legal.BetMin + rng.Below(legal.BetMax - legal.BetMin + 1);
  } else if (roll == 2 && legal.CanRaise) {
    a.Kind = hand::kActionRaise;
    a.To = legal.RaiseMin + rng.Below(legal.RaiseMax - legal.RaiseMin + 1);
  } else {
    a.Kind = legal.CanCheck ? hand::kActionCheck : hand::kActionCall;
  }
  return a;
}

table::Table NewTable() {
  table::Config cfg;
  cfg.ID = "bench-table";
  cfg.Layout = 6;
  cfg.Spec = *variant::BuiltinRegistry().Find("nlhe");
  cfg.Stakes = hand::Stakes{.BlindAnte = 0, .SmallBlind = 5, .BigBlind = 10};
  cfg.RakeBasisPoints = 500;
  cfg.Clock = table::Clock{20, 60, 5};
  auto t = table::New(cfg);
  if (!t) std::abort();
  for (int i = 0; i < 6; ++i) {
    if (!t->SeatPlayer(i, "player" + std::to_string(i), 1000)) std::abort();
  }
  return std::move(*t);
}

void BM_HandCycle(benchmark::State& state) {
  table::Table t = NewTable();
  CycleRng rng{0x9e3779b97f4a7c15ULL};
  uint64_t moves = 0;
  size_t histories = 0;
  const uint64_t before = benchfixture::Allocations();
  for (auto _ : state) {
    auto h = t.StartHand();
    if (!h) {
      state.SkipWithError(h.error().message().c_str());
      return;
    }
    while (!(*h)->Complete()) {
      auto d = t.Next();
      base::Result<void> ok;
      if (!d) {
        ok = t.AdvanceDeal();
      } else {
        ok = t.Act(RandomAction(*d->Bet, rng));
      }
      if (!ok) {
        state.SkipWithError(ok.error().message().c_str());
        return;
      }
      ++moves;
    }
    auto st = t.Settle();
    if (!st) {
      state.SkipWithError(st.error().message().c_str());
      return;
    }
    histories += t.TakeHistory().size();
    // Short and busted players buy back in, as a session has them do
    // between hands; this is part of the measured cycle.
    for (int i = 0; i < 6; ++i) {
      const auto* seat = t.SeatRef(i);
      if (seat->Stack >= 200) continue;
      (void)t.Rebuy(i, 1000);
      if (seat->State == table::SeatState::kSittingOut) (void)t.Return(i, table::kPostBlind);
    }
  }
  const double hands = static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(histories);
  state.counters["hands/s"] = benchmark::Counter(hands, benchmark::Counter::kIsRate);
  state.counters["allocs/hand"] = static_cast<double>(benchfixture::Allocations() - before) / hands;
  state.counters["moves/hand"] = static_cast<double>(moves) / hands;
}
BENCHMARK(BM_HandCycle)->Name("BM_HandCycle/nlhe6");

// The engine alone with the same players and the same play.
void BM_EngineOnly(benchmark::State& state) {
  hand::Context base;
  base.HandID = "1";
  base.TableID = "bench-table";
  base.Spec = variant::BuiltinRegistry().Shared("nlhe");
  base.Stakes = hand::Stakes{.BlindAnte = 0, .SmallBlind = 5, .BigBlind = 10};
  for (int i = 0; i < 6; ++i) {
    base.Seats.push_back(
        hand::SeatInput{.Seat = i, .AccountID = "player" + std::to_string(i), .Stack = 1000, .In = true});
    base.Seed.PlayerEntropy.push_back(std::string(64, 'c'));
  }
  base.Seed.ServerSeed = std::string(64, 'a');
  base.Seed.TableSalt = std::string(32, 'b');
  base.RakeBasisPoints = 500;
  base.RakeCap = 30;
  CycleRng rng{0x9e3779b97f4a7c15ULL};
  uint64_t n = 0;
  const uint64_t before = benchfixture::Allocations();
  for (auto _ : state) {
    ++n;
    base.Button = static_cast<int64_t>(n % 6);
    for (int i = 0; i < 16; ++i) base.Seed.ServerSeed[63 - i] = "0123456789abcdef"[(n >> (4 * i)) & 15];
    auto h = hand::New(base);
    if (!h) {
      state.SkipWithError(h.error().message().c_str());
      return;
    }
    while (!h->Complete()) {
      auto d = h->Next();
      auto ok = d ? h->Act(RandomAction(*d->Bet, rng)) : h->AdvanceDeal();
      if (!ok) {
        state.SkipWithError(ok.error().message().c_str());
        return;
      }
    }
    benchmark::DoNotOptimize(h->ResultRef().Rake);
  }
  const double hands = static_cast<double>(state.iterations());
  state.counters["hands/s"] = benchmark::Counter(hands, benchmark::Counter::kIsRate);
  state.counters["allocs/hand"] = static_cast<double>(benchfixture::Allocations() - before) / hands;
}
BENCHMARK(BM_EngineOnly)->Name("BM_EngineOnly/nlhe6");

}  // namespace
