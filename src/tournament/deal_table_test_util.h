// A table of a coordinated tournament for the deal tests and benchmarks: a
// real session with the plan installed from a checkpoint, held between
// hands as the engine leaves it, not registered with any table manager.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/table_config.h"
#include "floor/table_entry.h"
#include "harness/session.h"
#include "variant/registry.h"

namespace cardora::tournament::testing {

struct DealTableSeat {
  std::string name;  // empty: the seat stays empty
  int64_t stack = 0;
};

// The entry of table `id` with the seats as given (by seat number) and the
// checkpoint's completed order; nullptr and the cause in *error on failure.
inline floor::TableEntryPtr OpenDealTable(const std::string& id, const std::vector<DealTableSeat>& seats,
                                          std::shared_ptr<const base::Clock> clock, uint64_t completedOrder,
                                          std::string* error) {
  auto made = config::tableConfig(variant::BuiltinRegistry(), "nlhe", static_cast<int64_t>(seats.size()), 1,
                                  table::Clock{20, 30, 0}, 0);
  if (!made) {
    *error = made.error().message();
    return nullptr;
  }
  table::Config cfg = std::move(made->Config);
  cfg.ID = id;
  cfg.Tournament = true;
  cfg.CurrencyID = "TOURNAMENT";
  cfg.MinBuyIn = 0;
  cfg.MaxBuyIn = 0;
  cfg.DefaultBuyIn = 1500;
  cfg.Stakes = hand::Stakes{.SmallBlind = 10, .BigBlind = 20};
  harness::Config h;
  h.OpenHumanSeat = true;
  h.BustSeconds = -1;
  h.Table = cfg;
  auto sess = harness::New(std::move(h), clock);
  if (!sess) {
    *error = sess.error().message();
    return nullptr;
  }
  auto entry = std::make_shared<floor::TableEntry>();
  entry->id = id;
  entry->name = id;
  entry->game = "nlhe";
  entry->settings.Game = "nlhe";
  entry->settings.Seats = static_cast<int64_t>(seats.size());
  entry->settings.Tournament = true;
  entry->cfg = std::move(cfg);
  entry->sess = std::move(*sess);
  harness::TournamentSnapshot snap;
  snap.CompletedOrder = completedOrder;
  for (size_t i = 0; i < seats.size(); ++i) {
    if (!seats[i].name.empty()) {
      auto seated = entry->sess->SeatTournamentPlayer(static_cast<int64_t>(i), seats[i].name, 1500, false);
      if (!seated) {
        *error = seated.error().message();
        return nullptr;
      }
    }
    snap.Stacks.push_back(seats[i].name.empty() ? 0 : seats[i].stack);
    snap.Banks.push_back(30000);
  }
  harness::TournamentPlan plan;
  plan.ID = id;
  plan.Name = id;
  plan.Coordinated = true;
  plan.LevelTime = std::chrono::minutes(10);
  plan.Levels = {hand::Stakes{.SmallBlind = 10, .BigBlind = 20}};
  if (auto installed = entry->sess->InstallTournament(plan, snap); !installed) {
    *error = installed.error().message();
    return nullptr;
  }
  return entry;
}

}  // namespace cardora::tournament::testing
