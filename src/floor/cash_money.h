// Cash money: chips moving between a cash table and its players' balances.
//
// Play-money tables count whole chips in the play-chip ledger (Adjust);
// real-money tables count US cents and move them between the account's
// available USDC and its cash position at the table. Every movement carries
// a reference, and the store refuses a second movement of the same kind with
// the same reference, so a repeated call never books twice.
//
// A real-money cash-out keeps one reference per account and table until the
// account's next new-seat buy-in there; a failed one is recorded and retried
// by every maintenance pass with that reference, and holds new seats of the
// account at the table ("your previous cash-out is still settling").
//
// Every other credit that fails (a play-money cash-out, a refund in either
// currency, the return of a saved seat's chips) is kept as a pending credit
// with the reference of its first attempt and retried by the pass until the
// store books it or shows it booked: the seat is already free, so the chips
// exist nowhere else. A ledger that keeps credits (a file store) writes a
// play-chip one in the transaction that takes its chips off the saved seats,
// and books it in the transaction that removes it; one that cannot even be
// written stays in memory until the next seat snapshot carries it
// (unsavedCredits). Real-money refunds stay in memory: their cents are still
// in the table's cash position in the file until the refund commits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/play_chip_records.h"

namespace cardora::store {
class Store;
}

namespace cardora::floor {

inline constexpr std::string_view kCashOutStillSettling = "your previous cash-out is still settling";

// The store's money calls the cash tables make; narrow so that tests can fail them.
class CashLedger {
 public:
  virtual ~CashLedger() = default;
  virtual base::Result<int64_t> Balance(std::string_view accountID) = 0;
  // label nullptr: no table label.
  virtual base::Result<int64_t> Adjust(std::string_view accountID, int64_t amount, std::string_view kind,
                                       std::string_view ref, const store::LedgerTable* label) = 0;
  // Adjust with the seat snapshot replaced in the same commit, when
  // KeepsSeats; a ledger that keeps no seats only adjusts, and its callers
  // save the seats on their own.
  virtual bool KeepsSeats() const { return false; }
  virtual base::Result<int64_t> AdjustWithSeats(std::string_view accountID, int64_t amount, std::string_view kind,
                                                std::string_view ref, const store::LedgerTable* label,
                                                std::span<const store::SeatRecord> /*seats*/) {
    return Adjust(accountID, amount, kind, ref, label);
  }
  // Adjust with the chips moved onto (a debit) or off (a credit) the
  // account's saved seat at tableID in the same commit (store::AdjustAtSeat),
  // when KeepsSeats; otherwise only Adjust.
  virtual base::Result<int64_t> AdjustAtSeat(std::string_view accountID, int64_t amount, std::string_view kind,
                                             std::string_view ref, const store::LedgerTable* label,
                                             std::string_view /*tableID*/, int64_t /*untakenSeat*/) {
    return Adjust(accountID, amount, kind, ref, label);
  }
  // AdjustWithSeats with a leaver's part of a running hand recorded in the
  // same commit; a ledger that keeps no credits drops the part.
  virtual base::Result<int64_t> AdjustWithSeatsAndPart(std::string_view accountID, int64_t amount,
                                                       std::string_view kind, std::string_view ref,
                                                       const store::LedgerTable* label,
                                                       std::span<const store::SeatRecord> seats,
                                                       const store::HandDeparture* /*part*/) {
    return AdjustWithSeats(accountID, amount, kind, ref, label, seats);
  }
  // Whether refused play-chip credits are kept in the file (store::Store's
  // pending credits); the calls below are used only when it does.
  virtual bool KeepsCredits() const { return false; }
  virtual base::Result<void> SavePendingCredit(const store::PendingCreditRecord& /*credit*/,
                                               const std::vector<store::SeatRecord>* /*seats*/) {
    return base::Fail("floor: this ledger keeps no credits");
  }
  virtual base::Result<void> SavePendingCreditAtSeat(const store::PendingCreditRecord& /*credit*/,
                                                     std::string_view /*tableID*/, int64_t /*untakenSeat*/) {
    return base::Fail("floor: this ledger keeps no credits");
  }
  virtual base::Result<std::vector<store::PendingCreditRecord>> StoredPendingCredits() {
    return std::vector<store::PendingCreditRecord>{};
  }
  virtual base::Result<bool> BookPendingCredit(const store::PendingCreditRecord& /*credit*/) {
    return base::Fail("floor: this ledger keeps no credits");
  }
  virtual void NotePendingCreditFailure(const store::PendingCreditRecord& /*credit*/, std::string_view /*error*/) {}
  // Get Chips (store::ChipRequestCharged, store::ChargeChipRequest): a
  // ledger that keeps no requests answers that none was charged, and
  // charges as fundAtSeat does, the ledger reference alone keeping a
  // request from being charged twice at one table.
  virtual base::Result<bool> ChipRequestCharged(const store::ChipRequestRecord& /*request*/) { return false; }
  virtual base::Result<void> ChargeChipRequest(const store::ChipRequestRecord& request, int64_t charged,
                                               std::string_view ref, const store::LedgerTable& label, bool realMoney,
                                               int64_t untakenSeat) {
    if (realMoney) return FundCashUSDC(request.TableID, request.AccountID, charged, ref, false, label);
    auto moved = AdjustAtSeat(request.AccountID, -charged, "buyin", ref, &label, request.TableID, untakenSeat);
    if (!moved) return std::unexpected(moved.error());
    return {};
  }
  virtual base::Result<int64_t> CashAvailableCents(std::string_view accountID) = 0;
  virtual base::Result<void> FundCashUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                          std::string_view ref, bool newSeat, const store::LedgerTable& label) = 0;
  virtual base::Result<void> RefundCashUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                            std::string_view ref, bool removeWhenEmpty,
                                            const store::LedgerTable& label) = 0;
  virtual base::Result<void> CashOutUSDC(std::string_view tableID, std::string_view accountID, int64_t cents,
                                         std::string_view ref, const store::LedgerTable& label) = 0;
};

