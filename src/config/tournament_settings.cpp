#include "config/tournament_settings.h"

#include "config/defined_keys.h"

namespace cardora::config {

base::Result<std::vector<int64_t>> buyins(const RealTournamentSettings&, std::string_view) {
  return std::vector<int64_t>{};
}

base::Result<void> checkTournamentSettings(const Config&) { return {}; }

void fillTournamentDefaults(Config&, const DefinedKeys&) {}

void applyTournamentDefaults(Config&) {}

base::Result<void> compileTournamentOfferings(Config&) { return {}; }

std::pair<TournamentProfile, bool> profile(const Config& cfg, std::string_view id) {
  for (const TournamentProfile& p : cfg.TournamentProfiles) {
    if (p.ID == id) return {p, true};
  }
  return {TournamentProfile{}, false};
}

base::Result<TournamentProfile> offeringProfile(const Config& cfg, std::string_view id) {
  if (id == "normal") id = "standard";
  auto [found, ok] = profile(cfg, id);
  if (!ok) found.ID = std::string(id);
  return found;
}

base::Result<void> checkPaymentSettings(const PaymentSettings&) { return {}; }

}  // namespace cardora::config
