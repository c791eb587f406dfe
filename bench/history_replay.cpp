// Replay records of a realistic hand: six seats, 49 steps (blinds, deal, four
// betting rounds, showdown, rake, award), each step a full observer view.
// Figures: time per hand to encode and to decode, and the stored bytes per
// replay ("stored_bytes"). Argument 0: views as the replay builder makes them
// (about 3 KiB, empty log); 1: views that also carry a table log growing by
// one line per step (about 4.6 KiB), as live table views do.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "history/replay.h"
#include "six_seat_replay.h"

namespace {

using cardora::history::ReplayFrame;
using cardora::bench::sixseat::Hand;

void SetCounters(benchmark::State& state, const std::vector<ReplayFrame>& frames, size_t stored) {
  size_t view_bytes = 0;
  for (const ReplayFrame& f : frames) view_bytes += f.View.size();
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["view_bytes_avg"] = static_cast<double>(view_bytes) / static_cast<double>(frames.size());
  state.counters["stored_bytes"] = static_cast<double>(stored);
}

// Argument 0: views as the replay builds them (empty log); 1: views that also
// carry a growing table log, as live table views do.
void BM_EncodeReplay_SixSeatHand(benchmark::State& state) {
  const std::vector<ReplayFrame> frames = Hand(state.range(0) == 1);
  size_t stored = 0;
  for (auto _ : state) {
    auto record = cardora::history::EncodeReplay(frames);
    if (!record) {
      state.SkipWithError(record.error().message().c_str());
      return;
    }
    stored = record->size();
    benchmark::DoNotOptimize(record);
  }
  SetCounters(state, frames, stored);
}
BENCHMARK(BM_EncodeReplay_SixSeatHand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeReplay_SixSeatHand(benchmark::State& state) {
  const std::vector<ReplayFrame> frames = Hand(state.range(0) == 1);
  auto record = cardora::history::EncodeReplay(frames);
  if (!record) {
    state.SkipWithError(record.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto back = cardora::history::DecodeReplay(*record);
    if (!back || back->size() != frames.size()) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(back);
  }
  SetCounters(state, frames, record->size());
}
BENCHMARK(BM_DecodeReplay_SixSeatHand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
