// The store's records of real money: the USDC ledger and cash positions,
// deposits, withdrawals and the club's funds (store.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "chain/address.h"
#include "store/play_chip_records.h"
#include "store/sql.h"

namespace cardora::store {

// USDC ledger and real-money cash positions.
//
// Real money is counted in units (one millionth of a USDC, one cent is
// 10,000 units) and never stored as a balance: an account's three buckets
// (available, committed, reserved) are the sums of its usdc_ledger delta
// columns, read afresh inside the writer's transaction.

inline constexpr int64_t kUnitsPerCent = 10000;
// The largest amount, stack, position and table total in cents.
inline constexpr int64_t kMaxCashCents = 1000000000;

// An account's three bucket sums.
struct USDCBuckets {
  int64_t Available = 0;
  int64_t Committed = 0;
  int64_t Reserved = 0;

  // All three are 0 or more and available + committed, then + reserved,
  // stay within int64 (checked arithmetic).
  bool Consistent() const;
  // Available + committed + reserved; only meaningful when Consistent.
  int64_t Total() const { return Available + Committed + Reserved; }
};
// The account's bucket sums inside the caller's transaction (0 without rows).
// A sum that overflows fails with SQLite's error.
base::Result<USDCBuckets> usdcBuckets(sql::Tx& tx, std::string_view accountID);
// One usdc_ledger row with these deltas inside the caller's transaction; a
// repeated (account, kind, ref) is the database's constraint error. Callers
// re-sum the buckets afterwards when their rule needs it.
base::Result<void> usdcPosting(sql::Tx& tx, std::string_view accountID, std::string_view kind, std::string_view ref,
                               const USDCBuckets& deltas, std::string_view createdAt);

// One row of the cashier view.
struct USDCMovement {
  LedgerTable Table;             // empty texts when untagged
  std::string Counterparty;      // the other member of a transfer, or the club recipient
  std::string TransactionHash;   // "0x" + 64 hex digits, or empty
  int64_t ID = 0;
  int64_t AvailableDelta = 0;
  int64_t CommittedDelta = 0;
  int64_t ReservedDelta = 0;
  std::string Kind;
  std::string Ref;
  std::string CreatedAt;  // as stored

  bool operator==(const USDCMovement&) const = default;
};

// The real-money cashier: buckets in units and the newest 50 movements
// (sng_release rows left out of the list but counted in the buckets).
struct USDCCashier {
  int64_t Available = 0;
  int64_t Committed = 0;
  int64_t Reserved = 0;
  int64_t Total = 0;
  std::vector<USDCMovement> Entries;  // newest first
};

// Failures of the cash positions recognised by identity.
inline const base::Error kInvalidCashLiabilityBuckets = base::Error::Fixed("invalid cash liability buckets");
inline const base::Error kInconsistentUSDCLiabilities = base::Error::Fixed("store: inconsistent USDC liabilities");
inline const base::Error kInvalidRealMoneyBalance = base::Error::Fixed("invalid real-money balance");
inline const base::Error kInvalidCashBuyIn = base::Error::Fixed("invalid cash buy-in");
inline const base::Error kInvalidCashFunding = base::Error::Fixed("invalid cash funding amount");
inline const base::Error kTableFundingLimit = base::Error::Fixed("table funding limit reached");
inline const base::Error kNoFundedCashSeat = base::Error::Fixed("no funded cash seat");
inline const base::Error kCashSeatSettling = base::Error::Fixed("your previous cash seat is still settling");
inline const base::Error kCashStackLimit = base::Error::Fixed("cash stack exceeds supported limit");
inline const base::Error kInvalidCashRefund = base::Error::Fixed("invalid cash refund");
inline const base::Error kCashRefundPositionChanged = base::Error::Fixed("cash refund position changed");
inline const base::Error kInvalidCashOut = base::Error::Fixed("invalid cash-out");
inline const base::Error kCashPositionNotReady = base::Error::Fixed("cash position is not ready for this cash-out");
inline const base::Error kInvalidCashResult = base::Error::Fixed("invalid real-money cash result");
inline const base::Error kInvalidCashSeatResult = base::Error::Fixed("invalid cash seat result");
inline const base::Error kCashResultExceedsPosition = base::Error::Fixed("cash result exceeds funded position");
inline const base::Error kCashNotZeroSum = base::Error::Fixed("cash settlement is not zero-sum");
inline const base::Error kInvalidCashCheckpoint = base::Error::Fixed("invalid cash hand checkpoint");

// ---------------------------------------------------------------------------
// Deposits.
//
// A member deposits by calling the treasury contract with the account's
// permanent 32-byte reference; the deposit scanner hands each batch of
// finalized blocks to CommitDepositScan, which records every verified log,
// credits the matching accounts and moves the treasury's checkpoint, all in
// one transaction guarded by the checkpoint the batch was scanned from.

// One treasury's checkpoint: the configured first block, the first block not
// yet scanned and the hash of the block before it.
struct DepositCursor {
  uint64_t StartBlock = 0;
  uint64_t NextBlock = 0;
  std::string PreviousHash;

