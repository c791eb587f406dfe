/*
 * Checks how a queued withdrawal is priced, given a nonce, turned into an unsigned transaction and
 * signed. One test compares the pricing rule with plain integer arithmetic on random quotes. The
 * others run on a fixture with a local anvil node, a real SQLite store and two proxies that stand
 * for two RPC endpoints. A test rewrites proxy replies or changes the fixture's configuration and
 * head, then calls the prepare step and reads the job back from the store. Order matters within a
 * test, because prepared jobs, stored nonces and the gas budget stay in the store between steps.
 */
#include "payments/payout_prepare.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/pcg.h"
#include "base/random.h"
#include "payments/keystore.h"
#include "payments/testchain/anvil.h"
#include "payments/testchain/fault_proxy.h"
#include "payments/treasury_calls.h"
#include "store/test_util.h"

namespace cardora::payments {
namespace {

using chain::BigUint;
using testchain::Anvil;
using testchain::FaultProxy;
using testchain::ProxiedCall;
using testchain::TestTreasury;

constexpr uint64_t kGwei = 1'000'000'000;
constexpr int64_t kAmount = 12'500'000;  // 12.5 USDC

BigUint Gwei(uint64_t n) { return BigUint(n * kGwei); }


// What one endpoint answers to the quote's calls (amounts in wei); results
// overrides the whole result text of a method (of eth_getBlockByNumber, its
// baseFeePerGas). Other calls are forwarded unchanged.
struct Market {
  // The default quote gives round results: 50,000 gas is padded to 60,000, and twice the base fee
  // of 30 gwei plus the tip of 2 gives a fee cap of 62 gwei, above the gas price of 40.
  uint64_t estimate = 50'000;
  uint64_t price = 40 * kGwei;
  uint64_t tip = 2 * kGwei;
  uint64_t baseFee = 30 * kGwei;
  std::map<std::string, std::string> results;
};

std::function<void(ProxiedCall&)> Serve(Market m) {
  // try_emplace keeps an entry that is already there, so a text set in results wins over the
  // numeric member for the same method. This is how a test can serve a malformed quantity.
  m.results.try_emplace("eth_estimateGas", QuantityText(m.estimate));
  m.results.try_emplace("eth_gasPrice", QuantityText(m.price));
  m.results.try_emplace("eth_maxPriorityFeePerGas", QuantityText(m.tip));
  m.results.try_emplace("eth_getBlockByNumber", QuantityText(m.baseFee));
  return [results = std::move(m.results)](ProxiedCall& call) {
    auto it = results.find(call.method);
    if (it == results.end()) return;
    // The node's real reply is parsed and only one value in it replaced, so the rest of the
    // JSON-RPC envelope still matches the request.
    auto reply = nlohmann::json::parse(call.body);
    if (call.method == "eth_getBlockByNumber") {
      // The block keeps the node's own number, hash and other members; only the base fee differs.
      reply["result"]["baseFeePerGas"] = it->second;
    } else {
      reply["result"] = it->second;
    }
    call.body = reply.dump();
  };
}

// Fixes the transaction count an endpoint reports, on top of any other overrides in m. Tests use
// it to choose the nonce without sending transactions from the wallet.
Market Pending(uint64_t n, Market m = {}) {
  m.results["eth_getTransactionCount"] = QuantityText(n);
  return m;
}

// The price of random quotes (fixed seed) against its rules, computed here
// in plain 128-bit integers: gas is the higher estimate plus a fifth rounded
// up, the fee cap and tip the higher of each, the cost their product, and
// each refusal exactly when its rule, in order, is broken.
TEST(PayoutPriceTest, Invariants) {
  // With a fixed seed each run draws the same quotes, so a failure can be repeated.
  base::Pcg rng(0x5eed, 81);
  WithdrawalConfig cfg;
  cfg.GasLimit = 200'000;
  cfg.MaxFee = BigUint(500 * kGwei);
  using u128 = unsigned __int128;
  int prices = 0;
  for (int i = 0; i < 20'000; ++i) {
    GasQuote q[2];
    uint64_t fee[2], tip[2], balance[2];
    for (int e = 0; e < 2; ++e) {
      // The draws fall on both sides of the limit of 200,000: an estimate of 166,666 is padded to
      // exactly 200,000 and passes, while 166,667 becomes 200,001 and is refused.
      q[e].Gas = 21'000 + rng.Below(160'000);
      tip[e] = rng.Below(3) == 0 ? 0 : rng.Below(100 * kGwei);
      // Each fee is built on its own tip, so the higher fee is at least the higher tip. The sum
      // can come close to 600 gwei, which puts part of the draws above the cap of 500.
      fee[e] = tip[e] + rng.Below(500 * kGwei);
      // Half of the balances range over nearly all 64-bit values and mostly cover the cost. The
      // other half stay below 200,000 gas at 600 gwei, near the real costs, so that the shortage
      // rule is reached too.
      balance[e] = rng.Below(2) == 0 ? rng.Below(UINT64_MAX) : rng.Below(200'000 * 600 * kGwei);
      q[e].Fee = BigUint(fee[e]);
      q[e].Tip = BigUint(tip[e]);
      q[e].Balance = BigUint(balance[e]);
    }
    const uint64_t estimate = std::max(q[0].Gas, q[1].Gas);
    // Adding 99 before dividing by 100 rounds up: 40,001 gives 4,800,120 + 99 = 4,800,219, hence
    // 48,002. A plain division would give 48,001, which is less than a fifth on top.
    const uint64_t gas = static_cast<uint64_t>((u128{estimate} * 120 + 99) / 100);
    const uint64_t feeCap = std::max(fee[0], fee[1]);
    const uint64_t maxTip = std::max(tip[0], tip[1]);
    const u128 cost = u128{gas} * feeCap;
    auto got = PricePayout(q[0], q[1], cfg);
    // The branches follow the order of the rules, since a quote can break several at once and the
    // first broken one decides the error.
    if (gas > cfg.GasLimit) {
      ASSERT_TRUE(!got && base::Is(got.error(), kGasEstimateExceedsPolicy));
    } else if (feeCap == 0 || feeCap > 500 * kGwei || maxTip > feeCap) {
      ASSERT_TRUE(!got && base::Is(got.error(), kPayoutFeeExceedsCap));
    } else if (balance[0] < cost || balance[1] < cost) {
      ASSERT_TRUE(!got && base::Is(got.error(), kPayoutNeedsPOL));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      ++prices;
      EXPECT_EQ(got->Gas, gas);
      // Together with the next check this pins the padding without the rounding formula: the gas
      // is at least 1.2 times the estimate, and one unit less would fall short.
      EXPECT_GE(u128{got->Gas} * 100, u128{estimate} * 120);
      EXPECT_LT(u128{got->Gas - 1} * 100, u128{estimate} * 120);
      EXPECT_EQ(got->FeeCap, BigUint(feeCap));
      EXPECT_EQ(got->Tip, BigUint(maxTip));
      EXPECT_LE(got->Tip, got->FeeCap);
      EXPECT_EQ(got->Cost, BigUint(gas) * BigUint(feeCap));
      EXPECT_LE(got->Cost, q[0].Balance);
      EXPECT_LE(got->Cost, q[1].Balance);
    }
  }
  EXPECT_GT(prices, 1'000);  // the draws reach the accepted side often
}

// anvil with the test USDC and treasury, the payout wallet (anvil's key #0)
// holding the payout role, two endpoints through fault proxies, and a store
// on a real SQLite file holding one queued withdrawal per Job().
class PayoutPrepareTest : public ::testing::Test {
 protected:
  // The order matters: the token must exist before the treasury that pays it, the treasury before
  // its role and funds, and all of them before the configuration that names its address.
  void SetUp() override {
    auto started = Anvil::Start(clock_);
    ASSERT_TRUE(started.has_value()) << started.error();
    chain_ = std::move(*started);
    ASSERT_TRUE(testchain::InstallUSDC(*chain_).has_value());
    auto treasury = TestTreasury::Deploy(*chain_, kUSDCToken, kChainID);
    ASSERT_TRUE(treasury.has_value()) << treasury.error();
    treasury_ = std::make_unique<TestTreasury>(std::move(*treasury));
    // The wallet must be account 0, because LoadKey returns that account's key; a signature by
    // another key would not recover to the configured signer.
    wallet_ = chain_->Accounts()[0];
    recipient_ = chain_->Accounts()[2];
    ASSERT_TRUE(treasury_->GrantPayoutRole(wallet_).has_value());
    // These are 1,000 USDC in units of a millionth, the same figure as the liquidity in head_.
    ASSERT_TRUE(testchain::MintUSDC(*chain_, treasury_->Address(), 1'000'000'000).has_value());
    // Both proxies forward to the same node, so the two endpoints agree until a test rewrites one
    // of them.
    first_ = std::make_unique<FaultProxy>(chain_->Port());
    second_ = std::make_unique<FaultProxy>(chain_->Port());
    clients_ = RPCClients{NewRPC(first_->URL()), NewRPC(second_->URL())};

    cfg_.Enabled = true;
    cfg_.Treasury = treasury_->Address();
    cfg_.Signer = wallet_;
    cfg_.Minimum = 1'000'000;
    cfg_.Maximum = 100'000'000;
    cfg_.MaxFee = Gwei(500);
    cfg_.GasLimit = 200'000;
    cfg_.Validity = std::chrono::hours(1);
    // The budget is 2 POL in wei, far above the 0.00372 POL of a default payout, so it stops a
    // payout only in the test that lowers it.
    cfg_.DailyGasBudget = 2'000'000'000'000'000'000;

    file_ = dir_.File("club.db");
    auto opened = store::Store::Open(file_, clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db_ = std::move(*opened);
    // Mining comes last so that head_ names a block after the setup transactions.
    Mine();
  }

  // Moves the clock two seconds, mines, and points head_ at the new block. A mining failure is
  // recorded as a test failure and leaves the number at 0.
  uint64_t Mine() {
    clock_.Advance(std::chrono::seconds(2));
    auto n = chain_->Mine();
    EXPECT_TRUE(n.has_value()) << n.error();
    head_.Number = n.value_or(0);
    return head_.Number;
  }

  // A new queued withdrawal of kAmount to the recipient.
  // A member may have one open withdrawal: each job is another member's.
  store::Withdrawal Job(int64_t amount = kAmount) {
    // The counter feeds the account, its deposit and the request key, so none of them repeats
    // within one store.
    const std::string n = std::to_string(++jobs_);
    const std::string account = "acc_" + n;
    // The rows are written directly to the database file behind db_, which is why file_ must name
    // the store that is open. The deposit of 1,000 USDC covers the reservation made below.
    store::testing::RawDB(file_).Exec(
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
        "('" + account + "', 'Member" + n + "', 'm" + n + "@example.com', '', '', 210000, '2026-01-01T00:00:00Z');"
        "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
        "created_at) VALUES ('" + account + "', 1000000000, 0, 0, 'deposit', 'test:" + n +
        "', '2026-01-01T00:00:00Z')");
    // Padding with the hexadecimal digit a keeps the key at 64 characters whatever the counter:
    // job 1 gets 63 of them and then 1.
    const std::string key = std::string(64 - n.size(), 'a') + n;
    auto job = db_->ReserveWithdrawal(account, key, cfg_.Treasury, cfg_.Signer, recipient_, amount, 100);
    EXPECT_TRUE(job.has_value()) << job.error();
    return job.value_or(store::Withdrawal{});
  }

  // Reads cfg_, head_ and the clock at the moment of the call, so a test changes the outcome by
  // setting those members first.
  base::Result<void> Prepare(const store::Withdrawal& job) {
    return PreparePayout(clients_, ctx_, cfg_, *db_, clock_.Now(), head_, job);
  }

  // The store keeps one prepared or signed job per wallet: the worker
  // finishes each before it prepares the next.
  void Cancel(const store::Withdrawal& job) {
    // The false closes the job as unpaid. That frees the wallet for the next job, and the nonce of
    // an unsigned job becomes available again.
    auto done = db_->FinalizeWithdrawal(job.ID, false, head_.Number, "0x" + std::string(63, '6') + "f");
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  // Reads the job again because the record a test holds is a copy: preparing and signing write
  // state, nonce, deadline and texts to the store, not to that copy.
  store::Withdrawal Reread(const store::Withdrawal& job) { return db_->Withdrawal(job.ID).value(); }

  // The stored unsigned transaction of a prepared job.
  PayoutTx Prepared(const store::Withdrawal& job) {
    const store::Withdrawal stored = Reread(job);
    EXPECT_EQ(stored.State, "prepared");
    // The check must use the stored record rather than the caller's, since nonce and deadline are
    // assigned only when the job is prepared. The false demands a text without signature values.
    auto tx = ValidatePayoutTx(stored.Unsigned, false, stored, cfg_);
    EXPECT_TRUE(tx.has_value()) << tx.error();
    return std::move(tx).value();
  }

  // Expects the exact message and a job that is still queued. A refusal therefore leaves the job
  // ready for another attempt, and tests rely on this when they try one job many times.
  void ExpectRefused(const store::Withdrawal& job, std::string_view message) {
    auto got = Prepare(job);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), message);
    EXPECT_EQ(Reread(job).State, "queued");
  }

  // The keystore of anvil's key #0, from its files.
  chain::PrivateKey LoadKey() {
    auto copy = [&](const std::string& name, const std::string& content) {
      const std::string path = dir_.File(name);
      { std::ofstream(path, std::ios::binary) << content; }
      // The stream was closed at the end of its block, so the content is written out before the
      // mode changes and before the key is loaded. Mode 0600 leaves access to the owner alone.
      EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
      return path;
    };
    std::ifstream in(std::string(CARDORA_TESTDATA_DIR) + "/payout/anvil0-n13.json");
    std::stringstream text;
    text << in.rdbuf();
    // The key paths go into a copy, so cfg_ stays as the test set it.
    WithdrawalConfig cfg = cfg_;
    cfg.KeyFile = copy("keystore.json", text.str());
    cfg.PasswordFile = copy("password", "anvil zero\n");
    auto key = PayoutKey(cfg);
    EXPECT_TRUE(key.has_value()) << key.error();
    return std::move(key).value();
  }

  // Members are destroyed in reverse order, so the clock outlives the node and the store that were
  // given it. The clients likewise go before the proxies they call, and the proxies before the
  // node.
  base::ManualClock clock_{base::Time::Unix(1'800'000'000)};
  std::unique_ptr<Anvil> chain_;
  std::unique_ptr<TestTreasury> treasury_;
  std::unique_ptr<FaultProxy> first_;
  std::unique_ptr<FaultProxy> second_;
  RPCClients clients_;
  store::Context ctx_;
  std::string wallet_;
  std::string recipient_;
  WithdrawalConfig cfg_;
  // The treasury's maximum and allowance start so high that they refuse nothing, and the liquidity
  // equals the minted amount. Refusals lowers one at a time and puts these same values back.
  PayoutHead head_{0, {}, false, BigUint(UINT64_MAX), BigUint(UINT64_MAX), BigUint(1'000'000'000)};
  // Declared before db_, so the store is closed before its directory is removed.
  store::testing::TempDir dir_;
  std::string file_;
  std::unique_ptr<store::Store> db_;
  int jobs_ = 0;
};

TEST_F(PayoutPrepareTest, PreparedSignedAndMinedByTheNode) {
  const store::Withdrawal job = Job();
  ASSERT_TRUE(Prepare(job).has_value());
  const store::Withdrawal prepared = Reread(job);
  // No reply is rewritten in this test, so the nonce must be the node's own pending count; any
  // other value would keep the transaction from being mined next.
  EXPECT_EQ(prepared.Nonce, static_cast<int64_t>(PayoutNonce(clients_, ctx_, wallet_, "pending").value()));
  EXPECT_EQ(prepared.Deadline, static_cast<uint64_t>(clock_.Now().UnixSeconds() + 3600));
  const PayoutTx tx = Prepared(job);
  EXPECT_GE(tx.Gas, kMinTxGas);

  const chain::PrivateKey key = LoadKey();
  // Signing starts from the stored prepared record, which carries the unsigned text, the nonce and
  // the deadline.
  ASSERT_TRUE(SignPreparedPayout(cfg_, *db_, key, prepared).has_value());
  const store::Withdrawal signedJob = Reread(job);
  EXPECT_EQ(signedJob.State, "signed");
  ASSERT_TRUE(ValidatePayoutTx(signedJob.Raw, true, signedJob, cfg_).has_value());
  // Signing again stores the same bytes (the signature is deterministic).
  ASSERT_TRUE(SignPreparedPayout(cfg_, *db_, key, prepared).has_value());

  auto sent = chain_->RPC("eth_sendRawTransaction", nlohmann::ordered_json::array({signedJob.Raw}));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  // The node computes the hash from the bytes it received, so equality shows that the local
  // encoding and hash agree with a real chain client.
  EXPECT_EQ(sent->get<std::string>(), signedJob.Hash);
  Mine();
  auto receipt = chain_->RPC("eth_getTransactionReceipt", nlohmann::ordered_json::array({signedJob.Hash}));
  ASSERT_TRUE(receipt.has_value()) << receipt.error();
  EXPECT_EQ((*receipt)["status"], "0x1");
  EXPECT_EQ((*receipt)["from"], wallet_);
  EXPECT_EQ((*receipt)["to"], cfg_.Treasury);
  auto mined = chain_->RPC("eth_getTransactionByHash", nlohmann::ordered_json::array({signedJob.Hash}));
  ASSERT_TRUE(mined.has_value());
  EXPECT_EQ((*mined)["type"], "0x2");
  // 0x89 is 137, the chain ID of Polygon.
  EXPECT_EQ((*mined)["chainId"], "0x89");
  // Equality with the whole balance also shows that the recipient was paid once.
  EXPECT_EQ(testchain::USDCBalance(*chain_, recipient_).value(), static_cast<uint64_t>(kAmount));
}

TEST_F(PayoutPrepareTest, GasFromTheHigherEstimate) {
  struct Case {
    uint64_t first, second, gas;
  };
  // The first two cases swap the endpoints, and both give 52,000 * 1.2 = 62,400, so it does not
  // matter which one is higher. The third has a fraction: 40,001 * 1.2 = 48,001.2 becomes 48,002.
  for (const Case& c : {Case{50'000, 52'000, 62'400}, Case{52'000, 50'000, 62'400}, Case{40'001, 40'001, 48'002}}) {
    SCOPED_TRACE(c.gas);
    first_->Rewrite(Serve({.estimate = c.first}));
    second_->Rewrite(Serve({.estimate = c.second}));
    // Each case in its own store: no nonce is stored there yet.
    file_ = dir_.File("gas" + std::to_string(jobs_) + ".db");
    // The old store is closed before the next one opens. file_ already names the new database, so
    // Job inserts its account there.
    db_.reset();
    auto opened = store::Store::Open(file_, clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db_ = std::move(*opened);
    const store::Withdrawal job = Job();
    auto got = Prepare(job);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(Prepared(job).Gas, c.gas);
  }
  EXPECT_EQ(PaddedGas(50'000), 60'000u);
  // The padding saturates at the largest 64-bit value; wrapping around would give a small gas
  // figure that could pass the limit.
  EXPECT_EQ(PaddedGas(UINT64_MAX), UINT64_MAX);
}

TEST_F(PayoutPrepareTest, FeeCapAndTip) {
  struct Case {
    uint64_t price;
    uint64_t firstTip, secondTip;
    uint64_t feeCap, tip;
  };
  uint64_t pending = 100;
  // Amounts are in gwei with a base fee of 30. Twice that plus a tip of 2 is 62, which beats a
  // price of 40 but not one of 70. In the last case the endpoints come to 61 and 62, and both the
  // higher fee and the higher tip are taken.
  for (const Case& c : {Case{40, 2, 2, 62, 2}, Case{70, 2, 2, 70, 2}, Case{40, 1, 2, 62, 2}}) {
    SCOPED_TRACE(c.feeCap);
    // Each prepared job takes the next pending count.
    ++pending;
    first_->Rewrite(Serve(Pending(pending, {.price = c.price * kGwei, .tip = c.firstTip * kGwei})));
    second_->Rewrite(Serve(Pending(pending, {.price = c.price * kGwei, .tip = c.secondTip * kGwei})));
    const store::Withdrawal job = Job();
    auto got = Prepare(job);
    ASSERT_TRUE(got.has_value()) << got.error();
    const PayoutTx tx = Prepared(job);
    EXPECT_EQ(tx.FeeCap, Gwei(c.feeCap));
    EXPECT_EQ(tx.Tip, Gwei(c.tip));
    EXPECT_EQ(tx.Nonce, pending);
    // Without this the wallet would still have a prepared job, and the next case could not be
    // prepared.
    Cancel(job);
  }
}

TEST_F(PayoutPrepareTest, NonceAboveEveryStoredNonce) {
  auto pending = [](uint64_t n) { return Serve(Pending(n)); };
  // No stored nonce: the pending count, whatever it is.
  first_->Rewrite(pending(7));
  second_->Rewrite(pending(7));
  const store::Withdrawal first = Job();
  ASSERT_TRUE(Prepare(first).has_value());
  EXPECT_EQ(Reread(first).Nonce, 7);
  // Signed and paid: its nonce stays stored (a prepared job that is
  // cancelled unsigned gives its nonce back).
  ASSERT_TRUE(SignPreparedPayout(cfg_, *db_, LoadKey(), Reread(first)).has_value());
  // The true closes the job as paid, so nonce 7 is used for good and the next payout needs a
  // higher one.
  ASSERT_TRUE(db_->FinalizeWithdrawal(first.ID, true, head_.Number, "0x" + std::string(63, '6') + "f").has_value());

  // Stored 7, pending still 7: the earlier payout is not resolved.
  const store::Withdrawal second = Job();
  ExpectRefused(second, "previous payout nonce is unresolved; do not reuse this wallet outside the payout service");
  // The endpoints disagree.
  second_->Rewrite(pending(8));
  ExpectRefused(second, "RPCs disagree on payout nonce");
  // Both endpoints now report 8, which is above the stored 7, so the same job that was refused
  // twice goes through.
  first_->Rewrite(pending(8));
  ASSERT_TRUE(Prepare(second).has_value());
  EXPECT_EQ(Reread(second).Nonce, 8);
  EXPECT_EQ(Prepared(second).Nonce, 8u);
  Cancel(second);

  // 2^63 is out of range even when both agree.
  const store::Withdrawal third = Job();
  // This is one more than the largest signed 64-bit integer, the type in which a stored job keeps
  // its nonce. The refusal uses the same message as a disagreement.
  first_->Rewrite(pending(uint64_t{1} << 63));
  second_->Rewrite(pending(uint64_t{1} << 63));
  ExpectRefused(third, "RPCs disagree on payout nonce");
}

TEST_F(PayoutPrepareTest, Refusals) {
  const store::Withdrawal job = Job();

  // The role: another wallet holds none.
  WithdrawalConfig saved = cfg_;
  // Account 5 was never granted the role; the treasury and everything else stay valid, so only the
  // role can cause the refusal.
  cfg_.Signer = chain_->Accounts()[5];
  ExpectRefused(job, "configured wallet does not have the payout role");
  cfg_ = saved;

  // Policy and the treasury's limits.
  cfg_.Maximum = kAmount - 1;
  ExpectRefused(job, "reserved withdrawal exceeds payout policy");
  cfg_ = saved;
  cfg_.Minimum = kAmount + 1;
  ExpectRefused(job, "reserved withdrawal exceeds payout policy");
  cfg_ = saved;
  head_.Maximum = BigUint(kAmount - 1);
  ExpectRefused(job, "reserved withdrawal exceeds payout policy");
  head_.Maximum = BigUint(UINT64_MAX);
  head_.Allowance = BigUint(kAmount - 1);
  ExpectRefused(job, "waiting for treasury liquidity or rolling payout allowance");
  head_.Allowance = BigUint(UINT64_MAX);
  head_.Liquid = BigUint(kAmount - 1);
  ExpectRefused(job, "waiting for treasury liquidity or rolling payout allowance");
  head_.Liquid = BigUint(1'000'000'000);

  // Quotes.
  struct Case {
    std::string name;
    std::function<void(ProxiedCall&)> second;
    std::string message;
  };
  // Replaces the result of one method and leaves the default quote for the others, so each case
  // breaks a single answer.
  auto with = [](std::string method, std::string value) {
    Market m;
    m.results[method] = value;
    return Serve(m);
  };
  const std::string badQuote = "invalid gas quote";
  // The estimate is checked before and after padding: 200,001 fails at once, while 170,000 passes
  // the first check and fails as 204,000. The text 0x0c350 is 50,000 and fails for its leading
  // zero, not its size. The price of 65 digits is 2^256, one more than 256 bits can hold.
  const Case cases[] = {
      {"estimate below 21,000", Serve({.estimate = 20'999}), "invalid or excessive payout gas estimate"},
      {"estimate above the limit", Serve({.estimate = 200'001}), "invalid or excessive payout gas estimate"},
      {"estimate not a quantity", with("eth_estimateGas", "0x0c350"), "invalid or excessive payout gas estimate"},
      {"padded estimate above the limit", Serve({.estimate = 170'000}), "payout gas estimate exceeds policy"},
      {"gas price of 65 digits", with("eth_gasPrice", "0x1" + std::string(64, '0')), badQuote},
      {"tip without digits", with("eth_maxPriorityFeePerGas", "0x"), badQuote},
      {"negative balance", with("eth_getBalance", "-0x1"), badQuote},
      {"base fee not hexadecimal", with("eth_getBlockByNumber", "0xzz"), badQuote},
      {"fee above the cap", Serve({.price = 501 * kGwei}), "payout fee exceeds configured cap"},
      {"a tip that lifts the fee above the cap", Serve({.price = 0, .tip = 600 * kGwei, .baseFee = 0}),
       "payout fee exceeds configured cap"},
      {"POL short of gas times fee cap", with("eth_getBalance", QuantityText(60'000 * 62 * kGwei - 1)),
       "payout wallet needs POL for network fees"},
  };
  // The first endpoint keeps giving a good quote, so each refusal shows that one bad endpoint is
  // enough.
  first_->Rewrite(Serve({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    second_->Rewrite(c.second);
    ExpectRefused(job, c.message);
  }
  // A leading zero in a quote's digits is allowed, and exactly enough POL is enough.
  second_->Rewrite(with("eth_getBalance", "0x00" + QuantityText(60'000 * 62 * kGwei).substr(2)));
  // The job is prepared at last, after all the refusals above, which shows that none of them used
  // it up.
  auto got = Prepare(job);
  ASSERT_TRUE(got.has_value()) << got.error();
}

TEST_F(PayoutPrepareTest, CostAgainstTheDailyBudget) {
  // Gas 60,000 at 62 gwei.
  const int64_t cost = 60'000 * 62 * static_cast<int64_t>(kGwei);
  first_->Rewrite(Serve(Pending(50)));
  second_->Rewrite(Serve(Pending(50)));
  const store::Withdrawal job = Job();
  // One wei short is refused and the exact cost is accepted, so the budget is an inclusive limit.
  cfg_.DailyGasBudget = cost - 1;
  ExpectRefused(job, "daily payout gas budget reached; awaiting next UTC day or operator policy change");
  cfg_.DailyGasBudget = cost;
  ASSERT_TRUE(Prepare(job).has_value());
  // A single row with a single cost shows that the refused attempt charged nothing to the budget.
  EXPECT_EQ(store::testing::RawDB(file_).Query("SELECT maximum_wei FROM usdc_payout_gas_budget"),
            std::to_string(cost) + "\n");

  // A cost beyond the store's integer range, with the wallet rich enough.
  cfg_.MaxFee = BigUint(UINT64_MAX);
  // The padded gas of 60,000 times this price comes just under 2^64, so it fits an unsigned 64-bit
  // integer but is about twice the largest signed one. The raised fee cap and the huge balance
  // keep the earlier rules from refusing first.
  Market m = Pending(51, {.price = UINT64_MAX / 60'000, .tip = 0, .baseFee = 0});
  m.results["eth_getBalance"] = "0x" + std::string(40, 'f');
  first_->Rewrite(Serve(m));
  second_->Rewrite(Serve(m));
  ExpectRefused(Job(), "payout maximum fee exceeds gas budget accounting range");
}

TEST_F(PayoutPrepareTest, LoweredMaxFeeStopsSigning) {
  first_->Rewrite(Serve({}));
  second_->Rewrite(Serve({}));
  const store::Withdrawal job = Job();
  ASSERT_TRUE(Prepare(job).has_value());
  const store::Withdrawal prepared = Reread(job);
  const chain::PrivateKey key = LoadKey();

  // The payout was prepared with a fee cap of 62 gwei, so a limit of 61 set afterwards must still
  // stop it: the limit is compared again at signing.
  cfg_.MaxFee = Gwei(61);
  auto refused = SignPreparedPayout(cfg_, *db_, key, prepared);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "prepared payout exceeds configured fee cap");
  EXPECT_EQ(Reread(job).State, "prepared");

  // A stored text that no longer matches its job is not signed either.
  cfg_.MaxFee = Gwei(62);
  store::Withdrawal other = prepared;
  other.Recipient = chain_->Accounts()[3];
  refused = SignPreparedPayout(cfg_, *db_, key, other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "durable payout transaction does not match its reservation");
  EXPECT_EQ(Reread(job).State, "prepared");

  // The untouched record still signs, so neither refusal altered the stored job.
  ASSERT_TRUE(SignPreparedPayout(cfg_, *db_, key, prepared).has_value());
  EXPECT_EQ(Reread(job).State, "signed");
}

}  // namespace
}  // namespace cardora::payments
