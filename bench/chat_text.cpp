// chat::Text on its worst inputs: about 1,200 bytes of valid text (297
// four-byte code points, so the length check passes) with a tag at the very
// end, so every check runs over the whole text before the refusal; and 300
// four-byte code points, the longest accepted message. Time per call and
// bytes per second at several sizes, to show the time is linear.
#include <benchmark/benchmark.h>

#include <string>

#include "chat/chat.h"

namespace {

std::string FourByte(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += "\xF0\x9F\x98\x80";
  return s;
}

// count four-byte code points, then "<b>".
std::string TagAtTheEnd(size_t count) { return FourByte(count) + "<b>"; }

void BM_ChatText(benchmark::State& state, std::string input) {
  for (auto _ : state) {
    auto r = cardora::chat::Text(input);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

BENCHMARK_CAPTURE(BM_ChatText, tag_at_end_303B, TagAtTheEnd(75));
BENCHMARK_CAPTURE(BM_ChatText, tag_at_end_603B, TagAtTheEnd(150));
BENCHMARK_CAPTURE(BM_ChatText, tag_at_end_1191B, TagAtTheEnd(297));
BENCHMARK_CAPTURE(BM_ChatText, four_byte_x75, FourByte(75));
BENCHMARK_CAPTURE(BM_ChatText, four_byte_x150, FourByte(150));
BENCHMARK_CAPTURE(BM_ChatText, four_byte_x300, FourByte(300));

}  // namespace
