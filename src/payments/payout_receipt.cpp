/*
 * Turns the endpoints' answers about a payout transaction into one agreed receipt, and decides
 * from its logs whether the job was paid. Reading goes through decoding for each endpoint, then
 * compares the two results and ties the block to the agreed chain. Decoding also brings hashes and
 * logs to one letter case, and the later steps depend on that because they compare strings
 * exactly.
 */
#include "payments/payout_receipt.h"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "chain/address.h"
#include "payments/treasury_calls.h"
#include "payments/withdrawer.h"

namespace cardora::payments {

base::Result<std::optional<TransactionReceipt>> DecodePayoutReceipt(std::string_view raw, std::string_view hash) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(raw);
  } catch (const nlohmann::json::exception&) {
    return base::Fail(kInvalidPayoutReceipt);
  }
  // Null is a valid answer, that the endpoint has no receipt for this hash, so it gives an empty
  // success rather than an error.
  if (value.is_null()) return std::optional<TransactionReceipt>();
  if (!value.is_object()) return base::Fail(kInvalidPayoutReceipt);
  auto receipt = DecodeTransactionReceipt(value);
  if (!receipt || !base::EqualFoldASCII(receipt->TransactionHash, hash) || !NonzeroHex(receipt->BlockHash, kWordBytes) ||
      !Quantity(receipt->BlockNumber) || (receipt->Status != "0x0" && receipt->Status != "0x1") ||
      receipt->Logs.size() > kMaxReceiptLogs) {
    return base::Fail(kInvalidPayoutReceipt);
  }
  // Must come before the loop, which compares each log with these two texts exactly.
  receipt->BlockHash = base::ToLowerASCII(receipt->BlockHash);
  receipt->TransactionHash = base::ToLowerASCII(receipt->TransactionHash);
  for (ChainLog& log : receipt->Logs) {
    if (!log.Normalize() || log.BlockHash != receipt->BlockHash || log.BlockNumber != receipt->BlockNumber ||
        log.TransactionHash != receipt->TransactionHash) {
      return base::Fail(kInconsistentPayoutReceipt);
    }
  }
  return receipt;
}

base::Result<std::optional<TransactionReceipt>> ReadPayoutReceipt(const Scanner& verifier, const store::Context& ctx,
                                                                  const PayoutHead& head,
                                                                  const store::Withdrawal& job) {
  const nlohmann::ordered_json params = nlohmann::ordered_json::array({job.Hash});
  auto pair = RPCPair(
      [&](const RPCClient& client) -> base::Result<std::optional<TransactionReceipt>> {
        auto raw = client.CallRaw(ctx, "eth_getTransactionReceipt", params);
        if (!raw) return base::Fail(raw.error());
        return DecodePayoutReceipt(*raw, job.Hash);
      },
      verifier.Clients());
  if (!pair) return base::Fail(pair.error());
  // Compares the optionals themselves, so a receipt at one endpoint and none at the other is a
  // disagreement too, not a reason to wait.
  if (pair->First != pair->Second) return base::Fail(kPayoutReceiptsDisagree);
  std::optional<TransactionReceipt>& receipt = pair->First;
  if (!receipt) return receipt;
  const uint64_t block = Quantity(receipt->BlockNumber).value_or(0);
  if (block > head.Number) return std::optional<TransactionReceipt>();  // not final yet
  auto header = verifier.AgreedBlock(ctx, block);
  if (!header) return base::Fail(header.error());
  // Two endpoints can agree on a receipt from a block that a reorganisation has replaced;
  // comparing with the agreed hash at that height rules this out.
  if (header->Hash != receipt->BlockHash) return base::Fail(kPayoutReceiptNotCanonical);
  return receipt;
}

bool ProvesPayment(const TransactionReceipt& receipt, const store::Withdrawal& job) {
  // The words below are only meaningful for a positive amount and well-formed addresses, so any
  // other job counts as unpaid.
  if (job.Amount <= 0 || !chain::IsHexAddress(job.Treasury) || !chain::IsHexAddress(job.Recipient) ||
      !chain::IsHexAddress(job.Signer)) {
    return false;
  }
  const std::string treasury = base::ToLowerASCII(job.Treasury);
  const std::string id = base::ToLowerASCII(job.ID);
  const std::string recipient = AddressWord(job.Recipient);
  const std::string wallet = AddressWord(job.Signer);
  const std::string treasuryWord = AddressWord(job.Treasury);
  // Log data holds the amount as one 32-byte word: 12,500,000 becomes 0x, 58 zeros and bebc20.
  const std::string amount = fmt::format("0x{:064x}", job.Amount);
  const std::string withdrawn = WithdrawnTopic();
  int payouts = 0;
  int transfers = 0;
  for (const ChainLog& log : receipt.Logs) {
    const auto& t = log.Topics;
    // The event is tied to the job by its id as well as by the parties and the amount, so another
    // payout of the same sum to the same recipient does not count.
    if (log.Address == treasury && t.size() == 4 && t[0] == withdrawn && t[1] == id && t[2] == recipient &&
        t[3] == wallet && log.Data == amount) {
      ++payouts;
    }
    if (log.Address == kUSDCToken && t.size() == 3 && t[0] == kTransferTopic && t[1] == treasuryWord &&
        t[2] == recipient && log.Data == amount) {
      ++transfers;
    }
  }
  // Unrelated logs are ignored, but a repeated match fails as surely as a missing one. The
  // treasury's own event is not enough without the token transfer.
  return payouts == 1 && transfers == 1;
}

}  // namespace cardora::payments
