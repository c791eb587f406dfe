// The dealer log and hand narration: one line into a full ring (the same cost
// at 100 and at 2,000 entries), and narrating a whole six-seat hold'em hand
// that goes to showdown (about 30 lines), measured apart from playing it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "hand/hand.h"
#include "harness/dealer_log.h"
#include "harness/narration.h"
#include "variant/builtin.h"

namespace {

using namespace cardora;

void BM_LineEventFullRing(benchmark::State& state) {
  harness::DealerLog log(static_cast<size_t>(state.range(0)), "EPOCH");
  for (int64_t i = 0; i < state.range(0); ++i) log.Append(harness::DealerEntry("Alice calls 20", ""));
  for (auto _ : state) {
    log.Append(harness::DealerEntry("Bob raises to 60", ""));
    benchmark::DoNotOptimize(log.Seq());
  }
}
BENCHMARK(BM_LineEventFullRing)->Arg(100)->Arg(2000);

class RingHost : public harness::NarrationHost {
 public:
  explicit RingHost(harness::DealerLog& log) : log_(log) {
    for (int i = 0; i < 6; ++i) names_.push_back(fmt::format("Player{}", i));
  }
  std::string SeatName(int64_t seat) const override { return names_[static_cast<size_t>(seat)]; }
  void Line(std::string_view text, std::string_view event) override { log_.Append(harness::DealerEntry(text, event)); }

 private:
  harness::DealerLog& log_;
  std::vector<std::string> names_;
};

// A six-seat hand where everyone calls to the river and checks it down.
hand::Hand PlayedHand() {
  hand::Context ctx;
  ctx.HandID = "1000001";
  ctx.TableID = "bench";
  for (auto& s : variant::Starting()) {
    if (s.ID == "nlhe") ctx.Spec = std::make_shared<const variant::Spec>(s);
  }
  ctx.Stakes = hand::Stakes{.SmallBlind = 5, .BigBlind = 10};
  for (int i = 0; i < 6; ++i) {
    ctx.Seats.push_back(hand::SeatInput{.Seat = i, .AccountID = fmt::format("p{}", i), .Stack = 1000, .In = true});
  }
  ctx.Seed.ServerSeed = "bench-seed";
  ctx.Seed.TableSalt = "salt";
  auto h = hand::New(ctx);
  while (!h->Complete()) {
    if (h->Phase() == hand::kPhaseDealing) {
      (void)h->AdvanceDeal();
      continue;
    }
    auto d = h->Next();
    if (d->Draw) {
      (void)h->Draw({});
      continue;
    }
    (void)h->Act(hand::Action{.Kind = d->Bet->CanCheck ? "check" : "call"});
  }
  return std::move(*h);
}

void BM_ConsumeHand_nlhe6(benchmark::State& state) {
  hand::Hand h = PlayedHand();
  harness::DealerLog log(2000, "EPOCH");
  RingHost host(log);
  uint64_t lines = 0;
  for (auto _ : state) {
    harness::Narrator n;
    uint64_t before = log.Seq();
    n.Consume(h, host, harness::NarrationContext{"PLAY", 7, 0});
    lines += log.Seq() - before;
  }
  state.counters["lines"] = benchmark::Counter(static_cast<double>(lines) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ConsumeHand_nlhe6)->Name("BM_ConsumeHand/nlhe6");

}  // namespace
