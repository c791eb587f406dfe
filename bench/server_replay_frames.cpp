// The replay viewer's filter (ViewerReplayFrames) over one hand's frames as
// the store hands them over: the six-seat hold'em hand of the replay record
// benchmarks (bench/six_seat_replay.h) with eleven more river raises, 60
// steps in all, encoded and decoded once as the store does (DecodeReplay
// itself is BM_DecodeReplay_SixSeatHand).
//
// Target: BM_ReplayFrames/60events at most 1 ms per hand for every viewer:
// the frames' JSON text as the route sends it (ViewerReplayFramesJSON, the
// views rewritten as text). The seat argument is the viewer: 5 reaches the
// showdown and sees the unfolded seats there, 1 folded and sees only its own
// cards, -1 watched without a seat. BM_ReplayFramesDecoded is the same
// frames through ViewerReplayFrames (every view decoded as ordered_json) and
// DumpJSON, the form the text filter must match byte for byte;
// BM_ReplayViewParse is the decoding of the 60 views alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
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
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = cardora::server::ViewerReplayFramesJSON(frames, seat);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    bytes = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReplayFrames)->Name("BM_ReplayFrames/60events")->ArgName("seat")->Arg(5)->Arg(1)->Arg(-1)
    ->Unit(benchmark::kMicrosecond);

void BM_ReplayFramesDecoded(benchmark::State& state) {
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
    std::string text = cardora::base::DumpJSON(*out);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReplayFramesDecoded)->Name("BM_ReplayFramesDecoded/60events")->ArgName("seat")->Arg(5)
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

}  // namespace
