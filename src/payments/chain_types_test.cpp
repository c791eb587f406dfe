/*
 * Pins down the text rules for chain data and for RPC replies. Hex quantities and byte strings
 * come first, then the block, log and receipt checks, then decoding from JSON and the reply
 * envelope with its size limits. The validation tables take a known good value, apply one change
 * to a fresh copy and compare the error through base::Is. GoodLog and GoodReceipt supply those
 * values and agree on block and transaction, so a case fails only for what its change did.
 */
#include "payments/chain_types.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "payments/rpc_client.h"

namespace cardora::payments {
namespace {

// 64 digits, so 32 bytes, nonzero and already in lower case: text that has been normalized can be
// compared with it directly.
const std::string kHash = "0x" + std::string(63, '0') + "a";
// Well formed but zero. It is accepted as a parent hash or a topic and refused as the hash of a
// block or transaction.
const std::string kZeroHash = "0x" + std::string(64, '0');
// 40 digits, the 20 bytes of an address.
const std::string kAddress = "0x" + std::string(39, '0') + "b";

// The prefix must be a lower-case "0x", while the digits may be of either case. Apart from "0x0"
// itself no leading zero is allowed, so a number has one length in text.
TEST(QuantityTest, OnlyMinimalLowerPrefixedHex) {
  struct Case {
    std::string text;
    // Empty when the text must be refused with kInvalidQuantity.
    std::optional<uint64_t> want;
  };
  // Sixteen digits fill a uint64_t, which makes "0xffffffffffffffff" the largest value. "0x1" and
  // sixteen zeros is 2^64 and must be refused, not wrapped to 0.
  const std::vector<Case> cases = {
      {"0x0", 0},
      {"0x1", 1},
      {"0xff", 255},
      {"0xFf", 255},
      {"0xffffffffffffffff", UINT64_MAX},
      {"0x00", std::nullopt},
      {"0x01", std::nullopt},
      {"0x", std::nullopt},
      {"0X1", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
      {"0x1" + std::string(16, '0'), std::nullopt},  // 17 digits
      {"0xg", std::nullopt},
      {"0x1g", std::nullopt},
      {"0x-1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = Quantity(c.text);
    if (c.want) {
      // An assertion that ends the test, because the next line dereferences the result.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_TRUE(base::Is(got.error(), kInvalidQuantity)) << c.text;
    }
  }
  // The writing direction: zero still gets one digit, and letters come out in lower case whatever
  // the source looked like.
  EXPECT_EQ(QuantityText(0), "0x0");
  EXPECT_EQ(QuantityText(0xABCDEF), "0xabcdef");
}

// The second argument counts bytes, not digits. For 2 bytes exactly four digits must follow the
// prefix: "0x00f" has three and "0x00fff0" has six.
TEST(HexDataTest, ExactLengthAnyCaseAndNonzero) {
  EXPECT_TRUE(HexData("0x00ff", 2));
  EXPECT_TRUE(HexData("0xABcd", 2));
  EXPECT_FALSE(HexData("0X00ff", 2));
  EXPECT_FALSE(HexData("0x00f", 2));
  EXPECT_FALSE(HexData("0x00fff0", 2));
  EXPECT_FALSE(HexData("0x00fg", 2));
  // Zero bytes are valid data, written as the bare prefix.
  EXPECT_TRUE(HexData("0x", 0));
  // NonzeroHex adds one condition to HexData, as the zero hash shows: it passes the length check
  // below and fails here.
  EXPECT_TRUE(NonzeroHex(kHash, 32));
  EXPECT_FALSE(NonzeroHex(kZeroHash, 32));
  EXPECT_TRUE(HexData(kZeroHash, 32));

  // A block is named by one of three words or by a quantity.
  for (const char* tag : {"finalized", "latest", "pending", "0x0", "0x1a"}) EXPECT_TRUE(ValidBlockTag(tag)) << tag;
  // Stricter than Quantity on case: "0x1A" is refused here although Quantity reads upper-case
  // digits. The words must match in case too.
  for (const char* tag : {"earliest", "safe", "0x01", "0x1A", "0x", "26", "Latest"}) {
    EXPECT_FALSE(ValidBlockTag(tag)) << tag;
  }
}

TEST(BlockHeaderTest, Checks) {
  // Number 0x10 is 16 and timestamp 0x65 is 101. The hash swaps the first two digits of kHash for
  // "AB", which keeps its length and makes the lower-casing visible.
  const BlockHeader good{"0x10", "0xAB" + kHash.substr(4), kZeroHash, "0x65"};
  struct Case {
    std::string name;
    // Applied to a copy of the good header before it is validated.
    std::function<void(BlockHeader&)> change;
    std::optional<base::Error> want;
  };
  // A bad number is reported as a bad header, but a bad timestamp as a bad quantity, so the two
  // are told apart by error. Cutting kHash to 64 characters leaves 62 digits, one byte short.
  const std::vector<Case> cases = {
      {"good, with a zero parent hash", [](BlockHeader&) {}, std::nullopt},
      {"zero block hash", [](BlockHeader& h) { h.Hash = kZeroHash; }, kInvalidBlockHeader},
      {"short hash", [](BlockHeader& h) { h.Hash = kHash.substr(0, 64); }, kInvalidBlockHeader},
      {"short parent", [](BlockHeader& h) { h.ParentHash = "0x00"; }, kInvalidBlockHeader},
      {"number with a leading zero", [](BlockHeader& h) { h.Number = "0x010"; }, kInvalidBlockHeader},
      {"no number", [](BlockHeader& h) { h.Number.clear(); }, kInvalidBlockHeader},
      {"timestamp not a quantity", [](BlockHeader& h) { h.Timestamp = "101"; }, kInvalidQuantity},
  };
  for (const auto& c : cases) {
    // ValidateBlock rewrites the header it is given, so each case needs its own copy.
    BlockHeader h = good;
    c.change(h);
    auto got = ValidateBlock(h);
    if (!c.want) {
      ASSERT_TRUE(got.has_value()) << c.name;
      // The result of a valid header is its number, here 0x10.
      EXPECT_EQ(*got, 16u);
      EXPECT_EQ(h.Hash, "0xab" + kHash.substr(4)) << "lower-cased";
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(base::Is(got.error(), *c.want)) << c.name << ": " << got.error();
    }
  }
}

// A log that passes Normalize but still has upper-case digits in its address, topic and data. Its
// block number, block hash and transaction hash are those of GoodReceipt, which the receipt check
// compares.
ChainLog GoodLog() {
  return ChainLog{"0xAB" + kAddress.substr(4), {"0xCD" + kHash.substr(4)}, "0xABCD", "0x10", kHash, kHash, "0x0",
                  false};
}

// Cases with two faults fix the order of the checks: the removed flag comes before the digits of
// the data, data before topics, and topics before the numbers. Moving a check changes which error
// a caller sees.
TEST(NormalizeTest, EachRuleInOrder) {
  struct Case {
    std::string name;
    std::function<void(ChainLog&)> change;
    std::optional<base::Error> want;
  };
  // The data limit is 262,144 digits, or 131,072 bytes. One digit more is also an odd count, yet
  // it gives kInvalidEventLog, so the limit is tested before the pairing of digits. Topics may
  // number zero to four and may be zero; a fifth makes the log itself invalid, while a malformed
  // topic has its own error.
  const std::vector<Case> cases = {
      {"good", [](ChainLog&) {}, std::nullopt},
      {"no topics, empty data", [](ChainLog& l) { l.Topics.clear(); l.Data = "0x"; }, std::nullopt},
      {"largest data", [](ChainLog& l) { l.Data = "0x" + std::string(262'144, 'a'); }, std::nullopt},
      {"four topics", [](ChainLog& l) { l.Topics.assign(4, kZeroHash); }, std::nullopt},
      {"removed", [](ChainLog& l) { l.Removed = true; }, kInvalidEventLog},
      {"zero address", [](ChainLog& l) { l.Address = "0x" + std::string(40, '0'); }, kInvalidEventLog},
      {"short address", [](ChainLog& l) { l.Address = kAddress.substr(0, 40); }, kInvalidEventLog},
      {"zero block hash", [](ChainLog& l) { l.BlockHash = kZeroHash; }, kInvalidEventLog},
      {"zero transaction hash", [](ChainLog& l) { l.TransactionHash = kZeroHash; }, kInvalidEventLog},
      {"five topics", [](ChainLog& l) { l.Topics.assign(5, kHash); }, kInvalidEventLog},
      {"data without 0x", [](ChainLog& l) { l.Data = "abcd"; }, kInvalidEventLog},
      {"no data", [](ChainLog& l) { l.Data.clear(); }, kInvalidEventLog},
      {"data one digit too long", [](ChainLog& l) { l.Data = "0x" + std::string(262'145, 'a'); }, kInvalidEventLog},
      {"removed before bad data", [](ChainLog& l) { l.Removed = true; l.Data = "0xg"; }, kInvalidEventLog},
      {"odd data digits", [](ChainLog& l) { l.Data = "0xabc"; }, kInvalidEventData},
      {"non-hex data", [](ChainLog& l) { l.Data = "0xzz"; }, kInvalidEventData},
      {"bad data before bad topic", [](ChainLog& l) { l.Data = "0xz"; l.Topics = {"0x1"}; }, kInvalidEventData},
      {"short topic", [](ChainLog& l) { l.Topics = {kHash.substr(0, 64)}; }, kInvalidEventTopic},
      {"empty topic", [](ChainLog& l) { l.Topics = {""}; }, kInvalidEventTopic},
      {"bad topic before bad number", [](ChainLog& l) { l.Topics = {"x"}; l.BlockNumber = "1"; }, kInvalidEventTopic},
      {"block number", [](ChainLog& l) { l.BlockNumber = "0x010"; }, kInvalidQuantity},
      {"log index", [](ChainLog& l) { l.LogIndex = "0x"; }, kInvalidQuantity},
  };
  for (const auto& c : cases) {
    // Normalize changes the log in place, so the cases must not share one.
    ChainLog log = GoodLog();
    c.change(log);
    auto got = log.Normalize();
    if (!c.want) {
      // The streamed error is evaluated only when the expectation fails, so a good result is never
      // asked for its error.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(base::Is(got.error(), *c.want)) << c.name << ": " << got.error();
    }
  }

  // Now the rewriting itself. The two hashes get upper-case digits as well, with a different pair
  // each, so that a mix-up between members would show.
  ChainLog log = GoodLog();
  log.BlockHash = "0xEE" + kHash.substr(4);
  log.TransactionHash = "0xFF" + kHash.substr(4);
  // Upper-case digits are valid in a quantity, so this passes the check.
  log.BlockNumber = "0xA";
  ASSERT_TRUE(log.Normalize().has_value());
  EXPECT_EQ(log.Address, "0xab" + kAddress.substr(4));
  EXPECT_EQ(log.Topics[0], "0xcd" + kHash.substr(4));
  EXPECT_EQ(log.Data, "0xabcd");
  EXPECT_EQ(log.BlockHash, "0xee" + kHash.substr(4));
  EXPECT_EQ(log.TransactionHash, "0xff" + kHash.substr(4));
  EXPECT_EQ(log.BlockNumber, "0xA") << "quantities keep their text";
}

// Builds a receipt that passes ValidateDepositReceipt for up to 10,000 logs. The receipt's hashes
// and block number match those in GoodLog.
TransactionReceipt GoodReceipt(size_t logs) {
  TransactionReceipt r{"0x1", kHash, "0x10", kHash, {}};
  for (size_t i = 0; i < logs; ++i) {
    ChainLog log = GoodLog();
    // Indexes run 0, 1, 2 and so on, since equal or falling indexes make a receipt inconsistent.
    log.LogIndex = QuantityText(i);
    r.Logs.push_back(log);
  }
  return r;
}

TEST(DepositReceiptTest, Checks) {
  // The same 32 bytes as kHash, differing only in the case of the last digit.
  const std::string upper = "0x" + std::string(63, '0') + "A";
  struct Case {
    std::string name;
    // How many logs GoodReceipt builds before the change is applied.
    size_t logs;
    std::function<void(TransactionReceipt&)> change;
    // The transaction hash the caller asked for. The receipt must be for that transaction,
    // compared without regard to case.
    std::string asked;
    std::optional<base::Error> want;
  };
  // Status must be exactly "0x1"; "0x01" is refused although it has the same value. A log that
  // fails its own rules keeps its own error, while logs that are fine alone but disagree with the
  // receipt or with each other give kInconsistentReceiptLogs. In the falling case the indexes are
  // 5 and then 1.
  const std::vector<Case> cases = {
      {"good", 3, [](TransactionReceipt&) {}, kHash, std::nullopt},
      {"no logs", 0, [](TransactionReceipt&) {}, kHash, std::nullopt},
      {"10,000 logs", 10'000, [](TransactionReceipt&) {}, kHash, std::nullopt},
      {"hash differing only in case", 1, [&](TransactionReceipt& r) { r.TransactionHash = upper; }, kHash,
       std::nullopt},
      {"asked in upper case", 1, [](TransactionReceipt&) {}, upper, std::nullopt},
      {"10,001 logs", 10'001, [](TransactionReceipt&) {}, kHash, kInvalidDepositReceipt},
      {"failed", 1, [](TransactionReceipt& r) { r.Status = "0x0"; }, kHash, kInvalidDepositReceipt},
      {"status 0x01", 1, [](TransactionReceipt& r) { r.Status = "0x01"; }, kHash, kInvalidDepositReceipt},
      {"no status", 1, [](TransactionReceipt& r) { r.Status.clear(); }, kHash, kInvalidDepositReceipt},
      {"another transaction", 1, [](TransactionReceipt&) {}, "0x" + std::string(63, '0') + "b",
       kInvalidDepositReceipt},
      {"zero block hash", 1, [](TransactionReceipt& r) { r.BlockHash = kZeroHash; }, kHash, kInvalidDepositReceipt},
      {"block number", 1, [](TransactionReceipt& r) { r.BlockNumber = "16"; }, kHash, kInvalidQuantity},
      {"a bad log", 2, [](TransactionReceipt& r) { r.Logs[1].Removed = true; }, kHash, kInvalidEventLog},
      {"equal log indexes", 2, [](TransactionReceipt& r) { r.Logs[1].LogIndex = r.Logs[0].LogIndex; }, kHash,
       kInconsistentReceiptLogs},
      {"falling log indexes", 2, [](TransactionReceipt& r) { r.Logs[0].LogIndex = "0x5"; }, kHash,
       kInconsistentReceiptLogs},
      {"log of another block", 2,
       [](TransactionReceipt& r) { r.Logs[1].BlockHash = "0x" + std::string(63, '0') + "c"; }, kHash,
       kInconsistentReceiptLogs},
      {"log's number text differs", 1, [](TransactionReceipt& r) { r.Logs[0].BlockNumber = "0x11"; }, kHash,
       kInconsistentReceiptLogs},
      {"log of another transaction", 1,
       [](TransactionReceipt& r) { r.Logs[0].TransactionHash = "0x" + std::string(63, '0') + "c"; }, kHash,
       kInconsistentReceiptLogs},
  };
  for (const auto& c : cases) {
    TransactionReceipt r = GoodReceipt(c.logs);
    c.change(r);
    auto got = ValidateDepositReceipt(r, c.asked);
    if (!c.want) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error();
      // Checked after validation: even the receipt that arrived with an upper-case hash now holds
      // the lower-case form.
      EXPECT_EQ(r.TransactionHash, kHash) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(base::Is(got.error(), *c.want)) << c.name << ": " << got.error();
    }
  }
}

// Decoding checks only JSON types. Null members become default values and unknown members are
// ignored; whether the text makes sense is left to the validation functions, so "0x1" passes here
// as an address.
TEST(DecodeTest, MembersOfTheWrongTypeRefuseTheResult) {
  auto header = DecodeBlockHeader(nlohmann::json::parse(R"({"number":"0x1","hash":null,"extra":[1]})"));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->Number, "0x1");
  EXPECT_EQ(header->Hash, "");
  // A JSON number is not converted to text, and an array is no header.
  EXPECT_FALSE(DecodeBlockHeader(nlohmann::json::parse(R"({"number":1})")));
  EXPECT_FALSE(DecodeBlockHeader(nlohmann::json::parse(R"([])")));

  // Covers null at two levels, inside the topics and in place of a whole log.
  auto receipt = DecodeTransactionReceipt(nlohmann::json::parse(
      R"({"status":"0x1","logs":[{"address":"0x1","topics":["0xa",null],"removed":true},null]})"));
  ASSERT_TRUE(receipt.has_value());
  ASSERT_EQ(receipt->Logs.size(), 2u);
  // The null topic keeps its place as an empty string instead of being dropped, so the topic count
  // stays true. Normalize refuses such a topic later.
  EXPECT_EQ(receipt->Logs[0].Topics, (std::vector<std::string>{"0xa", ""}));
  EXPECT_TRUE(receipt->Logs[0].Removed);
  EXPECT_EQ(receipt->Logs[1], ChainLog{});
  // One wrong type deep inside refuses the whole result: logs that are an object, a flag given as
  // text, a topic given as a number.
  EXPECT_FALSE(DecodeTransactionReceipt(nlohmann::json::parse(R"({"logs":{}})")));
  EXPECT_FALSE(DecodeTransactionReceipt(nlohmann::json::parse(R"({"logs":[{"removed":"true"}]})")));
  EXPECT_FALSE(DecodeChainLogs(nlohmann::json::parse(R"([{"topics":[1]}])")));
}

TEST(ReplyTest, Envelope) {
  struct Case {
    std::string body;
    // When set, a null result is accepted and returned as null. A result that is absent is an
    // error either way.
    bool raw;
    std::optional<std::string> result;  // the result's JSON text, or the error message
    std::optional<base::Error> want;
  };
  // The id must be the integer 7: "7" and 7.0 are both refused. An error object wins over a result
  // in the same reply, while a null error counts as none. An error without a code reports 0, and a
  // code that is not an integer spoils the envelope.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"result":"0x1"})", false, R"("0x1")", std::nullopt},
      {R"({"id":7,"result":{"a":1},"jsonrpc":"2.0","extra":true})", false, R"({"a":1})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":7,"result":null})", true, "null", std::nullopt},
      {R"({"jsonrpc":"2.0","id":7,"result":null})", false, "eth_x: missing or invalid RPC result", kInvalidRPCResult},
      {R"({"jsonrpc":"2.0","id":7})", true, "eth_x: missing or invalid RPC result", kInvalidRPCResult},
      {R"({"jsonrpc":"2.0","id":7,"error":null,"result":"0x2"})", false, R"("0x2")", std::nullopt},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"secret"},"result":"0x2"})", false,
       "eth_x: RPC error -32000", kRPCError},
      {R"({"jsonrpc":"2.0","id":7,"error":{}})", false, "eth_x: RPC error 0", kRPCError},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":1.5}})", false, "eth_x: invalid RPC envelope", kInvalidRPCEnvelope},
      {R"({"jsonrpc":"2.0","id":7,"error":"bad"})", false, "eth_x: invalid RPC envelope", kInvalidRPCEnvelope},
      {R"({"jsonrpc":"2.0","id":6,"result":"0x1"})", false, "eth_x: invalid RPC envelope", kInvalidRPCEnvelope},
      {R"({"jsonrpc":"2.0","id":"7","result":"0x1"})", false, "eth_x: invalid RPC envelope", kInvalidRPCEnvelope},
      {R"({"jsonrpc":"2.0","id":7.0,"result":"0x1"})", false, "eth_x: invalid RPC envelope", kInvalidRPCEnvelope},
      {R"({"jsonrpc":"2.0","result":"0x1"})", false, "eth_x: invalid RPC envelope", kInvalidRPCEnvelope},
      {R"({"jsonrpc":"1.0","id":7,"result":"0x1"})", false, "eth_x: invalid RPC envelope", kInvalidRPCEnvelope},
      {R"({"jsonrpc":2.0,"id":7,"result":"0x1"})", false, "eth_x: invalid RPC envelope", kInvalidRPCEnvelope},
      {R"([{"jsonrpc":"2.0","id":7,"result":"0x1"}])", false, "eth_x: invalid RPC envelope", kInvalidRPCEnvelope},
      {R"({"jsonrpc":"2.0","id":7,"result":"0x1"} x)", false, "eth_x: invalid RPC envelope", kInvalidRPCEnvelope},
      {"", false, "eth_x: invalid RPC envelope", kInvalidRPCEnvelope},
  };
  for (const auto& c : cases) {
    // 7 is the id of the request being answered, and "eth_x" the method name that starts every
    // error message.
    auto got = DecodeReply(c.body, 7, "eth_x", c.raw);
    if (!c.want) {
      ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error();
      EXPECT_EQ(got->dump(), *c.result) << c.body;
    } else {
      ASSERT_FALSE(got.has_value()) << c.body;
      // Compares the whole message, which proves that the server's own error text, "secret" in the
      // table, is not passed on.
      EXPECT_EQ(got.error().message(), *c.result) << c.body;
      EXPECT_TRUE(base::Is(got.error(), *c.want)) << c.body;
    }
  }
}

// A reply is counted as its tree would hold it: every object, array,
// string (keys too) and other literal, whatever the strings hold. Exactly
// the count passes; one value fewer allowed is the oversized error.
TEST(ReplyTest, ValuesAreCountedBeforeTheTreeIsBuilt) {
  struct Case {
    std::string body;
    // The exact count for the body, and so the smallest limit that lets it through.
    size_t values;
    std::string result;
  };
  // The first body counts 7: the object, three keys and three values. The spaced one counts 12:
  // the object, three keys, "2.0", 7, the array and its five elements. Miscounting an escaped
  // quote would shift where strings end and change these numbers.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"result":"0x1"})", 7, R"("0x1")"},
      // Quotes, brackets and commas inside a string are its text.
      {R"({"jsonrpc":"2.0","id":7,"result":"a\"b,c:[{1"})", 7, R"("a\"b,c:[{1")"},
      // An escaped backslash ends before the closing quote.
      {R"({"jsonrpc":"2.0","id":7,"result":"a\\"})", 7, R"("a\\")"},
      {R"({"jsonrpc":"2.0","id":7,"result":"\\\"\\"})", 7, R"("\\\"\\")"},
      {R"({ "jsonrpc" : "2.0" , "id" : 7 , "result" : [ -1.5e+3 , true , null , { } , [ ] ] })", 12,
       R"([-1500.0,true,null,{},[]])"},
      {R"({"jsonrpc":"2.0","id":7,"result":{"a":{"b":["c",0]}}})", 13, R"({"a":{"b":["c",0]}})"},
  };
  for (const auto& c : cases) {
    // The byte limit stays at its normal maximum, so only the number of values decides here.
    auto got = DecodeReply(c.body, 7, "eth_x", false, ReplyLimit{kMaxRPCReply, c.values});
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error();
    EXPECT_EQ(got->dump(), c.result) << c.body;
    // One value fewer must fail with an error distinct from that of a malformed envelope.
    auto refused = DecodeReply(c.body, 7, "eth_x", false, ReplyLimit{kMaxRPCReply, c.values - 1});
    ASSERT_FALSE(refused.has_value()) << c.body;
    EXPECT_EQ(refused.error().message(), "eth_x: invalid or oversized RPC response") << c.body;
    EXPECT_TRUE(base::Is(refused.error(), kInvalidRPCResponse)) << c.body;
    // And the bytes: exactly the body's length passes.
    EXPECT_TRUE(DecodeReply(c.body, 7, "eth_x", false, ReplyLimit{c.body.size(), c.values}).has_value());
    EXPECT_FALSE(DecodeReply(c.body, 7, "eth_x", false, ReplyLimit{c.body.size() - 1, c.values}).has_value());
  }
}

// Compares the body as text, so the order of the keys is part of what is tested, not just the
// content.
TEST(ReplyTest, RequestBodyKeyOrder) {
  EXPECT_EQ(RequestBody(1, "eth_getBlockByNumber", nlohmann::ordered_json::array({"0x1", false})),
            R"({"id":1,"jsonrpc":"2.0","method":"eth_getBlockByNumber","params":["0x1",false]})");
  // The largest uint64_t must appear digit for digit; a detour through a signed or floating-point
  // type would change it.
  EXPECT_EQ(RequestBody(18446744073709551615u, "eth_chainId", nlohmann::ordered_json::array()),
            R"({"id":18446744073709551615,"jsonrpc":"2.0","method":"eth_chainId","params":[]})");
}

}  // namespace
}  // namespace cardora::payments
