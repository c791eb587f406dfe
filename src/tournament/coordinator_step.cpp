// The running step of a coordinated tournament (see coordinator.h).
//
// Every table stops at a hand boundary of its own and owes a save. A step
// that finds nothing but ended hands stores the owing tables' stacks and lets
// them deal on (the plain save). Busts, hand-for-hand play, a due add-on or a
// late entrant stop all tables together first (the synchronized stop), so
// that places are decided over every table at once and the tables can be
// rebalanced before any deals again.
#include "tournament/coordinator.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/random.h"
#include "tournament/record_json.h"

#include "tournament/names.h"
#include "tournament/prizes.h"
#include "tournament/seat_draw.h"
#include "tournament/sng_play.h"

namespace cardora::tournament {

namespace coordinator_step {

// Retired tables stay in the record's list, so the loops over tables filter through this check
// before asking the port about one.
bool active(const TableState& table) { return table.RetiredAt.IsZero(); }

// Both flags describe a live table at the moment it was read. They are cleared in the copy that
// goes into the record, where they would soon be untrue.
harness::TournamentSnapshot stored(harness::TournamentSnapshot s) {
  s.AtBoundary = false;
  s.AwaitingSave = false;
  return s;
}

// The sum is 128 bits wide so that adding many 64-bit stacks cannot overflow and hide a mismatch.
__int128 stackSum(const SNGTournament& t) {
  __int128 sum = 0;
  for (const auto& p : t.Players) sum += p.Stack;
  return sum;
}

// The synchronized stop (step 5); snaps holds the step's first reading of
// every active table by id.
base::Result<void> synchronizedStop(SNGTournament& c, base::Time now, CoordinatorPort& port, bool handForHand,
                                    bool addonDue, bool pendingLate) {
  // 1-2. Every table held; all must be between hands.
  for (const auto& table : c.Tables) {
    // All tables are held before any is read, so that a boundary seen in the next loop is not
    // followed by a new deal while the others are checked.
    if (active(table)) port.Hold(table);
  }
  bool boundary = true;
  for (const auto& table : c.Tables) {
    if (active(table) && !port.Snapshot(table).AtBoundary) boundary = false;
  }
  for (const auto& table : c.Tables) {
    // This both sets and clears the flag: while one table is still in a hand all active tables
    // show as waiting, and the step that finds every table at a boundary takes the notice away.
    if (active(table)) port.SetWaiting(table, !boundary);
  }
  // Waiting is a success, not an error. Nothing has been saved and the holds stay, so the next
  // step comes back here and looks again.
  if (!boundary) return {};
  // 3.
  std::map<std::string, size_t, std::less<>> tableAt;
  for (size_t k = 0; k < c.Tables.size(); ++k) {
    TableState& table = c.Tables[k];
    if (!active(table)) continue;
    // The tables are read again here, because a hand that was running at the step's first reading
    // may have ended since.
    table.Snapshot = stored(port.Snapshot(table));
    tableAt.emplace(table.ID, k);
  }
  // 4. PendingSeat stays on this copy: a purchase round below saves it as it
  // is, and the late entrant is still seated once the round has closed.
  std::vector<Bust> busts;
  std::vector<size_t> busted;
  std::vector<size_t> alive;
  __int128 sum = 0;
  for (size_t i = 0; i < c.Players.size(); ++i) {
    SNGPlayer& p = c.Players[i];
    if (p.Place != 0) continue;
    // A pending late entrant has no table to read, but the conserved total already includes the
    // entrant's chips. The recorded stack must therefore count in the sum, and the player counts
    // as alive for places and prizes.
    if (p.PendingSeat) {
      alive.push_back(i);
      sum += p.Stack;
      continue;
    }
    auto at = tableAt.find(p.TableID);
    if (at == tableAt.end()) return base::Fail(kMissingEntrantAssignment);
    const TableState& table = c.Tables[at->second];
    const harness::TournamentSnapshot& s = table.Snapshot;
    // The seat comes from the record and indexes the live table's stacks, so a disagreement
    // between the two ends the step before anything is stored.
    if (p.Seat < 0 || p.Seat >= static_cast<int64_t>(s.Stacks.size())) return base::Fail(kMissingEntrantAssignment);
    const auto seat = static_cast<size_t>(p.Seat);
    p.Stack = s.Stacks[seat];
    if (seat < s.Banks.size()) p.Bank = s.Banks[seat];
    p.Away = port.Away(table, p.Seat);
    sum += p.Stack;
    if (p.Stack > 0) {
      alive.push_back(i);
    } else {
      busted.push_back(i);
      // Order 0 for every bust under hand-for-hand makes the hands count as simultaneous, so
      // PlaceBusts separates them by start stack alone. Otherwise the completion order decides
      // first.
      busts.push_back({i, handForHand ? 0 : s.CompletedOrder, seat < s.StartStacks.size() ? s.StartStacks[seat] : 0});
    }
  }
  // 5.
  if (sum != ConservedChips(c)) return base::Fail(kChipConservationTables);
  // 6. A busted player is asked once per hand.
  const config::TournamentPurchaseSettings& buy = c.Config.Purchases;
  std::vector<size_t> rebuy;
  for (size_t i : busted) {
    const SNGPlayer& p = c.Players[i];
    const harness::TournamentSnapshot& s = c.Tables[tableAt.at(p.TableID)].Snapshot;
    // The rebuy limit is exclusive and the level inclusive: with Rebuys at 1, a player with none
    // used may buy, and one with a rebuy used may not. A RebuyHand equal to the table's hand
    // number rules out a second offer, so a player who declined falls through to placing on a
    // later step.
    if (p.Rebuys < buy.Rebuys && s.Level <= buy.RebuyThroughLevel && p.RebuyHand != s.HandNumber) rebuy.push_back(i);
  }
  // Returning here leaves the busts unplaced. Once the round has closed, a later step runs this
  // function from the top and places those who still have no chips.
  if (!rebuy.empty()) return port.OpenPurchaseRound(c, "rebuy", rebuy);
  // 7.
  if (addonDue && alive.size() > 1) return port.OpenPurchaseRound(c, "addon", alive);
  // No round opens from here on: late entrants are seated (or placed) now.
  for (auto& p : c.Players) {
    if (p.Place == 0) p.PendingSeat = false;
  }
  // 8.
  auto slots = PrizeSlotsForField(c, static_cast<int64_t>(c.Players.size()));
  if (!slots) return base::Fail(slots.error());
  // Nothing in this step sets the flag back: with 4 paid places it closes at 4 players alive, and
  // a later rise in that number does not reopen it.
  if (slots->size() >= alive.size()) c.LateRegClosed = true;
  // 9.
  std::vector<store::TournamentMoney> money;
  std::vector<size_t> placed;
  // The survivors take the places above the busts: with 11 alive a single bust is 12th. The list
  // of busts is given away here, while the busted indexes are still needed for the reseating test
  // below.
  for (const auto& [place, group] : PlaceBusts(std::move(busts), static_cast<int64_t>(alive.size()))) {
    if (auto r = AwardTournamentGroup(c, group, place, *slots, money); !r) return r;
    placed.insert(placed.end(), group.begin(), group.end());
  }
  // 10.
  const bool finished =
      alive.size() <= 1 || (c.PayoutMode == "double_or_nothing" && slots->size() >= alive.size());
  if (finished) {
    // If the last players all bust together nobody is alive, and PlaceBusts has already given out
    // the places from 1. Otherwise the survivors form one group that shares place 1.
    if (!alive.empty()) {
      if (auto r = AwardTournamentGroup(c, alive, 1, *slots, money); !r) return r;
      placed.insert(placed.end(), alive.begin(), alive.end());
    }
    c.Status = std::string(kFinished);
    c.FinishedAt = now;
    if (OffersPurchases(c)) {
      // This follows the awards, when everyone has a place, and works on the same money list, so
      // that one save carries the result.
      if (auto r = RefreshPurchasePrizes(c, money); !r) return r;
    }
  }
  // 11.
  ++c.Round;
  // 12.
  if ((!busted.empty() || pendingLate) && !finished) {
    std::map<std::string, std::pair<std::string, int64_t>, std::less<>> before;
    // The old seats are noted by EntrantID before the planner overwrites them. The lookup below
    // throws for an unknown id, so the planner must not add entrants or change ids.
    for (const auto& p : c.Players) before.emplace(p.EntrantID, std::pair(p.TableID, p.Seat));
    if (auto r = PlanTournamentSeating(c, false, port.Draw(), now); !r) return r;
    for (auto& p : c.Players) {
      if (p.Place != 0) continue;
      const auto& [table, seat] = before.at(p.EntrantID);
      if (table == p.TableID && seat == p.Seat) continue;
      // A new assignment number marks the move, and the acknowledgement given for the old seat no
      // longer counts. Players who kept their seat skip this and get no message.
      ++p.Assignment;
      p.StartAck = false;
      // An empty former table marks a late entrant, who is told of a first seat rather than a
      // move.
      p.MoveMessage = RebalanceMessage(!table.empty(), port.TableName(c, p.TableID), p.Seat);
    }
    // The flag is saved with the new seats, so if ApplyPlan does not finish now,
    // RunCoordinatedStep goes straight back to it on the next call.
    c.SeatingPending = true;
  }
  // 13.
  const std::string id = c.ID;
  if (auto r = port.Save(std::move(c), std::move(money)); !r) return r;
  const SNGTournament* saved = port.Saved(id);
  if (saved == nullptr) return {};
  // 14. Only what is stored is told.
  if (!placed.empty()) port.AnnouncePlaced(*saved, placed);
  // 15.
  if (saved->Status == kFinished) return port.FinishSessions(*saved);
  // Tables are not acknowledged while a new seating is outstanding. Dealing on before the moves
  // are applied would use the old seats.
  if (saved->SeatingPending) return port.ApplyPlan(*saved);
  for (const auto& table : saved->Tables) {
    // All active live tables are released, not just those that owed a save, because the stop held
    // them all.
    if (active(table) && port.Live(table)) port.Acknowledge(table, table.Snapshot.HandNumber);
  }
  return {};
}

// The plain save (step 6): the tables that owe a save store their stacks and
// deal on; the others never stopped.
base::Result<void> plainSave(SNGTournament& c, CoordinatorPort& port,
                             const std::map<std::string, harness::TournamentSnapshot, std::less<>>& snaps) {
  std::vector<size_t> owing;
  for (size_t k = 0; k < c.Tables.size(); ++k) {
    TableState& table = c.Tables[k];
    auto it = snaps.find(table.ID);
    // Only tables that had ended a hand at the step's first reading are touched. The same reading
    // is stored here, so stacks, banks and hand number belong together.
    if (!active(table) || it == snaps.end() || !it->second.AwaitingSave) continue;
    table.Snapshot = stored(it->second);
    owing.push_back(k);
    for (auto& p : c.Players) {
      if (p.Place != 0 || p.TableID != table.ID) continue;
      if (p.Seat < 0 || p.Seat >= static_cast<int64_t>(table.Snapshot.Stacks.size())) {
        return base::Fail(kInvalidTournamentSeat);
      }
      const auto seat = static_cast<size_t>(p.Seat);
      p.Stack = table.Snapshot.Stacks[seat];
      if (seat < table.Snapshot.Banks.size()) p.Bank = table.Snapshot.Banks[seat];
      p.Away = port.Away(table, p.Seat);
    }
  }
  // The whole field is summed although only some tables were updated. Players elsewhere still
  // carry the stacks of their last save, so chips in a running hand do not upset the total.
  if (stackSum(c) != ConservedChips(c)) return base::Fail(kChipConservationTable);
  ++c.Round;
  const std::string id = c.ID;
  // Ids and hand numbers are gathered before the record is moved into the save. The hand number
  // ties each release to the hand that was stored.
  std::vector<std::pair<std::string, int64_t>> release;
  for (size_t k : owing) release.emplace_back(c.Tables[k].ID, c.Tables[k].Snapshot.HandNumber);
  if (auto r = port.Save(std::move(c), {}); !r) return r;
  const SNGTournament* saved = port.Saved(id);
  if (saved == nullptr) return {};
  for (const auto& [tableID, hand] : release) {
    for (const auto& table : saved->Tables) {
      // A table is released only after its stacks are stored, so a failed save leaves it paused
      // and still owing.
      if (table.ID == tableID && port.Live(table)) port.Acknowledge(table, hand);
    }
  }
  return {};
}

}  // namespace coordinator_step

// Eliminated entrants still count, as their chips have passed to others. Five entrants at 1,000
// with 3,500 added chips give 8,500. Widening before the multiplication keeps the product from
// overflowing.
__int128 ConservedChips(const SNGTournament& t) {
  __int128 total = static_cast<__int128>(t.Config.StartingChips) * static_cast<__int128>(t.Players.size());
  for (const auto& p : t.Players) total += p.AddedChips;
  return total;
}

// Changes the record only; the caller has to save it. SeatingPending makes the next step apply the
// seating before it looks at any hand.
void PrepareCoordinatedStart(SNGTournament& c, base::Time now, int64_t bankMs) {
  for (auto& p : c.Players) {
    // An id that is already there is kept, since the reseating code finds players by it.
    if (p.EntrantID.empty()) p.EntrantID = base::RandomBase32();
    p.Bank = bankMs;
    p.Assignment = 1;
    p.StartAck = false;
  }
  c.Status = std::string(kRunning);
  c.StartsAt = now + c.Config.StartDelay;
  // A guarantee of 100,000,000 against four entries of 10,000,000 leaves an overlay of 60,000,000.
  // Entries that exceed the guarantee give 0, and the upper clamp keeps the result within the
  // 64-bit field.
  const __int128 overlay =
      static_cast<__int128>(c.Guarantee) - static_cast<__int128>(c.Players.size()) * c.Config.Entry;
  c.HouseOverlay = overlay <= 0 ? 0 : static_cast<int64_t>(std::min<__int128>(overlay, INT64_MAX));
  c.SeatingPending = true;
}

// Sorts the busts from best to worst and gives each run of equal order and equal start stack one
// shared place. With 2 alive and start stacks 500, 500 and 200 in the same hand, the first two
// share place 3 and the last is 5th, because a shared place uses up as many places as it has
// players.
std::vector<std::pair<int64_t, std::vector<size_t>>> PlaceBusts(std::vector<Bust> busts, int64_t alive) {
  // A stable sort keeps tied players in the order they were passed in, so the groups come out the
  // same on every run.
  std::stable_sort(busts.begin(), busts.end(), [](const Bust& a, const Bust& b) {
    if (a.order != b.order) return a.order > b.order;
    return a.startStack > b.startStack;
  });
  std::vector<std::pair<int64_t, std::vector<size_t>>> out;
  for (size_t i = 0; i < busts.size();) {
    size_t j = i;
    std::vector<size_t> group;
    while (j < busts.size() && busts[j].order == busts[i].order && busts[j].startStack == busts[i].startStack) {
      group.push_back(busts[j++].index);
    }
    // Here i counts the busts that placed better, so the place is the survivors plus those plus
    // one.
    out.emplace_back(alive + static_cast<int64_t>(i) + 1, std::move(group));
    i = j;
  }
  return out;
}

std::string RebalanceMessage(bool hadTable, std::string_view tableName, int64_t seat) {
  // Seats are counted from 0 in the record and from 1 in what players read.
  if (!hadTable) return fmt::format("Your late registration has been seated at {}, seat {}.", tableName, seat + 1);
  return fmt::format(
      "Tournament tables have been rebalanced. You have been moved to {}, seat {}. Your chips and time bank have "
      "been transferred.",
      tableName, seat + 1);
}

std::string PlacementLine(const SNGTournament& t, const SNGPlayer& p) {
  return fmt::format("{} finished in {} place and won {}.", p.Name, Ordinal(p.Place), TournamentPrizeLabel(t, p.Prize));
}

// Decides what one call does. Unfinished seating or an open purchase round goes first, and no hand
// is looked at until it is done. After that the tables are read, and the step either returns at
// once, runs the synchronized stop or does the plain save. The work happens on a copy, so an error
// on the way leaves the given record unchanged.
base::Result<void> RunCoordinatedStep(const SNGTournament& t, base::Time now, CoordinatorPort& port) {
  using namespace coordinator_step;
  // 1-2.
  if (t.SeatingPending) return port.ApplyPlan(t);
  if (t.PurchaseRound) return port.TickPurchaseRound(t);
  // 3-4. What the tables show now; the copy is made only when there is work.
  int64_t left = 0;
  // Players who have just bust but have no place yet still count, and so do pending late entrants.
  for (const auto& p : t.Players) left += p.Place == 0 ? 1 : 0;
  std::map<std::string, harness::TournamentSnapshot, std::less<>> snaps;
  bool ended = false, bust = false;
  int64_t activeTables = 0;
  for (const auto& table : t.Tables) {
    if (!active(table)) continue;
    ++activeTables;
    // A missing table ends the step before anything is held or saved, since its chips could not be
    // accounted for.
    if (!port.Live(table)) return base::Fail(kActiveTableMissing);
    harness::TournamentSnapshot s = port.Snapshot(table);
    ended = ended || s.AwaitingSave;
    snaps.emplace(table.ID, std::move(s));
  }
  // A bust matters only with an ended hand (step 8).
  if (ended) {
    for (const auto& p : t.Players) {
      if (p.Place != 0 || p.PendingSeat) continue;
      auto it = snaps.find(p.TableID);
      if (it == snaps.end()) continue;
      const std::vector<int64_t>& stacks = it->second.Stacks;
      // The scan takes in all tables once any hand has ended. It only chooses the path: the
      // synchronized stop reads the stacks again when every table is between hands.
      if (p.Seat >= 0 && p.Seat < static_cast<int64_t>(stacks.size()) && stacks[static_cast<size_t>(p.Seat)] == 0) {
        bust = true;
        break;
      }
    }
  }
  // 5-6.
  const bool addonDue = port.AddonDue(t);
  const bool pendingLate =
      std::any_of(t.Players.begin(), t.Players.end(), [](const SNGPlayer& p) { return p.Place == 0 && p.PendingSeat; });
  if (!ended && !addonDue && !pendingLate) return {};
  SNGTournament c = CloneSNG(t);
  // 7.
  bool handForHand = false;
  // A single table has no other to keep pace with, so hand-for-hand play needs at least two.
  if (activeTables > 1) {
    auto slots = PrizeSlotsForField(c, static_cast<int64_t>(c.Players.size()));
    if (!slots) return base::Fail(slots.error());
    // Hand-for-hand begins one player before the money: with 4 paid places, 5 left gives 4 + 1 >=
    // 5, while 6 left does not.
    handForHand = static_cast<int64_t>(slots->size()) + 1 >= left;
  }
  // 8.
  if (bust || handForHand || addonDue || pendingLate) {
    return synchronizedStop(c, now, port, handForHand, addonDue, pendingLate);
  }
  return plainSave(c, port, snaps);
}

}  // namespace cardora::tournament
