// Seating, leaving and the waiting lists: the entry's seat owners, the seat
// limit, the buy-in that goes with a new seat and the cash-out that goes with
// a departure. Every arrival and departure holds arrivalMu, so the money of
// one seat change never interleaves with another's.
#include <fmt/format.h>

#include "base/random.h"
#include "config/cash_stakes.h"
#include "floor/table_manager.h"
#include "store/store.h"

namespace cardora::floor {
namespace {

// A seat change's reads, made under its seat locks: a table's work, as the
// cash ledger's moves (cash_money.cpp).
class StoreAccountReads final : public AccountReads {
 public:
  explicit StoreAccountReads(store::Store& store) : store_(store) {}
  base::Result<account::Account> AccountByID(std::string_view id) override {
    store::TableWork table;
    return store_.AccountByID(id);
  }
  base::Result<store::BuyInPreferences> BuyInPreferences(std::string_view accountID) override {
    store::TableWork table;
    return store_.BuyInPreferences(accountID);
  }
  base::Result<bool> AutoPostEntry(std::string_view accountID) override {
    store::TableWork table;
    return store_.AutoPostEntry(accountID);
  }
  base::Result<bool> RunItTwice(std::string_view accountID, std::string_view tableID) override {
    store::TableWork table;
    return store_.RunItTwice(accountID, tableID);
  }

 private:
  store::Store& store_;
};

bool flagOf(const std::map<std::string, bool, std::less<>>& flags, std::string_view accountID) {
  auto it = flags.find(accountID);
  return it != flags.end() && it->second;
}

}  // namespace

std::unique_ptr<AccountReads> storeAccountReads(store::Store& store) {
  return std::make_unique<StoreAccountReads>(store);
}

// ---- Records ----

nlohmann::ordered_json ToJSON(const SeatRef& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["table"] = r.table;
  j["seat"] = r.seat;
  if (!r.name.empty()) j["name"] = r.name;
  if (r.tournament) j["tournament"] = true;
  if (!r.tournamentID.empty()) j["tournamentId"] = r.tournamentID;
  return j;
}

nlohmann::ordered_json ToJSON(const WaitRef& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["table"] = r.table;
  j["position"] = r.position;
  return j;
}

nlohmann::ordered_json ToJSON(const OfferRef& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["table"] = r.table;
  j["seat"] = r.seat;
  j["deadlineMs"] = r.deadlineMs;
  return j;
}

// ---- The entry's seat owners ----

std::optional<int64_t> TableEntry::seatOf(std::string_view accountID) {
  std::lock_guard lock(mu);
  return seatOfLocked(accountID);
}

std::optional<int64_t> TableEntry::seatOfLocked(std::string_view accountID) const {
  for (const auto& [seat, owner] : owners) {
    if (owner == accountID) return seat;
  }
  return std::nullopt;
}

int64_t TableEntry::humans() {
  std::lock_guard lock(mu);
  return int64_t(owners.size());
}

void TableEntry::claimSeatLocked(int64_t seat, std::string_view accountID, int64_t buyIn, std::string_view seating,
                                 std::string_view name) {
  if (auto it = owners.find(seat); it != owners.end() && it->second != accountID) {
    // The session released this seat and the pass has not paid it yet: the
    // departed owner keeps its claim on those chips.
    auto paid = buyIns.find(seat);
    auto named = names.find(seat);
    auto seated = seatings.find(seat);
    departed.push_back(DepartedOwner{seat, it->second, paid == buyIns.end() ? 0 : paid->second,
                                     named == names.end() ? std::string() : named->second,
                                     seated == seatings.end() ? std::string() : seated->second});
  }
  owners.insert_or_assign(seat, std::string(accountID));
  buyIns.insert_or_assign(seat, buyIn);
  names.insert_or_assign(seat, std::string(name));
  seatings.insert_or_assign(seat, seating.empty() ? fmt::format("{}/{}/{}", id, accountID, base::RandomBase32())
                                                  : std::string(seating));
}

base::Result<Reservation> TableEntry::reserve(std::string_view accountID, std::string_view name, int64_t stack,
                                              const harness::SeatOptions& options, std::string_view seating) {
  std::lock_guard lock(mu);
  for (const auto& [seat, owner] : owners) {
    if (owner == accountID) return Reservation{seat, false};
  }
  auto seat = sess->SeatHuman(name, stack, options);
  if (!seat) return std::unexpected(seat.error());
  claimSeatLocked(*seat, accountID, stack, seating, name);
  return Reservation{*seat, true};
}

std::optional<std::string> TableEntry::release(int64_t seat) {
  std::lock_guard lock(mu);
  auto it = owners.find(seat);
  if (it == owners.end()) return std::nullopt;
  std::string owner = std::move(it->second);
  owners.erase(it);
  buyIns.erase(seat);
  seatings.erase(seat);
  names.erase(seat);
  return owner;
}

std::optional<std::string> TableEntry::ownerOf(int64_t seat) {
  std::lock_guard lock(mu);
  if (const std::string* owner = ownerOfLocked(seat)) return *owner;
  return std::nullopt;
}

const std::string* TableEntry::ownerOfLocked(int64_t seat) const {
  auto it = owners.find(seat);
  return it == owners.end() ? nullptr : &it->second;
}

// ---- Admission and the seat limit ----

base::Result<void> TableManager::cashAdmission(const TableEntry& entry) {
  if (cashDraining_.load() || entry.retiring.load()) return base::Fail(kClosingChooseAnother);
  if (get(entry.id).get() != &entry) return base::Fail(kClosingChooseAnother);
  return {};
}

base::Result<void> TableManager::checkSeatLimit(std::string_view accountID) {
  int64_t held = 0;
  {
    std::lock_guard lock(controlMu_);
    if (flagOf(clientExits_, accountID)) return base::Fail(harness::ErrClientExiting);
    if (auto it = sngReservations_.find(accountID); it != sngReservations_.end()) held = it->second;
  }
  // Counted from the owners alone: no view is built.
  for (const TableEntryPtr& e : snapshot()) {
    if (e->seatOf(accountID)) ++held;
  }
  if (held >= kSeatLimit) {
    return base::Fail(fmt::format("you can sit at up to {} tables; stand up from another table first", kSeatLimit));
  }
  return {};
}

std::vector<SeatRef> TableManager::seatedTables(std::string_view accountID) {
  std::vector<SeatRef> out;
  if (accountID.empty()) return out;
  for (const TableEntryPtr& e : snapshot()) {
    auto seat = e->seatOf(accountID);
    if (!seat) continue;
    SeatRef ref{e->id, *seat, e->name, e->settings.Tournament || e->tournament(), ""};
    if (e->tournament()) ref.tournamentID = e->sess->View(-1).TournamentID;
    out.push_back(std::move(ref));
  }
  return out;
}

std::pair<std::vector<WaitRef>, std::vector<OfferRef>> TableManager::waitingStates(const account::Account& account) {
  std::pair<std::vector<WaitRef>, std::vector<OfferRef>> out;
  for (const TableEntryPtr& e : snapshot()) {
    harness::WaitlistStatus state = e->sess->WaitlistState(account.Name);
    if (state.Offer) {
      out.second.push_back(OfferRef{e->id, state.Offer->Seat, state.Offer->DeadlineMs});
    } else if (state.Position > 0) {
      out.first.push_back(WaitRef{e->id, state.Position});
    }
  }
  return out;
}

// ---- Seating with a buy-in ----

base::Result<harness::SeatOptions> TableManager::seatOptions(const TableEntry& entry, std::string_view accountID) {
  harness::SeatOptions options;
  options.AutoPostBlinds = true;
  {
    std::lock_guard lock(controlMu_);
    options.SitOutAll = flagOf(sitOutAll_, accountID);
    options.SitOutAllNextBigBlind = flagOf(sitOutAllNextBB_, accountID);
  }
  auto twice = accounts_->RunItTwice(accountID, entry.id);
  if (!twice) return std::unexpected(twice.error());
  options.RunItTwice = *twice;
  return options;
}

base::Result<int64_t> TableManager::seatWithBuyIn(const TableEntryPtr& entry, int64_t buyIn,
                                                  const std::optional<harness::SeatOfferView>& offer,
                                                  const account::Account& account) {
  std::lock_guard arrivals(arrivalMu_);
  TableEntry& e = *entry;
  // 1.
  if (e.tournament()) return base::Fail("register through the Sit'n'Go lobby");
  // 2.
  if (auto seat = e.seatOf(account.ID)) {
    flush(e);
    return *seat;
  }
  // 3.
  if (auto admitted = cashAdmission(e); !admitted) return std::unexpected(admitted.error());
  if (auto limit = checkSeatLimit(account.ID); !limit) return std::unexpected(limit.error());
  // 4.
  auto fresh = accounts_->AccountByID(account.ID);
  if (!fresh) return std::unexpected(fresh.error());
  const std::string& name = fresh->Name;
  // 5.
  BuyInQuote quote = buyInRange(e, *fresh);
  if (quote.error) return std::unexpected(*quote.error);
  const BuyInRange& range = quote.range;
  // 6. The run-it-twice preference is read with the seat options.
  auto autoPostEntry = accounts_->AutoPostEntry(account.ID);
  if (!autoPostEntry) return std::unexpected(autoPostEntry.error());
  auto options = seatOptions(e, account.ID);
  if (!options) return std::unexpected(options.error());
  options->AutoPostEntryBlind = *autoPostEntry;
  // 7.
  if (buyIn == 0 && !offer) buyIn = range.def;
  if (buyIn < range.min || buyIn > range.max) {
    if (e.realMoney()) {
      return base::Fail(
          fmt::format("choose a buy-in from {} to {}", config::cashAmount(range.min), config::cashAmount(range.max)));
    }
    return base::Fail(fmt::format("choose a buy-in from {} to {} chips", range.min, range.max));
  }
  // 8.
  if (offer) {
    harness::WaitlistStatus current = e.sess->WaitlistState(name);
    if (!current.Offer || *current.Offer != *offer) return base::Fail("your seat reservation has expired or changed");
  }
  const int64_t at = clock_->Now().UnixNano();
  const std::string ref = fmt::format("{}/{}/{}", e.id, account.ID, at);
  // The buy-in is saved with the snapshot on a seat of its own below 0,
  // unique to it, until the seat is taken: a restart in between cannot seat
  // it and returns its chips once.
  const store::SeatRecord untaken{e.id, at > 0 ? -at : -1, account.ID, buyIn, true, ref};
  // No seat snapshot is written between the buy-in's commit and the seat's
  // claim: one would hold neither the untaken row nor the seat, and a kill
  // before the next snapshot would lose the buy-in. seatSaveMu_ is held from
  // the buy-in until its seat is owned (or its chips are back).
  std::unique_lock<std::mutex> saving;
  auto fund = [&] {
    saving = std::unique_lock(seatSaveMu_);
    return withSeatSnapshotLocked(e, untaken, [&](const std::vector<store::SeatRecord>* seats) {
      return fundCash(e, account.ID, buyIn, ref, true, seats);
    });
  };
  auto refund = [&](std::string_view what) {
    auto back = withSeatSnapshotLocked(e, std::nullopt, [&](const std::vector<store::SeatRecord>* seats) {
      return refundCash(e, account.ID, buyIn, ref, true, seats);
    });
    if (!back) {
      log(fmt::format("account {}: could not refund a {} of {}: {}", account.ID, what, buyIn, back.error().message()));
    }
  };
  int64_t seat = 0;
  if (e.sess->OfferFor(name)) {
    // 9.
    flush(e);
    if (auto funded = fund(); !funded) return std::unexpected(funded.error());
    auto taken = offer ? e.sess->TakeReservedSeat(name, buyIn, *offer, *options)
                       : e.sess->TakeOfferedSeat(name, buyIn, *options);
    if (!taken) {
      refund("failed seat take");
      return std::unexpected(taken.error());
    }
    seat = *taken;
    std::lock_guard lock(e.mu);
    e.claimSeatLocked(seat, account.ID, buyIn, ref, name);
  } else {
    // 10.
    if (offer) return base::Fail("your seat reservation has expired");
    flush(e);
    if (auto funded = fund(); !funded) return std::unexpected(funded.error());
    auto reserved = e.reserve(account.ID, name, buyIn, *options, ref);
    if (!reserved) {
      refund("failed buy-in");
      return std::unexpected(reserved.error());
    }
    if (!reserved->newlySeated) refund("duplicate buy-in");
    seat = reserved->seat;
  }
  saving.unlock();
  // A seat taken anywhere ends the account's reservation.
  endHeldSeatLocked(account.ID, clock_->Now(), e.id);
  // 11.
  saveSeats();
  ensureSpare(entry);
  return seat;
}

// ---- Leaving ----

base::Result<void> TableManager::leave(std::string_view accountID, std::string_view tableID) {
  std::lock_guard arrivals(arrivalMu_);
  return leaveLocked(accountID, tableID);
}

base::Result<void> TableManager::leaveLocked(std::string_view accountID, std::string_view tableID) {
  // 1.
  std::string id(tableID);
  if (id.empty()) {
    std::vector<SeatRef> seats = seatedTables(accountID);
    if (seats.size() != 1) return base::Fail("choose the table you want to stand up from");
    id = seats.front().table;
  }
  // 2.
  TableEntryPtr entry = get(id);
  if (entry == nullptr) return base::Fail("no such table");
  auto seat = entry->seatOf(accountID);
  if (!seat) return base::Fail("you are not seated at this table");
  if (entry->tournament()) {
    return base::Fail("a tournament seat cannot be cashed out; your registration continues until elimination");
  }
  // No seat snapshot is written between the seat's departure from the
  // session and its cash-out's commit: one would hold neither the seat nor
  // its chips.
  std::unique_lock saving(seatSaveMu_);
  // 3.
  auto left = entry->sess->Depart(*seat);
  if (!left) return std::unexpected(left.error());
  // 4. A table whose hands go with the seat snapshot has them stored by the
  // cash-out's below (and seatSaveMu_ is held).
  if (!handsGoWithSeats(*entry)) flush(*entry);
  // 5. A leaver during a hand takes what the hand can no longer change; the
  // rest waits on the hand, recorded in the cash-out's commit: the chips put
  // into it come back if the hand is lost with the process, the chips won in
  // it are paid once it is stored.
  int64_t chips = left->Chips;
  std::optional<store::HandDeparture> part;
  if (!left->HandID.empty() && left->HandChange != 0 && !entry->realMoney() && money_.ledger().KeepsCredits()) {
    part.emplace();
    part->HandID = left->HandID;
    part->TableID = entry->id;
    part->Label = entry->desk->label();
    if (left->HandChange < 0) {
      part->OnVoid = -left->HandChange;
    } else {
      part->OnStored = left->HandChange;
      chips -= left->HandChange;
    }
  }
  base::Result<void> paid;
  if (auto owner = entry->release(*seat)) {
    if (part) {
      part->AccountID = *owner;
      std::lock_guard lock(entry->mu);
      entry->departureHands.insert(part->HandID);
    }
    auto out = withSeatSnapshotLocked(*entry, std::nullopt, [&](const std::vector<store::SeatRecord>* seats) {
      return cashOut(*entry, *owner, chips, seats, part);
    });
    if (!out) paid = std::unexpected(out.error());
  }
  saving.unlock();
  // The session showed the seat empty before its owner was removed: the
  // watchers look again now.
  entry->sess->WakeWatchers();
  saveSeats();
  if (!paid) return paid;
  // 6.
  pruneSpares(entry);
  return {};
}

// ---- Waiting lists ----

base::Result<harness::WaitlistPlacement> TableManager::waitlist(const TableEntryPtr& entry,
                                                                const account::Account& account) {
  if (entry->tournament()) return base::Fail("register through the tournament lobby");
  std::lock_guard arrivals(arrivalMu_);
  if (auto admitted = cashAdmission(*entry); !admitted) return std::unexpected(admitted.error());
  if (entry->seatOf(account.ID)) return base::Fail("you are already seated at this table");
  if (auto limit = checkSeatLimit(account.ID); !limit) return std::unexpected(limit.error());
  auto placed = entry->sess->JoinWaitlist(account.Name);
  if (!placed || !placed->Offer) return placed;
  // A free seat offered at once is held as a reservation is. The line was
  // empty (else the seat would have gone to its head), so leaving it again
  // puts the table back as it was.
  const base::Time now = clock_->Now();
  if (auto rested = checkRestLocked(account.ID, entry->id, now); !rested) {
    (void)entry->sess->LeaveWaitlist(account.Name);
    return std::unexpected(rested.error());
  }
  holdSeatLocked(*entry, account, *placed->Offer, now);
  return placed;
}

base::Result<void> TableManager::unwait(const TableEntryPtr& entry, const account::Account& account) {
  std::lock_guard arrivals(arrivalMu_);
  auto left = entry->sess->LeaveWaitlist(account.Name);
  // A reservation given up with the place ends now.
  (void)heldSeatLocked(account.ID, clock_->Now());
  return left;
}

}  // namespace cardora::floor
