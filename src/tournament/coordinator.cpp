// The coordinated multi-table engine: the start and the once-a-second step.
// The decisions of a running step live in coordinator_step.cpp; here is the
// manager's side: the tables' sessions, the store and the neighbouring
// operations behind the step's port, the closing of old tables and the
// start.
#include <algorithm>

#include <fmt/format.h>

#include "base/random.h"
#include "floor/tables.h"
#include "harness/session.h"
#include "store/store.h"
#include "tournament/coordinator.h"
#include "tournament/manager.h"
#include "tournament/prizes.h"
#include "tournament/purchases.h"
#include "tournament/record_json.h"
#include "tournament/seat_draw.h"
#include "tournament/sng_play.h"

namespace cardora::tournament {

// The step's port onto the manager and the live table entries. The manager's
// mutex and arrivalMu are held by the caller throughout.
class ManagerCoordinatorPort final : public CoordinatorPort {
 public:
  // The step keeps the one instant it was given, so the add-on check and the purchase round calls
  // all judge by the same time even if the clock moves on meanwhile.
  ManagerCoordinatorPort(TournamentManager& m, base::Time now) : m_(m), now_(now) {}

  // Entry becomes null once tickCoordinated has closed a table. The other table calls below follow
  // Entry->sess without a check, so a caller must see true here first.
  bool Live(const TableState& table) override { return table.Entry != nullptr && table.Entry->sess != nullptr; }
  harness::TournamentSnapshot Snapshot(const TableState& table) override {
    return table.Entry->sess->TournamentSnapshot();
  }
  void Hold(const TableState& table) override { table.Entry->sess->HoldTournament(); }
  void SetWaiting(const TableState& table, bool waiting) override {
    table.Entry->sess->SetTournamentWaiting(waiting);
  }
  bool Away(const TableState& table, int64_t seat) override { return table.Entry->sess->TournamentAway(seat); }
  void Acknowledge(const TableState& table, int64_t handNumber) override {
    table.Entry->sess->AcknowledgeTournamentSave(handNumber);
  }
  void AnnouncePlaced(const SNGTournament& saved, std::span<const size_t> placed) override {
    std::vector<floor::TableEntryPtr> live;
    for (const auto& table : saved.Tables) {
      if (table.Entry != nullptr && table.Entry->sess != nullptr) live.push_back(table.Entry);
    }
    // Flushing covers all live tables before the first line goes out to any of them.
    m_.tables().flushTables(live);
    std::vector<std::string> lines;
    lines.reserve(placed.size());
    for (size_t i : placed) lines.push_back(PlacementLine(saved, saved.Players[i]));
    for (const auto& table : saved.Tables) {
      if (table.Entry == nullptr || table.Entry->sess == nullptr) continue;
      harness::Session& sess = *table.Entry->sess;
      for (const auto& line : lines) sess.TournamentAnnouncement(line);
      for (size_t i : placed) {
        const SNGPlayer& p = saved.Players[i];
        // The placement lines reach every live table, but the popup appears only where the player
        // sat, and only for a stack of zero; a placed player who still has chips gets the line
        // alone.
        if (p.Stack != 0 || p.TableID != table.ID) continue;
        harness::TableNotice notice;
        // The index into Players makes the ID distinct per player and the same if built again, as
        // in "eliminated:mtt-13:4".
        notice.ID = fmt::format("eliminated:{}:{}", saved.ID, i);
        notice.Kind = "eliminated";
        notice.Name = p.Name;
        notice.Place = p.Place;
        notice.Prize = p.Prize;
        notice.RealMoney = saved.RealMoney;
        sess.PopupNotice(std::move(notice), kEliminationNoticeFor);
      }
    }
  }

  base::Result<void> Save(SNGTournament copy, std::vector<store::TournamentMoney> money) override {
    return m_.save(std::move(copy), std::move(money));
  }
  const SNGTournament* Saved(std::string_view id) override { return m_.find(id); }
  base::Result<void> ApplyPlan(const SNGTournament& t) override { return m_.applyTournamentPlan(t); }
  base::Result<void> FinishSessions(const SNGTournament& t) override { return m_.finishTournamentSessions(t); }
  base::Result<void> OpenPurchaseRound(SNGTournament& copy, std::string_view kind,
                                       std::span<const size_t> players) override {
    return m_.openPurchaseRound(copy, kind, players, now_);
  }
  base::Result<void> TickPurchaseRound(const SNGTournament& t) override { return m_.tickPurchaseRound(t, now_); }
  // The qualifier is needed: inside the class the plain name finds this one-argument member, not
  // the free function that takes the time.
  bool AddonDue(const SNGTournament& t) override { return tournament::AddonDue(t, now_); }
  std::string TableName(const SNGTournament& t, std::string_view tableID) override {
    return m_.tournamentTableName(t, tableID);
  }
  DrawSource& Draw() override { return draw_; }

