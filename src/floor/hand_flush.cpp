// The hand-history flush: the finished hands a table's session hands over are
// completed with the table's name, game and stakes and the players' stable
// ids, and saved in one transaction for every table of the flush (one
// durable commit, not one per hand). A hand the store refuses, or whose
// player cannot be resolved, waits in the entry's pendingHistories and goes
// first at the next flush; saving is idempotent by hand id, so a hand saved
// before a crash or a lost answer is never stored twice.
//
// The hands of the play-money cash tables (with a database file) are stored
// only by a seat snapshot, which takes them with the stacks that hold their
// results and stores both in one commit (seat_snapshot.cpp), with the
// records built here: flushing such a table writes a snapshot.
#include "floor/hand_flush.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "floor/cash_rules.h"
#include "floor/table_manager.h"
#include "hand/events.h"
#include "store/store.h"

namespace cardora::floor {
namespace {

// The account ids of the names resolved during one flush: a table's players
// appear in hand after hand, and one lookup each is enough.
class FlushNames {
 public:
  explicit FlushNames(store::Store& store) : store_(store) {}

  base::Result<std::string> idFor(const std::string& name) {
    for (const auto& [n, id] : known_) {
      if (n == name) return id;
    }
    auto id = store_.AccountIDForName(name);
    if (id) known_.emplace_back(name, *id);
    return id;
  }

