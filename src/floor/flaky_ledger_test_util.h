// A money ledger and account reads for tests that fail on demand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "floor/cash_money.h"
#include "floor/seating.h"

namespace cardora::floor {

// Passes calls to the store; while `failures` is above 0 each call fails,
// before the store when `afterCommit` is off, after it (the answer lost) when on.
class FlakyLedger final : public CashLedger {
 public:
  // Keeps a reference and does not own the inner ledger, which has to outlive this one.
  explicit FlakyLedger(CashLedger& inner) : inner_(inner) {}
  // Counts down by one for each money call that passes through pass(), so 1 fails the next such
  // call and lets its retry through.
  int failures = 0;
  // When on, the inner ledger does the booking and the caller still gets an error, so a retry
  // comes with a reference that was already used.
  bool afterCommit = false;
  // Calls that fail are recorded too, so a failed payment and its retry leave two entries, in the
  // order of the calls.
  std::vector<std::string> refs;  // the reference of every money call

  // Balance reads go straight through: they use up no planned failure and leave no reference.
  base::Result<int64_t> Balance(std::string_view a) override { return inner_.Balance(a); }
  base::Result<int64_t> CashAvailableCents(std::string_view a) override { return inner_.CashAvailableCents(a); }
  base::Result<int64_t> Adjust(std::string_view a, int64_t amount, std::string_view kind, std::string_view ref,
                               const store::LedgerTable* label) override {
    return pass(ref, [&] { return inner_.Adjust(a, amount, kind, ref, label); });
  }
  // Answered by the inner ledger, so that the caller chooses the same kind of booking as it would
  // without this wrapper.
  bool KeepsSeats() const override { return inner_.KeepsSeats(); }
  base::Result<int64_t> AdjustWithSeats(std::string_view a, int64_t amount, std::string_view kind,
                                        std::string_view ref, const store::LedgerTable* label,
                                        std::span<const store::SeatRecord> seats) override {
    return pass(ref, [&] { return inner_.AdjustWithSeats(a, amount, kind, ref, label, seats); });
  }
  base::Result<int64_t> AdjustWithSeatsAndPart(std::string_view a, int64_t amount, std::string_view kind,
                                               std::string_view ref, const store::LedgerTable* label,
                                               std::span<const store::SeatRecord> seats,
                                               const store::HandDeparture* part) override {
    return pass(ref, [&] { return inner_.AdjustWithSeatsAndPart(a, amount, kind, ref, label, seats, part); });
  }
  // Keeping a refused credit fails while `keepFailures` is above 0.
  int keepFailures = 0;
  bool KeepsCredits() const override { return inner_.KeepsCredits(); }
  // Has its own counter, so a test can refuse the payment and also the note that it is owed. A
  // failure here returns before the inner ledger is called, whatever afterCommit says, and no
  // reference is recorded.
  base::Result<void> SavePendingCredit(const store::PendingCreditRecord& c,
                                       const std::vector<store::SeatRecord>* seats) override {
    if (keepFailures > 0) {
      --keepFailures;
      return base::Fail("store: disk I/O error");
    }
    return inner_.SavePendingCredit(c, seats);
  }
  // Draws on the same counter as SavePendingCredit: with keepFailures at 1, whichever of the two
  // is called first fails and the next succeeds.
  base::Result<void> SavePendingCreditAtSeat(const store::PendingCreditRecord& c, std::string_view table,
                                             int64_t untaken) override {
    if (keepFailures > 0) {
      --keepFailures;
      return base::Fail("store: disk I/O error");
    }
    return inner_.SavePendingCreditAtSeat(c, table, untaken);
  }
  base::Result<std::vector<store::PendingCreditRecord>> StoredPendingCredits() override {
    return inner_.StoredPendingCredits();
  }
  // Booking a kept credit moves money, so it counts as a money call and is recorded under the
  // credit's own reference.
  base::Result<bool> BookPendingCredit(const store::PendingCreditRecord& c) override {
    return pass(c.Ref, [&] { return inner_.BookPendingCredit(c); });
  }
  void NotePendingCreditFailure(const store::PendingCreditRecord& c, std::string_view error) override {
    inner_.NotePendingCreditFailure(c, error);
  }
  base::Result<void> FundCashUSDC(std::string_view t, std::string_view a, int64_t c, std::string_view ref, bool n,
                                  const store::LedgerTable& l) override {
    return pass(ref, [&] { return inner_.FundCashUSDC(t, a, c, ref, n, l); });
  }
  base::Result<void> RefundCashUSDC(std::string_view t, std::string_view a, int64_t c, std::string_view ref, bool r,
                                    const store::LedgerTable& l) override {
    return pass(ref, [&] { return inner_.RefundCashUSDC(t, a, c, ref, r, l); });
  }
  base::Result<void> CashOutUSDC(std::string_view t, std::string_view a, int64_t c, std::string_view ref,
                                 const store::LedgerTable& l) override {
    return pass(ref, [&] { return inner_.CashOutUSDC(t, a, c, ref, l); });
  }

 private:
  // The result type is that of the wrapped call, so one helper serves the bookings that return a
  // balance, a flag or nothing; the error converts to each of them.
  template <class F>
  auto pass(std::string_view ref, F call) -> decltype(call()) {
    // Recorded before the failure is decided, and copied into a string because the view may not
    // outlive the call.
    refs.emplace_back(ref);
    if (failures > 0) {
      --failures;
      // The result is dropped: the booking may have gone through, but the caller is told of a
      // failure either way.
      if (afterCommit) (void)call();
      return base::Fail("store: disk I/O error");
    }
    return call();
  }
  CashLedger& inner_;
};

// The account reads, failing while `failures` is above 0.
class FlakyAccountReads final : public AccountReads {
 public:
  explicit FlakyAccountReads(AccountReads& inner) : inner_(inner) {}
  // Shared by the four reads: with 2, the next two calls fail, whichever reads they are, and the
  // third reaches the inner object.
  int failures = 0;
  base::Result<account::Account> AccountByID(std::string_view id) override {
    if (fail()) return base::Fail("store: disk I/O error");
    return inner_.AccountByID(id);
  }
  base::Result<store::BuyInPreferences> BuyInPreferences(std::string_view id) override {
    if (fail()) return base::Fail("store: disk I/O error");
    return inner_.BuyInPreferences(id);
  }
  base::Result<bool> AutoPostEntry(std::string_view id) override {
    if (fail()) return base::Fail("store: disk I/O error");
    return inner_.AutoPostEntry(id);
  }
  base::Result<bool> RunItTwice(std::string_view id, std::string_view table) override {
    if (fail()) return base::Fail("store: disk I/O error");
    return inner_.RunItTwice(id, table);
  }

 private:
  // Asking uses up a failure, so each read must call this exactly once.
  bool fail() {
    if (failures <= 0) return false;
    --failures;
    return true;
  }
  AccountReads& inner_;
};

}  // namespace cardora::floor
