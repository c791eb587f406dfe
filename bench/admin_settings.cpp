// The settings editor: what an administrator waits for, and how long a save
// holds the tournament manager's mutex (every registration and the
// once-a-second pass wait behind it).
//
// BM_AdminSettingsGet/default: a read of the document the first start
// stores for the built-in configuration, with the cash tables compared
// again as every read does (target: 30 ms).
// BM_AdminSettingsSave/rows:4096: a save of a document whose catalogue
// compiles to 4,096 rows (256 groups of 8 games x 2 profiles), alternating
// starting_balance: read, decode, normalise, store, the tournament and cash
// comparisons and the reply (target: 300 ms). The store is a file in the
// temporary directory, so each save pays one durable commit; compare with
// BM_BareFdatasync, the same run's fsync floor.
// BM_ApplyConfiguration/tournaments:500: the tournament manager's
// applyConfiguration, all of it under its mutex, with 500 tournaments in
// memory (10 sit-and-go rows, 49 filling ones with an entrant beside each
// row's empty one): the catalogue alternates one row's buy-in, so each call
// voids the 10 empty ones and opens 10 (target: 20 ms).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "admin/admin_settings.h"
#include "base/json.h"
#include "config/rules.h"
#include "config/settings_document.h"
#include "config/settings_load.h"
#include "config/tournament_catalogue.h"
#include "floor/table_manager.h"
#include "harness/ticker.h"
#include "store/store.h"
#include "store_fixture.h"
#include "tournament_bench_world.h"
#include "tournament/manager.h"
#include "tournament/record_json.h"
#include "variant/registry.h"

