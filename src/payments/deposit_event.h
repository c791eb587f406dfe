// Treasury deposit events: the deposit record of one log, and the proof that
// a successful transaction moved the deposited USDC into the treasury.
//
// A deposit event is a log of the treasury with exactly three topics: the
// deposit event's topic, the deposit reference (nonzero) and the payer as a
// word ("0x", 24 zeros, a nonzero address), and a nonzero 32-byte amount as
// its data. It is proven by a USDC Transfer log of the same receipt, from the
// payer to the treasury, of the same amount, placed after the previous
// deposit event of the treasury and before this one: each deposit needs a
// transfer of its own.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "payments/chain_types.h"
#include "store/usdc_records.h"

namespace cardora::payments {

inline const base::Error kUnexpectedTreasuryEvent = base::Error::Fixed("unexpected treasury event");
inline const base::Error kMalformedDepositEvent = base::Error::Fixed("malformed deposit event");
inline const base::Error kNoMatchingTransfer =
    base::Error::Fixed("treasury event has no matching successful USDC transfer");

// The deposit record of a normalized log of treasury (lower-case):
// kUnexpectedTreasuryEvent for a log of another address, with other than
// three topics or another first topic; kMalformedDepositEvent for a zero
// reference, a payer topic that is not a nonzero address as a word, or data
// that is not nonzero data of 32 bytes. The amount is the data in decimal.
base::Result<store::USDCDeposit> EventDeposit(const ChainLog& log, std::string_view treasury);

// The transfer proofs of one validated receipt, found in one walk over its
// logs: which of its treasury deposit events have their own matching
// transfer. Keeps a reference to the receipt, which must outlive it.
class TransferProof {
 public:
  TransferProof(const TransactionReceipt& receipt, std::string_view treasury);

  // Nothing when log is a log of the receipt (equal in every member) and a
  // proven deposit event; kNoMatchingTransfer otherwise.
  base::Result<void> Check(const ChainLog& log) const;

 private:
  const TransactionReceipt* receipt_;
  std::vector<uint64_t> indexes_;  // each log's index, ascending
  std::vector<bool> proven_;       // per log
};

// TransferProof(receipt, treasury).Check(log): one deposit of a receipt.
base::Result<void> VerifyTransfer(const TransactionReceipt& receipt, std::string_view treasury,
                                  const ChainLog& log);

}  // namespace cardora::payments
