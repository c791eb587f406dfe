// The treasury audit, the inspection and the club funding proof against the
// test chain (anvil on loopback), with the fault proxy in front of one
// endpoint where the two must disagree.
#include "payments/treasury_reads.h"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "payments/testchain/anvil.h"
#include "payments/testchain/fault_proxy.h"
#include "payments/treasury_calls.h"

namespace cardora::payments {
namespace {

using testchain::Anvil;
using testchain::TestTreasury;

// A bytes32 value in lower case, distinct for each n used here: 1 gives 58 zeros and f00d01. It
// serves as deposit reference and as withdrawal id.
std::string FundingReference(int n) { return fmt::format("0x{:064x}", 0xf00d00 + n); }

// Gives each test its own node with the token installed and a treasury deployed. Helpers send
// transactions, mine blocks and build configurations that reach the node directly or, for the
// first endpoint, through a proxy.
class TreasuryReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Anvil::Start(clock_);
    ASSERT_TRUE(started.has_value()) << started.error();
    chain_ = std::move(*started);
    ASSERT_TRUE(testchain::InstallUSDC(*chain_).has_value());
    auto treasury = TestTreasury::Deploy(*chain_, kUSDCToken, kChainID);
    ASSERT_TRUE(treasury.has_value()) << treasury.error();
    treasury_.emplace(*treasury);
    // Read after the deployment, so the treasury's code exists at this block. It is the start
    // block of the configurations and the oldest checkpoint tried.
    deployBlock_ = chain_->LatestNumber().value();
  }

  Config ReadConfig() const {
    // The two URLs spell the loopback host differently but lead to the same node, so the endpoints
    // are distinct in the configuration and agree in their answers.
    return Config{treasury_->Address(),
                  {fmt::format("http://127.0.0.1:{}", chain_->Port()), fmt::format("http://localhost:{}", chain_->Port())},
                  deployBlock_,
                  std::chrono::seconds(5),
                  100};
  }
  // The first endpoint through proxy.
  Config ProxiedConfig(const testchain::FaultProxy& proxy) const {
    // The second endpoint stays direct, so a fault in the proxy reaches one side of each pair and
    // leaves the other correct.
    Config cfg = ReadConfig();
    cfg.RPCURLs[0] = proxy.URL("/");
    return cfg;
  }

  // Mines blocks two seconds apart; the last one's number.
  uint64_t Mine(int blocks = 1) {
    // Finality trails the head by two blocks, so mining two or more after a transaction finalizes
    // its block. Asking for no blocks gives 0.
    uint64_t n = 0;
    for (int i = 0; i < blocks; ++i) {
      clock_.Advance(std::chrono::seconds(2));
      n = chain_->Mine().value();
    }
    return n;
  }
  uint64_t Finalized() { return chain_->Client().Block(ctx_, "finalized").value().Number; }

  std::vector<uint8_t> Arg(std::string_view address) { return AddressArgument(address).value(); }

  // A transaction from `from` calling `data` on `to`; its block.
  uint64_t Send(const std::string& from, std::string_view to, const std::string& data, std::string* hash = nullptr) {
    // A failed transaction is recorded as a test failure and gives 0, with hash left as it was.
    auto receipt = chain_->Transact(from, to, data);
    EXPECT_TRUE(receipt.has_value()) << receipt.error();
    if (!receipt) return 0;
    if (hash) *hash = (*receipt)["transactionHash"].get<std::string>();
    return Quantity((*receipt)["blockNumber"].get<std::string>()).value();
  }

  // A direct USDC transfer of amount from wallet to the treasury.
  uint64_t Fund(const std::string& wallet, uint64_t amount, std::string* hash) {
    // The wallet gets the tokens first so that the transfer can succeed. The hash handed back is
    // that of the transfer.
    EXPECT_TRUE(testchain::MintUSDC(*chain_, wallet, amount).has_value());
    const std::vector<std::vector<uint8_t>> args = {Arg(treasury_->Address()), testchain::Uint256(amount)};
    return Send(wallet, kUSDCToken, DataCall("transfer(address,uint256)", args), hash);
  }

  template <class T>
  void ExpectFails(const base::Result<T>& got, const std::string& want, const std::string& name = "") {
    // A failing ASSERT leaves this helper but not the test that called it, so a loop over cases
    // goes on to the next one.
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_EQ(got.error().message(), want) << name;
  }

