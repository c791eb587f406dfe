// A payout's receipt as a chain endpoint answers it is outside bytes.
// DecodePayoutReceipt never crashes, for the hash the payout asked about and
// for the hash the reply names itself. It answers nothing only for JSON null;
// a refusal is kInvalidPayoutReceipt or kInconsistentPayoutReceipt. An
// accepted receipt names the asked hash in lower case, a nonzero lower-case
// block hash, a quantity for its block and the status "0x0" or "0x1", holds
// at most 10,000 logs, each of them lower-case, not removed and of that very
// block and transaction; written back as JSON it decodes to itself.
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "fuzz/check.h"
#include "payments/chain_types.h"
#include "payments/payout_receipt.h"
#include "payments/withdrawer.h"

using namespace cardora;
using namespace cardora::payments;

namespace {

const std::string kAskedHash = "0x" + std::string(64, 'a');

bool Lower(const std::string& text) { return text == base::ToLowerASCII(text); }

std::string Write(const TransactionReceipt& receipt) {
  nlohmann::json logs = nlohmann::json::array();
  for (const ChainLog& log : receipt.Logs) {
    logs.push_back({{"address", log.Address},
                    {"topics", log.Topics},
                    {"data", log.Data},
                    {"blockNumber", log.BlockNumber},
                    {"blockHash", log.BlockHash},
                    {"transactionHash", log.TransactionHash},
                    {"logIndex", log.LogIndex},
                    {"removed", log.Removed}});
  }
  return nlohmann::json{{"status", receipt.Status},
                        {"transactionHash", receipt.TransactionHash},
                        {"blockNumber", receipt.BlockNumber},
                        {"blockHash", receipt.BlockHash},
                        {"logs", logs}}
      .dump();
}

void Check(std::string_view raw, const std::string& hash) {
  auto decoded = DecodePayoutReceipt(raw, hash);
  if (!decoded) {
    FUZZ_CHECK_MSG(base::Is(decoded.error(), kInvalidPayoutReceipt) ||
                       base::Is(decoded.error(), kInconsistentPayoutReceipt),
                   decoded.error().message());
    return;
  }
  if (!*decoded) {
    auto value = nlohmann::json::parse(raw, nullptr, false);
    FUZZ_CHECK(value.is_null());
    return;
  }
  const TransactionReceipt& receipt = **decoded;
  FUZZ_CHECK(receipt.TransactionHash == base::ToLowerASCII(hash));
  FUZZ_CHECK(NonzeroHex(receipt.BlockHash, kWordBytes) && Lower(receipt.BlockHash));
  FUZZ_CHECK(Quantity(receipt.BlockNumber).has_value());
  FUZZ_CHECK(receipt.Status == "0x0" || receipt.Status == "0x1");
  FUZZ_CHECK(receipt.Logs.size() <= kMaxReceiptLogs);
  for (const ChainLog& log : receipt.Logs) {
    FUZZ_CHECK(!log.Removed && Lower(log.Address) && Lower(log.Data));
    FUZZ_CHECK(log.BlockHash == receipt.BlockHash && log.BlockNumber == receipt.BlockNumber &&
               log.TransactionHash == receipt.TransactionHash);
    for (const std::string& topic : log.Topics) FUZZ_CHECK(Lower(topic));
  }
  const std::string written = Write(receipt);
  auto again = DecodePayoutReceipt(written, hash);
  FUZZ_CHECK_MSG(again && *again && **again == receipt, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw = fuzz::AsText(data, size);
  Check(raw, kAskedHash);
  auto value = nlohmann::json::parse(raw, nullptr, false);
  if (value.is_object()) {
    if (auto it = value.find("transactionHash"); it != value.end() && it->is_string()) {
      Check(raw, it->get<std::string>());
    }
  }
  return 0;
}
