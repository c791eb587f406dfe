// The cash-table rules the table manager runs over many tables.
//
// BM_MatchOfferings: a live reconfiguration's matching, 600 offerings against
// 200 running tables: each offering's stakes worked out once, then for every
// offering its first unclaimed matching table and for every table whether any
// offering still wants it. It runs under arrivalMu.
// BM_SameTableFormat: one comparison of two tables' formats, as spare counting
// does for every pair of tables on every pass; allocs/op counts heap
// allocations (none expected).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "base/text.h"
#include "config/provisioning.h"
#include "config/table_config.h"
#include "floor/cash_rules.h"
#include "variant/registry.h"

namespace {

using namespace cardora;

struct BenchTable {
  config::TableSettings settings;
  table::Config cfg;
};

// Five games at 60 stakes in both currencies: 600 offerings.
config::Config busyClub() {
  config::Config c;
  c.Provisioning.Games = {"nlhe", "lhe", "plo", "razz", "stud"};
  for (int64_t s = 1; s <= 60; ++s) c.Provisioning.Stakes.push_back(s);
  c.Provisioning.RealMoney = true;
  return c;
}

std::vector<BenchTable> openTables(const config::Config& conf, const std::vector<config::TableSettings>& offers,
                                   size_t count) {
  std::vector<BenchTable> out;
  for (size_t i = 0; i < count && i < offers.size(); ++i) {
    // Spread the tables over the offerings so that matches sit at every depth.
    const config::TableSettings& offer = offers[(i * 3) % offers.size()];
    auto made = config::cashTableConfig(variant::BuiltinRegistry(), offer, conf.Pacing);
    if (!made) continue;
    BenchTable t{offer, made->Config};
    (void)floor::applyCashOffering(t.cfg, offer, conf);
    out.push_back(std::move(t));
  }
  return out;
}

void BM_MatchOfferings(benchmark::State& state) {
  const config::Config conf = busyClub();
  auto offers = config::cashOfferings(conf);
  if (!offers || offers->size() != 600) {
    state.SkipWithError("expected 600 offerings");
    return;
  }
  const std::vector<BenchTable> tables = openTables(conf, *offers, 200);
  std::vector<floor::PreparedOffering> prepared;
  std::vector<char> claimed(tables.size());
  std::vector<char> wanted(tables.size());
  for (auto _ : state) {
    prepared.clear();
    for (const config::TableSettings& o : *offers) prepared.push_back(floor::prepareOffering(o));
    std::fill(claimed.begin(), claimed.end(), 0);
    std::fill(wanted.begin(), wanted.end(), 0);
    size_t built = 0;
    for (const floor::PreparedOffering& p : prepared) {
      bool found = false;
      for (size_t i = 0; i < tables.size(); ++i) {
        if (claimed[i] || !floor::cashOfferMatches({tables[i].settings, tables[i].cfg}, p, conf)) continue;
        claimed[i] = 1;
        found = true;
        break;
      }
      if (!found) ++built;
    }
    for (size_t i = 0; i < tables.size(); ++i) {
      for (const floor::PreparedOffering& p : prepared) {
        if (floor::cashOfferMatches({tables[i].settings, tables[i].cfg}, p, conf)) {
          wanted[i] = 1;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(built);
    benchmark::DoNotOptimize(wanted.data());
  }
  state.counters["tables"] = double(tables.size());
  state.counters["offerings"] = double(offers->size());
}
BENCHMARK(BM_MatchOfferings)->Unit(benchmark::kMillisecond);

void BM_SameTableFormat(benchmark::State& state) {
  const config::Config conf = busyClub();
  auto offers = config::cashOfferings(conf);
  if (!offers) {
    state.SkipWithError("no offerings");
    return;
  }
  std::vector<BenchTable> tables = openTables(conf, *offers, 64);
  // Pairs that agree up to the game text, the costliest comparison.
  for (BenchTable& t : tables) t.settings.Game = " " + t.settings.Game + " ";
  const std::vector<BenchTable> copies = tables;
  size_t i = 0;
  size_t same = 0;
  const uint64_t before = benchfixture::Allocations();
  for (auto _ : state) {
    const BenchTable& a = tables[i];
    const BenchTable& b = copies[i];
    same += floor::sameTableFormat({a.settings, a.cfg}, {b.settings, b.cfg});
    i = (i + 1) % tables.size();
  }
  benchmark::DoNotOptimize(same);
  state.counters["allocs/op"] =
      static_cast<double>(benchfixture::Allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SameTableFormat);

}  // namespace
