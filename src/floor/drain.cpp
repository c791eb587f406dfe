// The maintenance pass, run once a second by the maintenance worker, and the
// payment of the seats a session released on its own.
//
// A released seat names its player, not its owner's account: the seat may
// already belong to a newcomer when the pass collects it. The player is
// matched by name to the seat's current owner or to an owner moved aside by
// a newcomer (departed), and only such an owner is paid; a released seat of
// no owner moves no money.
#include <algorithm>
#include <chrono>
#include <iterator>

#include <fmt/format.h>

#include "base/text.h"
#include "floor/spare_pass.h"

namespace cardora::floor {

// Times one cash table's step under arrivalMu, for passHolds(); a step over
// kSlowHold is logged.
class TableManager::HoldTimer {
 public:
  HoldTimer(TableManager& m, const TableEntry& entry) : m_(m), entry_(entry) {}
  ~HoldTimer() { stop(); }
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    const auto held = std::chrono::duration_cast<base::Duration>(std::chrono::steady_clock::now() - start_);
    m_.passHolds_.push_back(held);
    if (held > kSlowHold) {
      m_.log(fmt::format("maintenance: table {} held arrivals for {} ms", entry_.id,
                         std::chrono::duration_cast<std::chrono::milliseconds>(held).count()));
    }
  }

 private:
  static constexpr base::Duration kSlowHold = std::chrono::milliseconds(100);
  TableManager& m_;
  const TableEntry& entry_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool stopped_ = false;
};

void TableManager::drain() {
  if (auto refilled = handIDs_.refill(); !refilled) log(fmt::format("hand ids: {}", refilled.error()));
  // 1.
  prepareAutomaticBotTables();
  // 2. A close still refused (a hand in play, a failed cash-out) waits for
  // the next pass.
  {
    std::lock_guard arrivals(arrivalMu_);
    for (auto it = cashCloses_.begin(); it != cashCloses_.end();) {
      const CashCloseKey& key = it->first;
      TableEntryPtr entry = get(key.tableID);
      const bool done =
          entry == nullptr || !entry->seatOf(key.accountID) || leaveLocked(key.accountID, key.tableID).has_value();
      it = done ? cashCloses_.erase(it) : std::next(it);
    }
  }
  // 3.
  passHolds_.clear();
  {
    std::lock_guard arrivals(arrivalMu_);
    retryPendingCredits();
    reservations_.prune(clock_->Now());
  }
  SparePass pass;
  // Every table's finished hands, without holding up arrivals: those of the
  // play-money tables with a seat snapshot, the others in one commit.
  const std::vector<TableEntryPtr> tables = snapshot();
  flushTables(tables);
  for (const TableEntryPtr& entry : tables) {
    if (entry->tournament()) continue;
    // The hands finished since are stored before any owner changes, and
    // without holding up arrivals. At a table whose hands go with the seat
    // snapshot, every owner change writes one, which takes them.
    if (!handsGoWithSeats(*entry)) flush(*entry);
    std::unique_lock arrivals(arrivalMu_);
    HoldTimer held(*this, *entry);
    if (get(entry->id) != entry) continue;
    const bool owed = entry->desk != nullptr && entry->desk->hasCashReturns();
    retryCashReturns(*entry);
    if (payReleasedSeats(*entry) || owed) pass.empty.erase(entry);
    if (entry->retiring.load() && emptyIn(pass, entry)) {
      if (removeFlushed(entry)) continue;
    } else {
      ensureSpareIn(entry, pass);
      pruneSparesIn(entry, pass);
    }
    held.stop();
    arrivals.unlock();
    if (!handsGoWithSeats(*entry)) flush(*entry);
  }
  // 4. With the hands of the play-money tables settled since their flush.
  saveSeats();
  // 5. The tournament manager's mutex comes before every lock of ours.
  tournaments().Pass();
}

void TableManager::payReleased(const TableEntryPtr& entry) { payReleasedSeats(*entry); }