namespace {

using namespace cardora;
using namespace cardora::benchfixture;

// A configuration as the server runs it: its settings document decoded.
config::Config running(const nlohmann::json& document) {
  auto decoded = config::decodeSettingsDocument(document, {}, {});
  if (!decoded) {
    fmt::print(stderr, "decode: {}\n", decoded.error());
    std::abort();
  }
  return *decoded;
}

nlohmann::json documentOf(const config::Config& c, bool imported) {
  auto document = imported ? config::importDocument(c) : config::configurationDocument(c);
  if (!document) {
    fmt::print(stderr, "document: {}\n", document.error());
    std::abort();
  }
  return *document;
}

// 256 groups of 8 games x 2 profiles, each group its own play entry: 4,096 rows.
config::Config catalogue4096() {
  config::Config c = config::Default();
  c.modernTournaments = true;
  c.RealTournaments.Enabled = false;
  for (int g = 0; g < 256; ++g) {
    config::TournamentOffering group;
    group.Format = g % 4 == 3 ? "mtt" : "6-max";
    group.Games = {"nlhe", "plo", "plo8", "lowball_triple", "lhe", "razz", "stud", "stud_hilo"};
    group.Profiles = std::vector<std::string>{"normal", "turbo"};
    group.PlayBuyin = 100 + g;
    if (group.Format == "mtt") group.Interval = std::chrono::minutes(30);
    c.TournamentOffers.push_back(std::move(group));
  }
  return c;
}

// Ten six-max sit-and-go rows (5 games x 2 profiles); `bump` raises the
// first game's buy-in.
config::Config tenRows(bool bump) {
  config::Config c = config::Default();
  c.modernTournaments = true;
  c.RealTournaments.Enabled = false;
  const std::vector<std::string> games = {"nlhe", "plo", "lhe", "razz", "stud"};
  for (size_t g = 0; g < games.size(); ++g) {
    config::TournamentOffering group;
    group.Format = "6-max";
    group.Games = {games[g]};
    group.Profiles = std::vector<std::string>{"normal", "turbo"};
    group.PlayBuyin = 100 + static_cast<int64_t>(g) + (bump && g == 0 ? 1 : 0);
    c.TournamentOffers.push_back(std::move(group));
  }
  if (auto compiled = config::compileTournamentOfferings(c); !compiled) {
    fmt::print(stderr, "catalogue: {}\n", compiled.error());
    std::abort();
  }
  return c;
}

// A store file in the temporary directory, a table manager whose ticker runs
// nothing, the tournament manager and the editor wired as start-up wires
// them. `tables` is the table manager's start-up configuration; `live`, when
// given, the tournament manager's live one (so a large catalogue need not be
// provisioned first).
class SettingsWorld {
 public:
  SettingsWorld(config::Config startup, config::Config tables, std::shared_ptr<const config::Config> live)
      : dir_(tempDir()), startup_(std::move(startup)) {
    const std::string file = dir_ + "/club.db";
    if (!store::Store::Open(file)) { fail("create " + file); return; }
    Fill(file,
         "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
         "VALUES ('m0', 'm0', 'm0@example.com', 's', 'h', 1, 'x');");
    auto opened = store::Store::Open(file, *clock_);
    if (!opened) { fail(opened.error().message()); return; }
    store_ = std::move(*opened);
    if (!store_->Adjust("m0", 1'000'000'000, "grant", "bench")) { fail("grant"); return; }
    tables.Pacing.DisableBots = true;
    if (auto failed = openTournamentFloor(*store_, tables, clock_, ticker_, tables_, manager_, false);
        !failed.empty()) {
      fail(failed);
      return;
    }
    if (live) manager_->setRuntimeConfig(std::move(live));
    admin::SettingsSources sources;
    sources.store = store_.get();
    sources.clock = clock_.get();
    sources.running = &startup_;
    sources.activeRevision = 1;
    sources.stopping = [] { return false; };
    sources.applyTournaments = [this](const config::Config& next) { return manager_->applyConfiguration(next); };
    sources.applyCash = [this](const nlohmann::json& document) {
      return tables_->applyCashConfigurationFromDocument(document, startup_.Payments);
    };
    sources.applyCashDecoded = [this](const config::Config& next) { return tables_->applyCashConfiguration(next); };
    editor_ = std::make_unique<admin::SettingsEditor>(std::move(sources));
  }
  ~SettingsWorld() {
    editor_.reset();
    manager_.reset();
    tables_.reset();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  const std::string& error() const { return error_; }
  tournament::TournamentManager& manager() { return *manager_; }

  web::Response call(const std::string& method, std::string body = "") {
    web::Request req;
    req.method = method;
    req.path = std::string(admin::kAdminSettingsPath);
    req.body = std::move(body);
    req.headers.set("Content-Type", "application/json");
    admin::AdminProof admin;
    admin.Address = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
    web::Response res;
    editor_->HandleAdminConfiguration(req, res, admin);
    return res;
  }

  // Enters m0 into the held tournament id.
  bool enter(const std::string& id) {
    return enterHeld(*manager_, id, "m0");
  }

 private:
  void fail(std::string message) { error_ = std::move(message); }

  std::string dir_;
  std::string error_;
  config::Config startup_;
  std::shared_ptr<base::ManualClock> clock_ =
      std::make_shared<base::ManualClock>(base::Time::Date(2026, 12, 1, 10, 47, 12));
  harness::Ticker ticker_{harness::Ticker::Options{.Clock = clock_, .Threads = false}};
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<floor::TableManager> tables_;
  std::unique_ptr<tournament::TournamentManager> manager_;
  std::unique_ptr<admin::SettingsEditor> editor_;
};

void BM_AdminSettingsGet(benchmark::State& state) {
  const config::Config startup = running(documentOf(config::Default(), true));
  SettingsWorld world(startup, startup, nullptr);
  if (!world.error().empty()) return state.SkipWithError(world.error().c_str());
  if (world.call("GET").status != 200) return state.SkipWithError("first read");
  size_t bytes = 0;
  for (auto _ : state) {
    web::Response res = world.call("GET");
    if (res.status != 200) return state.SkipWithError(res.body.c_str());
    bytes = res.body.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AdminSettingsGet)->Name("BM_AdminSettingsGet/default")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AdminSettingsSave(benchmark::State& state) {
  const nlohmann::json document = documentOf(catalogue4096(), false);
  const config::Config startup = running(document);
  if (startup.compiledTournaments.size() != 4096) {
    return state.SkipWithError(fmt::format("{} rows", startup.compiledTournaments.size()).c_str());
  }
  // The table manager starts without the catalogue, so nothing is
  // provisioned; the tournament manager's live configuration has it.
  config::Config tables = startup;
  tables.TournamentOffers.clear();
  tables.compiledTournaments.clear();
  SettingsWorld world(startup, tables, std::make_shared<const config::Config>(startup));
  if (!world.error().empty()) return state.SkipWithError(world.error().c_str());
  web::Response first = world.call("GET");
  if (first.status != 200) return state.SkipWithError(first.body.c_str());
  int64_t revision = nlohmann::json::parse(first.body)["revision"];
  std::vector<std::string> bodies;
  for (int64_t balance : {10001, 10002}) {
    nlohmann::json changed = document;
    changed["starting_balance"] = balance;
    bodies.push_back(base::DumpJSON(changed));
  }
  size_t n = 0;
  for (auto _ : state) {
    std::string body = fmt::format("{{\"revision\":{},\"document\":{}}}", revision, bodies[n++ % 2]);
    web::Response res = world.call("POST", std::move(body));
    if (res.status != 200) return state.SkipWithError(res.body.substr(0, 200).c_str());
    ++revision;
  }
  state.counters["document_bytes"] = static_cast<double>(bodies[0].size());
}
BENCHMARK(BM_AdminSettingsSave)->Name("BM_AdminSettingsSave/rows:4096")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyConfiguration(benchmark::State& state) {
  const config::Config a = tenRows(false);
  const config::Config b = tenRows(true);
  SettingsWorld world(a, a, nullptr);
  if (!world.error().empty()) return state.SkipWithError(world.error().c_str());
  tournament::TournamentManager& m = world.manager();
  {
    auto lock = m.lock();
    // Each row's empty one gets an entrant and the next pass opens another,
    // 49 times: 490 filling and 10 empty.
    for (int round = 0; round < 49; ++round) {
      std::vector<std::string> empty;
      for (const auto& [id, t] : m.items()) {
        if (t.Status == tournament::kRegistering && t.Players.empty()) empty.push_back(id);
      }
      for (const auto& id : empty) {
        if (!world.enter(id)) return state.SkipWithError("enter");
      }
      if (!m.ensureRegistering()) return state.SkipWithError("provision");
    }
    if (m.items().size() != 500) return state.SkipWithError(fmt::format("{} tournaments", m.items().size()).c_str());
  }
  std::vector<double> micros;
  size_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto applied = m.applyConfiguration(n++ % 2 == 0 ? b : a);
    micros.push_back(since(start));
    if (!applied) return state.SkipWithError(applied.error().message().c_str());
  }
  auto lock = m.lock();
  if (m.items().size() != 500) state.SkipWithError("the tournaments changed in number");
  reportPercentiles(state, micros);
}
BENCHMARK(BM_ApplyConfiguration)
    ->Name("BM_ApplyConfiguration/tournaments:500")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
