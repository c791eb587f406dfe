/*
 * Checks how contract calls are encoded and how contract state is read back, first on plain
 * strings and then against a local anvil node. The encoding test needs no chain. The other tests
 * share a fixture that starts a node, installs the test token and points both RPC clients at that
 * one node. They change state through a TestTreasury and mine blocks on a manual clock, so block
 * numbers and times are predictable. Contract and Word are told which block to read, which lets a
 * test compare the state before and after a change.
 */
#include "payments/treasury_calls.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/random.h"
#include "chain/keccak.h"
#include "payments/testchain/anvil.h"

namespace cardora::payments {
namespace {

using testchain::Anvil;
using testchain::TestTreasury;

TEST(CallDataTest, Encoding) {
  const std::string address = "0x00000000000000000000000000000000000000Ab";
  auto arg = AddressArgument(address);
  ASSERT_TRUE(arg.has_value());
  const std::vector<std::vector<uint8_t>> one = {*arg};
  const std::string data = DataCall("balanceOf(address)", one);
  EXPECT_EQ(data.size(), 2u + 2 * (4 + 32));
  // A 20-byte address is padded on the left to 32 bytes: 12 zero bytes give the first 24 zeros,
  // the address's own 19 zero bytes the next 38, and its last byte is ab, in lower case although
  // the input has Ab.
  EXPECT_EQ(data, "0x70a08231" + std::string(24, '0') + std::string(38, '0') + "ab");
  EXPECT_EQ(data.substr(10), AddressWord(address).substr(2));

  // IntWord gives the shortest big-endian bytes, so zero has none and 0x0102 has two. Padding is
  // left to DataCall, which must still turn an empty argument into a full word of 64 zero digits.
  EXPECT_TRUE(IntWord(0).empty());
  EXPECT_EQ(IntWord(0x0102), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(IntWord(UINT64_MAX).size(), 8u);
  const std::vector<std::vector<uint8_t>> zero = {IntWord(0)};
  EXPECT_EQ(DataCall("f(uint64)", zero), chain::Selector("f(uint64)") + std::string(64, '0'));
  // An argument of 32 bytes or more goes in unchanged.
  const std::vector<std::vector<uint8_t>> wide = {std::vector<uint8_t>(33, 0xff)};
  EXPECT_EQ(DataCall("f(bytes)", wide), chain::Selector("f(bytes)") + std::string(66, 'f'));

  EXPECT_FALSE(AddressArgument("0x1234").has_value());
  // The named constants are compared with hashes of their signatures, since one wrong digit would
  // call another function or match no event.
  EXPECT_EQ(chain::Selector("USDC()"), kUSDCSelector);
  EXPECT_EQ(chain::Selector("CHAIN_ID()"), kChainIDSelector);
  EXPECT_EQ(chain::Selector("paused()"), kPausedSelector);
  EXPECT_EQ("0x" + base::HexEncode(chain::Keccak256(std::string_view("Deposited(bytes32,address,uint256)"))),
            kDepositedTopic);
  EXPECT_EQ("0x" + base::HexEncode(chain::Keccak256(std::string_view("Transfer(address,address,uint256)"))),
            kTransferTopic);
  EXPECT_EQ(EthCallParams("0xto", "0xdata", "latest").dump(), R"([{"data":"0xdata","to":"0xto"},"latest"])");
}

// One anvil per test, with the test USDC at the token's address.
class TestChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Anvil::Start(clock_);
    ASSERT_TRUE(started.has_value()) << started.error();
    chain_ = std::move(*started);
    auto installed = testchain::InstallUSDC(*chain_);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    // Both clients reach the same node, so these tests cover endpoints that agree.
    clients_ = RPCClients{NewRPC(chain_->URL()), NewRPC(chain_->URL())};
  }

  // The ASSERT macros need a function returning void, so a failed deployment is recorded with
  // ADD_FAILURE. The defaults give a treasury that Contract accepts; another token or chain gives
  // one it refuses.
  TestTreasury Deploy(std::string_view token = kUSDCToken, uint64_t chainID = kChainID) {
    auto treasury = TestTreasury::Deploy(*chain_, token, chainID);
    if (!treasury) ADD_FAILURE() << treasury.error();
    return std::move(treasury).value();
  }

  // The clock moves before the block is mined, so blocks from successive calls lie two seconds
  // apart. A failure is recorded and gives 0.
  uint64_t Mine() {
    clock_.Advance(std::chrono::seconds(2));
    auto n = chain_->Mine();
    EXPECT_TRUE(n.has_value()) << n.error();
    return n.value_or(0);
  }