bool TableManager::payReleasedSeats(TableEntry& entry) {
  if (entry.desk == nullptr) return false;
  std::vector<table::ReleasedSeat> released;
  {
    // Taken from the session and kept in the entry in one step under mu:
    // the seat snapshot finds every release unpaid in one or the other.
    std::lock_guard lock(entry.mu);
    std::vector<table::ReleasedSeat> fresh = entry.sess->TakeReleased();
    entry.unpaidReleases.insert(entry.unpaidReleases.end(), std::make_move_iterator(fresh.begin()),
                                std::make_move_iterator(fresh.end()));
    released = entry.unpaidReleases;
  }
  if (released.empty()) return false;
  // A hand stored without its record takes its players from the owners.
  flush(entry);

  // Drops one release from those the entry keeps unpaid; mu held.
  auto forget = [&entry](const table::ReleasedSeat& r) {
    auto it = std::find(entry.unpaidReleases.begin(), entry.unpaidReleases.end(), r);
    if (it != entry.unpaidReleases.end()) entry.unpaidReleases.erase(it);
  };
  // The owners a release may name: those moved aside from its seat, oldest
  // first, then the seat's owner.
  struct Claim {
    std::string accountID;
    bool departed = false;
  };
  bool changed = false;
  bool unowned = false;  // an owner left the entry
  for (const table::ReleasedSeat& r : released) {
    std::vector<Claim> claims;
    {
      std::lock_guard lock(entry.mu);
      for (const DepartedOwner& d : entry.departed) {
        if (d.seat == r.Seat) claims.push_back(Claim{d.accountID, true});
      }
      if (const std::string* owner = entry.ownerOfLocked(r.Seat)) claims.push_back(Claim{*owner, false});
    }
    std::optional<Claim> match;
    bool unread = false;
    for (Claim& c : claims) {
      auto account = accounts_->AccountByID(c.accountID);
      if (!account) {
        log(fmt::format("seat {}/{}: could not read account {}: {}", entry.id, r.Seat, c.accountID,
                        account.error()));
        unread = true;
        continue;
      }
      if (base::EqualFoldASCII(account->Name, r.AccountID)) {
        match = std::move(c);
        break;
      }
    }
    if (!match) {
      // No owner named by the release: no money moves, unless an owner could
      // not be read, in which case the release waits for the next pass.
      if (!unread) {
        std::lock_guard lock(entry.mu);
        forget(r);
      }
      continue;
    }
    changed = true;
    // No snapshot is written between the release's leaving the entry and
    // the commit of its payment, which drops its chips from the saved seats.
    std::lock_guard saving(seatSaveMu_);
    {
      std::lock_guard lock(entry.mu);
      forget(r);
      if (match->departed) {
        auto it = std::find_if(entry.departed.begin(), entry.departed.end(), [&](const DepartedOwner& d) {
          return d.seat == r.Seat && d.accountID == match->accountID;
        });
        if (it != entry.departed.end()) entry.departed.erase(it);
      } else if (const std::string* owner = entry.ownerOfLocked(r.Seat); owner != nullptr && *owner == match->accountID) {
        entry.owners.erase(r.Seat);
        entry.buyIns.erase(r.Seat);
        entry.seatings.erase(r.Seat);
        entry.names.erase(r.Seat);
        unowned = true;
      }
    }
    auto paid = withSeatSnapshotLocked(entry, std::nullopt, [&](const std::vector<store::SeatRecord>* seats) {
      return cashOut(entry, match->accountID, r.Stack, seats);
    });
    if (!paid) {
      log(fmt::format("account {}: could not return {} chips: {}", match->accountID, r.Stack, paid.error()));
    }
  }
  if (changed) saveSeats();
  // The session showed the seats empty before their owners were removed:
  // the watchers look again now (a table socket of a seat no longer its
  // account's then stands for it no more).
  if (unowned) entry.sess->WakeWatchers();
  return changed;
}

}  // namespace cardora::floor