// The ledger over the store; store outlives it.
std::unique_ptr<CashLedger> storeCashLedger(store::Store& store);

using CashLogFunc = std::function<void(const std::string& line)>;

// A credit the store did not book yet.
struct PendingCredit {
  enum class Kind { PlayCredit, RealRefund };
  Kind kind = Kind::PlayCredit;
  std::string accountID;
  int64_t amount = 0;
  std::string ledgerKind;  // play credits: "cashout" or "refund"
  std::string ref;         // fixed at the first attempt
  std::string tableID;     // real refunds: the buy-in's table; credits at a seat: its table
  std::optional<store::LedgerTable> label;
  bool removeWhenEmpty = false;
  // Play credits: the seat snapshot written with the first attempt; a retry
  // books the money alone (the pass saves the seats).
  std::optional<std::vector<store::SeatRecord>> seats;
  // Play credits: the first attempt also takes the chips off the account's
  // saved seat at tableID (CashLedger::AdjustAtSeat), with the untaken row
  // of the debit it undoes.
  std::optional<int64_t> untakenSeat;
  // Play cash-outs during a hand: the leaver's part of it, recorded with
  // the first attempt (or with the credit when that is refused).
  std::optional<store::HandDeparture> part;
  // Read back from the ledger's kept credits (pendingCredits).
  bool stored = false;
};

// The money side the cash tables share: the ledger and the pending credits.
// Thread-safe; its mutex is a leaf and never held across a store call.
class CashMoney {
 public:
  CashMoney(CashLedger& ledger, CashLogFunc log = nullptr);
  CashMoney(const CashMoney&) = delete;
  CashMoney& operator=(const CashMoney&) = delete;

  CashLedger& ledger() { return ledger_; }
  void log(const std::string& line) const;

  // Books the credit now; a failure other than "already booked" keeps it
  // pending and is returned.
  base::Result<int64_t> credit(PendingCredit credit);

  // Returns a saved seat's chips at start: "cashout" with the reference
  // "orphan/<table>/<seat>/<account>/<seating>" (the saved row's seating:
  // the same row read at two starts books once, two seatings twice) and no
  // label. A failure is logged "seat %s/%d: could not return %d chips to
  // %s: %v" and kept pending.
  void cashOutOrphan(std::string_view tableID, int64_t seat, std::string_view accountID, int64_t stack,
                     std::string_view seating);

  // Tries every pending credit once, in order of failure; each one the store
  // books (or shows booked) is dropped, each failure logged
  // "pending credit %s/%s: %v" (account, reference, error) and kept. Kept
  // credits not yet written wait for the seat snapshot that writes them.
  void retryPendingCredits();

  // The credits not booked yet: those in memory, then those kept in the file.
  std::vector<PendingCredit> pendingCredits() const;
  // The play credits in memory that the ledger keeps but has not written
  // yet: the next seat snapshot writes them in its transaction and then
  // calls savedCredits with them.
  std::vector<store::PendingCreditRecord> unsavedCredits() const;
  void savedCredits(const std::vector<store::PendingCreditRecord>& written);
  bool hasUnsavedCredits() const;