  // Declared before chain_ and therefore destroyed after it, because the node is started with this
  // clock.
  base::ManualClock clock_{base::Time::Unix(1'800'000'000)};
  std::unique_ptr<Anvil> chain_;
  RPCClients clients_;
  store::Context ctx_;
};

TEST_F(TestChainTest, ContractCheckAndPause) {
  const TestTreasury treasury = Deploy();
  const uint64_t before = Mine();
  auto paused = Contract(clients_, ctx_, treasury.Address(), before);
  ASSERT_TRUE(paused.has_value()) << paused.error();
  EXPECT_FALSE(*paused);

  ASSERT_TRUE(treasury.SetPaused(1).has_value());
  const uint64_t after = Mine();
  paused = Contract(clients_, ctx_, treasury.Address(), after);
  ASSERT_TRUE(paused.has_value()) << paused.error();
  EXPECT_TRUE(*paused);
  // The check reads the state at the block asked.
  EXPECT_EQ(Contract(clients_, ctx_, treasury.Address(), before).value(), false);

  // The pause flag is a word in which 0 means running and 1 paused. A 2 is an error and is not
  // taken as true.
  ASSERT_TRUE(treasury.SetPaused(2).has_value());
  auto two = Contract(clients_, ctx_, treasury.Address(), Mine());
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "invalid treasury pause state");
}

TEST_F(TestChainTest, ContractCheckRefusals) {
  const uint64_t first = Mine();
  // An account with no code.
  auto none = Contract(clients_, ctx_, chain_->Accounts()[3], first);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "treasury code is missing or invalid");

  // Each bad treasury differs from the good one in a single value, the token or the chain, and
  // both meet the same error.
  const std::string otherToken = chain_->Accounts()[2];
  const TestTreasury wrongToken = Deploy(otherToken);
  const TestTreasury wrongChain = Deploy(kUSDCToken, 80002);
  const TestTreasury good = Deploy();
  const uint64_t n = Mine();
  for (const auto* t : {&wrongToken, &wrongChain}) {
    auto got = Contract(clients_, ctx_, t->Address(), n);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "treasury uses an unsupported chain or token");
  }
  // Before it was deployed the good treasury had no code.
  auto early = Contract(clients_, ctx_, good.Address(), first);
  ASSERT_FALSE(early.has_value());
  EXPECT_TRUE(base::Is(early.error(), kTreasuryCodeInvalid));
}

TEST_F(TestChainTest, WordsAgreedByBothEndpoints) {
  const TestTreasury treasury = Deploy();
  ASSERT_TRUE(treasury.SetLimits(250'000'000, 1'000'000'000).has_value());
  const uint64_t n = Mine();
  auto maximum = Word(clients_, ctx_, treasury.Address(), n, "maximumWithdrawal()", {});
  ASSERT_TRUE(maximum.has_value()) << maximum.error();
  EXPECT_EQ(maximum->ToUint64(), 250'000'000u);

  const std::string wallet = chain_->Accounts()[1];
  auto walletArg = AddressArgument(wallet);
  const chain::Hash role = PayoutRole();
  // The arguments follow the order in the signature. The role already fills 32 bytes, while the
  // 20-byte wallet is padded when the call is encoded.
  const std::vector<std::vector<uint8_t>> args = {std::vector<uint8_t>(role.begin(), role.end()), *walletArg};
  EXPECT_EQ(Word(clients_, ctx_, treasury.Address(), n, "hasRole(bytes32,address)", args)->ToUint64(), 0u);
  ASSERT_TRUE(treasury.GrantPayoutRole(wallet).has_value());
  // This needs a new block: n was mined before the grant and would still answer 0.
  EXPECT_EQ(Word(clients_, ctx_, treasury.Address(), Mine(), "hasRole(bytes32,address)", args)->ToUint64(), 1u);

  // A function the contract lacks reverts: the endpoint's error, by code only.
  auto missing = Word(clients_, ctx_, treasury.Address(), n, "nothing()", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), kRPCError)) << missing.error();
}

TEST_F(TestChainTest, AgreedBlockAndFinalizedHead) {
  uint64_t latest = 0;
  for (int i = 0; i < 5; ++i) latest = Mine();
  auto header = AgreedBlock(clients_, ctx_, latest - 1);
  ASSERT_TRUE(header.has_value()) << header.error();
  EXPECT_EQ(header->Number, QuantityText(latest - 1));
  // Block latest - 1 was mined one two-second step before the clock's present time.
  EXPECT_EQ(header->Timestamp, QuantityText(clock_.Now().UnixSeconds() - 2));
  auto parent = AgreedBlock(clients_, ctx_, latest - 2);
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(header->ParentHash, parent->Hash);

  auto finalized = chain_->Client().Block(ctx_, "finalized");
  ASSERT_TRUE(finalized.has_value()) << finalized.error();
  // The test chain finalizes two blocks behind its head, so a head of 12 would give 10.
  EXPECT_EQ(finalized->Number, latest - 2);

  // A block past the head: the endpoints answer null.
  auto future = AgreedBlock(clients_, ctx_, latest + 10);
  ASSERT_FALSE(future.has_value());
  EXPECT_EQ(future.error().message(), "eth_getBlockByNumber: missing or invalid RPC result");
}

