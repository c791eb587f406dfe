/*
 * Tests reading a deposit from one log and proving it against the transfers of its receipt.
 * Deposit and Transfer build matching logs through Log, which gives them all the same block and
 * transaction, so a case differs only in addresses, amounts, topics and order. Each proof is
 * checked both through a shared TransferProof and through VerifyTransfer, which must agree.
 */
#include "payments/deposit_event.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "payments/treasury_calls.h"

namespace cardora::payments {
namespace {

// Three distinct addresses of 40 lower-case digits: 38 zeros and two digits that tell them apart.
const std::string kTreasury = "0x" + std::string(38, '0') + "7e";
const std::string kPayer = "0x" + std::string(38, '0') + "a1";
const std::string kOther = "0x" + std::string(38, '0') + "b2";
// The format pads to 64 digits, the full 32 bytes that a topic or hash needs.
const std::string kReference = fmt::format("0x{:064x}", 0xabc);
const std::string kTx = fmt::format("0x{:064x}", 0x7a);
const std::string kBlockHash = fmt::format("0x{:064x}", 0xb10c);

// An amount as the 32-byte word that a log carries as data.
std::string Amount(uint64_t n) { return fmt::format("0x{:064x}", n); }

// Block number 0x64 is 100, the value expected in the record below. The index matters only where
// logs share a receipt.
ChainLog Log(std::string address, std::vector<std::string> topics, std::string data, uint64_t index = 0) {
  return ChainLog{std::move(address), std::move(topics), std::move(data), "0x64", kBlockHash, kTx,
                  QuantityText(index), false};
}

// A valid deposit event; the payer is padded to a word as the third topic.
ChainLog Deposit(uint64_t index, uint64_t amount, const std::string& payer = kPayer) {
  return Log(kTreasury, {std::string(kDepositedTopic), kReference, AddressWord(payer)}, Amount(amount), index);
}

// The sender is the second topic and the receiver the third. By default it pays the treasury from
// the payer that Deposit uses, so equal amounts make a matching pair.
ChainLog Transfer(uint64_t index, uint64_t amount, const std::string& from = kPayer, const std::string& to = kTreasury) {
  return Log(std::string(kUSDCToken), {std::string(kTransferTopic), AddressWord(from), AddressWord(to)},
             Amount(amount), index);
}

TEST(EventDepositTest, RecordsAndRefusals) {
  auto record = EventDeposit(Deposit(3, 12'500'000), kTreasury);
  ASSERT_TRUE(record.has_value()) << record.error();
  // Index and block number are now integers, the payer has lost its padding, and the amount is
  // decimal text.
  EXPECT_EQ(*record, (store::USDCDeposit{kTx, 3, 100, kBlockHash, kReference, kPayer, "12500000"}));
  // An amount of 256 bits is written out in full.
  auto wide = EventDeposit(Log(kTreasury, Deposit(0, 1).Topics, "0x" + std::string(64, 'f')), kTreasury);
  // The data is 64 digits of f, or 2^256 - 1, far beyond any built-in integer type.
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->Amount, "115792089237316195423570985008687907853269984665640564039457584007913129639935");

