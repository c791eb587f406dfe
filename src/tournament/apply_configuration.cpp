// Settings saved while the server runs: the tournament sections of a new
// configuration become the live ones, the empty registering tournaments they
// no longer want are voided and the catalogue is provisioned again.
#include <set>
#include <string>
#include <vector>

#include "config/toml_write.h"
#include "tournament/manager.h"

namespace cardora::tournament {

namespace {

// The four tournament parts that may change while running, compared as the
// settings document encodes them.
bool sameTournamentParts(const config::Config& a, const config::Config& b) {
  return config::toToml(a.TournamentOffers) == config::toToml(b.TournamentOffers) &&
         config::toToml(a.Profiles) == config::toToml(b.Profiles) &&
         config::toToml(a.TournamentDefaults) == config::toToml(b.TournamentDefaults) &&
         config::toToml(a.WeeklySchedule) == config::toToml(b.WeeklySchedule);
}

}  // namespace

base::Result<void> TournamentManager::applyConfiguration(const config::Config& next) {
  std::lock_guard lock(mu_);
  // 1.
  if (paused_) return base::Fail("server is draining");
  // 2.
  const std::shared_ptr<const config::Config> live = liveConfig();
  if (sameTournamentParts(*live, next)) return {};
  // 3. Only the tournament sections move; the rest stays as the server
  // started (or as last applied) until a restart.
  auto applied = std::make_shared<config::Config>(*live);
  applied->WeeklySchedule = next.WeeklySchedule;
  applied->TournamentOffers = next.TournamentOffers;
  applied->compiledTournaments = next.compiledTournaments;
  applied->modernTournaments = next.modernTournaments;
  applied->TournamentDefaults = next.TournamentDefaults;
  applied->Profiles = next.Profiles;
  applied->SNG = next.SNG;
  applied->MTT = next.MTT;
  applied->TournamentProfiles = next.TournamentProfiles;
  applied->TournamentSpeedTable = next.TournamentSpeedTable;
  runtimeConfig_.store(std::shared_ptr<const config::Config>(std::move(applied)));
  // 4. Empty registering tournaments go, but a weekly occurrence whose row
  // is still scheduled, one the administrator created, and one whose row
  // is still offered: the key is a digest of everything the row fixes, so
  // the catalogue pass would only open its twin (under a new id, after two
  // more commits under this mutex for each row of a large catalogue).
  std::set<std::string, std::less<>> weeklyKeys;
  std::set<std::string, std::less<>> offeredKeys;
  for (const config::CompiledTournament& row : next.compiledTournaments) {
    (row.Weekly ? weeklyKeys : offeredKeys).insert(row.Key);
  }
  std::vector<std::string> cancel;
  for (const auto& [id, t] : items_) {
    if (t.Status != kRegistering || !t.Players.empty()) continue;
    if (!t.WeeklySlot.empty() && weeklyKeys.contains(t.OfferingKey)) continue;
    if (!t.CustomName.empty() && t.WeeklySlot.empty()) continue;
    if (t.WeeklySlot.empty() && !t.OfferingKey.empty() && offeredKeys.contains(t.OfferingKey)) continue;
    cancel.push_back(id);
  }
  for (const std::string& id : cancel) {
    const SNGTournament* t = find(id);
    if (t == nullptr) continue;
    if (auto voided = cancelTournament(*t); !voided) return voided;
  }
  // 5.
  return ensureRegistering();
}

}  // namespace cardora::tournament
