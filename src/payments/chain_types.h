// The chain's answers as the payment code keeps them, and the strict readers
// of the hexadecimal texts they are made of.
//
// Encodings:
//   - a quantity is "0x" and 1 to 16 hexadecimal digits (either case) with no
//     leading zero; "0x0" is the only zero. The prefix is the lower-case "0x".
//   - data of n bytes is "0x" and exactly 2n hexadecimal digits (either case);
//     nonzero data is such data whose digits are not all "0". Addresses are 20
//     bytes; hashes, topics and words 32.
//   - everything kept is lower-cased, so later comparisons compare bytes.
//   - block tags sent to the chain are "finalized", "latest", "pending" or a
//     block number in the quantity form with lower-case digits.
//
// The Decode* readers take the JSON result of a request as the chain sent it:
// a member that is absent or null reads as empty, a member of another JSON
// type refuses the whole result. The checks (ValidateBlock, Normalize,
// ValidateDepositReceipt) then decide whether the values are acceptable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace cardora::payments {

inline const base::Error kInvalidQuantity = base::Error::Fixed("invalid RPC quantity");
inline const base::Error kInvalidBlockHeader = base::Error::Fixed("invalid block header");
inline const base::Error kInvalidEventLog = base::Error::Fixed("invalid or removed event log");
inline const base::Error kInvalidEventData = base::Error::Fixed("invalid event data");
inline const base::Error kInvalidEventTopic = base::Error::Fixed("invalid event topic");
inline const base::Error kInvalidDepositReceipt = base::Error::Fixed("missing, failed or invalid deposit receipt");
inline const base::Error kInconsistentReceiptLogs = base::Error::Fixed("inconsistent receipt logs");

inline constexpr size_t kAddressBytes = 20;
inline constexpr size_t kWordBytes = 32;
// The longest event data text: "0x" and 131,072 bytes.
inline constexpr size_t kMaxEventDataText = 2 + 262'144;
inline constexpr size_t kMaxTopics = 4;
inline constexpr size_t kMaxReceiptLogs = 10'000;

// The value of a quantity. kInvalidQuantity for a text that is not "0x" and
// 1 to 16 digits without a leading zero; a non-hexadecimal digit is
// kInvalidQuantity with the detail "non-hexadecimal digit".
base::Result<uint64_t> Quantity(std::string_view text);
// The quantity form of n with lower-case digits: a block tag.
std::string QuantityText(uint64_t n);
// True when text is data of exactly n bytes.
bool HexData(std::string_view text, size_t n);
// HexData and not all zero.
bool NonzeroHex(std::string_view text, size_t n);
// True for the tags the chain is asked about.
bool ValidBlockTag(std::string_view tag);

// A block header as eth_getBlockByNumber returns it (the members used).
struct BlockHeader {
  std::string Number;      // "number"
  std::string Hash;        // "hash"
  std::string ParentHash;  // "parentHash"
  std::string Timestamp;   // "timestamp", Unix seconds
  friend bool operator==(const BlockHeader&, const BlockHeader&) = default;
};

// One event log.
struct ChainLog {
  std::string Address;                // "address"
  std::vector<std::string> Topics;    // "topics"
  std::string Data;                   // "data"
  std::string BlockNumber;            // "blockNumber"
  std::string BlockHash;              // "blockHash"
  std::string TransactionHash;        // "transactionHash"
  std::string LogIndex;               // "logIndex"
  bool Removed = false;               // "removed"
  friend bool operator==(const ChainLog&, const ChainLog&) = default;

  // Checks the log and lower-cases it in place, in this order:
  //   kInvalidEventLog: removed, an address that is not nonzero data of 20
  //     bytes, a block or transaction hash that is not nonzero data of 32
  //     bytes, more than 4 topics, or data that is not "0x" and at most
  //     262,144 characters;
  //   kInvalidEventData: data whose digits are not hexadecimal whole bytes;
  //   kInvalidEventTopic: a topic that is not data of 32 bytes;
  //   kInvalidQuantity: a block number or log index that is not a quantity.
  base::Result<void> Normalize();
};

// A transaction receipt (the members used).
struct TransactionReceipt {
  std::string Status;           // "status"
  std::string TransactionHash;  // "transactionHash"
  std::string BlockNumber;      // "blockNumber"
  std::string BlockHash;        // "blockHash"
  std::vector<ChainLog> Logs;   // "logs"
  friend bool operator==(const TransactionReceipt&, const TransactionReceipt&) = default;
};

// Readers of a JSON result; nothing when a member has the wrong JSON type.
std::optional<BlockHeader> DecodeBlockHeader(const nlohmann::json& value);
std::optional<ChainLog> DecodeChainLog(const nlohmann::json& value);
std::optional<std::vector<ChainLog>> DecodeChainLogs(const nlohmann::json& value);
std::optional<TransactionReceipt> DecodeTransactionReceipt(const nlohmann::json& value);

// The header's number. kInvalidBlockHeader unless the number is a quantity,
// the hash nonzero data of 32 bytes and the parent hash data of 32 bytes (it
// may be zero); kInvalidQuantity for a timestamp that is not a quantity. On
// success the two hashes are lower-cased.
base::Result<uint64_t> ValidateBlock(BlockHeader& header);

// Accepts the receipt of a successful transaction `hash` (any case):
//   kInvalidDepositReceipt: status other than exactly "0x1", another
//     transaction hash, a block hash that is not nonzero data of 32 bytes, or
//     more than 10,000 logs;
//   kInvalidQuantity: a block number that is not a quantity;
//   each log's Normalize error as it is;
//   kInconsistentReceiptLogs: a log of another block (hash or number text) or
//     transaction, or a log index not above the one before it.
// On success the receipt's hashes and every log are lower-cased.
base::Result<void> ValidateDepositReceipt(TransactionReceipt& receipt, std::string_view hash);

}  // namespace cardora::payments
