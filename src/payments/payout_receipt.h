// The receipt of a payout transaction and the proof that it paid its job.
#pragma once

#include <optional>

#include "base/error.h"
#include "payments/chain_types.h"
#include "payments/payout_prepare.h"
#include "payments/scanner.h"
#include "store/context.h"
#include "store/usdc_records.h"

namespace cardora::payments {

// One endpoint's answer to eth_getTransactionReceipt [hash] as JSON text:
// nothing for null; else the receipt, lower-cased, when it decodes, carries
// hash (any case), a block hash of nonzero 32 bytes, a block number that is a
// quantity, the status "0x0" or "0x1" and at most 10,000 logs
// (kInvalidPayoutReceipt), and every log passes Normalize and carries the
// receipt's block hash, block number text and transaction hash
// (kInconsistentPayoutReceipt).
base::Result<std::optional<TransactionReceipt>> DecodePayoutReceipt(std::string_view raw, std::string_view hash);

// The job's receipt as final at the anchor: both endpoints' decoded receipts
// must be equal (kPayoutReceiptsDisagree); none when neither has one or its
// block is above the anchor; else its block must be the agreed block of
// that number (kPayoutReceiptNotCanonical).
base::Result<std::optional<TransactionReceipt>> ReadPayoutReceipt(const Scanner& verifier, const store::Context& ctx,
                                                                  const PayoutHead& head,
                                                                  const store::Withdrawal& job);

// True when the receipt's logs hold exactly one Withdrawn of the job's
// treasury with the job's id, recipient, signer and amount, and exactly one
// USDC Transfer from the treasury to the recipient of the amount.
bool ProvesPayment(const TransactionReceipt& receipt, const store::Withdrawal& job);

}  // namespace cardora::payments
