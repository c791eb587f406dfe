#include "floor/cash_money.h"

#include <fmt/format.h>

#include "base/random.h"
#include "store/store.h"

namespace cardora::floor {
namespace {

class StoreCashLedger final : public CashLedger {
 public:
  explicit StoreCashLedger(store::Store& store) : store_(store) {}
  base::Result<int64_t> Balance(std::string_view accountID) override { return store_.Balance(accountID); }
  base::Result<int64_t> Adjust(std::string_view accountID, int64_t amount, std::string_view kind,
                               std::string_view ref, const store::LedgerTable* label) override {
    if (label == nullptr) return store_.Adjust(accountID, amount, kind, ref);
    return store_.Adjust(accountID, amount, kind, ref, *label);
  }
  bool KeepsSeats() const override { return true; }
  base::Result<int64_t> AdjustWithSeats(std::string_view accountID, int64_t amount, std::string_view kind,
                                        std::string_view ref, const store::LedgerTable* label,
                                        std::span<const store::SeatRecord> seats) override {
    if (label == nullptr) return store_.AdjustWithSeats(accountID, amount, kind, ref, {}, seats);
    return store_.AdjustWithSeats(accountID, amount, kind, ref, std::span<const store::LedgerTable>(label, 1), seats);
  }
  base::Result<int64_t> AdjustAtSeat(std::string_view accountID, int64_t amount, std::string_view kind,
                                     std::string_view ref, const store::LedgerTable* label, std::string_view tableID,
                                     int64_t untakenSeat) override {
    std::span<const store::LedgerTable> tags;
    if (label != nullptr) tags = std::span<const store::LedgerTable>(label, 1);
    return store_.AdjustAtSeat(accountID, amount, kind, ref, tags, tableID, untakenSeat);
  }
  base::Result<int64_t> CashAvailableCents(std::string_view accountID) override {
    return store_.CashAvailableCents(accountID);
  }
  base::Result<void> FundCashUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                  std::string_view ref, bool newSeat, const store::LedgerTable& label) override {
    return store_.FundCashUSDC(tableID, accountID, cents, ref, newSeat, label);
  }
  base::Result<void> RefundCashUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                    std::string_view ref, bool removeWhenEmpty,
                                    const store::LedgerTable& label) override {
    return store_.RefundCashUSDC(tableID, accountID, cents, ref, removeWhenEmpty, label);
  }
  base::Result<void> CashOutUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                 std::string_view ref, const store::LedgerTable& label) override {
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

base::Result<int64_t> CashMoney::attempt(const PendingCredit& c) {
  if (c.kind == PendingCredit::Kind::RealRefund) {
    // An earlier refund of the same buy-in answers success without booking.
    auto done = ledger_.RefundCashUSDC(c.tableID, c.accountID, c.amount, c.ref, c.removeWhenEmpty,
                                       c.label ? *c.label : store::LedgerTable{});
    if (!done) return std::unexpected(done.error());
    return 0;
  }
  if (c.untakenSeat) {
    return ledger_.AdjustAtSeat(c.accountID, c.amount, c.ledgerKind, c.ref, c.label ? &*c.label : nullptr, c.tableID,
                                *c.untakenSeat);
  }
  if (c.seats) return ledger_.AdjustWithSeats(c.accountID, c.amount, c.ledgerKind, c.ref, c.label ? &*c.label : nullptr, *c.seats);
  return ledger_.Adjust(c.accountID, c.amount, c.ledgerKind, c.ref, c.label ? &*c.label : nullptr);
}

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
  c.seats.reset();
  c.untakenSeat.reset();
  std::lock_guard lock(mu_);
  pending_.push_back(std::move(c));
  return booked;
}

void CashMoney::cashOutOrphan(std::string_view tableID, int64_t seat, std::string_view accountID, int64_t stack,
                              bool /*sittingOut*/) {
  PendingCredit c;
  c.accountID = std::string(accountID);
  c.amount = stack;
  c.ledgerKind = "cashout";
  c.ref = fmt::format("orphan/{}/{}/{}/{}", tableID, seat, accountID, stack);
  auto booked = credit(std::move(c));
  if (!booked) {
    log(fmt::format("seat {}/{}: could not return {} chips to {}: {}", tableID, seat, stack, accountID,
                    booked.error().message()));
  }
}