 private:
  store::Store& store_;
  std::vector<std::pair<std::string, std::string>> known_;
};

}  // namespace

base::Result<store::HandRecord> handRecordOf(const TableEntry& entry, const table::History& h,
                                             base::Time settledAt) {
  store::HandRecord rec;
  for (const hand::Pot& p : h.Hand().Pots) {
    if (__builtin_add_overflow(rec.Pot, p.Amount, &rec.Pot)) return base::Fail("floor: the hand's pots overflow");
  }
  rec.ID = h.HandID;
  rec.TableID = entry.id;
  rec.Number = h.HandNumber;
  rec.VariantID = h.VariantID;
  rec.Button = h.Button;
  rec.Seats = h.Seats;
  // Encoding never fails: text that is not UTF-8 is replaced.
  rec.Events = hand::EncodeEvents(h.Events());
  rec.SettledAt = settledAt;
  return rec;
}

void nameHistoryTable(const TableEntry& entry, history::Record& record) {
  record.TableName = entry.name;
  record.TableGame = entry.game;
  record.FileStakes = historyStakes(entry.cfg);
}

void TableManager::flush(TableEntry& entry) {
  TableEntry* one[] = {&entry};
  flushEntries(one);
}

void TableManager::flushTables(const std::vector<TableEntryPtr>& entries) {
  std::vector<TableEntry*> all;
  all.reserve(entries.size());
  for (const TableEntryPtr& e : entries) all.push_back(e.get());
  flushEntries(all);
}

bool TableManager::handsGoWithSeats(const TableEntry& entry) const {
  return store_.Persistent() && !entry.tournament() && !realMoneyTable(entry.cfg);
}

void TableManager::flushEntries(std::span<TableEntry* const> entries) {
  // The tables whose hands go with the seat snapshot: their finished hands
  // wait in pendingHistories, which the snapshot takes with the stacks that
  // hold them, and one snapshot is written for all. First, and with no
  // flushMu held: seatSaveMu_ comes before every flushMu.
  bool snapshotHands = false;
  for (TableEntry* entry : entries) {
    if (!handsGoWithSeats(*entry)) continue;
    std::lock_guard flushing(entry->flushMu);
    std::vector<table::History> taken = entry->sess->TakeHistory();
    entry->pendingHistories.insert(entry->pendingHistories.end(), std::make_move_iterator(taken.begin()),
                                   std::make_move_iterator(taken.end()));
    snapshotHands = snapshotHands || !entry->pendingHistories.empty();
  }
  if (snapshotHands) saveSeats();

  // The other tables with hands to store, each with its flushMu from here
  // until its kept hands are back (flushMus are only ever taken in this
  // order, and nobody holding the store waits for one).
  std::vector<TableHands> tables;
  for (TableEntry* entry : entries) {
    if (handsGoWithSeats(*entry)) continue;
    std::unique_lock flushing(entry->flushMu);
    // Taken first: a table without finished hands costs no copy of its seats.
    std::vector<table::History> taken = entry->sess->TakeHistory();
    if (taken.empty() && entry->pendingHistories.empty()) continue;
    TableHands t;
    t.entry = entry;
    t.flushing = std::move(flushing);
    t.work = std::move(entry->pendingHistories);
    entry->pendingHistories.clear();
    t.work.insert(t.work.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    {
      std::lock_guard lock(entry->mu);
      t.owners = entry->owners;
      t.roster = entry->botPlayerIDs;
    }
    tables.push_back(std::move(t));
  }
  if (tables.empty()) return;
  const std::vector<store::HandRecord> records = handRecords(tables);
  // One commit for every table's hands.
  const std::vector<base::Result<void>> saved = store_.SaveHands(records);
  keepUnstoredHands(tables, &saved);
}

std::vector<store::HandRecord> TableManager::handRecords(std::vector<TableHands>& tables) {
  const base::Time settledAt = clock_->Now();
  FlushNames names(store_);
  std::vector<store::HandRecord> records;
  for (TableHands& t : tables) {
    TableEntry& entry = *t.entry;
    t.records.clear();
    for (table::History& h : t.work) {
      t.records.push_back(std::nullopt);
      auto made = handRecordOf(entry, h, settledAt);
      if (!made) {
        log(fmt::format("hand {}: {}", h.HandID, made.error()));
        continue;
      }
      store::HandRecord& rec = *made;
      bool resolved = true;
      if (h.TextHistory != nullptr) {
        history::Record text = *h.TextHistory;  // the session's copy stays as it was
        nameHistoryTable(entry, text);
        for (history::Seat& seat : text.Seats) {
          if (seat.Bot) {
            auto known = t.roster.find(seat.Name);
            seat.PlayerID = known != t.roster.end() ? known->second : "bot:" + seat.Name;
            continue;
          }
          auto id = names.idFor(seat.Name);
          if (!id) {
            log(fmt::format("hand {}: could not resolve player {}: {}", h.HandID, seat.Name, id.error()));
            resolved = false;
            break;
          }
          seat.AccountID = *id;
          seat.PlayerID = "account:" + *id;
          if (seat.Played) rec.Players[seat.Seat] = *id;
        }
        rec.TextHistory = std::move(text);
      } else {
        // No record to name the players: the seats' owners when the hands
        // were taken, which callers keep as they were during the hand by
        // storing the hands before a change.
        for (const auto& [seat, owner] : t.owners) {
          if (std::find(h.Seats.begin(), h.Seats.end(), seat) == h.Seats.end()) continue;
          rec.Players[seat] = owner;
        }
      }
      if (!resolved) continue;
      t.records.back() = records.size();
      records.push_back(std::move(rec));
    }
  }
  return records;
}

void TableManager::keepUnstoredHands(std::vector<TableHands>& tables, const std::vector<base::Result<void>>* saved) {
  for (TableHands& t : tables) {
    std::vector<table::History> kept;
    for (size_t i = 0; i < t.work.size(); ++i) {
      const std::optional<size_t> r = i < t.records.size() ? t.records[i] : std::nullopt;
      if (saved != nullptr && r && (*saved)[*r]) continue;
      if (saved != nullptr && r) log(fmt::format("hand {}: {}", t.work[i].HandID, (*saved)[*r].error()));
      kept.push_back(std::move(t.work[i]));
    }
    // Nothing was added meanwhile: the flushMu is held.
    kept.insert(kept.end(), std::make_move_iterator(t.entry->pendingHistories.begin()),
                std::make_move_iterator(t.entry->pendingHistories.end()));
    t.entry->pendingHistories = std::move(kept);
    t.work.clear();
    t.records.clear();
    if (t.flushing.owns_lock()) t.flushing.unlock();
  }
}

void TableManager::flushAll() { flushTables(snapshot()); }

}  // namespace cardora::floor
