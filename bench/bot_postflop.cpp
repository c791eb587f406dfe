// Later-street and razz decisions (range building plus equity sampling), and
// the range build alone.
#include <benchmark/benchmark.h>

#include "bot/bot.h"
#include "bot/sampling.h"

#include <algorithm>
#include <chrono>
#include <vector>

using namespace cardora;

namespace {

std::vector<cards::Card> parse(std::string_view t) { return cards::ParseList(t).value(); }

hand::ActionTaken act(int64_t seat, const char* kind, int64_t to) {
  hand::ActionTaken a;
  a.Seat = seat;
  a.Kind = kind;
  a.To = to;
  return a;
}

// Builds one six-seat spot for the timed calls. Seat 5 is the deciding player in the big blind,
// and seat 0 is the raiser and thus the first opponent. The further opponents take seats 1 to
// opponents - 1, so opponents must be 1 to 5: a value of 6 would list seat 5 as its own opponent.
bot::PostflopSituation spot(const char* variant, const char* hole, const char* board, int opponents) {
  bot::PostflopSituation s;
  s.Variant = variant;
  s.Seat = 5;
  s.Button = 3;
  s.TableSize = 6;
  s.BigBlind = 100;
  s.Players = {0, 1, 2, 3, 4, 5};
  s.Hole = parse(hole);
  s.Board = parse(board);
  // UTG opens, the others call down to the big blind.
  s.Actions = {act(0, "raise", 250)};
  // With 5 opponents seats 1 to 4 all call; with 2 only seat 1 calls and seats 2 to 4 fold; with 1
  // all four fold.
  for (int seat = 1; seat <= 4; ++seat) s.Actions.push_back(act(seat, seat <= opponents - 1 ? "call" : "fold", 250));
  s.Actions.push_back(act(5, "call", 250));
  s.Opponents.push_back({0, 9000, 0, 0});
  for (int seat = 1; seat <= opponents - 1; ++seat) s.Opponents.push_back({seat, 9000, 0, 0});
  for (int seat = 0; seat < 6; ++seat) {
    // The same test as for the calls above, so Actions, Opponents and Contributions agree on who
    // is still in.
    bool in = seat == 5 || seat == 0 || seat <= opponents - 1;
    // The button is seat 3, so seat 4 is the small blind: when it folds, its 50 stays in. The
    // other folded seats have put in nothing.
    s.Contributions.push_back({seat, in ? 250 : (seat == 4 ? 50 : 0), in});
  }
  s.Pot = 250 * (opponents + 1);
  s.Stack = 9000;
  s.Legal.CanCheck = true;
  s.Legal.CanBet = true;
  s.Legal.BetMin = 100;
  s.Legal.BetMax = 9000;
  // Some later-street actions to weigh.
  for (size_t k = 3; k <= s.Board.size(); ++k) {
    bot::StreetAction c;
    c.Seat = 0;
    c.Kind = "check";
    c.BoardCount = static_cast<int64_t>(k);
    s.History.push_back(c);
  }
  return s;
}

void BM_Postflop(benchmark::State& state, const char* variant, const char* hole, const char* board, int opponents) {
  // Tables and spot are prepared before the loop, so only the decision is timed.
  bot::LoadBuiltInTables();
  auto s = spot(variant, hole, board, opponents);
  base::Pcg rng(1, 2);
  for (auto _ : state) benchmark::DoNotOptimize(bot::Postflop(rng, s));
}
BENCHMARK_CAPTURE(BM_Postflop, NLHE_HU_Flop, "nlhe", "Ah Qd", "Qs 7h 2c", 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Postflop, NLHE_5opp_River, "nlhe", "Ah Qd", "Qs 7h 2c 9d 3s", 5)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Postflop, PLO_5opp_Flop, "plo", "Ah Qd Jh Tc", "Qs 7h 2c", 5)->Unit(benchmark::kMicrosecond);