 private:
  // One attempt; success when the store booked it now or before.
  base::Result<int64_t> attempt(const PendingCredit& c);

  CashLedger& ledger_;
  CashLogFunc log_;
  mutable std::mutex mu_;
  std::vector<PendingCredit> pending_;
};

// One cash table's money: the table's side of cashBalance, fundCash,
// refundCash, cashOut and retryCashReturns. One mutex guards the kept
// cash-out references and the failed real-money cash-outs: the table entry's
// mu when the entry passes it in, else a mutex of the desk's own. The desk
// takes it only around those maps, never across a store call, so no method
// may be called with it held; the *Locked reads expect it held. Callers
// serialise seat money per table (arrivalMu).
class CashDesk {
 public:
  CashDesk(CashMoney& money, std::string tableID, bool realMoney, store::LedgerTable label);
  // guard outlives the desk.
  CashDesk(CashMoney& money, std::string tableID, bool realMoney, store::LedgerTable label, std::mutex& guard);
  CashDesk(const CashDesk&) = delete;
  CashDesk& operator=(const CashDesk&) = delete;

  const std::string& tableID() const { return tableID_; }
  bool realMoney() const { return realMoney_; }
  const store::LedgerTable& label() const { return label_; }

  // Available USDC in whole cents, or play chips.
  base::Result<int64_t> cashBalance(std::string_view accountID);
  // A buy-in (newSeat) or a top-up: the new play-chip balance, 0 at real money.
  // `seats` (play money): the seat snapshot to write in the same commit.
  base::Result<int64_t> fundCash(std::string_view accountID, int64_t amount, std::string_view ref, bool newSeat,
                                 const std::vector<store::SeatRecord>* seats = nullptr);
  // A rebuy or top-up of a seated player: at play money the chips move onto
  // the player's saved seat in the same commit (CashLedger::AdjustAtSeat,
  // untakenSeat below 0 and unique to the movement), so a restart finds them
  // exactly once; at real money a top-up of the cash position (fundCash).
  base::Result<int64_t> fundAtSeat(std::string_view accountID, int64_t amount, std::string_view ref,
                                   int64_t untakenSeat);
  // Get Chips at this table: whether the request was charged before
  // (CashLedger::ChipRequestCharged), and its charge, fundAtSeat's movement
  // with the request kept in the same commit.
  base::Result<bool> chipRequestCharged(const store::ChipRequestRecord& request);
  base::Result<void> chargeChipRequest(const store::ChipRequestRecord& request, int64_t charged, std::string_view ref,
                                       int64_t untakenSeat);
  // Undoes fundAtSeat with the same reference and untaken row; a failure
  // stays pending (its retry books the money alone: the pass saves the seats).
  base::Result<int64_t> refundAtSeat(std::string_view accountID, int64_t amount, std::string_view ref,
                                     int64_t untakenSeat);
  // Undoes the buy-in with reference ref; a failure stays pending.
  base::Result<int64_t> refundCash(std::string_view accountID, int64_t amount, std::string_view ref,
                                   bool removeWhenEmpty, const std::vector<store::SeatRecord>* seats = nullptr);
  // Pays amount back: at real money with the account's kept reference (a
  // failure is recorded for the retries), at play money with a fresh one (a
  // failure stays pending).
  // `part` (play money): the leaver's part of a running hand, recorded with
  // the cash-out.
  base::Result<int64_t> cashOut(std::string_view accountID, int64_t amount,
                                const std::vector<store::SeatRecord>* seats = nullptr,
                                const std::optional<store::HandDeparture>& part = std::nullopt);
  // Retries every failed real-money cash-out with its kept reference; each
  // failure is logged "cash-out retry %s/%s: %v" and stays recorded.
  void retryCashReturns();

  bool hasCashReturns() const;
  bool hasCashReturnsLocked() const { return !cashReturns_.empty(); }
  std::map<std::string, int64_t, std::less<>> cashReturns() const;
  std::optional<std::string> cashRef(std::string_view accountID) const;

 private:
  CashMoney& money_;
  const std::string tableID_;
  const bool realMoney_;
  const store::LedgerTable label_;
  std::mutex ownMu_;
  std::mutex& mu_;
  std::map<std::string, std::string, std::less<>> cashRefs_;
  std::map<std::string, int64_t, std::less<>> cashReturns_;
};

}  // namespace cardora::floor