 private:
  TournamentManager& m_;
  base::Time now_;
  SystemDrawSource draw_;
};

namespace coordinator_shell {

// Bots and entrants without an account never hold a finished record back.
bool awaitsResult(const SNGPlayer& p) { return !p.Bot && !p.AccountID.empty() && !p.ResultAck; }

}  // namespace coordinator_shell

// An unmet condition returns success with the record untouched, so a later pass asks again. All
// preparation happens on a clone, and only save makes it current.
base::Result<void> TournamentManager::startCoordinated(const SNGTournament& t) {
  // 1.
  if (paused_ || t.Status != kRegistering) return {};
  const base::Time now = clock_->Now();
  const auto players = static_cast<int64_t>(t.Players.size());
  // 2. A field of fewer than two can never end a hand: it is short whatever
  // MinPlayers says.
  if (t.Kind != "mtt") {
    if (players != Capacity(t)) return {};
  } else {
    if (now < t.ScheduledAt) return {};
    // With MinPlayers 0 and one entrant, 1 < 2 cancels. In double_or_nothing an odd field cancels
    // even above the minimum: 7 % 2 is 1.
    if (players < std::max<int64_t>(t.MinPlayers, 2) || (t.PayoutMode == "double_or_nothing" && players % 2 != 0)) {
      return cancelTournament(t);
    }
  }
  // 3.
  const std::shared_ptr<const config::Config> live = liveConfig();
  int64_t running = 0;
  for (const auto& [id, other] : items_) running += other.Status == kRunning ? 1 : 0;
  // At the limit the tournament stays registering and waits for a free slot; it is not cancelled.
  if (running >= live->SNG.MaxRunning) return {};
  // 4.
  SNGTournament c = CloneSNG(t);
  PrepareCoordinatedStart(c, now, live->Pacing.TimeBankSeconds * 1000);
  // 5.
  SystemDrawSource draw;
  // A failed draw returns before save, so only the clone is lost.
  if (auto drawn = PlanTournamentSeating(c, true, draw, now); !drawn) return drawn;
  const std::string id = c.ID;
  if (auto saved = save(std::move(c), {}); !saved) {
    // Cancelling takes t, the record still registering, because the prepared copy was moved into
    // save.
    if (base::Is(saved.error(), store::kInsufficientClubFunds)) return cancelTournament(t);
    return saved;
  }
  // 6.
  const SNGTournament* started = find(id);
  if (started == nullptr) return {};
  // The record is already saved as running with its plan pending, so after a failure here the next
  // running step applies the plan.
  if (auto applied = applyTournamentPlan(*started); !applied) return applied;
  return ensureRegistering();
}

base::Result<void> TournamentManager::tickCoordinated(const SNGTournament& held) {
  // Copied because the record that held refers to can be replaced or erased below, while the id is
  // needed to the end.
  const std::string id = held.ID;
  const base::Time now = clock_->Now();
  // 1.
  if (held.Status == kRunning && held.AdminPaused) return {};
  // 2. Old tables close; the live entries are not part of the stored record.
  {
    SNGTournament& t = items_.at(id);
    for (auto& table : t.Tables) {
      if (table.Entry == nullptr) continue;
      base::Time since = table.RetiredAt;
      // A table broken before the finish keeps its own earlier time: retired at 12:00:00 with the
      // finish at 12:01:30, it closes at 12:02:00 and the last tables at 12:03:30.
      if (since.IsZero() && t.Status == kFinished) since = t.FinishedAt;
      // A zero time means the table is still in use. The comparison is strict, so a table stays at
      // 119 s and closes at 120 s.
      if (since.IsZero() || now - since < kCoordinatedTableLinger) continue;
      floor::TableEntryPtr entry = std::move(table.Entry);
      table.Entry = nullptr;
      noteChange();
      tables_.flush(*entry);
      tables_.remove(entry);
    }
  }
  const SNGTournament& t = items_.at(id);
  // 3.
  if (t.Status == kRegistering) {
    if (paused_) return {};
    auto arrivals = tables_.lockArrivals();
    if (t.Kind != "mtt" && static_cast<int64_t>(t.Players.size()) != Capacity(t)) return {};
    return startCoordinated(t);
  }
  // 4-6.
  if (t.Status == kRunning) {
    auto arrivals = tables_.lockArrivals();
    ManagerCoordinatorPort port(*this, now);
    return RunCoordinatedStep(t, now, port);
  }
  // 7.
  if (t.Status == kFinished) {
    // This runs on every pass while the finished record is kept, so it has to bear repetition; an
    // error also keeps the record from being dropped below.
    auto arrivals = tables_.lockArrivals();
    if (auto finished = finishTournamentSessions(t); !finished) return finished;
  }
  const SNGTournament* after = find(id);
  if (after == nullptr || TournamentListed(*after, now)) return {};
  const bool open = std::any_of(after->Tables.begin(), after->Tables.end(),
                                [](const TableState& table) { return table.Entry != nullptr; });
  if (open || std::any_of(after->Players.begin(), after->Players.end(), coordinator_shell::awaitsResult)) return {};
  // Drops the record from memory only, once it is unlisted, its tables are closed and no result is
  // awaited. References into it, such as t and after, are invalid from here on.
  items_.erase(id);
  noteChange();
  return {};
}

}  // namespace cardora::tournament
