// The table sessions of a coordinated tournament: one table of the plan
// opened, a stored plan pushed to every table, and play ended at the finish.
//
// The tables never move anybody on their own: the record says who sits where
// (each player's TableID and Seat, each table's checkpoint) and
// applyTournamentPlan makes every session agree with it. A failed application
// stores nothing: SeatingPending stays set in the record, the next
// coordinator step applies the same plan again, and the rosters already set
// are set again unchanged. The tables it opened stay with the record held
// for the tournament, so a repeat never opens a second session for a table.
#include "tournament/tournament_tables.h"

#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "config/table_config.h"
#include "config/tournament_levels.h"
#include "floor/tables.h"
#include "harness/session.h"
#include "store/store.h"
#include "tournament/manager.h"
#include "tournament/names.h"
#include "tournament/record_json.h"
#include "tournament/sng_play.h"

namespace cardora::tournament {

namespace {

// Whether p belongs on the table: assigned there, in play (any player once
// the tournament is finished) and with chips.
bool belongsOnTable(const SNGPlayer& p, const TableState& table, bool finished) {
  return p.TableID == table.ID && (finished || p.Place == 0) && p.Stack > 0;
}

harness::TournamentSeat rosterSeatOf(const SNGPlayer& p) {
  return harness::TournamentSeat{
      .Seat = p.Seat, .Name = p.Name, .Stack = p.Stack, .Bank = p.Bank, .Bot = p.Bot, .Away = p.Away};
}

// Whether the observer's view shows p on its assigned seat.
bool shownOnSeat(const harness::View& view, const SNGPlayer& p) {
  for (const auto& s : view.Seats) {
    if (s.Seat == p.Seat) return !s.Empty && !s.Reserved && s.Name == p.Name;
  }
  return false;
}

// The live entry of the record held for t's id, when the record has that
// table and no entry for it yet.
void rememberEntry(std::map<std::string, SNGTournament, std::less<>>& items, const SNGTournament& t,
                   const TableState& state) {
  auto it = items.find(t.ID);
  if (it == items.end()) return;
  for (auto& held : it->second.Tables) {
    if (held.ID == state.ID && held.Entry == nullptr) held.Entry = state.Entry;
  }
}

}  // namespace

// ---- Building ----

harness::TournamentPlan TournamentManager::tournamentPlan(const SNGTournament& t) {
  harness::TournamentPlan plan;
  plan.BotPushFold6040 = BotPushFold6040(t);
  plan.Number = t.Number;
  plan.ID = t.ID;
  plan.Name = t.Name;
  plan.StartsAt = t.StartsAt;
  plan.LevelTime = t.Config.LevelDuration;
  plan.Levels = config::stakes(t.Config, t.Game);
  return plan;
}

base::Result<floor::TableEntryPtr> TournamentManager::buildTournamentEntry(const SNGTournament& t,
                                                                           std::string_view tableID,
                                                                           std::string name, int64_t seats) {
  // Pacing as the tables were built with, not the live one.
  const config::PacingSettings& pacing = tables_.app().Pacing;
  auto made = config::tableConfig(tables_.registry(), t.Game, seats, 1,
                                  table::Clock{pacing.ActionSeconds, pacing.TimeBankSeconds, pacing.TimeBankRegenSeconds},
                                  0);
  if (!made) return base::Fail(made.error());
  const std::vector<hand::Stakes> levels = config::stakes(t.Config, t.Game);
  table::Config cfg = std::move(made->Config);
  cfg.ID = std::string(tableID);
  cfg.Tournament = true;
  cfg.CurrencyID = "TOURNAMENT";
  cfg.MinBuyIn = 0;
  cfg.MaxBuyIn = 0;
  cfg.DefaultBuyIn = t.Config.StartingChips;
  cfg.AllocateHandID = [&store = store_] { return store.AllocateHandID(); };
  cfg.PacedStreets = true;
  cfg.Registry = &tables_.registry();
  if (!levels.empty()) cfg.Stakes = levels.front();
  // Every other session setting keeps its default.
  harness::Config h;
  h.OpenHumanSeat = true;
  h.BustSeconds = -1;
  h.Table = cfg;
  h.Rotation = made->Rotation;
  h.BotProfiles = TournamentBotProfiles(t);
  h.BotDelay = pacing.BotDelay;
  h.DealDelay = pacing.DealDelay;
  h.NextHandDelay = pacing.NextHand;
  h.Tick = pacing.Tick;
  h.HandDelay = std::min<base::Duration>(pacing.HandDelay, std::chrono::seconds(3));
  auto sess = harness::New(std::move(h), clock_);
  if (!sess) return base::Fail(sess.error());
  auto entry = std::make_shared<floor::TableEntry>();
  entry->id = cfg.ID;
  entry->name = std::move(name);
  entry->game = t.Game;
  entry->settings.Game = t.Game;
  entry->settings.Seats = seats;
  entry->settings.Tournament = true;
  entry->rotation = made->Rotation;
  entry->cfg = std::move(cfg);
  entry->sess = std::move(*sess);
  return entry;
}

// ---- The tables of a coordinated tournament ----

base::Result<void> TournamentManager::createTournamentTable(const SNGTournament& t, TableState& state) {
  // 2, before anything is built.
  if (!TournamentBotsAllowed(&t)) {
    for (const auto& p : t.Players) {
      if (p.Bot && p.TableID == state.ID) return base::Fail(kTournamentBotsRefused);
    }
  }
  // 1, 3.
  const int64_t seats = TableSeats(t);
  auto built = buildTournamentEntry(t, state.ID, fmt::format("{} Table {}", t.Name, state.Number), seats);
  if (!built) return base::Fail(built.error());
  floor::TableEntryPtr entry = std::move(*built);
  // 4. Held from the start: the plan's application releases it.
  harness::TournamentPlan plan = tournamentPlan(t);
  plan.SynchronizedBreaks = SynchronizedBreaks(t);
  // A table opened after the add-on round would otherwise stop at its break.
  plan.AddonAfterLevel = t.AddonDone ? 0 : t.Config.Purchases.AddonAfterLevel;
  plan.LevelPause = std::chrono::milliseconds(t.LevelPauseMs);
  plan.Coordinated = true;
  harness::TournamentSnapshot empty;
  empty.Stacks.assign(static_cast<size_t>(seats), 0);
  empty.Banks.assign(static_cast<size_t>(seats), 0);
  if (auto installed = entry->sess->InstallTournament(plan, empty); !installed) return installed;
  // 6, before the session runs, so that the notice shows at once.
  if (paused_ && t.RealMoney) {
    entry->sess->SetShutdown(base::Time(), std::string(floor::kStoppingNotice));
    entry->sess->Announce(floor::kStoppingNotice);
  }
  // 5 and 7: listed under the tables' mu, then stepped like every table.
  if (auto registered = tables_.registerTable(entry); !registered) return registered;
  state.Entry = entry;
  rememberEntry(items_, t, state);
  noteChange();
  return {};
}

base::Result<void> TournamentManager::applyTournamentPlan(const SNGTournament& t) {
  // t may be the record held for its id, which the save below replaces:
  // everything after works on this copy, then on the saved record.
  SNGTournament c = CloneSNG(t);
  const bool finished = c.Status == kFinished;
  const auto seats = static_cast<size_t>(TableSeats(c));
  // 1. A table an earlier, failed application opened is taken as it is.
  for (auto& state : c.Tables) {
    if (state.Entry != nullptr || !state.RetiredAt.IsZero()) continue;
    if (floor::TableEntryPtr open = tables_.get(state.ID); open != nullptr && open->tournament()) {
      state.Entry = std::move(open);
      rememberEntry(items_, c, state);
      noteChange();
      continue;
    }
    if (auto created = createTournamentTable(c, state); !created) return created;
  }
  // 2. No view frames while the seats change.
  for (const auto& state : c.Tables) {
    if (state.Entry == nullptr) continue;
    std::lock_guard lock(state.Entry->mu);
    state.Entry->tournamentSeating = true;
  }
  // 3.
  std::map<std::string, const SNGPlayer*, std::less<>> activeHumans;
  for (const auto& p : c.Players) {
    if (!p.Bot && p.Place == 0 && !p.AccountID.empty()) activeHumans.emplace(p.AccountID, &p);
  }
  // A broken table that was closed by an earlier application is empty and
  // stays so; only its move notices follow the players.
  auto closedRetired = [](const TableState& state) {
    return !state.RetiredAt.IsZero() && state.Entry->sess->TournamentSnapshot().Finished;
  };
  // 4.
  for (const auto& state : c.Tables) {
    const floor::TableEntryPtr& entry = state.Entry;
    if (entry == nullptr) continue;
    tables_.flush(*entry);
    std::lock_guard lock(entry->mu);
    // 4.1 Move notices point at the newest assignment of a player still here
    // or already told, and go once the player sits on its assigned seat here.
    std::erase_if(entry->tournamentMoves, [&](const auto& kv) { return !activeHumans.contains(kv.first); });
    std::set<std::string, std::less<>> concerned;
    for (const auto& [seat, account] : entry->owners) {
      if (activeHumans.contains(account)) concerned.insert(account);
    }
    for (const auto& [account, move] : entry->tournamentMoves) concerned.insert(account);
    for (const auto& account : concerned) {
      const SNGPlayer& p = *activeHumans.at(account);
      const std::optional<int64_t> owned = entry->seatOfLocked(account);
      if (p.TableID != state.ID || (owned && *owned != p.Seat)) {
        entry->tournamentMoves.insert_or_assign(
            account, harness::TournamentMove{.TableID = p.TableID,
                                             .TableName = tournamentTableName(c, p.TableID),
                                             .Message = p.MoveMessage,
                                             .Seat = p.Seat,
                                             .Assignment = p.Assignment});
      } else {
        entry->tournamentMoves.erase(account);
      }
    }
    if (closedRetired(state)) continue;
    // 4.2 Leavers first: only a player the table shows on its very seat
    // stays seated through the change.
    const harness::View view = entry->sess->View(-1);
    harness::TournamentSnapshot checkpoint = state.Snapshot;
    checkpoint.Stacks.assign(seats, 0);
    checkpoint.Banks.assign(seats, 0);
    std::vector<harness::TournamentSeat> kept;
    std::vector<const SNGPlayer*> keptPlayers;
    for (const auto& p : c.Players) {
      if (!belongsOnTable(p, state, finished) || p.Seat < 0 || static_cast<size_t>(p.Seat) >= seats ||
          !shownOnSeat(view, p)) {
        continue;
      }
      kept.push_back(rosterSeatOf(p));
      keptPlayers.push_back(&p);
      checkpoint.Stacks[static_cast<size_t>(p.Seat)] = p.Stack;
      checkpoint.Banks[static_cast<size_t>(p.Seat)] = p.Bank;
    }
    // 4.3
    if (auto r = entry->sess->SetTournamentRoster(kept, checkpoint); !r) return r;
    entry->owners.clear();
    entry->buyIns.clear();
    for (const SNGPlayer* p : keptPlayers) {
      if (p->Bot) continue;
      entry->owners.insert_or_assign(p->Seat, p->AccountID);
      entry->buyIns.insert_or_assign(p->Seat, 0);
    }
  }
  // 5. Arrivals.
  for (const auto& state : c.Tables) {
    const floor::TableEntryPtr& entry = state.Entry;
    if (entry == nullptr || closedRetired(state)) continue;
    std::lock_guard lock(entry->mu);
    std::vector<harness::TournamentSeat> roster;
    std::vector<const SNGPlayer*> players;
    for (const auto& p : c.Players) {
      if (!belongsOnTable(p, state, finished)) continue;
      roster.push_back(rosterSeatOf(p));
      players.push_back(&p);
    }
    if (auto r = entry->sess->SetTournamentRoster(roster, state.Snapshot); !r) return r;
    for (const SNGPlayer* p : players) {
      if (p->Bot) {
        entry->botPlayerIDs.insert_or_assign(p->Name, p->PlayerID);
      } else {
        entry->owners.insert_or_assign(p->Seat, p->AccountID);
        entry->buyIns.insert_or_assign(p->Seat, 0);
      }
    }
    if (!state.RetiredAt.IsZero()) {
      entry->sess->FinishCoordinatedTournament(state.RetiredAt + kRetiredTableLinger, kTableBrokenLine);
    }
  }
  // 6.
  c.SeatingPending = false;
  const std::string id = c.ID;
  if (auto saved = save(std::move(c), {}); !saved) return saved;
  // 7. The saved record keeps the live entries.
  const SNGTournament* held = find(id);
  if (held == nullptr) return {};
  for (const auto& state : held->Tables) {
    const floor::TableEntryPtr& entry = state.Entry;
    if (entry == nullptr) continue;
    {
      std::lock_guard lock(entry->mu);
      entry->tournamentSeating = false;
    }
    entry->sess->PublishTournamentSeating();
    if (state.RetiredAt.IsZero()) entry->sess->AcknowledgeTournamentSave(state.Snapshot.HandNumber);
  }
  return {};
}

base::Result<void> TournamentManager::finishTournamentSessions(const SNGTournament& t) {
  const std::string_view line =
      t.PayoutMode == "double_or_nothing" ? kDoubleOrNothingEndedLine : kTournamentEndedLine;
  for (const auto& state : t.Tables) {
    const floor::TableEntryPtr entry = state.Entry;
    if (entry == nullptr || entry->sess->TournamentSnapshot().Finished) continue;
    // The owners go only after the table's hands are stored under them.
    tables_.flush(*entry);
    {
      std::lock_guard lock(entry->mu);
      std::vector<harness::TournamentSeat> roster;
      for (const auto& p : t.Players) {
        if (belongsOnTable(p, state, true)) roster.push_back(rosterSeatOf(p));
      }
      if (auto r = entry->sess->SetTournamentRoster(roster, state.Snapshot); !r) return r;
      entry->owners.clear();
      entry->buyIns.clear();
      entry->tournamentMoves.clear();
    }
    entry->sess->FinishCoordinatedTournament(t.FinishedAt + kFinishedTableLinger, line);
  }
  return {};
}

std::string TournamentManager::tournamentTableName(const SNGTournament& t, std::string_view tableID) const {
  for (const auto& table : t.Tables) {
    if (table.ID == tableID) return fmt::format("{} Table {}", t.Name, table.Number);
  }
  return t.Name;
}

}  // namespace cardora::tournament
