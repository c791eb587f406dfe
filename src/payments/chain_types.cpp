/*
 * Turns the JSON of the chain's answers into plain structs and then checks them. The Decode
 * functions look only at JSON types and copy texts as sent, so a decoded value may still hold
 * empty or malformed texts. ValidateBlock, ChainLog::Normalize and ValidateDepositReceipt test the
 * texts through Quantity and HexData and lower-case hashes in place; callers must run them before
 * they compare or keep anything.
 */
#include "payments/chain_types.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "chain/hex.h"

namespace cardora::payments {
namespace {

// True for an empty text as well, so NonzeroHex refuses "0x" when n is 0.
bool AllZeroDigits(std::string_view digits) {
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; });
}

void LowerInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Reads one member of an object into out: absent and null leave it as it is,
// another JSON type refuses the value.
bool ReadText(const nlohmann::json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get_ref<const std::string&>();
  return true;
}

bool ReadBool(const nlohmann::json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool ReadTexts(const nlohmann::json& object, const char* key, std::vector<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  out.reserve(it->size());
  for (const auto& item : *it) {
    if (item.is_null()) {
      // Kept as an empty entry rather than skipped, so the topics after it keep their positions.
      // Normalize refuses it later, since an empty text is not 32 bytes of data.
      out.emplace_back();
    } else if (item.is_string()) {
      out.push_back(item.get_ref<const std::string&>());
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

base::Result<uint64_t> Quantity(std::string_view text) {
  // 3 to 18 characters are the prefix and 1 to 16 digits. Sixteen digits of 4 bits fill 64 bits
  // exactly, so the shifts below cannot lose a digit.
  if (text.size() < 3 || text.size() > 18 || text.substr(0, 2) != "0x") return base::Fail(kInvalidQuantity);
  const std::string_view digits = text.substr(2);
  // "0x0" passes because it has a single digit; "0x00" and "0x01" are refused.
  if (digits.size() > 1 && digits.front() == '0') return base::Fail(kInvalidQuantity);
  uint64_t value = 0;
  for (char c : digits) {
    const int v = chain::HexDigitValue(c);
    if (v < 0) return base::Fail(base::Detail(kInvalidQuantity, "non-hexadecimal digit"));
    // For "0x1f" the value goes from 1 to 1 * 16 + 15 = 31.
    value = value << 4 | static_cast<uint64_t>(v);
  }
  return value;
}

std::string QuantityText(uint64_t n) { return fmt::format("0x{:x}", n); }

bool HexData(std::string_view text, size_t n) {
  // An address of 20 bytes must have 42 characters. The length is tested first, which also keeps
  // substr(2) within the text.
  return text.size() == 2 + 2 * n && text.substr(0, 2) == "0x" && chain::AllHexDigits(text.substr(2));
}

bool NonzeroHex(std::string_view text, size_t n) { return HexData(text, n) && !AllZeroDigits(text.substr(2)); }

bool ValidBlockTag(std::string_view tag) {
  if (tag == "finalized" || tag == "latest" || tag == "pending") return true;
  if (!Quantity(tag)) return false;
  // Quantity takes digits of either case, but a tag must be lower-case: "0x1f" passes and "0x1F"
  // does not. Its success also ensures the two characters skipped here.
  return std::none_of(tag.begin() + 2, tag.end(), [](char c) { return c >= 'A' && c <= 'F'; });
}

base::Result<void> ChainLog::Normalize() {
  // The limits on topics and data length come before any scan of the data, so an oversized text is
  // refused without reading its digits.
  if (Removed || !NonzeroHex(Address, kAddressBytes) || !NonzeroHex(BlockHash, kWordBytes) ||
      !NonzeroHex(TransactionHash, kWordBytes) || Topics.size() > kMaxTopics || Data.size() < 2 ||
      Data.size() > kMaxEventDataText || Data.compare(0, 2, "0x") != 0) {
    return base::Fail(kInvalidEventLog);
  }
  const std::string_view digits = std::string_view(Data).substr(2);
  if (digits.size() % 2 != 0 || !chain::AllHexDigits(digits)) return base::Fail(kInvalidEventData);
  for (const auto& topic : Topics) {
    if (!HexData(topic, kWordBytes)) return base::Fail(kInvalidEventTopic);
  }
  if (auto n = Quantity(BlockNumber); !n) return base::Fail(n.error());
  if (auto n = Quantity(LogIndex); !n) return base::Fail(n.error());
  // Nothing is changed until every check has passed, so a refused log keeps its texts as they
  // were.
  LowerInPlace(Address);
  LowerInPlace(BlockHash);
  LowerInPlace(TransactionHash);
  LowerInPlace(Data);
  for (auto& topic : Topics) LowerInPlace(topic);
  return {};
}

// A null value is refused here, unlike in DecodeChainLog. An empty object is accepted and gives
// four empty texts, which ValidateBlock then refuses.
std::optional<BlockHeader> DecodeBlockHeader(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  BlockHeader header;
  if (!ReadText(value, "number", header.Number) || !ReadText(value, "hash", header.Hash) ||
      !ReadText(value, "parentHash", header.ParentHash) || !ReadText(value, "timestamp", header.Timestamp)) {
    return std::nullopt;
  }
  return header;
}

std::optional<ChainLog> DecodeChainLog(const nlohmann::json& value) {
  // A null entry in a list reads as an empty log, which Normalize refuses.
  if (value.is_null()) return ChainLog{};
  if (!value.is_object()) return std::nullopt;
  ChainLog log;
  if (!ReadText(value, "address", log.Address) || !ReadTexts(value, "topics", log.Topics) ||
      !ReadText(value, "data", log.Data) || !ReadText(value, "blockNumber", log.BlockNumber) ||
      !ReadText(value, "blockHash", log.BlockHash) || !ReadText(value, "transactionHash", log.TransactionHash) ||
      !ReadText(value, "logIndex", log.LogIndex) || !ReadBool(value, "removed", log.Removed)) {
    return std::nullopt;
  }
  return log;
}

std::optional<std::vector<ChainLog>> DecodeChainLogs(const nlohmann::json& value) {
  std::vector<ChainLog> logs;
  if (value.is_null()) return logs;
  if (!value.is_array()) return std::nullopt;
  logs.reserve(value.size());
  for (const auto& item : value) {
    auto log = DecodeChainLog(item);
    // One unreadable entry refuses the whole list, so a caller never gets a list with logs
    // silently left out.
    if (!log) return std::nullopt;
    logs.push_back(std::move(*log));
  }
  return logs;
}

std::optional<TransactionReceipt> DecodeTransactionReceipt(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  TransactionReceipt receipt;
  if (!ReadText(value, "status", receipt.Status) || !ReadText(value, "transactionHash", receipt.TransactionHash) ||
      !ReadText(value, "blockNumber", receipt.BlockNumber) || !ReadText(value, "blockHash", receipt.BlockHash)) {
    return std::nullopt;
  }
  // Absent and null "logs" both leave the list empty.
  if (auto it = value.find("logs"); it != value.end()) {
    auto logs = DecodeChainLogs(*it);
    if (!logs) return std::nullopt;
    receipt.Logs = std::move(*logs);
  }
  return receipt;
}

base::Result<uint64_t> ValidateBlock(BlockHeader& header) {
  auto number = Quantity(header.Number);
  if (!number || !NonzeroHex(header.Hash, kWordBytes) || !HexData(header.ParentHash, kWordBytes)) {
    return base::Fail(kInvalidBlockHeader);
  }
  if (auto t = Quantity(header.Timestamp); !t) return base::Fail(t.error());
  LowerInPlace(header.Hash);
  LowerInPlace(header.ParentHash);
  return *number;
}

base::Result<void> ValidateDepositReceipt(TransactionReceipt& receipt, std::string_view hash) {
  // The transaction hash still has the case the chain sent, hence the comparison that ignores
  // case.
  if (receipt.Status != "0x1" || !base::EqualFoldASCII(receipt.TransactionHash, hash) ||
      !NonzeroHex(receipt.BlockHash, kWordBytes) || receipt.Logs.size() > kMaxReceiptLogs) {
    return base::Fail(kInvalidDepositReceipt);
  }
  if (auto n = Quantity(receipt.BlockNumber); !n) return base::Fail(n.error());
  // Must come before the loop: Normalize lower-cases the hashes of each log, and the loop compares
  // them with these byte for byte.
  LowerInPlace(receipt.TransactionHash);
  LowerInPlace(receipt.BlockHash);
  uint64_t previousIndex = 0;
  for (size_t i = 0; i < receipt.Logs.size(); ++i) {
    ChainLog& log = receipt.Logs[i];
    // A failure from here on leaves the receipt's hashes and the earlier logs already lower-cased,
    // so a refused receipt may be partly changed.
    if (auto ok = log.Normalize(); !ok) return ok;
    const uint64_t index = *Quantity(log.LogIndex);  // Normalize checked it
    // Indexes must rise but may have gaps: 7 then 9 passes, 7 then 7 does not. The test on i lets
    // the first log have index 0, which would otherwise fail against the starting value of
    // previousIndex.
    if (log.BlockHash != receipt.BlockHash || log.BlockNumber != receipt.BlockNumber ||
        log.TransactionHash != receipt.TransactionHash || (i > 0 && index <= previousIndex)) {
      return base::Fail(kInconsistentReceiptLogs);
    }
    previousIndex = index;
  }
  return {};
}

}  // namespace cardora::payments
