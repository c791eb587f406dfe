// Deals and the administrator's pause. The settled state and the split are
// pure reads of a record and its live tables; paying a deal, closing its
// tables and pausing are the manager's, under its mutex.
#include "tournament/deals.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/json.h"
#include "base/sha256.h"
#include "floor/table_manager.h"
#include "harness/session.h"
#include "tournament/clock.h"
#include "tournament/manager.h"
#include "tournament/names.h"
#include "tournament/prizes.h"
#include "tournament/record_json.h"
#include "tournament/sng_play.h"

namespace cardora::tournament {

namespace {

// One live table of a tournament under the id its players name it by: a
// coordinated table's state id, or the single table's own id.
struct DealTable {
  std::string id;
  floor::TableEntryPtr entry;
};

// The tables TournamentEntries lists, with their ids.
std::vector<DealTable> dealTablesOf(const SNGTournament& t) {
  std::vector<DealTable> out;
  if (Coordinated(t)) {
    for (const auto& table : t.Tables) {
      if (table.Entry != nullptr && table.RetiredAt.IsZero()) out.push_back({table.ID, table.Entry});
    }
  } else if (t.Table != nullptr) {
    out.push_back({t.Table->id, t.Table});
  }
  return out;
}

int64_t wholeMillis(base::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

bool sellsChips(const SNGTournament& t) {
  return t.Config.Purchases.Rebuys > 0 || t.Config.Purchases.AddonAfterLevel > 0;
}

constexpr std::string_view kPausedLine =
    "The administrator has paused this tournament. Current hands will finish; the level timer is paused.";
constexpr std::string_view kUnpausedLine =
    "The administrator has unpaused this tournament. Play and the level timer will resume.";

}  // namespace

nlohmann::ordered_json ToJSON(const TournamentEquity& row) {
  nlohmann::ordered_json j;
  j["name"] = row.Name;
  j["stack"] = row.Stack;
  j["amount"] = row.Amount;
  return j;
}

// ---- The settled state ----

base::Result<SNGTournament> SettledDealState(const SNGTournament& t) {
  // 1.
  SNGTournament c = CloneSNG(t);
  // 2. Every table between hands; their checkpoints by table id.
  const std::vector<DealTable> tables = dealTablesOf(t);
  if (tables.empty()) return base::Fail(kTournamentTablesUnavailable);
  std::map<std::string, harness::TournamentSnapshot, std::less<>> snapshots;
  for (const auto& table : tables) {
    if (table.entry->sess == nullptr) return base::Fail(kTournamentTablesUnavailable);
    harness::TournamentSnapshot snap = table.entry->sess->TournamentSnapshot();
    if (!snap.AtBoundary) return base::Fail(kWaitingForCurrentHands);
    snapshots.insert_or_assign(table.id, std::move(snap));
  }
  const std::string single = Coordinated(t) || t.Table == nullptr ? std::string() : t.Table->id;
  // 3. Stacks and banks of the unplaced players from their seats.
  const TournamentPurchaseRound* round = c.PurchaseRound ? &*c.PurchaseRound : nullptr;
  struct Bust {
    size_t player;
    uint64_t order;
    int64_t start;
  };
  std::vector<Bust> busts;
  int64_t survivors = 0;
  for (size_t i = 0; i < c.Players.size(); ++i) {
    SNGPlayer& p = c.Players[i];
    if (p.Place >= 1) continue;
    const std::string& tableID = p.TableID.empty() ? single : p.TableID;
    auto it = tableID.empty() ? snapshots.end() : snapshots.find(tableID);
    if (it == snapshots.end() || p.Seat < 0 || static_cast<size_t>(p.Seat) >= it->second.Stacks.size()) {
      return base::Fail(kInvalidTournamentAssignment);
    }
    const harness::TournamentSnapshot& snap = it->second;
    const auto seat = static_cast<size_t>(p.Seat);
    const bool bought =
        round != nullptr && !round->ID.empty() && p.PurchaseOffer == round->ID && p.PurchaseDecision == "accept";
    if (!bought) p.Stack = snap.Stacks[seat];
    if (seat < snap.Banks.size()) p.Bank = snap.Banks[seat];
    if (p.Stack < 1) {
      busts.push_back({i, snap.CompletedOrder, seat < snap.StartStacks.size() ? snap.StartStacks[seat] : 0});
    } else {
      ++survivors;
    }
  }
  // 4.
  __int128 held = 0, issued = 0;
  for (const auto& p : c.Players) {
    held += p.Stack;
    issued += static_cast<__int128>(c.Config.StartingChips) + p.AddedChips;
  }
  if (held != issued) return base::Fail(kChipConservationFailed);
  // 5. The busts below the survivors: the later hand first, then the larger
  // start stack; equal keys share a place.
  std::stable_sort(busts.begin(), busts.end(), [](const Bust& a, const Bust& b) {
    if (a.order != b.order) return a.order > b.order;
    return a.start > b.start;
  });
  std::vector<std::pair<int64_t, std::vector<size_t>>> fresh;  // place, players
  for (size_t k = 0; k < busts.size(); ++k) {
    if (k == 0 || busts[k].order != busts[k - 1].order || busts[k].start != busts[k - 1].start) {
      fresh.push_back({survivors + static_cast<int64_t>(k) + 1, {}});
    }
    fresh.back().second.push_back(busts[k].player);
  }
  // 6. Award over the slots of the whole field. Without purchases the
  // earlier places stand as stored (they were paid by the table's own tie
  // rule); with purchases the pool moved, so every place is awarded again.
  auto slots = PrizeSlotsForField(c, static_cast<int64_t>(c.Players.size()));
  if (!slots) return base::Fail(slots.error());
  std::vector<std::pair<int64_t, std::vector<size_t>>> groups;
  if (OffersPurchases(c) || sellsChips(c)) {
    std::map<int64_t, std::vector<size_t>> byPlace;
    for (const auto& [place, members] : fresh) byPlace[place] = members;
    for (size_t i = 0; i < c.Players.size(); ++i) {
      if (c.Players[i].Place >= 1) byPlace[c.Players[i].Place].push_back(i);
    }
    groups.assign(byPlace.begin(), byPlace.end());
  } else {
    groups = std::move(fresh);
  }
  std::vector<store::TournamentMoney> dropped;
  for (const auto& [place, members] : groups) {
    if (auto r = AwardTournamentGroup(c, members, place, *slots, dropped); !r) return base::Fail(r.error());
  }
  // 7.
  return c;
}

// ---- The split ----

base::Result<EquitySplit> ChipEquity(const SNGTournament& t) {
  // 1.
  __int128 paidIn = static_cast<__int128>(static_cast<int64_t>(t.Players.size())) * t.Config.Entry;
  __int128 awarded = 0, chips = 0;
  for (const auto& p : t.Players) {
    paidIn += p.ExtraPaid;
    if (p.Place >= 1) {
      awarded += p.Prize;
    } else if (p.Stack > 0) {
      chips += p.Stack;  // 2.
    }
  }
  const __int128 pool = std::max<__int128>(t.Guarantee, paidIn) - awarded;
  // 3.
  if (pool < 0 || chips <= 0) return base::Fail(kNoSettledPrizePool);
  if (pool > INT64_MAX) return base::Fail(kPrizePoolOutOfRange);
  // Chips past 64 bits would need more than 2^64 chips in play: no stack
  // rule makes that many, and a remainder then fits 64 bits.
  if (chips > static_cast<__int128>(UINT64_MAX)) return base::Fail(kChipConservationFailed);
  // 4. pool x stack < 2^126: exact in 128 bits.
  EquitySplit split;
  split.Pool = static_cast<int64_t>(pool);
  split.Rows.reserve(t.Players.size());
  __int128 shared = 0;
  for (size_t i = 0; i < t.Players.size(); ++i) {
    const SNGPlayer& p = t.Players[i];
    if (p.Place >= 1 || p.Stack <= 0) continue;
    const auto product = static_cast<unsigned __int128>(pool) * static_cast<uint64_t>(p.Stack);
    const unsigned __int128 share = product / static_cast<unsigned __int128>(chips);
    TournamentEquity row;
    row.Name = p.Name;
    row.Stack = p.Stack;
    row.Amount = static_cast<int64_t>(share);
    row.Player = i;
    row.Remainder = static_cast<uint64_t>(product - share * static_cast<unsigned __int128>(chips));
    shared += row.Amount;
    split.Rows.push_back(std::move(row));
  }
  // 5-6 on small keys: the entrant id's first eight bytes (big-endian, so
  // that they compare as the text does) settle almost every tie without a
  // text compare; the rows are moved once, into their final order. Ties of
  // both keys keep the players' order, as a stable sort would.
  struct Key {
    uint64_t first;  // the remainder, then the stack
    uint64_t prefix;
    uint32_t row;
  };
  std::vector<Key> keys(split.Rows.size());
  for (uint32_t k = 0; k < keys.size(); ++k) {
    const std::string& id = t.Players[split.Rows[k].Player].EntrantID;
    uint64_t prefix = 0;
    for (size_t b = 0; b < 8; ++b) prefix = prefix << 8 | (b < id.size() ? static_cast<uint8_t>(id[b]) : 0);
    keys[k] = {split.Rows[k].Remainder, prefix, k};
  }
  auto before = [&](const Key& a, const Key& b) {
    if (a.first != b.first) return a.first > b.first;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int entrant = t.Players[split.Rows[a.row].Player].EntrantID.compare(
        t.Players[split.Rows[b.row].Player].EntrantID);
    return entrant != 0 ? entrant < 0 : a.row < b.row;
  };
  // 5. The leftover is below the number of rows.
  const auto leftover = static_cast<size_t>(pool - shared);
  if (leftover > 0) {
    std::sort(keys.begin(), keys.end(), before);
    for (size_t k = 0; k < leftover && k < keys.size(); ++k) ++split.Rows[keys[k].row].Amount;
  }
  // 6.
  for (auto& key : keys) key.first = static_cast<uint64_t>(split.Rows[key.row].Stack);
  std::sort(keys.begin(), keys.end(), before);
  std::vector<TournamentEquity> sorted;
  sorted.reserve(keys.size());
  for (const auto& key : keys) sorted.push_back(std::move(split.Rows[key.row]));
  split.Rows = std::move(sorted);
  return split;
}

std::string EquityQuote(const SNGTournament& t, std::span<const TournamentEquity> rows) {
  nlohmann::ordered_json doc;
  doc["ID"] = t.ID;
  doc["Revision"] = t.Revision;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : rows) list.push_back(ToJSON(row));
  doc["Rows"] = std::move(list);
  return base::Sha256Hex(base::DumpJSON(doc));
}

// ---- Paying a deal ----

base::Result<void> TournamentManager::payTournamentDeal(const SNGTournament& stored, SNGTournament settled,
                                                        std::span<const TournamentEquity> rows,
                                                        const std::optional<TournamentAdminAction>& action,
                                                        base::Time now) {
  SNGTournament c = std::move(settled);
  // 1. The chip leader first.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].Player >= c.Players.size()) return base::Fail(kBadPlaceGroup);
    SNGPlayer& p = c.Players[rows[i].Player];
    p.Place = static_cast<int64_t>(i) + 1;
    p.Prize = rows[i].Amount;
  }
  // 2. Only what was not paid yet. A tournament that sells chips paid no
  // prize before its finish.
  const bool sells = sellsChips(stored);
  std::vector<store::TournamentMoney> money;
  for (size_t j = 0; j < c.Players.size(); ++j) {
    SNGPlayer& p = c.Players[j];
    p.StartAck = true;
    p.ResultAck = false;
    int64_t paid = 0;
    if (!sells && j < stored.Players.size() && stored.Players[j].Place >= 1) {
      paid = stored.Players[j].Prize;
      if (p.Prize == paid) p.ResultAck = stored.Players[j].ResultAck;
    }
    if (p.Prize < paid) return base::Fail(kDealReducesPaidAward);
    if (p.Prize > paid) {
      money.push_back({p.Bot ? std::string() : p.AccountID, p.Prize - paid,
                       std::string(p.Bot ? store::sng::kBotPrize : store::sng::kPrize)});
    }
  }
  // 3.
  c.Status = std::string(kFinished);
  c.FinishedAt = now;
  c.AdminDeal = true;
  if (action) c.AdminAction = *action;
  c.AdminPaused = false;
  c.PurchaseRound.reset();
  // 4.
  const std::string id = c.ID;
  if (auto saved = save(std::move(c), std::move(money)); !saved) return saved;
  if (const SNGTournament* finished = find(id)) finishAdminDealTables(*finished);
  return {};
}

