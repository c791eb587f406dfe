// The replay viewer's filter (ViewerReplayFrames) over one hand's frames as
// the store hands them over: the six-seat hold'em hand of the replay record
// benchmarks (bench/six_seat_replay.h) with eleven more river raises, 60
// steps in all, encoded and decoded once as the store does (DecodeReplay
// itself is BM_DecodeReplay_SixSeatHand).
//
// Target: BM_ReplayFrames/60events at most 1 ms per hand for every viewer.
// The seat argument is the viewer: 5 reaches the showdown and sees the
// unfolded seats there, 1 folded and sees only its own cards, -1 watched
// without a seat. BM_ReplayReply adds the route's JSON text of the frames;
// BM_ReplayViewParse is the decoding of the 60 views as ordered_json alone,
// the floor of the filter.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/replay.h"
#include "server/replay_frames.h"
#include "six_seat_replay.h"

namespace {

constexpr int kReplayExtraRiver = 11;  // 49 steps + 11 = 60

// The decoded frames of the 60-step hand; empty (and the state skipped) on
// failure.
std::vector<cardora::history::ReplayFrame> DecodedSixtyStepHand(benchmark::State& state) {
  auto frames = cardora::bench::sixseat::Hand(false, kReplayExtraRiver);
  auto record = cardora::history::EncodeReplay(frames);
  if (!record) {
    state.SkipWithError(record.error().message().c_str());
    return {};
  }
  auto decoded = cardora::history::DecodeReplay(*record);
  if (!decoded || decoded->size() != 60) {
    state.SkipWithError("the hand does not decode to 60 frames");
    return {};
  }
  size_t bytes = 0;
  for (const auto& f : *decoded) bytes += f.View.size();
  state.counters["frames"] = static_cast<double>(decoded->size());
  state.counters["view_bytes_avg"] = static_cast<double>(bytes) / static_cast<double>(decoded->size());
  return std::move(*decoded);
}

void BM_ReplayFrames(benchmark::State& state) {
  const auto frames = DecodedSixtyStepHand(state);
  if (frames.empty()) return;
  const int64_t seat = state.range(0);
  for (auto _ : state) {
    auto out = cardora::server::ViewerReplayFrames(frames, seat);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->size());
  }
}
BENCHMARK(BM_ReplayFrames)->Name("BM_ReplayFrames/60events")->ArgName("seat")->Arg(5)->Arg(1)->Arg(-1)
    ->Unit(benchmark::kMicrosecond);

void BM_ReplayViewParse(benchmark::State& state) {
  const auto frames = DecodedSixtyStepHand(state);
  if (frames.empty()) return;
  for (auto _ : state) {
    for (const auto& frame : frames) {
      auto view = nlohmann::ordered_json::parse(frame.View);
      benchmark::DoNotOptimize(view.size());
    }
  }
}
BENCHMARK(BM_ReplayViewParse)->Name("BM_ReplayViewParse/60events")->Unit(benchmark::kMicrosecond);

void BM_ReplayReply(benchmark::State& state) {
  const auto frames = DecodedSixtyStepHand(state);
  if (frames.empty()) return;
  const int64_t seat = state.range(0);
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = cardora::server::ViewerReplayFrames(frames, seat);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    std::string text = out->dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReplayReply)->Name("BM_ReplayReply/60events")->ArgName("seat")->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace
