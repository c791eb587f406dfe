/*
 * Moves money between accounts and cash-table seats, and keeps what could not be paid until it can
 * be. A CashDesk acts for one table: it picks play chips or real cents and builds the ledger call.
 * CashMoney attempts credits and holds failed ones, and the store-backed ledger passes each call
 * on to the store. A failed play credit goes into the store's file or, failing that, into memory,
 * for retryPendingCredits to deal with later. A failed real cash-out stays with its desk until
 * retryCashReturns succeeds. The mutexes guard only these lists and are released before money
 * moves.
 */
#include "floor/cash_money.h"

#include <fmt/format.h>

#include "base/random.h"
#include "store/store.h"

namespace cardora::floor {
namespace {

// Every operation is a table's work (store::TableWork): the money of a seat
// change moves under the manager's seat locks (arrivalMu, the entry's and
// its session's mutexes), which the table's steps and views wait for, so it
// waits for the operation in hand and no queue of requests'. Seat changes
// take arrivalMu one at a time, so requests bring at most one such operation
// ahead of the others at once.
class StoreCashLedger final : public CashLedger {
 public:
  explicit StoreCashLedger(store::Store& store) : store_(store) {}
  base::Result<int64_t> Balance(std::string_view accountID) override {
    // The TableWork must be a named local: it then lives until the return value has been computed,
    // so the store call runs inside it. A temporary would end before the call. The same holds for
    // the methods below that open one.
    store::TableWork table;
    return store_.Balance(accountID);
  }
  base::Result<int64_t> Adjust(std::string_view accountID, int64_t amount, std::string_view kind,
                               std::string_view ref, const store::LedgerTable* label) override {
    store::TableWork table;
    if (label == nullptr) return store_.Adjust(accountID, amount, kind, ref);
    return store_.Adjust(accountID, amount, kind, ref, *label);
  }
  bool KeepsSeats() const override { return true; }
  base::Result<int64_t> AdjustWithSeats(std::string_view accountID, int64_t amount, std::string_view kind,
                                        std::string_view ref, const store::LedgerTable* label,
                                        std::span<const store::SeatRecord> seats) override {
    store::TableWork table;
    if (label == nullptr) return store_.AdjustWithSeats(accountID, amount, kind, ref, {}, seats);
    return store_.AdjustWithSeats(accountID, amount, kind, ref, std::span<const store::LedgerTable>(label, 1), seats);
  }
  base::Result<int64_t> AdjustAtSeat(std::string_view accountID, int64_t amount, std::string_view kind,
                                     std::string_view ref, const store::LedgerTable* label, std::string_view tableID,
                                     int64_t untakenSeat) override {
    store::TableWork table;
    std::span<const store::LedgerTable> tags;
    if (label != nullptr) tags = std::span<const store::LedgerTable>(label, 1);
    return store_.AdjustAtSeat(accountID, amount, kind, ref, tags, tableID, untakenSeat);
  }
  base::Result<int64_t> AdjustWithSeatsAndPart(std::string_view accountID, int64_t amount, std::string_view kind,
                                               std::string_view ref, const store::LedgerTable* label,
                                               std::span<const store::SeatRecord> seats,
                                               const store::HandDeparture* part) override {
    store::TableWork table;
    std::span<const store::LedgerTable> tags;
    if (label != nullptr) tags = std::span<const store::LedgerTable>(label, 1);
    return store_.AdjustWithSeats(accountID, amount, kind, ref, tags, seats, part);
  }
  // Unlike KeepsSeats, this depends on the store. CashMoney reads it to decide whether failed play
  // credits go into the file or stay in memory.
  bool KeepsCredits() const override { return store_.Persistent(); }
  base::Result<void> SavePendingCredit(const store::PendingCreditRecord& credit,
                                       const std::vector<store::SeatRecord>* seats) override {
    store::TableWork table;
    // A null pointer means that no snapshot comes with the credit. An empty vector is different:
    // it still passes a pointer, to a span of length 0, and so stands for a snapshot without
    // seats.
    if (seats == nullptr) return store_.SavePendingCredit(credit, nullptr);
    std::span<const store::SeatRecord> rows(*seats);
    return store_.SavePendingCredit(credit, &rows);
  }
  base::Result<void> SavePendingCreditAtSeat(const store::PendingCreditRecord& credit, std::string_view tableID,
                                             int64_t untakenSeat) override {
    store::TableWork table;
    return store_.SavePendingCreditAtSeat(credit, tableID, untakenSeat);
  }
  base::Result<std::vector<store::PendingCreditRecord>> StoredPendingCredits() override {
    store::TableWork table;
    return store_.PendingCredits();
  }
  base::Result<bool> BookPendingCredit(const store::PendingCreditRecord& credit) override {
    store::TableWork table;
    return store_.BookPendingCredit(credit);
  }
  void NotePendingCreditFailure(const store::PendingCreditRecord& credit, std::string_view error) override {
    store::TableWork table;
    store_.NotePendingCreditFailure(credit, error);
  }
  base::Result<bool> ChipRequestCharged(const store::ChipRequestRecord& request) override {
    store::TableWork table;
    return store_.ChipRequestCharged(request);
  }
  base::Result<void> ChargeChipRequest(const store::ChipRequestRecord& request, int64_t charged, std::string_view ref,
                                       const store::LedgerTable& label, bool realMoney, int64_t untakenSeat) override {
    // Also called under the table's session lock, as a queued top-up is
    // charged at once.
    store::TableWork table;
    return store_.ChargeChipRequest(request, charged, ref, label, realMoney, untakenSeat);
  }
  base::Result<int64_t> CashAvailableCents(std::string_view accountID) override {
    store::TableWork table;
    return store_.CashAvailableCents(accountID);
  }
  base::Result<void> FundCashUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                  std::string_view ref, bool newSeat, const store::LedgerTable& label) override {
    store::TableWork table;
    return store_.FundCashUSDC(tableID, accountID, cents, ref, newSeat, label);
  }
  base::Result<void> RefundCashUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                    std::string_view ref, bool removeWhenEmpty,
                                    const store::LedgerTable& label) override {
    store::TableWork table;
    return store_.RefundCashUSDC(tableID, accountID, cents, ref, removeWhenEmpty, label);
  }
  base::Result<void> CashOutUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                 std::string_view ref, const store::LedgerTable& label) override {
    store::TableWork table;
    return store_.CashOutUSDC(tableID, accountID, cents, ref, label);
  }

 private:
  store::Store& store_;
};

}  // namespace

std::unique_ptr<CashLedger> storeCashLedger(store::Store& store) { return std::make_unique<StoreCashLedger>(store); }

// ---- CashMoney ----

CashMoney::CashMoney(CashLedger& ledger, CashLogFunc log) : ledger_(ledger), log_(std::move(log)) {}

void CashMoney::log(const std::string& line) const {
  if (log_) log_(line);
}

namespace {

// Seats and the untaken seat are not part of the record; the save calls take them as separate
// arguments. Without a label the record's stays default, and creditOf reads an empty label name as
// none.
store::PendingCreditRecord recordOf(const PendingCredit& c) {
  store::PendingCreditRecord r;
  r.AccountID = c.accountID;
  r.Amount = c.amount;
  r.Kind = c.ledgerKind;
  r.Ref = c.ref;
  if (c.label) r.Label = *c.label;
  r.Part = c.part;
  return r;
}

PendingCredit creditOf(const store::PendingCreditRecord& r) {
  PendingCredit c;
  c.accountID = r.AccountID;
  c.amount = r.Amount;
  c.ledgerKind = r.Kind;
  c.ref = r.Ref;
  if (!r.Label.Name.empty()) c.label = r.Label;
  c.stored = true;
  return c;
}

// Account, kind and reference identify a credit; the amount is not compared.
bool sameCredit(const PendingCredit& c, const store::PendingCreditRecord& r) {
  return c.accountID == r.AccountID && c.ledgerKind == r.Kind && c.ref == r.Ref;
}

}  // namespace

// Makes one try, with the ledger call chosen by what the credit carries. The order matters: seats
// with a part are tested before seats alone, which would otherwise match first and drop the part.
// A real refund answers 0 instead of a figure from the ledger.
base::Result<int64_t> CashMoney::attempt(const PendingCredit& c) {
  if (c.kind == PendingCredit::Kind::RealRefund) {
    // An earlier refund of the same buy-in answers success without booking.
    auto done = ledger_.RefundCashUSDC(c.tableID, c.accountID, c.amount, c.ref, c.removeWhenEmpty,
                                       c.label ? *c.label : store::LedgerTable{});
    if (!done) return std::unexpected(done.error());
    return 0;
  }
  const store::LedgerTable* label = c.label ? &*c.label : nullptr;
  if (c.untakenSeat) {
    return ledger_.AdjustAtSeat(c.accountID, c.amount, c.ledgerKind, c.ref, label, c.tableID, *c.untakenSeat);
  }
  if (c.seats && c.part) {
    return ledger_.AdjustWithSeatsAndPart(c.accountID, c.amount, c.ledgerKind, c.ref, label, *c.seats, &*c.part);
  }
  if (c.seats) return ledger_.AdjustWithSeats(c.accountID, c.amount, c.ledgerKind, c.ref, label, *c.seats);
  return ledger_.Adjust(c.accountID, c.amount, c.ledgerKind, c.ref, label);
}

// Tries the credit and, if that fails, keeps it for later. The error is returned even when the
// credit was kept, so a caller must not pay again on an ordinary error: 500 chips that a busy
// store turns down are saved, reported as failed, and booked by a later retry. kSeatsChanged for a
// credit with seats is the exception: nothing was booked or kept, and the caller has to come back
// with a fresh snapshot.
base::Result<int64_t> CashMoney::credit(PendingCredit c) {
  auto booked = attempt(c);
  if (booked) return booked;
  // A play credit whose reference is booked already is no loss.
  if (c.kind == PendingCredit::Kind::PlayCredit && base::Is(booked.error(), store::kLedgerEntryExists)) {
    return booked;
  }
  // A snapshot that went stale while it was written: nothing was booked,
  // and the caller writes a fresh one with the money.
  if (c.seats && base::Is(booked.error(), store::kSeatsChanged)) return booked;
  const char* unit = c.kind == PendingCredit::Kind::RealRefund ? "cents" : "chips";
  if (c.kind == PendingCredit::Kind::PlayCredit && ledger_.KeepsCredits()) {
    // The credit goes into the file with what its booking would have
    // changed at the table (the seats, the seat's chips), in one commit.
    const store::PendingCreditRecord rec = recordOf(c);
    auto kept = c.untakenSeat ? ledger_.SavePendingCreditAtSeat(rec, c.tableID, *c.untakenSeat)
                              : ledger_.SavePendingCredit(rec, c.seats ? &*c.seats : nullptr);
    // The file now owns the credit, so it is not added to pending_ as well; otherwise
    // pendingCredits would list it twice.
    if (kept) {
      log(fmt::format("pending credit: {} {} {} to {}, reference {}: {}", c.ledgerKind, c.amount, unit, c.accountID,
                      c.ref, booked.error().message()));
      return booked;
    }
    // The first attempt failed for another reason, but the save found the snapshot stale.
    // Returning the save's error tells the caller to write a new one; the first error would
    // suggest that the credit had been kept.
    if (c.seats && base::Is(kept.error(), store::kSeatsChanged)) return std::unexpected(kept.error());
    log(fmt::format("pending credit: {} {} {} to {}, reference {}: {}; not written yet: {}", c.ledgerKind, c.amount,
                    unit, c.accountID, c.ref, booked.error().message(), kept.error().message()));
  }
  // What is left waits in memory: real refunds, play credits of a ledger that keeps none, and
  // those the file did not take. The seat details are dropped because they describe the table at
  // this moment and would be outdated by a later retry.
  c.seats.reset();
  c.untakenSeat.reset();
  std::lock_guard lock(mu_);
  pending_.push_back(std::move(c));
  return booked;
}

// Returns the chips of a saved seat to its account. The reference is built from the seat's own
// values, not at random as in CashDesk::cashOut, so a repeat after a restart meets
// kLedgerEntryExists instead of paying twice: table T, seat 3, account A and seating S give
// "orphan/T/3/A/S".
void CashMoney::cashOutOrphan(std::string_view tableID, int64_t seat, std::string_view accountID, int64_t stack,
                              std::string_view seating) {
  PendingCredit c;
  c.accountID = std::string(accountID);
  c.amount = stack;
  c.ledgerKind = "cashout";
  // A row saved before seatings existed and not named since cannot be told
  // from another with the same values: the old reference.
  c.ref = seating.empty() ? fmt::format("orphan/{}/{}/{}/{}", tableID, seat, accountID, stack)
                          : fmt::format("orphan/{}/{}/{}/{}", tableID, seat, accountID, seating);
  const std::string ref = c.ref;
  auto booked = credit(std::move(c));
  if (booked) return;
  // Booked by an earlier start that ended before the saved seat went: the
  // chips are home, nothing is owed.
  if (base::Is(booked.error(), store::kLedgerEntryExists)) {
    log(fmt::format("seat {}/{}: {} chips were returned to {} before, reference {}; not paid again", tableID, seat,
                    stack, accountID, ref));
    return;
  }
  // credit has already kept the amount for a retry, so only the log is left to do.
  log(fmt::format("seat {}/{}: could not return {} chips to {}: {}", tableID, seat, stack, accountID,
                  booked.error().message()));
}

// Works in two passes: first the credits in memory, then those in the file. With a ledger that
// keeps credits, play credits in memory are only carried over; they can be booked once the seat
// snapshot has written them and savedCredits has removed them from memory.
void CashMoney::retryPendingCredits() {
  const bool keeps = ledger_.KeepsCredits();
  std::vector<PendingCredit> work;
  {
    std::lock_guard lock(mu_);
    work.swap(pending_);
  }
  std::vector<PendingCredit> kept;
  for (PendingCredit& c : work) {
    // Not in the file yet: booking it now could pay a seat the file still
    // holds; the seat snapshot writes it first.
    if (keeps && c.kind == PendingCredit::Kind::PlayCredit) {
      kept.push_back(std::move(c));
      continue;
    }
    auto booked = attempt(c);
    // For a play credit, an existing ledger entry means an earlier attempt did go through, so it
    // is done and leaves the list.
    if (booked || (c.kind == PendingCredit::Kind::PlayCredit && base::Is(booked.error(), store::kLedgerEntryExists))) {
      log(fmt::format("pending credit booked: {} {} {} to {}, reference {}", c.ledgerKind, c.amount,
                      c.kind == PendingCredit::Kind::RealRefund ? "cents" : "chips", c.accountID, c.ref));
      continue;
    }
    log(fmt::format("pending credit {}/{}: {}", c.accountID, c.ref, booked.error().message()));
    kept.push_back(std::move(c));
  }
  if (!kept.empty()) {
    std::lock_guard lock(mu_);
    // Credits that failed meanwhile come after the older ones.
    kept.insert(kept.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_ = std::move(kept);
  }
  if (!keeps) return;
  auto stored = ledger_.StoredPendingCredits();
  if (!stored) {
    log(fmt::format("pending credits: {}", stored.error().message()));
    return;
  }
  for (const store::PendingCreditRecord& r : *stored) {
    // true means booked just now, false that it was booked before; both are successes. On an error
    // the store notes the failure and the loop goes on, so one failing credit does not hold up the
    // others.
    auto booked = ledger_.BookPendingCredit(r);
    if (booked) {
      log(fmt::format("pending credit booked: {} {} {} to {}, reference {}{}", r.Kind, r.Amount, r.Currency,
                      r.AccountID, r.Ref, *booked ? "" : " (found booked)"));
      continue;
    }
    ledger_.NotePendingCreditFailure(r, booked.error().message());
    log(fmt::format("pending credit {}/{}: {}", r.AccountID, r.Ref, booked.error().message()));
  }
}

// Lists memory first, then the file. If the file cannot be read, the answer holds the credits from
// memory only and no error is reported.
std::vector<PendingCredit> CashMoney::pendingCredits() const {
  std::vector<PendingCredit> out;
  {
    std::lock_guard lock(mu_);
    out = pending_;
  }
  if (!ledger_.KeepsCredits()) return out;
  if (auto stored = ledger_.StoredPendingCredits()) {
    for (const store::PendingCreditRecord& r : *stored) out.push_back(creditOf(r));
  }
  return out;
}

// Works with savedCredits around a seat snapshot: take this list, write it with the seats, then
// pass what was written to savedCredits. Real refunds are left out because only play credits go
// into the file.
std::vector<store::PendingCreditRecord> CashMoney::unsavedCredits() const {
  std::vector<store::PendingCreditRecord> out;
  if (!ledger_.KeepsCredits()) return out;
  std::lock_guard lock(mu_);
  for (const PendingCredit& c : pending_) {
    if (c.kind == PendingCredit::Kind::PlayCredit) out.push_back(recordOf(c));
  }
  return out;
}

bool CashMoney::hasUnsavedCredits() const { return !unsavedCredits().empty(); }

// Call it only after the write has succeeded: from then on the file alone carries these credits.
// Credits that failed after the list was taken do not match and stay in memory.
void CashMoney::savedCredits(const std::vector<store::PendingCreditRecord>& written) {
  std::lock_guard lock(mu_);
  std::erase_if(pending_, [&](const PendingCredit& c) {
    if (c.kind != PendingCredit::Kind::PlayCredit) return false;
    for (const store::PendingCreditRecord& r : written) {
      if (sameCredit(c, r)) return true;
    }
    return false;
  });
}

// ---- CashDesk ----

CashDesk::CashDesk(CashMoney& money, std::string tableID, bool realMoney, store::LedgerTable label)
    : money_(money), tableID_(std::move(tableID)), realMoney_(realMoney), label_(std::move(label)), mu_(ownMu_) {}

// Shares the caller's mutex instead of the desk's own. The guard must outlive the desk, and since
// std::mutex is not recursive, it must not be held when calling a method that locks it, such as
// cashReturns or a real-money cashOut.
CashDesk::CashDesk(CashMoney& money, std::string tableID, bool realMoney, store::LedgerTable label,
                   std::mutex& guard)
    : money_(money), tableID_(std::move(tableID)), realMoney_(realMoney), label_(std::move(label)), mu_(guard) {}

base::Result<int64_t> CashDesk::cashBalance(std::string_view accountID) {
  if (realMoney_) return money_.ledger().CashAvailableCents(accountID);
  return money_.ledger().Balance(accountID);
}

// Takes a buy-in from the account. Play chips go through the ledger as a negative amount, so a
// buy-in of 200 is booked as -200; real money is passed as positive cents and answers 0. seats is
// used for play chips only, newSeat for real money only.
base::Result<int64_t> CashDesk::fundCash(std::string_view accountID, int64_t amount, std::string_view ref,
                                         bool newSeat, const std::vector<store::SeatRecord>* seats) {
  if (!realMoney_ && seats != nullptr) {
    return money_.ledger().AdjustWithSeats(accountID, -amount, "buyin", ref, &label_, *seats);
  }
  if (!realMoney_) return money_.ledger().Adjust(accountID, -amount, "buyin", ref, &label_);
  if (newSeat) {
    // A new seat is refused while an earlier cash-out is unpaid. Funding it would erase the
    // reference below, and the retry would then go out under a new one.
    std::lock_guard lock(mu_);
    if (cashReturns_.contains(accountID)) return base::Fail(std::string(kCashOutStillSettling));
  }
  auto funded = money_.ledger().FundCashUSDC(tableID_, accountID, amount, ref, newSeat, label_);
  if (!funded) return std::unexpected(funded.error());
  if (newSeat) {
    // With a new seat the old cash-out reference is finished. If it stayed, the next cash-out
    // would repeat it and look like the one already made. A top-up keeps the reference, and so
    // does a failed funding.
    std::lock_guard lock(mu_);
    if (auto it = cashRefs_.find(accountID); it != cashRefs_.end()) cashRefs_.erase(it);
  }
  return 0;
}

base::Result<int64_t> CashDesk::fundAtSeat(std::string_view accountID, int64_t amount, std::string_view ref,
                                           int64_t untakenSeat) {
  if (realMoney_) return fundCash(accountID, amount, ref, false);
  return money_.ledger().AdjustAtSeat(accountID, -amount, "buyin", ref, &label_, tableID_, untakenSeat);
}

base::Result<bool> CashDesk::chipRequestCharged(const store::ChipRequestRecord& request) {
  return money_.ledger().ChipRequestCharged(request);
}

base::Result<void> CashDesk::chargeChipRequest(const store::ChipRequestRecord& request, int64_t charged,
                                               std::string_view ref, int64_t untakenSeat) {
  return money_.ledger().ChargeChipRequest(request, charged, ref, label_, realMoney_, untakenSeat);
}

base::Result<int64_t> CashDesk::refundAtSeat(std::string_view accountID, int64_t amount, std::string_view ref,
                                             int64_t untakenSeat) {
  if (realMoney_) return refundCash(accountID, amount, ref, false);
  PendingCredit c;
  c.accountID = std::string(accountID);
  c.amount = amount;
  c.ref = std::string(ref);
  c.label = label_;
  c.ledgerKind = "refund";
  c.tableID = tableID_;
  c.untakenSeat = untakenSeat;
  return money_.credit(std::move(c));
}

base::Result<int64_t> CashDesk::refundCash(std::string_view accountID, int64_t amount, std::string_view ref,
                                           bool removeWhenEmpty, const std::vector<store::SeatRecord>* seats) {
  PendingCredit c;
  c.accountID = std::string(accountID);
  c.amount = amount;
  c.ref = std::string(ref);
  c.label = label_;
  if (realMoney_) {
    c.kind = PendingCredit::Kind::RealRefund;
    c.tableID = tableID_;
    c.removeWhenEmpty = removeWhenEmpty;
  } else {
    c.ledgerKind = "refund";
    if (seats != nullptr) c.seats = *seats;
  }
  return money_.credit(std::move(c));
}

// Pays a stack back to the account. Each play cash-out gets a fresh random reference and, if it
// fails, is left to CashMoney::credit. A real one reuses the account's reference from cashRefs_
// until a new seat is funded, and if it fails the desk itself remembers the amount. seats and part
// count for play chips only.
base::Result<int64_t> CashDesk::cashOut(std::string_view accountID, int64_t amount,
                                        const std::vector<store::SeatRecord>* seats,
                                        const std::optional<store::HandDeparture>& part) {
  if (!realMoney_) {
    PendingCredit c;
    c.part = part;
    c.accountID = std::string(accountID);
    c.amount = amount;
    c.ledgerKind = "cashout";
    c.ref = fmt::format("{}/{}/{}", tableID_, accountID, base::RandomBase32());
    c.label = label_;
    if (seats != nullptr) c.seats = *seats;
    return money_.credit(std::move(c));
  }
  std::string ref;
  {
    std::lock_guard lock(mu_);
    auto it = cashRefs_.find(accountID);
    // Only the first attempt creates a reference; retries find it here, so the store sees the same
    // cash-out again and not a second one.
    if (it == cashRefs_.end()) {
      it = cashRefs_.emplace(std::string(accountID), fmt::format("{}/{}/{}", tableID_, accountID, base::RandomBase32()))
               .first;
    }
    ref = it->second;
  }
  auto paid = money_.ledger().CashOutUSDC(tableID_, accountID, amount, ref, label_);
  std::lock_guard lock(mu_);
  if (!paid) {
    // Replaces the amount and does not add to it: 700 cents that fail twice are still 700 owed.
    cashReturns_.insert_or_assign(std::string(accountID), amount);
    return std::unexpected(paid.error());
  }
  if (auto it = cashReturns_.find(accountID); it != cashReturns_.end()) cashReturns_.erase(it);
  return 0;
}

// Works on a copy, so the entries stay in cashReturns_ while it runs and fundCash goes on refusing
// new seats for these accounts. cashOut itself removes an entry when paid and writes it back when
// not.
void CashDesk::retryCashReturns() {
  std::map<std::string, int64_t, std::less<>> work;
  {
    std::lock_guard lock(mu_);
    work = cashReturns_;
  }
  for (const auto& [account, amount] : work) {
    auto paid = cashOut(account, amount);
    if (!paid) money_.log(fmt::format("cash-out retry {}/{}: {}", tableID_, account, paid.error().message()));
  }
}

bool CashDesk::hasCashReturns() const {
  std::lock_guard lock(mu_);
  return !cashReturns_.empty();
}

std::map<std::string, int64_t, std::less<>> CashDesk::cashReturns() const {
  std::lock_guard lock(mu_);
  return cashReturns_;
}

// Gives nothing until the first real cash-out attempt since the account's last new seat was
// funded.
std::optional<std::string> CashDesk::cashRef(std::string_view accountID) const {
  std::lock_guard lock(mu_);
  auto it = cashRefs_.find(accountID);
  if (it == cashRefs_.end()) return std::nullopt;
  return it->second;
}

}  // namespace cardora::floor
