// Provisioning runs at the end of every one-second manager pass with the
// manager's mutex held, so the pass that finds everything already open must
// be cheap.
//
// BM_EnsureTournamentOfferings/rows:4096/tournaments:5000: the catalogue pass
// over 4,096 compiled rows (3,072 sit-and-go rows, 1,024 multi-table rows
// every 30 minutes) with 5,000 tournaments in memory: each row's open one,
// plus 904 sit-and-gos filling up beside their row's empty one. Nothing is
// missing, so nothing is saved (target: 5 ms).
// BM_MirrorStep/500templates: the legacy real-money mirror step over 500
// registering play-money templates in 250 formats with two buy-ins, every
// mirror already open (target: 2 ms).
//
// The database is set up on /dev/shm when there is one: the measured passes
// write nothing, and the setup's thousands of saves need no disk.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "config/rules.h"
#include "config/tournament_catalogue.h"
#include "config/tournament_levels.h"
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

std::string provisioningDir() {
  if (::access("/dev/shm", W_OK) == 0) {
    std::string pattern = "/dev/shm/cardora-bench-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  return tempDir();
}

// A store, a table manager without tables and a tournament manager on the
// configuration given, with one member holding plenty of chips.
class ProvisioningWorld {
 public:
  explicit ProvisioningWorld(config::Config conf) : dir_(provisioningDir()) {
    const std::string file = dir_ + "/club.db";
    if (!store::Store::Open(file)) { fail("create " + file); return; }
    Fill(file,
         "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
         "VALUES ('m0', 'm0', 'm0@example.com', 's', 'h', 1, 'x');");
    auto opened = store::Store::Open(file, *clock_);
    if (!opened) { fail(opened.error().message()); return; }
    store_ = std::move(*opened);
    if (!store_->Adjust("m0", 1'000'000'000, "grant", "bench")) { fail("grant"); return; }
    conf.Provisioning.Games = {"nlhe"};
    conf.Provisioning.Stakes = {1};
    if (auto failed = openTournamentFloor(*store_, conf, clock_, ticker_, tables_, manager_, false);
        !failed.empty()) {
      fail(failed);
      return;
    }
  }
  ~ProvisioningWorld() {
    manager_.reset();
    tables_.reset();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  const std::string& error() const { return error_; }
  tournament::TournamentManager& manager() { return *manager_; }
  base::Time now() const { return clock_->Now(); }

  // Enters m0 into the held tournament id with its entry.
  bool enter(const std::string& id) {
    return enterHeld(*manager_, id, "m0");
  }

 private:
  void fail(std::string message) { error_ = std::move(message); }

  std::string dir_;
  std::string error_;
  std::shared_ptr<base::ManualClock> clock_ =
      std::make_shared<base::ManualClock>(base::Time::Date(2026, 12, 1, 10, 47, 12));
  harness::Ticker ticker_{harness::Ticker::Options{.Clock = clock_, .Threads = false}};
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<floor::TableManager> tables_;
  std::unique_ptr<tournament::TournamentManager> manager_;
};

// 256 groups of 8 games x 2 profiles, each group its own play entry: 4,096
// rows, every fourth group multi-table.
config::Config provisioningCatalogue() {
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
  if (auto compiled = config::compileTournamentOfferings(c); !compiled) {
    fmt::print(stderr, "catalogue: {}\n", compiled.error());
    std::abort();
  }
  return c;
}

void BM_EnsureTournamentOfferings(benchmark::State& state) {
  const config::Config conf = provisioningCatalogue();
  ProvisioningWorld world(conf);
  if (!world.error().empty()) return state.SkipWithError(world.error().c_str());
  tournament::TournamentManager& m = world.manager();
  auto lock = m.lock();
  if (!m.ensureTournamentOfferingsAt(world.now())) return state.SkipWithError("first pass");
  // 904 sit-and-gos get an entrant; the next pass opens an empty one beside each.
  std::vector<std::string> filling;
  for (const auto& [id, t] : m.items()) {
    if (t.Kind == "sng" && filling.size() < 904) filling.push_back(id);
  }
  for (const auto& id : filling) {
    if (!world.enter(id)) return state.SkipWithError("enter");
  }
  if (!m.ensureTournamentOfferingsAt(world.now())) return state.SkipWithError("second pass");
  const size_t held = m.items().size();
  if (conf.compiledTournaments.size() != 4096 || held != 5000) {
    return state.SkipWithError(fmt::format("{} rows, {} tournaments", conf.compiledTournaments.size(), held).c_str());
  }
  for (auto _ : state) {
    if (!m.ensureTournamentOfferingsAt(world.now())) return state.SkipWithError("pass");
  }
  if (m.items().size() != held) state.SkipWithError("the pass made a tournament");
}
BENCHMARK(BM_EnsureTournamentOfferings)
    ->Name("BM_EnsureTournamentOfferings/rows:4096/tournaments:5000")
    ->Unit(benchmark::kMillisecond);

void BM_MirrorStep(benchmark::State& state) {
  config::Config conf = config::Default();
  conf.SNG.Enabled = false;
  conf.MTT.Enabled = false;
  conf.RealTournaments = {true, {"1", "5"}, {"1"}};
  ProvisioningWorld world(conf);
  if (!world.error().empty()) return state.SkipWithError(world.error().c_str());
  tournament::TournamentManager& m = world.manager();
  auto lock = m.lock();
  // 10 games x 5 field sizes x 5 profiles, two templates (entries) each.
  const std::vector<std::string> games = {"nlhe", "plo",  "plo8",      "lowball_triple", "lhe",
                                          "razz", "stud", "stud_hilo", "horse",      "8-game"};
  int n = 0;
  for (const auto& game : games) {
    for (int64_t players : {2, 6, 12, 18, 24}) {
      for (int p = 0; p < 5; ++p) {
        for (int64_t entry : {100, 200}) {
          tournament::SNGTournament t;
          t.ID = fmt::format("sng-template{:04}", n++);
          t.Kind = "sng";
          t.Game = game;
          t.MaxPlayers = players;
          t.ProfileID = fmt::format("profile-{}", p);
          t.Status = std::string(tournament::kRegistering);
          t.Config = config::forGame(conf.SNG, game);
          t.Config.Entry = entry;
          t.Name = fmt::format("template {}", n);
          if (!m.save(std::move(t), {})) return state.SkipWithError("template");
        }
      }
    }
  }
  if (!m.ensureRealMirrors()) return state.SkipWithError("first mirror step");
  const size_t held = m.items().size();
  if (held != 1000) return state.SkipWithError(fmt::format("{} tournaments", held).c_str());
  for (auto _ : state) {
    if (!m.ensureRealMirrors()) return state.SkipWithError("mirror step");
  }
  if (m.items().size() != held) state.SkipWithError("the step made a mirror");
}
BENCHMARK(BM_MirrorStep)->Name("BM_MirrorStep/500templates")->Unit(benchmark::kMillisecond);

}  // namespace