void CashMoney::retryPendingCredits() {
  std::vector<PendingCredit> work;
  {
    std::lock_guard lock(mu_);
    work.swap(pending_);
  }
  std::vector<PendingCredit> kept;
  for (PendingCredit& c : work) {
    auto booked = attempt(c);
    if (booked) continue;
    if (c.kind == PendingCredit::Kind::PlayCredit && base::Is(booked.error(), store::kLedgerEntryExists)) continue;
    log(fmt::format("pending credit {}/{}: {}", c.accountID, c.ref, booked.error().message()));
    kept.push_back(std::move(c));
  }
  if (kept.empty()) return;
  std::lock_guard lock(mu_);
  // Credits that failed meanwhile come after the older ones.
  kept.insert(kept.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_ = std::move(kept);
}

std::vector<PendingCredit> CashMoney::pendingCredits() const {
  std::lock_guard lock(mu_);
  return pending_;
}

// ---- CashDesk ----

CashDesk::CashDesk(CashMoney& money, std::string tableID, bool realMoney, store::LedgerTable label)
    : money_(money), tableID_(std::move(tableID)), realMoney_(realMoney), label_(std::move(label)), mu_(ownMu_) {}

CashDesk::CashDesk(CashMoney& money, std::string tableID, bool realMoney, store::LedgerTable label,
                   std::mutex& guard)
    : money_(money), tableID_(std::move(tableID)), realMoney_(realMoney), label_(std::move(label)), mu_(guard) {}

base::Result<int64_t> CashDesk::cashBalance(std::string_view accountID) {
  if (realMoney_) return money_.ledger().CashAvailableCents(accountID);
  return money_.ledger().Balance(accountID);
}

base::Result<int64_t> CashDesk::fundCash(std::string_view accountID, int64_t amount, std::string_view ref,
                                         bool newSeat, const std::vector<store::SeatRecord>* seats) {
  if (!realMoney_ && seats != nullptr) {
    return money_.ledger().AdjustWithSeats(accountID, -amount, "buyin", ref, &label_, *seats);
  }
  if (!realMoney_) return money_.ledger().Adjust(accountID, -amount, "buyin", ref, &label_);
  if (newSeat) {
    std::lock_guard lock(mu_);
    if (cashReturns_.contains(accountID)) return base::Fail(std::string(kCashOutStillSettling));
  }
  auto funded = money_.ledger().FundCashUSDC(tableID_, accountID, amount, ref, newSeat, label_);
  if (!funded) return std::unexpected(funded.error());
  if (newSeat) {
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

base::Result<int64_t> CashDesk::cashOut(std::string_view accountID, int64_t amount,
                                        const std::vector<store::SeatRecord>* seats) {
  if (!realMoney_) {
    PendingCredit c;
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
    if (it == cashRefs_.end()) {
      it = cashRefs_.emplace(std::string(accountID), fmt::format("{}/{}/{}", tableID_, accountID, base::RandomBase32()))
               .first;
    }
    ref = it->second;
  }
  auto paid = money_.ledger().CashOutUSDC(tableID_, accountID, amount, ref, label_);
  std::lock_guard lock(mu_);
  if (!paid) {
    cashReturns_.insert_or_assign(std::string(accountID), amount);
    return std::unexpected(paid.error());
  }
  if (auto it = cashReturns_.find(accountID); it != cashReturns_.end()) cashReturns_.erase(it);
  return 0;
}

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

std::optional<std::string> CashDesk::cashRef(std::string_view accountID) const {
  std::lock_guard lock(mu_);
  auto it = cashRefs_.find(accountID);
  if (it == cashRefs_.end()) return std::nullopt;
  return it->second;
}

}  // namespace cardora::floor