  // Declared before chain_, so that it outlives the node started with it.
  base::ManualClock clock_{base::Time::Unix(1'800'000'000)};
  std::unique_ptr<Anvil> chain_;
  std::optional<TestTreasury> treasury_;
  uint64_t deployBlock_ = 0;
  store::Context ctx_;
};

// Rewrites the first endpoint's eth_call answers equal to `from`.
std::function<void(testchain::ProxiedCall&)> RewriteWord(std::string from, std::string to) {
  // The strings are captured by value, since the function is called long after this one has
  // returned. Answers other than `from` pass unchanged, which keeps the chain, token and pause
  // checks working while one balance is altered.
  return [from, to](testchain::ProxiedCall& call) {
    if (call.method != "eth_call") return;
    auto body = nlohmann::json::parse(call.body, nullptr, false);
    if (body.is_discarded() || !body.contains("result") || body["result"] != from) return;
    body["result"] = to;
    call.body = body.dump();
  };
}

// A number as an endpoint returns it from eth_call: 0x and 64 digits, padded with zeros on the
// left.
std::string WordOf(uint64_t n) { return fmt::format("0x{:064x}", n); }

TEST_F(TreasuryReadsTest, AuditAtTheFinalizedHeadAndAtACheckpoint) {
  ASSERT_TRUE(treasury_->Deposit(chain_->Accounts()[2], FundingReference(1), 2'500'000).has_value());
  // With the deposit in block b, the head becomes b + 3 and the finalized block b + 1, so the
  // audit sees the deposit.
  Mine(3);
  const uint64_t head = Finalized();
  auto got = ReadTreasuryAudit(ctx_, ReadConfig(), 0, clock_);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->Balance, "2500000");
  EXPECT_EQ(got->Block, head);
  EXPECT_EQ(got->Hash, chain_->Client().Block(ctx_, QuantityText(head)).value().Header.Hash);
  // The finalized block is two behind the head, and blocks are two seconds apart, which makes four
  // seconds.
  EXPECT_EQ(got->Timestamp, clock_.Now() - std::chrono::seconds(4));
  EXPECT_EQ(got->ToJSON().dump(),
            fmt::format(R"({{"treasuryUnits":"2500000","block":{},"blockHash":"{}","blockTime":"{}"}})", head,
                        got->Hash, base::FormatRFC3339(got->Timestamp)));

  // A checkpoint at the head passes; one above it is refused; one below
  // reads the balance there.
  auto atHead = ReadTreasuryAudit(ctx_, ReadConfig(), head, clock_);
  ASSERT_TRUE(atHead.has_value()) << atHead.error();
  EXPECT_EQ(*atHead, *got);
  ExpectFails(ReadTreasuryAudit(ctx_, ReadConfig(), head + 1, clock_), "audit checkpoint is not finalized");
  auto before = ReadTreasuryAudit(ctx_, ReadConfig(), deployBlock_, clock_);
  ASSERT_TRUE(before.has_value()) << before.error();
  // The deposit came after this block, so a zero here shows that the balance is read at the
  // checkpoint and not at the head.
  EXPECT_EQ(before->Balance, "0");

  // The block's age against the clock: 120 s old passes, 121 s is stale, and
  // so is a block more than 15 s ahead.
  base::ManualClock reader(got->Timestamp + std::chrono::seconds(120));
  // Only the reader's clock moves. The chain and the checkpoint stay put, so the age of one fixed
  // block is what changes from call to call.
  EXPECT_TRUE(ReadTreasuryAudit(ctx_, ReadConfig(), head, reader).has_value());
  reader.Advance(std::chrono::seconds(1));
  ExpectFails(ReadTreasuryAudit(ctx_, ReadConfig(), head, reader), "finalized audit block is stale");
  reader.Set(got->Timestamp - std::chrono::seconds(15));
  EXPECT_TRUE(ReadTreasuryAudit(ctx_, ReadConfig(), head, reader).has_value());
  reader.Set(got->Timestamp - std::chrono::seconds(16));
  ExpectFails(ReadTreasuryAudit(ctx_, ReadConfig(), head, reader), "finalized audit block is stale");

  // The configuration is validated first.
  Config bad = ReadConfig();
  // One URL is left, and the error must come from validation before the second client is built.
  bad.RPCURLs.pop_back();
  ExpectFails(ReadTreasuryAudit(ctx_, bad, 0, clock_), "deposit scanner requires exactly two independent RPC endpoints");
}

TEST_F(TreasuryReadsTest, AuditRefusesDisagreeingOrBadBalances) {
  ASSERT_TRUE(treasury_->Deposit(chain_->Accounts()[2], FundingReference(2), 1'000'000).has_value());
  Mine(3);
  testchain::FaultProxy proxy(chain_->Port());
  const Config cfg = ProxiedConfig(proxy);
  // The proxy passes everything through at first. This success shows that the refusals below come
  // from the faults and not from the proxy itself.
  ASSERT_TRUE(ReadTreasuryAudit(ctx_, cfg, 0, clock_).has_value());
  const std::string balance = WordOf(1'000'000);
  // 0xf4240 is the same 1,000,000 as the true balance but lacks the padding. It gets past the
  // first check as a number and then differs as text from the other endpoint's full word. 0xzz
  // already fails that first check.
  struct Case {
    std::string name;
    std::function<void(testchain::ProxiedCall&)> fault;
    std::string want;
  } cases[] = {
      {"another balance", RewriteWord(balance, WordOf(1'000'001)), "treasury audit balances disagree"},
      {"a short answer", RewriteWord(balance, "0xf4240"), "treasury audit balances disagree"},
      {"not a number", RewriteWord(balance, "0xzz"), "invalid treasury audit balance"},
      {"another chain",
       [](testchain::ProxiedCall& call) {
         // The reply keeps the id of the request, so it is still a valid answer to that call and
         // only the chain it names is wrong.
         if (call.method == "eth_chainId") call.body = R"({"jsonrpc":"2.0","id":)" + std::to_string(call.id) +
                                                       R"(,"result":"0x1"})";
       },
       "audit RPC is not Polygon PoS"},
  };
  for (const auto& c : cases) {
    proxy.Rewrite(c.fault);
    ExpectFails(ReadTreasuryAudit(ctx_, cfg, 0, clock_), c.want, c.name);
  }
}

TEST_F(TreasuryReadsTest, Inspection) {
  // No blocks are mined afterwards, because the inspection reads the latest state and does not
  // wait for finality.
  ASSERT_TRUE(treasury_->Deposit(chain_->Accounts()[2], FundingReference(3), 700).has_value());
  auto got = InspectTreasury(ctx_, ReadConfig());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (TreasuryInspection{chain_->Accounts()[0], "700"}));

