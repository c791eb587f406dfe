// Loading the default split file set from disk (first start, off-line checks).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "config/config.h"
#include "config/config_load.h"
#include "config/config_migrate.h"
#include "config/rules.h"

namespace cardora::config {
namespace {

void BM_LoadDefaultSplit(benchmark::State& state) {
  // mkdtemp replaces the six X characters in place, so the template needs a writable string of its
  // own.
  std::string tmpl = (std::filesystem::temp_directory_path() / "cardora-bench-XXXXXX").string();
  std::string dir = ::mkdtemp(tmpl.data());
  // The files are written once, before the loop, so the timing covers Load alone.
  if (auto r = writeSplitDefaults(dir, Default()); !r) {
    state.SkipWithError(r.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto cfg = Load(dir);
    benchmark::DoNotOptimize(cfg);
  }
  // With an error code, a failed cleanup is ignored instead of throwing.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_LoadDefaultSplit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cardora::config
