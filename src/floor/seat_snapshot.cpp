// The seat snapshot: the chips in front of every member at the play-money cash
// tables, written to the store whenever a seat change moves money and once a
// second by the pass, and put back at the next start. A seat that cannot be
// put back returns its chips to the player's balance under the fixed
// reference "orphan/<table>/<seat>/<account>/<seating>", which the ledger
// books once however often the same saved row is read, and once for every
// seating even when two have the same table, seat, account and stack. The
// chips of a seat the session released stay in the snapshot, on a row of
// their own, until the commit that pays them to the owner. The finished hands
// whose results a snapshot's stacks hold first are stored in its commit: a
// kill leaves both in the file or neither.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "account/errors.h"
#include "base/text.h"
#include "floor/cash_rules.h"
#include "floor/table_manager.h"
#include "store/store.h"

namespace cardora::floor {

namespace {

// A released seat not yet paid is saved on a seat of its own below 0, far
// below the untaken buy-ins' (minus the clock's nanoseconds): the seat it
// was released from and its place among that seat's releases.
constexpr int64_t kReleasedRowBase = int64_t(1) << 62;
constexpr int64_t kReleasesPerSeat = 1024;

int64_t releasedRowSeat(int64_t seat, int64_t nth) {
  return -(kReleasedRowBase + seat * kReleasesPerSeat + std::min(nth, kReleasesPerSeat - 1));
}

bool releasedRow(int64_t seat) { return seat <= -kReleasedRowBase; }

}  // namespace

std::vector<store::SeatRecord> TableManager::seatRecords(std::vector<std::string>* settled,
                                                        std::vector<TableHands>* hands) {
  std::vector<store::SeatRecord> out;
  for (const TableEntryPtr& e : snapshot()) {
    if (e->tournament() || realMoneyTable(e->cfg)) continue;
    // Before mu: the table's hands stay with this snapshot until it is
    // written or they are kept again.
    std::unique_lock<std::mutex> flushing;
    if (hands != nullptr && handsGoWithSeats(*e)) flushing = std::unique_lock(e->flushMu);
    std::lock_guard lock(e->mu);
    std::string running;
    // The releases the pass took and has not paid, then the session's: a
    // release is always in one of the three, under mu.
    std::vector<table::ReleasedSeat> released = e->unpaidReleases;
    std::vector<table::ReleasedSeat> fresh;
    std::vector<table::History> finished;
    const std::vector<harness::SeatHolding> holdings =
        flushing.owns_lock() ? e->sess->Holdings(running, fresh, finished) : e->sess->Holdings(running, fresh);
    released.insert(released.end(), fresh.begin(), fresh.end());
    // Kept ones settled before the new ones: the stacks hold them all.
    if (flushing.owns_lock() && !(finished.empty() && e->pendingHistories.empty())) {
      TableHands t;
      t.entry = e.get();
      t.held = e;
      t.flushing = std::move(flushing);
      t.work = std::move(e->pendingHistories);
      e->pendingHistories.clear();
      t.work.insert(t.work.end(), std::make_move_iterator(finished.begin()),
                    std::make_move_iterator(finished.end()));
      t.owners = e->owners;
      t.roster = e->botPlayerIDs;
      hands->push_back(std::move(t));
    }
    if (settled != nullptr) {
      for (const std::string& hand : e->departureHands) {
        if (hand != running) settled->push_back(hand);
      }
    }
    for (const harness::SeatHolding& h : holdings) {
      if (h.Bot) continue;
      const std::string* owner = e->ownerOfLocked(h.Seat);
      if (owner == nullptr) continue;
      auto seating = e->seatings.find(h.Seat);
      out.push_back(store::SeatRecord{e->id, h.Seat, *owner, h.Stack, h.SittingOut,
                                      seating == e->seatings.end() ? std::string() : seating->second});
    }
    // Each release's chips stay with the owner it names, by the name it was
    // seated under: those moved aside from its seat, oldest first, then the
    // seat's owner. The commit that pays one drops it from these records; a
    // restart pays back whatever is left.
    std::vector<bool> departedUsed(e->departed.size(), false);
    std::set<int64_t> ownerUsed;
    std::map<int64_t, int64_t> rows;  // seat -> its releases saved so far
    auto names = [](const std::string& seated, const std::string& released) {
      return seated.empty() || base::EqualFoldASCII(seated, released);
    };
    for (const table::ReleasedSeat& r : released) {
      const std::string* account = nullptr;
      const std::string* seating = nullptr;
      for (size_t i = 0; i < e->departed.size() && account == nullptr; ++i) {
        const DepartedOwner& d = e->departed[i];
        if (departedUsed[i] || d.seat != r.Seat || !names(d.name, r.AccountID)) continue;
        departedUsed[i] = true;
        account = &d.accountID;
        seating = &d.seating;
      }
      if (account == nullptr && !ownerUsed.contains(r.Seat)) {
        const std::string* owner = e->ownerOfLocked(r.Seat);
        auto name = e->names.find(r.Seat);
        if (owner != nullptr && names(name == e->names.end() ? std::string() : name->second, r.AccountID)) {
          ownerUsed.insert(r.Seat);
          account = owner;
          auto s = e->seatings.find(r.Seat);
          if (s != e->seatings.end()) seating = &s->second;
        }
      }
      // A release of no owner moves no money.
      if (account == nullptr) continue;
      out.push_back(store::SeatRecord{e->id, releasedRowSeat(r.Seat, rows[r.Seat]++), *account, r.Stack, true,
                                      seating == nullptr ? std::string() : *seating});
    }
  }
  return out;
}

namespace {

// Tries of a snapshot write that keeps finding a rebuy or top-up committed
// while its records were read (at most one per seat per second each).
constexpr int kSeatSnapshotTries = 8;

}  // namespace

void TableManager::saveSeats() {
  if (!store_.Persistent()) return;
  std::lock_guard saving(seatSaveMu_);
  for (int attempt = 1;; ++attempt) {
    // Read before the sessions: a rebuy or top-up committed after it is
    // either in the records or refuses the write.
    const uint64_t version = store_.SeatsVersion();
    // The credits first: one whose seat is gone from the records below is
    // in them.
    const std::vector<store::PendingCreditRecord> credits = money_.unsavedCredits();
    std::vector<std::string> settled;
    std::vector<TableHands> hands;
    std::vector<store::SeatRecord> records = seatRecords(&settled, &hands);
    if (credits.empty() && settled.empty() && hands.empty() && lastSavedSeats_ && *lastSavedSeats_ == records &&
        lastSavedSeatsVersion_ == version) {
      return;
    }
    store::Store::SeatsUnchangedSince unchanged(version);
    store::Store::SnapshotSettles settles(settled);
    const std::vector<store::HandRecord> handRows = handRecords(hands);
    store::Store::SnapshotHands stored(handRows);
    auto saved = store_.ReplaceSeats(records, credits);
    keepUnstoredHands(hands, stored.Committed() ? &stored.Results() : nullptr);
    if (saved) {
      money_.savedCredits(credits);
      forgetSettledDepartures(settled);
      lastSavedSeats_ = std::move(records);
      lastSavedSeatsVersion_ = version;
      return;
    }
    // The store may hold either snapshot now: the next call writes again.
    lastSavedSeats_.reset();
    if (base::Is(saved.error(), store::kSeatsChanged) && attempt < kSeatSnapshotTries) continue;
    log(fmt::format("seats: {}", saved.error()));
    return;
  }
}

base::Result<int64_t> TableManager::withSeatSnapshot(
    const TableEntry& entry, const std::optional<store::SeatRecord>& extra,
    const std::function<base::Result<int64_t>(const std::vector<store::SeatRecord>*)>& move) {
  std::lock_guard saving(seatSaveMu_);
  return withSeatSnapshotLocked(entry, extra, move);
}

void TableManager::forgetSettledDepartures(const std::vector<std::string>& settled) {
  if (settled.empty()) return;
  for (const TableEntryPtr& e : snapshot()) {
    std::lock_guard lock(e->mu);
    for (const std::string& hand : settled) {
      if (auto it = e->departureHands.find(hand); it != e->departureHands.end()) e->departureHands.erase(it);
    }
  }
}

base::Result<int64_t> TableManager::withSeatSnapshotLocked(
    const TableEntry& entry, const std::optional<store::SeatRecord>& extra,
    const std::function<base::Result<int64_t>(const std::vector<store::SeatRecord>*)>& move) {
  if (!store_.Persistent() || entry.tournament() || realMoneyTable(entry.cfg) || !money_.ledger().KeepsSeats()) {
    return move(nullptr);
  }
  for (int attempt = 1;; ++attempt) {
    const uint64_t version = store_.SeatsVersion();
    // Hands settled in these records settle their departures in the same
    // commit; only the full snapshot (saveSeats), which also writes the
    // credits not in the file yet, forgets them.
    std::vector<std::string> settled;
    std::vector<TableHands> hands;
    std::vector<store::SeatRecord> records = seatRecords(&settled, &hands);
    store::Store::SnapshotSettles settles(settled);
    if (extra) records.push_back(*extra);
    // The last try writes whatever it read, as a seat change must go
    // through (a refund, a cash-out).
    std::optional<store::Store::SeatsUnchangedSince> unchanged;
    if (attempt < kSeatSnapshotTries) unchanged.emplace(version);
    const std::vector<store::HandRecord> handRows = handRecords(hands);
    store::Store::SnapshotHands stored(handRows);
    auto moved = move(&records);
    // A movement that wrote no snapshot (or none that committed) stored none
    // of the hands: they wait for the next one.
    keepUnstoredHands(hands, stored.Committed() ? &stored.Results() : nullptr);
    // A failed movement rolled the snapshot back with it.
    if (moved) {
      lastSavedSeats_ = std::move(records);
      lastSavedSeatsVersion_ = version;
      return moved;
    }
    lastSavedSeats_.reset();
    if (base::Is(moved.error(), store::kSeatsChanged)) continue;
    return moved;
  }
}

void TableManager::restoreSeats() {
  if (!store_.Persistent()) return;
  // 1.
  auto saved = store_.Seats();
  if (!saved) {
    log(fmt::format("seats: could not read the saved seats: {}", saved.error()));
    return;
  }
  for (const store::SeatRecord& rec : *saved) {
    auto giveBack = [&] { cashOutOrphan(rec.TableID, rec.Seat, rec.AccountID, rec.Stack, rec.Seating); };
    // 2.1
    auto acct = accounts_->AccountByID(rec.AccountID);
    if (!acct) {
      if (base::Is(acct.error(), account::kNoAccount)) {
        log(fmt::format("seat {}/{}: account {} is gone", rec.TableID, rec.Seat, rec.AccountID));
        continue;
      }
      // The account may well exist: its chips are owed to it, and stay
      // pending until the ledger books them.
      log(fmt::format("seat {}/{}: could not read account {}: {}", rec.TableID, rec.Seat, rec.AccountID,
                      acct.error()));
      giveBack();
      continue;
    }
    // A seat the session released and the process did not pay before it
    // ended: its chips go back to the owner.
    if (releasedRow(rec.Seat)) {
      log(fmt::format("seat {}/{}: {} chips released from the seat and not yet paid to {}; chips returned",
                      rec.TableID, rec.Seat, rec.Stack, acct->Name));
      giveBack();
      continue;
    }
    // A buy-in booked while its seat was being taken (a seat below 0, unique
    // to the buy-in): the seat was never confirmed, the chips go back.
    if (rec.Seat < 0) {
      log(fmt::format("seat {}/{}: a buy-in of {} by {} whose seat was not taken; chips returned", rec.TableID,
                      rec.Seat, rec.Stack, acct->Name));
      giveBack();
      continue;
    }
    // 2.2 Sessions have not started: nothing else reads or changes the list.
    TableEntryPtr entry = get(rec.TableID);
    if (entry == nullptr || entry->tournament() || entry->realMoney()) {
      giveBack();
      continue;
    }
    // 2.3
    if (entry->seatOf(rec.AccountID)) continue;
    // 2.4
    if (auto limit = checkSeatLimit(rec.AccountID); !limit) {
      giveBack();
      continue;
    }
    // 2.5
    bool autoPostEntry = false;
    if (auto pref = accounts_->AutoPostEntry(rec.AccountID)) {
      autoPostEntry = *pref;
    } else {
      log(fmt::format("seat {}/{}: could not read blind preference: {}", rec.TableID, rec.Seat, pref.error()));
    }
    bool runItTwice = false;
    if (auto pref = accounts_->RunItTwice(rec.AccountID, rec.TableID)) {
      runItTwice = *pref;
    } else {
      log(fmt::format("seat {}/{}: could not read runout preference: {}", rec.TableID, rec.Seat, pref.error()));
    }
    // 2.6 A bot on the seat stands up; the saved sitting-out flag is not applied.
    harness::RestoreOptions options;
    options.AutoPostBlinds = true;
    options.RunItTwice = runItTwice;
    auto restored = entry->sess->RestoreSeat(rec.Seat, acct->Name, rec.Stack, options);
    if (!restored) {
      // 2.8
      log(fmt::format("seat {}/{}: could not restore {}: {}", rec.TableID, rec.Seat, acct->Name, restored.error()));
      giveBack();
      continue;
    }
    // 2.7
    (void)entry->sess->SetEntryPostingDefault(rec.Seat, autoPostEntry);
    {
      std::lock_guard lock(entry->mu);
      entry->claimSeatLocked(rec.Seat, rec.AccountID, rec.Stack, rec.Seating, acct->Name);
    }
    log(fmt::format("restored {} to {} seat {} with {} chips", acct->Name, entry->name, rec.Seat, rec.Stack));
  }
  // The chips returned above are in the balances now (or pending): the old
  // snapshot must not put them back at a table after another crash.
  saveSeats();
}

}  // namespace cardora::floor