// ---- Closing the tables ----

void TournamentManager::finishAdminDealTables(const SNGTournament& t) {
  const base::Time closeAt = t.FinishedAt + kFinishedTableLinger;
  for (const auto& table : dealTablesOf(t)) {
    const floor::TableEntryPtr& entry = table.entry;
    if (entry->sess == nullptr) continue;
    harness::Session& sess = *entry->sess;
    // 1. Closing already.
    if (sess.TournamentSnapshot().Finished && sess.View(-1).TableCloseAtMs != 0) continue;
    // 2.
    std::vector<std::string> lines;
    if (t.PlayerDeal) {
      lines.emplace_back(
          "All remaining players accepted a deal. The tournament has ended and prizes have been credited. This table "
          "will close in 2 minutes.");
      lines.insert(lines.end(), t.DealSummary.begin(), t.DealSummary.end());
    } else {
      lines.emplace_back(
          "The administrator ended this tournament with a chip-equity deal. Prizes have been credited. This table "
          "will close in 2 minutes.");
      const bool single = !Coordinated(t) && entry == t.Table;
      for (const auto& p : t.Players) {
        if (!single && p.TableID != table.id) continue;
        lines.push_back(fmt::format("{} has been awarded {}.", p.Name, TournamentPrizeLabel(t, p.Prize)));
      }
    }
    // 3.
    tables_.flush(*entry);
    // 4.
    std::lock_guard lock(entry->mu);
    entry->owners.clear();
    entry->buyIns.clear();
    entry->tournamentMoves.clear();
    sess.EndTournamentByAdmin(closeAt, lines);
    if (t.PlayerDeal && t.DealAgreement) {
      const auto voters = static_cast<int64_t>(t.DealAgreement->Votes.size());
      harness::TableNotice notice;
      notice.Lines.emplace_back("Deal accepted — prizes awarded");
      for (const auto& p : t.Players) {
        if (p.Place >= 1 && p.Place <= voters) {
          notice.Lines.push_back(fmt::format("{}: {}", p.Name, TournamentPrizeLabel(t, p.Prize)));
        }
      }
      notice.ID = "deal:" + t.ID;
      notice.Kind = "deal";
      sess.PopupNotice(std::move(notice), std::chrono::seconds(10));
    }
  }
}

