// Configuration work that runs on every settings save and every lobby row.
#include <benchmark/benchmark.h>

#include "config/config.h"
#include "config/duration.h"
#include "config/rules.h"
#include "config/settings_document.h"
#include "config/stakes_labels.h"

namespace cardora::config {
namespace {

// Default() and Check(): once per settings save, under the editor's lock.
void BM_DefaultAndCheck(benchmark::State& state) {
  for (auto _ : state) {
    Config c = Default();
    auto r = Check(c);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DefaultAndCheck);

void BM_DurationParse(benchmark::State& state) {
  for (auto _ : state) {
    auto d = ParseDuration("1h2m3.5s");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DurationParse);

// The label and band of one lobby row.
void BM_LobbyRowStakes(benchmark::State& state) {
  TableSettings real{.RealMoney = true, .Game = "nlhe", .Stakes = 1};
  hand::Stakes stakes{0, 100, 200, 100, 200, 200, 400};
  for (auto _ : state) {
    std::string label = cashStakesLabel(real, stakes);
    int band = cashStakesBandWithFilters(real, stakes, true, "0.25", "1.00", "4.00");
    benchmark::DoNotOptimize(label);
    benchmark::DoNotOptimize(band);
  }
}
BENCHMARK(BM_LobbyRowStakes);

// The default document decoded: every admin save, under configurationMu.
void BM_DecodeSettingsDocument(benchmark::State& state) {
  auto doc = configurationDocument(Default());
  if (!doc) {
    state.SkipWithError(doc.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto cfg = decodeSettingsDocument(*doc, RealTournamentSettings{.Enabled = true}, PaymentSettings{});
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_DecodeSettingsDocument)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cardora::config
