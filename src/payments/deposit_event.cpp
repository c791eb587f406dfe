/*
 * Turns a treasury log into a deposit record and proves the deposit against its receipt.
 * EventDeposit looks at one log alone. TransferProof walks the receipt once in its constructor and
 * fills two vectors parallel to the logs, which Check then searches by log index. Addresses,
 * topics and data are compared as text, so logs and treasury must be in lower case beforehand.
 * VerifyTransfer repeats the walk on each call.
 */
#include "payments/deposit_event.h"

#include <algorithm>

#include "chain/big_uint.h"
#include "payments/treasury_calls.h"

namespace cardora::payments {
namespace {

// "0x" and 24 zeros: the padding of an address written as a word.
constexpr std::string_view kWordPadding = "0x000000000000000000000000";

// Does not look at the number of topics, so a malformed deposit event also ends a run of
// transfers.
bool DepositEventOf(const ChainLog& log, std::string_view treasury) {
  return log.Address == treasury && !log.Topics.empty() && log.Topics[0] == kDepositedTopic;
}

}  // namespace

base::Result<store::USDCDeposit> EventDeposit(const ChainLog& log, std::string_view treasury) {
  // The topic count is tested before any topic is read.
  if (log.Address != treasury || log.Topics.size() != 3 || log.Topics[0] != kDepositedTopic) {
    return base::Fail(kUnexpectedTreasuryEvent);
  }
  const std::string& reference = log.Topics[1];
  const std::string& payer = log.Topics[2];
  // HexData fixes the payer's length first, so cutting off the padding leaves exactly the 40
  // address digits.
  if (!NonzeroHex(reference, kWordBytes) || !HexData(payer, kWordBytes) || !payer.starts_with(kWordPadding) ||
      !NonzeroHex("0x" + payer.substr(kWordPadding.size()), kAddressBytes) || !NonzeroHex(log.Data, kWordBytes)) {
    return base::Fail(kMalformedDepositEvent);
  }
  auto block = Quantity(log.BlockNumber);
  if (!block) return base::Fail(block.error());
  auto index = Quantity(log.LogIndex);
  if (!index) return base::Fail(index.error());
  auto amount = chain::BigUint::FromHex(log.Data);
  if (!amount) return base::Fail(kMalformedDepositEvent);
  return store::USDCDeposit{
      .TransactionHash = log.TransactionHash,
      .LogIndex = *index,
      .BlockNumber = *block,
      .BlockHash = log.BlockHash,
      .Reference = reference,
      .Payer = "0x" + payer.substr(kWordPadding.size()),
      .Amount = amount->ToDecimal(),
  };
}

TransferProof::TransferProof(const TransactionReceipt& receipt, std::string_view treasury)
    : receipt_(&receipt), proven_(receipt.Logs.size(), false) {
  const std::string treasuryWord = chain::IsHexAddress(treasury) ? AddressWord(treasury) : std::string();
  indexes_.reserve(receipt.Logs.size());
  // The transfers to the treasury seen since the last deposit event: each is
  // looked at by the next deposit event only, so the walk stays linear.
  std::vector<const ChainLog*> transfers;
  for (size_t i = 0; i < receipt.Logs.size(); ++i) {
    const ChainLog& log = receipt.Logs[i];
    // An unreadable index still takes a slot, which keeps positions equal to those in Logs.
    indexes_.push_back(Quantity(log.LogIndex).value_or(UINT64_MAX));
    if (DepositEventOf(log, treasury)) {
      if (log.Topics.size() == 3) {
        proven_[i] = std::any_of(transfers.begin(), transfers.end(), [&](const ChainLog* t) {
          return t->Topics[1] == log.Topics[2] && t->Data == log.Data;
        });
      }
      // With transfer 5, deposit 5, deposit 5, the second deposit finds an empty list and stays
      // unproven.
      transfers.clear();
    } else if (log.Address == kUSDCToken && log.Topics.size() == 3 && log.Topics[0] == kTransferTopic &&
               log.Topics[2] == treasuryWord) {
      // The pointer stays valid because the receipt's logs do not change during the walk.
      transfers.push_back(&log);
    }
  }
}

base::Result<void> TransferProof::Check(const ChainLog& log) const {
  auto index = Quantity(log.LogIndex);
  if (!index) return base::Fail(kNoMatchingTransfer);
  // A validated receipt's log indexes ascend strictly.
  auto at = std::lower_bound(indexes_.begin(), indexes_.end(), *index);
  if (at == indexes_.end() || *at != *index) return base::Fail(kNoMatchingTransfer);
  const size_t i = static_cast<size_t>(at - indexes_.begin());
  // A matching index is not enough: the whole log must equal the receipt's own.
  if (receipt_->Logs[i] != log || !proven_[i]) return base::Fail(kNoMatchingTransfer);
  return {};
}

base::Result<void> VerifyTransfer(const TransactionReceipt& receipt, std::string_view treasury,
                                  const ChainLog& log) {
  return TransferProof(receipt, treasury).Check(log);
}

}  // namespace cardora::payments