TEST_F(TestChainTest, DepositAndWithdrawalEvents) {
  const TestTreasury treasury = Deploy();
  const std::string payer = chain_->Accounts()[2];
  const std::string wallet = chain_->Accounts()[1];
  const std::string recipient = chain_->Accounts()[3];
  const std::string reference = "0x" + std::string(62, '0') + "2a";

  auto deposit = treasury.Deposit(payer, reference, 12'500'000);
  ASSERT_TRUE(deposit.has_value()) << deposit.error();
  const std::string hash = (*deposit)["transactionHash"];
  auto receipt = chain_->Client().Receipt(ctx_, hash);
  ASSERT_TRUE(receipt.has_value()) << receipt.error();
  // The token's Transfer is logged before the treasury's Deposited, and the indexes below rely on
  // that order.
  ASSERT_EQ(receipt->Logs.size(), 2u);
  EXPECT_EQ(receipt->Logs[0].Address, kUSDCToken);
  EXPECT_EQ(receipt->Logs[0].Topics[0], kTransferTopic);
  EXPECT_EQ(receipt->Logs[0].Topics[1], AddressWord(payer));
  EXPECT_EQ(receipt->Logs[0].Topics[2], AddressWord(treasury.Address()));
  const ChainLog& event = receipt->Logs[1];
  EXPECT_EQ(event.Address, treasury.Address());
  EXPECT_EQ(event.Topics, (std::vector<std::string>{std::string(kDepositedTopic), reference, AddressWord(payer)}));
  EXPECT_EQ(event.Data, "0x" + base::HexEncode(testchain::Uint256(12'500'000)));
  EXPECT_EQ(testchain::USDCBalance(*chain_, treasury.Address()).value(), 12'500'000u);

  ASSERT_TRUE(treasury.GrantPayoutRole(wallet).has_value());
  ASSERT_TRUE(treasury.SetLimits(5'000'000, 6'000'000).has_value());
  const std::string id = "0x" + std::string(63, '0') + "7";
  const uint64_t deadline = clock_.Now().UnixSeconds() + 60;
  // Neither of these refusals uses up the id, as the withdrawal after them succeeds with the same
  // one.
  EXPECT_FALSE(treasury.Withdraw(wallet, id, recipient, 5'000'001, deadline).has_value()) << "above the maximum";
  EXPECT_FALSE(treasury.Withdraw(payer, id, recipient, 1'000'000, deadline).has_value()) << "no payout role";
  auto paid = treasury.Withdraw(wallet, id, recipient, 4'000'000, deadline);
  ASSERT_TRUE(paid.has_value()) << paid.error();
  const auto& logs = (*paid)["logs"];
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["topics"][0], kTransferTopic);
  EXPECT_EQ(logs[1]["topics"], nlohmann::json::array({WithdrawnTopic(), id, AddressWord(recipient), AddressWord(wallet)}));
  EXPECT_EQ(testchain::USDCBalance(*chain_, recipient).value(), 4'000'000u);

  // An amount of 1 fits both limits, so the used id is what refuses it.
  EXPECT_FALSE(treasury.Withdraw(wallet, id, recipient, 1, deadline).has_value()) << "id used";
  const std::string other = "0x" + std::string(63, '0') + "8";
  // Of the 6,000,000 allowance 4,000,000 is spent. The 3,000,000 asked is below the maximum of
  // 5,000,000 but above the 2,000,000 left.
  EXPECT_FALSE(treasury.Withdraw(wallet, other, recipient, 3'000'000, deadline).has_value()) << "above the allowance";
  // The deadline lies 60 seconds after the time it was computed from, so 120 seconds pass it.
  clock_.Advance(std::chrono::seconds(120));
  EXPECT_FALSE(treasury.Withdraw(wallet, other, recipient, 1, deadline).has_value()) << "after the deadline";

  const uint64_t n = Mine();
  const std::vector<std::vector<uint8_t>> idArg = {testchain::Bytes32(id)};
  const std::vector<std::vector<uint8_t>> otherArg = {testchain::Bytes32(other)};
  // A paid id has status 1. The other id still has 0, so its refused withdrawals left no mark.
  EXPECT_EQ(Word(clients_, ctx_, treasury.Address(), n, "withdrawalStatus(bytes32)", idArg)->ToUint64(), 1u);
  EXPECT_EQ(Word(clients_, ctx_, treasury.Address(), n, "withdrawalStatus(bytes32)", otherArg)->ToUint64(), 0u);
  ASSERT_TRUE(treasury.SetWithdrawalStatus(other, 2).has_value());
  EXPECT_EQ(Word(clients_, ctx_, treasury.Address(), Mine(), "withdrawalStatus(bytes32)", otherArg)->ToUint64(), 2u);
  EXPECT_EQ(Word(clients_, ctx_, treasury.Address(), n, "remainingWithdrawalAllowance()", {})->ToUint64(),
            2'000'000u);

  const std::vector<std::string> topics = {std::string(kDepositedTopic), reference};
  // EmitRaw logs the topics and data as given. This log has two topics and one data byte, where
  // the deposit above has three topics and a 32-byte word, so a test can put a malformed event on
  // the chain.
  auto raw = treasury.EmitRaw(topics, "0x01");
  ASSERT_TRUE(raw.has_value()) << raw.error();
  EXPECT_EQ((*raw)["logs"][0]["topics"], nlohmann::json(topics));
  EXPECT_EQ((*raw)["logs"][0]["data"], "0x01");
}

}  // namespace
}  // namespace cardora::payments