  testchain::FaultProxy proxy(chain_->Port());
  proxy.Rewrite(RewriteWord(WordOf(700), WordOf(701)));
  ExpectFails(InspectTreasury(ctx_, ProxiedConfig(proxy)), "treasury RPCs disagree");
  // 0x2bc is 700, the right value without its padding. Each endpoint's answer is checked before
  // the two are compared, so the error names the balance and not a disagreement.
  proxy.Rewrite(RewriteWord(WordOf(700), "0x2bc"));
  ExpectFails(InspectTreasury(ctx_, ProxiedConfig(proxy)), "invalid treasury balance");
  proxy.Forward();

  // Twenty zero bytes become a word of zeros. It has the right length and leading zeros, so it is
  // the test for a nonzero address that refuses it.
  const std::vector<std::vector<uint8_t>> zero = {std::vector<uint8_t>(20, 0)};
  Send(chain_->Accounts()[0], treasury_->Address(), DataCall("setDefaultAdmin(address)", zero));
  ExpectFails(InspectTreasury(ctx_, ReadConfig()), "invalid treasury administrator");
}

TEST_F(TreasuryReadsTest, ClubFunding) {
  auto contracts = testchain::TestContracts();
  ASSERT_TRUE(contracts.has_value()) << contracts.error();
  auto depositor = chain_->Deploy((*contracts)["TestDepositor"]["bytecode"].get<std::string>());
  ASSERT_TRUE(depositor.has_value()) << depositor.error();
  const std::string admin = chain_->Accounts()[1];
  const std::string payout = chain_->Accounts()[3];

  std::string good, twice, withDeposit, out;
  // The transfer's block is the head at this point and finality is two blocks behind, so the proof
  // gets through the audit and then stops at the block range.
  const uint64_t goodBlock = Fund(admin, 4'000'000, &good);
  // Mined but not yet finalized.
  ExpectFails(VerifyClubFunding(ctx_, ReadConfig(), good, admin, clock_), "club funding is not finalized yet");
  {
    const std::vector<std::vector<uint8_t>> args = {Arg(kUSDCToken), Arg(treasury_->Address()),
                                                    testchain::Uint256(1), testchain::Uint256(2)};
    // One transaction with two transfers, of 1 and 2 units, into the treasury.
    Send(admin, *depositor, DataCall("transferTwice(address,address,uint256,uint256)", args), &twice);
  }
  {
    const std::vector<std::vector<uint8_t>> args = {Arg(kUSDCToken), Arg(treasury_->Address()),
                                                    testchain::Bytes32(FundingReference(4)), Arg(admin),
                                                    testchain::Uint256(5), testchain::Uint256(1)};
    Send(admin, *depositor, DataCall("transferThenEvents(address,address,bytes32,address,uint256,uint256)", args),
         &withDeposit);
  }
  ASSERT_TRUE(treasury_->GrantPayoutRole(payout).has_value());
  {
    // This sends tokens from the treasury, so the receipt holds a Transfer whose from topic is the
    // treasury.
    auto receipt = treasury_->Withdraw(payout, FundingReference(5), chain_->Accounts()[2], 10,
                                       static_cast<uint64_t>(clock_.Now().UnixSeconds()) + 3600);
    ASSERT_TRUE(receipt.has_value()) << receipt.error();
    out = (*receipt)["transactionHash"].get<std::string>();
  }
  // Two blocks are just enough: the withdrawal's block, the last one needed, becomes the finalized
  // head.
  Mine(2);

  // Raising the case also turns 0x into 0X, which is put back because the prefix must stay as it
  // was. The result must carry the hash in lower case again.
  auto got = VerifyClubFunding(ctx_, ReadConfig(), base::ToUpperASCII(good).replace(0, 2, "0x"), admin, clock_);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (ClubFunding{4'000'000, goodBlock, good, admin}));

  // For the two transactions made through the depositor contract, the sender is the contract. The
  // proof compares the from topic of the Transfer event, not the account that sent the
  // transaction.
  struct Case {
    std::string name;
    std::string hash, sender;
    uint64_t startBlock;
    std::string want;
  } cases[] = {
      {"a deposit event in the transaction", withDeposit, *depositor, deployBlock_,
       "member deposits cannot fund club reserves"},
      {"two direct transfers", twice, *depositor, deployBlock_,
       "expected one direct USDC transfer from the administrator wallet"},
      {"another sender", good, chain_->Accounts()[2], deployBlock_,
       "expected one direct USDC transfer from the administrator wallet"},
      {"a transfer out of the treasury", out, payout, deployBlock_,
       "club funding receipt also moves treasury assets out"},
      {"a block before the start block", good, admin, goodBlock + 1, "club funding is not finalized yet"},
      {"a zero hash", "0x" + std::string(64, '0'), admin, deployBlock_, "invalid club funding reference"},
      {"a short sender", good, "0x1234", deployBlock_, "invalid club funding reference"},
  };
  for (const auto& c : cases) {
    Config cfg = ReadConfig();
    // A start block of goodBlock + 1 puts a finalized transfer just outside the range, and it gets
    // the same error as one not yet finalized.
    cfg.StartBlock = c.startBlock;
    ExpectFails(VerifyClubFunding(ctx_, cfg, c.hash, c.sender, clock_), c.want, c.name);
  }

  // The endpoints must agree on the receipt.
  testchain::FaultProxy proxy(chain_->Port());
  proxy.Rewrite([](testchain::ProxiedCall& call) {
    if (call.method != "eth_getTransactionReceipt") return;
    auto body = nlohmann::json::parse(call.body, nullptr, false);
    if (body.is_discarded() || !body["result"].is_object()) return;
    // The altered receipt would still pass as a single transfer, of 3,999,999 units, so comparing
    // the two receipts is what catches it.
    body["result"]["logs"][0]["data"] = WordOf(3'999'999);
    call.body = body.dump();
  });
  ExpectFails(VerifyClubFunding(ctx_, ProxiedConfig(proxy), good, admin, clock_), "funding receipts disagree");
}

}  // namespace
}  // namespace cardora::payments
