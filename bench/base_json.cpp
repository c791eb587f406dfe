// JSON writing as replies and views do it (HTML-safe escaping included).
#include <benchmark/benchmark.h>

#include "base/json.h"

namespace {

nlohmann::ordered_json ViewLike() {
  nlohmann::ordered_json j;
  j["type"] = "view";
  j["table"] = "cash-nlhe-1";
  j["seq"] = 1234;
  auto& seats = j["seats"] = nlohmann::ordered_json::array();
  for (int i = 0; i < 6; ++i) {
    // Only seat 3's note holds markup, so each dump meets the characters <, > and & once in a
    // while among mostly plain text.
    seats.push_back({{"seat", i}, {"name", "player" + std::to_string(i)}, {"stack", 10000 + i},
                     {"cards", {"As", "Kd"}}, {"note", i == 3 ? "<b>&</b>" : "plain"}});
  }
  j["board"] = {"2c", "7h", "Td"};
  return j;
}

void BM_DumpJSON_View(benchmark::State& state) {
  const auto view = ViewLike();
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = cardora::base::DumpJSON(view);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  // The sum already covers every iteration, so the reported rate is in bytes of written text, with
  // the escapes counted.
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_DumpJSON_View);

}  // namespace