  bool operator==(const DepositCursor&) const = default;
};

// One verified deposit log as the scanner built it. Amount is the amount in
// USDC units as decimal digits.
struct USDCDeposit {
  std::string TransactionHash;
  uint64_t LogIndex = 0;
  uint64_t BlockNumber = 0;
  std::string BlockHash;
  std::string Reference;
  std::string Payer;
  std::string Amount;

  bool operator==(const USDCDeposit&) const = default;
};

// What a live deposit link shows: the member's name, its deposit reference
// and the link's expiry in Unix seconds.
struct DepositLinkView {
  std::string Name;
  std::string Reference;
  int64_t ExpiresAt = 0;
};

// Recognised by identity.
inline const base::Error kDepositLinkInvalid = base::Error::Fixed("deposit link is invalid or expired");
inline const base::Error kDepositCheckpointChanged =
    base::Error::Fixed("deposit scan checkpoint changed or configured start block differs");

// The most deposits one batch may hold.
inline constexpr size_t kMaxDepositBatch = 10000;

// 32 bytes of the system's cryptographic source as 64 lower-case hex digits.
base::Result<std::string> randomDepositKey();
// Lower-case hex SHA-256 of the token's text (its characters, not the bytes
// they spell).
std::string depositKeyHash(std::string_view token);

// ---------------------------------------------------------------------------
// Withdrawals, the admin audit table and the club ledger.

// One row of usdc_withdrawals. AccountID is empty for a club withdrawal.
struct Withdrawal {
  std::string ID;
  std::string AccountID;
  std::string RequestKey;
  std::string Treasury;
  std::string Signer;
  std::string Recipient;
  std::string State;  // "queued", "prepared", "signed", "paid", "cancelled"
  std::string Unsigned;
  std::string Raw;
  std::string Hash;
  std::string Error;
  std::string CreatedAt;  // as stored
  std::string UpdatedAt;  // as stored
  int64_t Amount = 0;
  int64_t Nonce = -1;
  uint64_t Deadline = 0;
  uint64_t FinalBlock = 0;
  std::string FinalHash;

  bool operator==(const Withdrawal&) const = default;
};
// The one form a withdrawal is shown in, to its member and to the
// administrator: "id", "requestKey", "recipient", "amountUnits" (decimal
// text), "state", "transactionHash" (empty until signed), "createdAt",
// "updatedAt" (as stored). Nothing of the signing work leaves the store.
nlohmann::ordered_json ToJson(const Withdrawal& w);

// The club's money of one treasury. JSON: "available", "committed",
// "reserved", "guarantees", each a quoted decimal.
struct ClubFunds {
  int64_t Available = 0;
  int64_t Committed = 0;
  int64_t Reserved = 0;
  // Outstanding guarantee exposure of the treasury's registering real-money
  // tournaments; not a bucket.
  int64_t Guarantees = 0;
};
nlohmann::ordered_json ToJson(const ClubFunds& funds);

// The USDC token contract; never a withdrawal recipient.
using chain::kUSDCTokenContract;
// The actor of the payout worker's club-ledger entries.
inline constexpr std::string_view kPayoutWorkerActor = "payout_worker";

inline const base::Error kWithdrawalConflict =
    base::Error::Fixed("withdrawal request conflicts with an existing request");
inline const base::Error kWithdrawalPending = base::Error::Fixed("another withdrawal is pending");
inline const base::Error kWithdrawalDailyLimit = base::Error::Fixed("daily withdrawal request limit reached");
inline const base::Error kInsufficientAvailableFunds = base::Error::Fixed("insufficient available funds");
inline const base::Error kAdminRequestConflict =
    base::Error::Fixed("account changed or request reference was already used; refresh and review again");
inline const base::Error kPayoutGasBudgetReached =
    base::Error::Fixed("daily payout gas budget reached; awaiting next UTC day or operator policy change");

}  // namespace cardora::store
