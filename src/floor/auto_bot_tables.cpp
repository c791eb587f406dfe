// The automatic bot tables: once a second the pass decides, for every table
// that may have automatic bots, whether its session may seat them now (the
// entry's autoBotPermit, read by the session on its own worker).
//
// A table where anybody sits keeps the permit. An idle configured table rolls
// for a short starter window every 60 to 120 seconds (the first roll 30 to 90
// seconds after it is first seen idle), at the starter percent of its stakes
// and game; while the window runs the bots may sit down and start a game, and
// an extra empty table of the format is kept so that an arriving player still
// finds one. A spare table's bots stay dormant until a human has sat there.
#include <chrono>

#include "floor/cash_rules.h"
#include "floor/table_manager.h"

namespace cardora::floor {
namespace {

constexpr int64_t kDefaultAutoMaxTables = 32;
constexpr auto kStarterWindow = std::chrono::seconds(180);

}  // namespace

void TableManager::prepareAutomaticBotTables() { prepareAutomaticBotTablesAt(clock_->Now()); }

void TableManager::prepareAutomaticBotTablesAt(base::Time now) {
  std::lock_guard arrivals(arrivalMu_);
  // 1.
  if (cashDraining_.load() || app_->Pacing.DisableBots) return;
  // 2.
  const std::shared_ptr<const config::Config> live = liveConfig();
  const bool keepEmpty = live->Provisioning.KeepEmpty;
  const int64_t maxTables = live->Provisioning.MaxTables > 0 ? live->Provisioning.MaxTables : kDefaultAutoMaxTables;
  // 3.
  for (const TableEntryPtr& ptr : snapshot()) {
    TableEntry& e = *ptr;
    // 3.1
    if (!botEligible(e.cfg, app_->Pacing) || e.retiring.load()) {
      e.autoBotPermit.store(false);
      continue;
    }
    // 3.2 The bot count of the lobby, without building the lobby.
    if (e.humans() > 0 || e.sess->BotSeats() > 0) {
      e.autoBotStarterUntil = base::Time();
      e.nextBotStarterAt = base::Time();
      e.autoBotPermit.store(true);
      continue;
    }
    // 3.3
    if (!e.autoBotPrimary) {
      e.autoBotPermit.store(false);
      continue;
    }
    // 3.4-3.5
    if (!(now < e.autoBotStarterUntil)) {
      e.autoBotPermit.store(false);
      if (e.nextBotStarterAt.IsZero()) {
        e.nextBotStarterAt = now + std::chrono::seconds(30 + rng_->IntBelow(61));
        continue;
      }
      if (now < e.nextBotStarterAt) continue;
      e.nextBotStarterAt = now + std::chrono::seconds(60 + rng_->IntBelow(61));
      if (rng_->IntBelow(100) >= automaticBotRates(e.cfg).StarterPercent) continue;
      e.autoBotStarterUntil = now + kStarterWindow;
    }
    // 3.6
    if (keepEmpty && spares(ptr) < 2) {
      if (TableCount() >= maxTables) {
        e.autoBotPermit.store(false);
        continue;
      }
      if (!buildCashTable(e.settings, false)) continue;
    }
    // 3.7
    e.autoBotPermit.store(true);
  }
}

}  // namespace cardora::floor
