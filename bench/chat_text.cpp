// chat::Text on its worst inputs: 1,200 bytes of valid text with a tag at the
// very end (every check runs over the whole text before the refusal), and
// 300 four-byte code points (the longest accepted message). Time per call
// and bytes per second, at several sizes to show it is linear.
#include <benchmark/benchmark.h>

#include <string>

#include "chat/chat.h"

namespace {

std::string TagAtTheEnd(size_t bytes) {
  std::string s;
  while (s.size() + 4 < bytes) s += "ab <";  // many "<" that never close a tag
  s.resize(bytes - 3, 'x');
  s += "<b>";
  return s;
}

std::string FourByte(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += "\xF0\x9F\x98\x80";
  return s;
}

void BM_ChatText(benchmark::State& state, std::string input) {
  for (auto _ : state) {
    auto r = cardora::chat::Text(input);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

BENCHMARK_CAPTURE(BM_ChatText, tag_at_end_300B, TagAtTheEnd(300));
BENCHMARK_CAPTURE(BM_ChatText, tag_at_end_600B, TagAtTheEnd(600));
BENCHMARK_CAPTURE(BM_ChatText, tag_at_end_1200B, TagAtTheEnd(1200));
BENCHMARK_CAPTURE(BM_ChatText, four_byte_x75, FourByte(75));
BENCHMARK_CAPTURE(BM_ChatText, four_byte_x150, FourByte(150));
BENCHMARK_CAPTURE(BM_ChatText, four_byte_x300, FourByte(300));

}  // namespace
