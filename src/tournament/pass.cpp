// The tournament manager's once-a-second pass. The maintenance worker runs it
// after the table manager's own pass has let go of arrivalMu; it holds the
// manager's mutex from start to end and never stops on an error: each
// failure is logged on its own line and the pass goes on.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "tournament/manager.h"
#include "tournament/record_json.h"
#include "tournament/sng_play.h"

namespace cardora::tournament {

void TournamentManager::Pass() {
  std::lock_guard lock(mu_);
  tick();
}

void TournamentManager::tick() {
  const base::Time now = clock_->Now();
  // 1. Pooled bots entered in a tournament that no longer holds them go back.
  std::map<std::string, std::string> assignments;
  for (const auto& [id, t] : items_) {
    if (!Open(t)) continue;
    for (const auto& p : t.Players) {
      if (p.Bot) assignments.insert_or_assign(p.PlayerID, id);
    }
  }
  tables_.withBotPool([&](floor::BotPool& pool) { pool.releaseSNGBots(assignments); });
  // 2.
  const BoundedDraw draw = [this](int64_t n) { return tables_.rng().IntBelow(n); };
  if (auto r = maybeRegisterAutonomousSNGBot(now, draw); !r) {
    tables_.log(fmt::format("autonomous SNG bot registration: {}", r.error()));
  }
  // 3.
  if (auto r = announceStarting(now); !r) tables_.log(fmt::format("tournament start announcement: {}", r.error()));
  // 4. A step may replace or drop records: walk a copy of the ids.
  std::vector<std::string> ids;
  ids.reserve(items_.size());
  for (const auto& [id, t] : items_) ids.push_back(id);
  for (const auto& id : ids) tickTournament(id, now);
  // 5.
  if (auto r = ensureRegistering(); !r) tables_.log(fmt::format("SNG provision: {}", r.error()));
}

void TournamentManager::tickTournament(const std::string& id, base::Time now) {
  const SNGTournament* t = find(id);
  if (t == nullptr) return;
  // 4.1 Tables of one tournament break together.
  if (t->Status == kRunning) {
    for (const auto& entry : TournamentEntries(*t)) {
      if (entry->sess) entry->sess->SynchronizeTournamentBreak(now);
    }
  }
  // 4.2 The stop.
  if (paused_ && t->RealMoney) {
    if (t->Status == kRegistering) {
      if (PreserveEmptyWeekly(*t, now)) return;
      if (auto r = cancelTournament(*t); !r) {
        tables_.log(fmt::format("tournament shutdown refund {}: {}", id, r.error()));
      }
      return;
    }
    const bool botsOnly = std::all_of(t->Players.begin(), t->Players.end(),
                                      [](const SNGPlayer& p) { return p.Bot && p.AccountID.empty(); });
    if (t->Status == kRunning && !t->Players.empty() && botsOnly && tables_.forceBotDeals.load()) {
      if (auto r = forceBotShutdownDeal(*t, now); !r) tables_.log(fmt::format("bot-only shutdown deal {}: {}", id, r.error()));
      return;
    }
  }
  // 4.3
  if (t->Status == kFinished && t->AdminDeal) {
    finishAdminDealTables(*t);
    if ((t = find(id)) == nullptr) return;
  }
  if (t->Status == kRunning && !t->AdminPaused) {
    if (auto r = maybeStartPlayerDeal(*t, now); !r) tables_.log(fmt::format("tournament deal {}: {}", id, r.error()));
    if ((t = find(id)) == nullptr) return;
  }
  // 4.4
  if (t->Status == kRunning && t->AdminPaused) {
    if (t->Negotiation) {
      if (auto r = tickPlayerDeal(*t, now); !r) tables_.log(fmt::format("tournament deal {}: {}", id, r.error()));
    }
    return;
  }
  // 4.5
  if (Coordinated(*t)) {
    if (auto r = tickCoordinated(*t); !r) tables_.log(fmt::format("tournament {}: {}", id, r.error()));
    if ((t = find(id)) == nullptr) return;
    if (auto r = maybeStartPlayerDeal(*t, now); !r) tables_.log(fmt::format("tournament deal {}: {}", id, r.error()));
    return;
  }
  // 4.6
  tickSingleTable(id, now);
}

base::Result<void> TournamentManager::announceStarting(base::Time now) {
  if (paused_ || !onStarting) return {};
  std::vector<std::string> due;
  for (const auto& [id, t] : items_) {
    if (t.Kind != "mtt" || t.Status != kRegistering || t.StartingAnnounced || t.Players.empty()) continue;
    const base::Duration ahead = t.ScheduledAt - now;
    if (ahead > std::chrono::seconds(240) && ahead <= std::chrono::seconds(300)) due.push_back(id);
  }
  for (const auto& id : due) {
    const SNGTournament* t = find(id);
    if (t == nullptr) continue;
    SNGTournament copy = CloneSNG(*t);
    copy.StartingAnnounced = true;
    if (auto saved = save(std::move(copy), {}); !saved) return saved;
    if (const SNGTournament* announced = find(id)) onStarting(*announced);
  }
  return {};
}

}  // namespace cardora::tournament