void BM_Razz_4th_5opp(benchmark::State& state) {
  bot::RazzSituation s;
  s.Seat = 0;
  s.Street = 4;
  s.Cards = parse("Ac 3d 5h 7s");
  s.Up = parse("5h 7s");
  // Public gathers the face-up cards of the whole table: the player's own two, then two from each
  // of the five opponents, 12 in all. No card may appear twice across the hands, so check the
  // literals when changing one.
  s.Public = s.Up;
  const char* ups[5] = {"9c Kd", "2h 8c", "Js 4d", "6c Qh", "Th 3s"};
  for (int k = 0; k < 5; ++k) {
    bot::RazzOpponent o;
    o.Seat = k + 1;
    o.Stack = 1000;
    o.Up = parse(ups[k]);
    for (auto c : o.Up) s.Public.push_back(c);
    s.Opponents.push_back(o);
    s.Contributions.push_back({k + 1, 40, true});
    bot::RazzAction a;
    a.Seat = k + 1;
    a.Kind = "call";
    a.Street = 3;
    s.Actions.push_back(a);
  }
  s.Contributions.push_back({0, 40, true});
  s.Legal.CanCheck = true;
  s.Legal.CanBet = true;
  s.Legal.BetMin = 40;
  s.Legal.BetMax = 40;
  base::Pcg rng(3, 4);
  for (auto _ : state) benchmark::DoNotOptimize(bot::Razz(rng, s));
}
BENCHMARK(BM_Razz_4th_5opp)->Unit(benchmark::kMicrosecond);

void BM_OpponentRange_Build(benchmark::State& state) {
  bot::LoadBuiltInTables();
  auto s = spot("nlhe", "Ah Qd", "Qs 7h 2c 9d 3s", 2);
  // Twelve later-street actions by the opponent.
  s.History.clear();
  // The kinds alternate and BoardCount cycles through 3, 4 and 5, so the twelve entries hold each
  // of the six pairings twice. All are by seat 0, the opponent whose range is built below.
  for (int i = 0; i < 12; ++i) {
    bot::StreetAction a;
    a.Seat = 0;
    a.Kind = i % 2 ? "bet" : "call";
    a.BoardCount = 3 + i % 3;
    a.PotBefore = 1000;
    a.Amount = 500;
    s.History.push_back(a);
  }
  bot::RangeBuffer buf;
  // The seven cards already seen, two in the hand and five on the board, are the ones passed as
  // dead.
  const bot::CardMask dead = bot::maskOf(s.Hole) | bot::maskOf(s.Board);
  for (auto _ : state) benchmark::DoNotOptimize(bot::opponentRange(s.Opponents[0], dead, buf, s));
}
BENCHMARK(BM_OpponentRange_Build)->Unit(benchmark::kMicrosecond);

// Latency spread of whole decisions: 400 decisions one by one, each timed;
// counters p50_us, p99_us and max_us.
template <typename F>
void latency(benchmark::State& state, F decide) {
  std::vector<double> us;
  for (auto _ : state) {
    // Each pass starts afresh, so the counters describe the last pass alone. The loop must run at
    // least once, because the reads below index into the samples.
    us.clear();
    for (int i = 0; i < 400; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      decide();
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  // With 400 sorted samples this is index 396, so only three samples rank above it; the median
  // above is index 200.
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
}

void BM_PostflopLatency(benchmark::State& state, const char* variant, const char* hole, const char* board, int opponents) {
  bot::LoadBuiltInTables();
  auto s = spot(variant, hole, board, opponents);
  base::Pcg rng(5, 6);
  latency(state, [&] { benchmark::DoNotOptimize(bot::Postflop(rng, s)); });
}
// One iteration already holds 400 decisions, so the time shown is for all of them together, while
// the counters are in microseconds for one decision.
BENCHMARK_CAPTURE(BM_PostflopLatency, NLHE_HU_Flop, "nlhe", "Ah Qd", "Qs 7h 2c", 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PostflopLatency, NLHE_5opp_River, "nlhe", "Ah Qd", "Qs 7h 2c 9d 3s", 5)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PostflopLatency, PLO_5opp_Flop, "plo", "Ah Qd Jh Tc", "Qs 7h 2c", 5)->Iterations(1)->Unit(benchmark::kMillisecond);

// The equity estimate alone at 1 and at the decision's sample count: the
// difference is the cost of sampling, the rest the range builds.
void BM_EstimateEquity(benchmark::State& state, const char* variant, const char* hole, const char* board, int opponents) {
  bot::LoadBuiltInTables();
  auto s = spot(variant, hole, board, opponents);
  base::Pcg rng(7, 8);
  const int samples = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(bot::estimateEquity(samples, rng, s));
}
// The gap between the two times, divided by 1023 here or by 511 in the runs with 512 samples,
// gives the cost of one sample.
BENCHMARK_CAPTURE(BM_EstimateEquity, NLHE_HU_Flop, "nlhe", "Ah Qd", "Qs 7h 2c", 1)->Arg(1)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EstimateEquity, NLHE_5opp_River, "nlhe", "Ah Qd", "Qs 7h 2c 9d 3s", 5)->Arg(1)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EstimateEquity, PLO_5opp_Flop, "plo", "Ah Qd Jh Tc", "Qs 7h 2c", 5)->Arg(1)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
