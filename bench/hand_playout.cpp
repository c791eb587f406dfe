// Whole hands of six-handed no-limit hold'em (and the other games) played to
// the end with random legal actions: hands per second per core and heap
// allocations per hand. "Uncontested" hands open with a raise that everyone
// folds to; the others play random actions, showdowns included.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "alloc_counter.h"
#include "hand/hand.h"
#include "variant/builtin.h"

namespace {

using namespace cardora;

struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int64_t Below(int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
};

hand::Context TableContext(const std::string& game, int seats) {
  hand::Context ctx;
  ctx.HandID = "1000001";
  ctx.TableID = "bench-table";
  for (auto& s : variant::Starting()) {
    if (s.ID == game) ctx.Spec = std::make_shared<const variant::Spec>(s);
  }
  ctx.Stakes = hand::Stakes{.BlindAnte = 0, .SmallBlind = 5, .BigBlind = 10, .Ante = 1, .BringIn = 3, .SmallBet = 10, .BigBet = 20};
  for (int i = 0; i < seats; ++i) {
    ctx.Seats.push_back(hand::SeatInput{.RunItTwice = false,
                                        .Seat = i,
                                        .AccountID = "player" + std::to_string(i),
                                        .Stack = 1000,
                                        .In = true,
                                        .DeadBlind = 0,
                                        .LiveBlind = 0});
  }
  ctx.Seed.ServerSeed = std::string(64, 'a');
  ctx.Seed.TableSalt = std::string(32, 'b');
  for (int i = 0; i < seats; ++i) ctx.Seed.PlayerEntropy.push_back(std::string(64, static_cast<char>('c' + i)));
  ctx.RakeBasisPoints = 500;
  ctx.RakeCap = 300;
  return ctx;
}

void NextSeed(hand::Context& ctx, uint64_t n) {
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) ctx.Seed.ServerSeed[63 - i] = hex[(n >> (4 * i)) & 15];
  ctx.Button = static_cast<int64_t>(n % ctx.Seats.size());
}

// One random legal move: fold a quarter of the time when folding is possible,
// raise or bet an eighth of the time, else check or call; random discards.
bool RandomMove(hand::Hand& h, Rng& rng) {
  if (h.Phase() == hand::kPhaseDealing) return h.AdvanceDeal().has_value();
  auto d = h.Next();
  if (!d) return false;
  if (d->Draw) {
    int64_t idx[8];
    int64_t k = rng.Below(d->Draw->Max + 1);
    for (int64_t i = 0; i < k; ++i) idx[i] = i;
    return h.Draw(std::span<const int64_t>(idx, static_cast<size_t>(k))).has_value();
  }
  const auto& legal = *d->Bet;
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
  return h.Act(a).has_value();
}

void PlayOut(benchmark::State& state, const std::string& game, int seats) {
  hand::Context base = TableContext(game, seats);
  Rng rng{0x9e3779b97f4a7c15ULL};
  uint64_t n = 0;
  uint64_t showdowns = 0;
  uint64_t moves = 0;
  const uint64_t before = benchfixture::Allocations();
  for (auto _ : state) {
    NextSeed(base, ++n);
    auto h = hand::New(base);
    if (!h) {
      state.SkipWithError(h.error().message().c_str());
      return;
    }
    while (!h->Complete()) {
      if (!RandomMove(*h, rng)) {
        state.SkipWithError("a move failed");
        return;
      }
      ++moves;
    }
    showdowns += h->ResultRef().Showdown ? 1 : 0;
    benchmark::DoNotOptimize(h->Events().size());
  }
  const double hands = static_cast<double>(state.iterations());
  state.counters["hands/s"] = benchmark::Counter(hands, benchmark::Counter::kIsRate);
  state.counters["allocs/hand"] = static_cast<double>(benchfixture::Allocations() - before) / hands;
  state.counters["showdown%"] = 100.0 * static_cast<double>(showdowns) / hands;
  // Moves (bets, draws, paced deals) per hand, and the whole hand's time,
  // start and showdown included, divided by them: an upper bound per move.
  state.counters["moves/hand"] = static_cast<double>(moves) / hands;
  state.counters["time/move"] =
      benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HandPlayout(benchmark::State& state, const char* game) { PlayOut(state, game, 6); }

BENCHMARK_CAPTURE(BM_HandPlayout, nlhe, "nlhe");
BENCHMARK_CAPTURE(BM_HandPlayout, plo8, "plo8");
BENCHMARK_CAPTURE(BM_HandPlayout, stud_hilo, "stud_hilo");
BENCHMARK_CAPTURE(BM_HandPlayout, lowball_triple, "lowball_triple");

// The first seat to act raises and everybody folds to it.
void BM_HandPlayoutUncontested(benchmark::State& state) {
  hand::Context base = TableContext("nlhe", 6);
  uint64_t n = 0;
  const uint64_t before = benchfixture::Allocations();
  for (auto _ : state) {
    NextSeed(base, ++n);
    auto h = hand::New(base);
    if (!h) {
      state.SkipWithError(h.error().message().c_str());
      return;
    }
    bool first = true;
    while (!h->Complete()) {
      auto d = h->Next();
      hand::Action a;
      if (first) {
        a.Kind = hand::kActionRaise;
        a.To = d->Bet->RaiseMin;
        first = false;
      } else {
        a.Kind = hand::kActionFold;
      }
      if (!h->Act(a)) {
        state.SkipWithError("a move failed");
        return;
      }
    }
    benchmark::DoNotOptimize(h->Events().size());
  }
  const double hands = static_cast<double>(state.iterations());
  state.counters["hands/s"] = benchmark::Counter(hands, benchmark::Counter::kIsRate);
  state.counters["allocs/hand"] = static_cast<double>(benchfixture::Allocations() - before) / hands;
}
BENCHMARK(BM_HandPlayoutUncontested);

}  // namespace

namespace {

// Only the start of a hand: validation, shuffle and commitment, forced bets,
// the deal and the first betting round.
void BM_HandStart(benchmark::State& state) {
  hand::Context base = TableContext("nlhe", 6);
  const uint64_t before = benchfixture::Allocations();
  uint64_t n = 0;
  for (auto _ : state) {
    NextSeed(base, ++n);
    auto h = hand::New(base);
    benchmark::DoNotOptimize(h);
  }
  state.counters["allocs/hand"] =
      static_cast<double>(benchfixture::Allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HandStart);

}  // namespace
