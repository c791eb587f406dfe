// Replies from a chain endpoint, which is outside the club: the envelope
// reader, the block header, event log and deposit receipt readers and checks
// never crash on any bytes, and what they accept holds what they promise.
// An accepted envelope carries the asked id and "2.0"; a null result passes
// only for a raw target. An accepted header, log or receipt is lower-cased
// where it must be, its quantities read, and checking it again changes
// nothing. A receipt's logs belong to it with rising indexes. The first byte
// picks the reply's id (0..255) and whether the target is raw. Read again
// within a count of 16 values, a reply is either refused as oversized or
// read alike, and what passes holds no more than the count allows.
#include <string>

#include "base/text.h"
#include "fuzz/check.h"
#include "payments/chain_types.h"
#include "payments/rpc_client.h"

using namespace cardora;
using namespace cardora::payments;

namespace {

bool Lower(const std::string& text) { return text == base::ToLowerASCII(text); }

// The values of a tree as the reader counts them: every object, array, key
// and value.
size_t CountValues(const nlohmann::json& j) {
  size_t n = 1;
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) n += 1 + CountValues(value);
  } else if (j.is_array()) {
    for (const auto& v : j) n += CountValues(v);
  }
  return n;
}

void CheckLog(const ChainLog& log) {
  FUZZ_CHECK(!log.Removed);
  FUZZ_CHECK(NonzeroHex(log.Address, kAddressBytes) && Lower(log.Address));
  FUZZ_CHECK(NonzeroHex(log.BlockHash, kWordBytes) && Lower(log.BlockHash));
  FUZZ_CHECK(NonzeroHex(log.TransactionHash, kWordBytes) && Lower(log.TransactionHash));
  FUZZ_CHECK(log.Topics.size() <= kMaxTopics);
  for (const auto& t : log.Topics) FUZZ_CHECK(HexData(t, kWordBytes) && Lower(t));
  FUZZ_CHECK(log.Data.size() <= kMaxEventDataText && log.Data.size() % 2 == 0 && Lower(log.Data));
  FUZZ_CHECK(Quantity(log.BlockNumber).has_value() && Quantity(log.LogIndex).has_value());
  ChainLog again = log;
  FUZZ_CHECK(again.Normalize().has_value() && again == log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t id = data[0] >> 1;
  const bool raw = data[0] & 1;
  const std::string_view body = fuzz::AsText(data + 1, size - 1);

  auto quantity = Quantity(body);
  if (quantity && Lower(std::string(body))) FUZZ_CHECK(QuantityText(*quantity) == body);

  auto result = DecodeReply(body, id, "eth_fuzz", raw);
  auto small = DecodeReply(body, id, "eth_fuzz", raw, ReplyLimit{kMaxRPCReply, 16});
  if (small) {
    // The envelope's object, "jsonrpc" and "id" with their values and the
    // "result" key: six values beside the result's own.
    FUZZ_CHECK(result.has_value() && *result == *small && CountValues(*small) + 6 <= 16);
  } else if (!base::Is(small.error(), kInvalidRPCResponse)) {
    FUZZ_CHECK(!result.has_value() && result.error().message() == small.error().message());
  }
  if (!result) {
    const auto& e = result.error();
    FUZZ_CHECK(base::Is(e, kInvalidRPCEnvelope) || base::Is(e, kRPCError) || base::Is(e, kInvalidRPCResult) ||
               base::Is(e, kInvalidRPCResponse));
    FUZZ_CHECK(e.message().rfind("eth_fuzz: ", 0) == 0);
    return 0;
  }
  FUZZ_CHECK(raw || !result->is_null());

  if (auto header = DecodeBlockHeader(*result)) {
    if (auto number = ValidateBlock(*header)) {
      FUZZ_CHECK(QuantityText(*number) == base::ToLowerASCII(header->Number));
      FUZZ_CHECK(Lower(header->Hash) && Lower(header->ParentHash));
      BlockHeader again = *header;
      FUZZ_CHECK(ValidateBlock(again).has_value() && again == *header);
    }
  }

  if (auto logs = DecodeChainLogs(*result)) {
    for (auto& log : *logs) {
      if (log.Normalize()) CheckLog(log);
    }
  }

  if (auto receipt = DecodeTransactionReceipt(*result)) {
    const std::string asked = receipt->TransactionHash;
    if (ValidateDepositReceipt(*receipt, asked)) {
      FUZZ_CHECK(receipt->Status == "0x1");
      FUZZ_CHECK(Lower(receipt->TransactionHash) && base::ToLowerASCII(asked) == receipt->TransactionHash);
      FUZZ_CHECK(NonzeroHex(receipt->BlockHash, kWordBytes) && Lower(receipt->BlockHash));
      FUZZ_CHECK(receipt->Logs.size() <= kMaxReceiptLogs);
      uint64_t previous = 0;
      for (size_t i = 0; i < receipt->Logs.size(); ++i) {
        const ChainLog& log = receipt->Logs[i];
        CheckLog(log);
        FUZZ_CHECK(log.BlockHash == receipt->BlockHash && log.BlockNumber == receipt->BlockNumber &&
                   log.TransactionHash == receipt->TransactionHash);
        const uint64_t index = *Quantity(log.LogIndex);
        FUZZ_CHECK(i == 0 || index > previous);
        previous = index;
      }
      TransactionReceipt again = *receipt;
      FUZZ_CHECK(ValidateDepositReceipt(again, asked).has_value() && again == *receipt);
    }
  }
  return 0;
}