// ---- The administrator's pause and deal ----

base::Result<void> TournamentManager::adminPause(const SNGTournament& t, const TournamentAdminAction& action,
                                                 bool pause, base::Time now) {
  // 1.
  if (t.Negotiation) return base::Fail(kPlayerDealNegotiating);
  if (t.Status != kRunning) return base::Fail(kOnlyRunningCanPause);
  // 2. The action is recorded whatever else changes.
  SNGTournament c = CloneSNG(t);
  c.AdminAction = action;
  if (pause && !c.AdminPaused) {
    // 3.
    c.AdminPaused = true;
    c.AdminPausedAt = now;
  } else if (!pause && c.AdminPaused) {
    // 4. The level clock skips the paused play time; an open purchase round
    // keeps the play time it had run before the pause and gets the pause's
    // wall time on top of its deadline.
    const base::Time began = c.AdminPausedAt;
    int64_t grown = 0;
    if (__builtin_add_overflow(c.LevelPauseMs, wholeMillis(PauseDuration(c, began, now)), &grown)) {
      return base::Fail("tournament: paused time out of range");
    }
    c.LevelPauseMs = grown;
    c.AdminPaused = false;
    c.AdminPausedAt = base::Time();
    if (c.PurchaseRound) {
      TournamentPurchaseRound& r = *c.PurchaseRound;
      r.PriorLevelPauseMs += wholeMillis(PauseDuration(c, r.StartedAt, began));
      r.StartedAt = now;
      r.Until += std::max<base::Duration>(now - began, base::Duration::zero());
    }
  }
  // 5.
  const std::string id = c.ID;
  if (auto saved = save(std::move(c), {}); !saved) return saved;
  const SNGTournament* held = find(id);
  if (held == nullptr) return {};
  const auto levelPause = std::chrono::milliseconds(held->LevelPauseMs);
  for (const auto& entry : TournamentEntries(*held)) {
    if (entry->sess == nullptr) continue;
    entry->sess->SetTournamentAdminPause(held->AdminPaused, levelPause);
    entry->sess->TournamentAnnouncement(pause ? kPausedLine : kUnpausedLine);
  }
  return {};
}

base::Result<void> TournamentManager::forceTournamentDeal(const SNGTournament& t, const TournamentAdminAction& action,
                                                          base::Time now) {
  // 1.
  if (t.Negotiation) return base::Fail(kPlayerDealNegotiating);
  if (t.Status != kRunning || !t.AdminPaused) return base::Fail(kPauseBeforeDeal);
  // 2.
  auto settled = SettledDealState(t);
  if (!settled) return base::Fail(settled.error());
  auto split = ChipEquity(*settled);
  if (!split) return base::Fail(split.error());
  // 3. The stored record's id and revision: a save since the quote was
  // shown changes it.
  if (action.Quote.empty() || action.Quote != EquityQuote(t, split->Rows)) return base::Fail(kEquityChanged);
  // 4.
  return payTournamentDeal(t, std::move(*settled), split->Rows, action, now);
}

}  // namespace cardora::tournament