  const std::string zero32 = "0x" + std::string(64, '0');
  // The first four cases are not treasury deposit events at all; the others are, but with bad
  // contents. For the payer above 160 bits, "0x01" replaces the start of the word, which keeps its
  // length but puts a nonzero digit in the padding.
  struct Case {
    std::string name;
    ChainLog log;
    std::string want;
  } cases[] = {
      {"another contract", Log(kOther, Deposit(0, 1).Topics, Amount(1)), "unexpected treasury event"},
      {"two topics", Log(kTreasury, {std::string(kDepositedTopic), kReference}, Amount(1)), "unexpected treasury event"},
      {"four topics", Log(kTreasury, {std::string(kDepositedTopic), kReference, AddressWord(kPayer), kReference},
                          Amount(1)),
       "unexpected treasury event"},
      {"another event", Log(kTreasury, {std::string(kTransferTopic), kReference, AddressWord(kPayer)}, Amount(1)),
       "unexpected treasury event"},
      {"zero reference", Log(kTreasury, {std::string(kDepositedTopic), zero32, AddressWord(kPayer)}, Amount(1)),
       "malformed deposit event"},
      {"zero payer", Log(kTreasury, {std::string(kDepositedTopic), kReference, zero32}, Amount(1)),
       "malformed deposit event"},
      {"payer above 160 bits",
       Log(kTreasury, {std::string(kDepositedTopic), kReference, "0x01" + AddressWord(kPayer).substr(4)}, Amount(1)),
       "malformed deposit event"},
      {"zero amount", Log(kTreasury, Deposit(0, 1).Topics, Amount(0)), "malformed deposit event"},
      {"short amount", Log(kTreasury, Deposit(0, 1).Topics, "0x01"), "malformed deposit event"},
      {"long amount", Log(kTreasury, Deposit(0, 1).Topics, Amount(1) + "00"), "malformed deposit event"},
  };
  for (const auto& c : cases) {
    auto got = EventDeposit(c.log, kTreasury);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

TEST(TransferProofTest, EachDepositNeedsItsOwnTransfer) {
  // A first topic unlike the deposit event's, for a treasury log that must leave earlier transfers
  // usable.
  const std::string treasuryEvent = "0x" + std::string(63, '0') + "1";
  // Logs are listed in receipt order, since a transfer counts only when it lies between the
  // previous deposit event and this one. Two transfers before two deposits therefore prove just
  // the first deposit.
  struct Case {
    std::string name;
    std::vector<ChainLog> logs;
    std::vector<uint64_t> proven;  // log indexes of the deposits proven
    std::vector<uint64_t> refused;
  } cases[] = {
      {"one transfer, one deposit", {Transfer(0, 5), Deposit(1, 5)}, {1}, {}},
      {"two deposits with a transfer each",
       {Transfer(0, 5), Deposit(1, 5), Transfer(2, 7), Deposit(3, 7)}, {1, 3}, {}},
      {"two deposits after one transfer", {Transfer(0, 5), Deposit(1, 5), Deposit(2, 5)}, {1}, {2}},
      {"two transfers before two deposits", {Transfer(0, 5), Transfer(1, 5), Deposit(2, 5), Deposit(3, 5)}, {2}, {3}},
      {"a transfer from a third address", {Transfer(0, 5, kOther), Deposit(1, 5)}, {}, {1}},
      {"a transfer to someone else", {Transfer(0, 5, kPayer, kOther), Deposit(1, 5)}, {}, {1}},
      {"another amount", {Transfer(0, 6), Deposit(1, 5)}, {}, {1}},
      {"the transfer after the deposit", {Deposit(0, 5), Transfer(1, 5)}, {}, {0}},
      {"a transfer of another token",
       {Log(kOther, Transfer(0, 5).Topics, Amount(5), 0), Deposit(1, 5)}, {}, {1}},
      {"a malformed deposit event in between clears the transfer",
       {Transfer(0, 5), Log(kTreasury, {std::string(kDepositedTopic)}, "0x", 1), Deposit(2, 5)}, {}, {2}},
      {"other logs in between keep it",
       {Transfer(0, 5), Log(kTreasury, {treasuryEvent}, "0x", 1), Log(kOther, {}, "0x", 2), Deposit(3, 5)}, {3}, {}},
  };
  for (const auto& c : cases) {
    // In every case a log's index equals its position, so the numbers in proven and refused serve
    // to pick the logs as well.
    const TransactionReceipt receipt{"0x1", kTx, "0x64", kBlockHash, c.logs};
    const TransferProof proof(receipt, kTreasury);
    for (uint64_t i : c.proven) {
      EXPECT_TRUE(proof.Check(receipt.Logs[i]).has_value()) << c.name << " log " << i;
      EXPECT_TRUE(VerifyTransfer(receipt, kTreasury, receipt.Logs[i]).has_value()) << c.name << " log " << i;
    }
    for (uint64_t i : c.refused) {
      auto got = proof.Check(receipt.Logs[i]);
      ASSERT_FALSE(got.has_value()) << c.name << " log " << i;
      EXPECT_EQ(got.error().message(), "treasury event has no matching successful USDC transfer") << c.name;
      EXPECT_FALSE(VerifyTransfer(receipt, kTreasury, receipt.Logs[i]).has_value()) << c.name;
    }
  }

  // A deposit log that the receipt does not hold, or holds with another
  // member, proves nothing.
  const TransactionReceipt receipt{"0x1", kTx, "0x64", kBlockHash, {Transfer(0, 5), Deposit(1, 5)}};
  // Same payer and amount as the proven deposit, but no log of the receipt has index 2.
  EXPECT_FALSE(VerifyTransfer(receipt, kTreasury, Deposit(2, 5)).has_value());
  ChainLog moved = Deposit(1, 5);
  // The index is still found, so it is the comparison of the whole log that refuses this one.
  moved.BlockHash = fmt::format("0x{:064x}", 0xb10d);
  EXPECT_FALSE(VerifyTransfer(receipt, kTreasury, moved).has_value());
}

}  // namespace
}  // namespace cardora::payments
