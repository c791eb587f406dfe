/*
 * Turns a queued withdrawal into a stored unsigned transaction, and a prepared one into a stored
 * signed one. PreparePayout checks role, amount and nonce, builds a trial transaction for its call
 * data, has QuotePayout ask both endpoints for prices, lets PricePayout merge the two answers, and
 * hands the final text to the store last. SignPreparedPayout later starts from that stored text,
 * so the store is the only link between the two stages.
 */
#include "payments/payout_prepare.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "payments/treasury_calls.h"

namespace cardora::payments {
namespace {

using Json = nlohmann::ordered_json;

// A nonce below 2^63 fits the signed 64-bit integer that the store takes, so the cast in
// PreparePayout cannot change it.
constexpr uint64_t kMaxNonce = uint64_t{1} << 63;
// "0x" and at most 64 digits: a quote's numbers are 256-bit at most.
constexpr size_t kMaxQuoteText = 2 + 64;

// Passes a failed call's own error through and reserves kInvalidGasQuote for answers that arrive
// but are not acceptable numbers.
base::Result<chain::BigUint> QuoteNumber(const base::Result<std::string>& answer) {
  if (!answer) return base::Fail(answer.error());
  if (answer->size() > kMaxQuoteText) return base::Fail(kInvalidGasQuote);
  auto n = chain::BigUint::FromHex(*answer);
  if (!n) return base::Fail(kInvalidGasQuote);
  return n;
}

}  // namespace

base::Result<uint64_t> PayoutNonce(const RPCClients& clients, const store::Context& ctx, std::string_view signer,
                                   std::string_view tag) {
  const Json params = Json::array({signer, tag});
  auto pair = RPCPair(
      [&](const RPCClient& client) -> base::Result<uint64_t> {
        auto answer = client.CallText(ctx, "eth_getTransactionCount", params);
        if (!answer) return base::Fail(answer.error());
        return Quantity(*answer);
      },
      clients);
  if (!pair) return base::Fail(pair.error());
  // Equality is tested first, so the bound on one answer covers both.
  if (pair->First != pair->Second || pair->First >= kMaxNonce) return base::Fail(kPayoutNonceDisagrees);
  return pair->First;
}

base::Result<GasQuote> QuotePayout(const RPCClient& client, const store::Context& ctx, const WithdrawalConfig& cfg,
                                   std::string_view callData) {
  Json call = Json::object();
  call["data"] = callData;
  call["from"] = cfg.Signer;
  call["to"] = cfg.Treasury;
  call["value"] = "0x0";
  auto estimate = client.CallText(ctx, "eth_estimateGas", Json::array({std::move(call)}));
  if (!estimate) return base::Fail(estimate.error());
  auto gas = Quantity(*estimate);
  // An unreadable estimate and one out of range get the same error, so the quantity reader's own
  // error is dropped here.
  if (!gas || *gas < kMinTxGas || *gas > cfg.GasLimit) return base::Fail(kInvalidGasEstimate);

  auto price = QuoteNumber(client.CallText(ctx, "eth_gasPrice", Json::array()));
  if (!price) return base::Fail(price.error());
  auto tip = QuoteNumber(client.CallText(ctx, "eth_maxPriorityFeePerGas", Json::array()));
  if (!tip) return base::Fail(tip.error());
  auto balance = QuoteNumber(client.CallText(ctx, "eth_getBalance", Json::array({cfg.Signer, "latest"})));
  if (!balance) return base::Fail(balance.error());
  auto block = client.Call(ctx, "eth_getBlockByNumber", Json::array({"latest", false}), kBlockReply);
  if (!block) return base::Fail(block.error());
  // A reply that is not an object takes the end iterator, so it fails the next test the same way
  // as an object without the member.
  const auto baseFeeMember = block->is_object() ? block->find("baseFeePerGas") : block->end();
  if (baseFeeMember == block->end() || !baseFeeMember->is_string()) return base::Fail(kInvalidGasQuote);
  auto baseFee = QuoteNumber(baseFeeMember->get<std::string>());
  if (!baseFee) return base::Fail(baseFee.error());

  // Doubling the base fee leaves room for it to rise before the payout is mined. With base fee 30
  // and tip 2 the fee is 62, unless the gas price is higher, say 70, which then wins.
  chain::BigUint fee = *baseFee + *baseFee + *tip;
  if (*price > fee) fee = *price;
  return GasQuote{*gas, std::move(fee), std::move(*tip), std::move(*balance)};
}

uint64_t PaddedGas(uint64_t estimate) {
  // Adding 99 before the division rounds up: 21,001 gives 25,202, not 25,201. The 128-bit type
  // keeps the multiplication from overflowing, and a result too large for 64 bits is capped.
  const unsigned __int128 padded = (static_cast<unsigned __int128>(estimate) * 120 + 99) / 100;
  return padded > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                       : static_cast<uint64_t>(padded);
}

base::Result<PayoutPrice> PricePayout(const GasQuote& first, const GasQuote& second, const WithdrawalConfig& cfg) {
  // 9. Gas with a fifth to spare.
  const uint64_t gas = PaddedGas(std::max(first.Gas, second.Gas));
  // Padding can carry an accepted estimate over the limit. With a limit of 300,000, an estimate of
  // 250,000 just fits and 260,000 becomes 312,000 and is refused.
  if (gas < kMinTxGas || gas > cfg.GasLimit) return base::Fail(kGasEstimateExceedsPolicy);
  // 10. The fees: the higher of each.
  const chain::BigUint& feeCap = std::max(first.Fee, second.Fee);
  const chain::BigUint& tip = std::max(first.Tip, second.Tip);
  // A missing cap counts as a refusal, and testing for it first keeps the comparison from reading
  // an empty optional.
  if (feeCap.IsZero() || !cfg.MaxFee || feeCap > *cfg.MaxFee || tip > feeCap) {
    return base::Fail(kPayoutFeeExceedsCap);
  }
  // 11. Worst-case cost, covered by the wallet on both endpoints.
  chain::BigUint cost = chain::BigUint(gas) * feeCap;
  if (first.Balance < cost || second.Balance < cost) return base::Fail(kPayoutNeedsPOL);
  return PayoutPrice{gas, feeCap, tip, std::move(cost)};
}

base::Result<void> PreparePayout(const RPCClients& clients, const store::Context& ctx, const WithdrawalConfig& cfg,
                                 store::Store& db, base::Time now, const PayoutHead& head,
                                 const store::Withdrawal& job) {
  // 1. The wallet must hold the payout role at the anchor.
  auto wallet = AddressArgument(cfg.Signer);
  if (!wallet) return base::Fail(kNoPayoutRole);
  const chain::Hash role = PayoutRole();
  // The two arguments follow the order in the signature: the 32-byte role, then the wallet.
  const std::vector<std::vector<uint8_t>> roleArgs = {std::vector<uint8_t>(role.begin(), role.end()), *wallet};
  auto hasRole = Word(clients, ctx, cfg.Treasury, head.Number, "hasRole(bytes32,address)", roleArgs);
  if (!hasRole) return base::Fail(hasRole.error());
  if (*hasRole != chain::BigUint(1)) return base::Fail(kNoPayoutRole);

  // 2-3. The amount against the policy, then against what the treasury can pay now.
  if (job.Amount <= 0) return base::Fail(kPayoutPolicyExceeded);
  const chain::BigUint amount(static_cast<uint64_t>(job.Amount));
  if (job.Amount < cfg.Minimum || job.Amount > cfg.Maximum || amount > head.Maximum) {
    return base::Fail(kPayoutPolicyExceeded);
  }
  // Kept apart from the policy refusal because allowance and balance can recover with time, so
  // this error says to wait.
  if (amount > head.Allowance || amount > head.Liquid) return base::Fail(kAwaitingLiquidity);

  // 4-5. The next nonce, above every nonce this service has used.
  auto nonce = PayoutNonce(clients, ctx, cfg.Signer, "pending");
  if (!nonce) return base::Fail(nonce.error());
  auto stored = db.WithdrawalNonce(cfg.Treasury, cfg.Signer);
  if (!stored) return base::Fail(stored.error());
  // A negative stored value is not compared. With 7 stored, a pending nonce of 7 is refused and 8
  // passes.
  if (*stored >= 0 && static_cast<uint64_t>(*stored) >= *nonce) return base::Fail(kPayoutNonceUnresolved);

  // 6-7. The deadline, and the call data of a trial transaction.
  const int64_t nowSeconds = now.UnixSeconds();
  // Both parts must be nonnegative before they are cast to unsigned and added.
  if (nowSeconds < 0 || cfg.Validity.count() < 0) return base::Fail(kPayoutPolicyExceeded);
  const uint64_t deadline = static_cast<uint64_t>(nowSeconds) + static_cast<uint64_t>(cfg.Validity.count());
  // Fees are not known until the quotes arrive, so the trial uses the gas limit, a fee cap of 1
  // and no tip. Only its call data is used.
  auto trial = UnsignedPayout(cfg, *nonce, deadline, cfg.GasLimit, chain::BigUint(1), chain::BigUint(), job);
  if (!trial) return base::Fail(trial.error());
  const std::string callData = "0x" + base::HexEncode(trial->Data);

  // 8. Both endpoints' quotes.
  auto quotes = RPCPair([&](const RPCClient& client) { return QuotePayout(client, ctx, cfg, callData); }, clients);
  if (!quotes) return base::Fail(quotes.error());
  // 9-11. Gas, fees and the wallet's POL.
  auto price = PricePayout(quotes->First, quotes->Second, cfg);
  if (!price) return base::Fail(price.error());
  const chain::BigUint& cost = price->Cost;

  // 12-13. The transaction, and its cost in the store's integer range.
  auto tx = UnsignedPayout(cfg, *nonce, deadline, price->Gas, price->FeeCap, price->Tip, job);
  if (!tx) return base::Fail(tx.error());
  const std::string text = PayoutTxText(*tx);
  const auto cost64 = cost.ToUint64();
  // The store counts cost in signed 64-bit wei, about 9.22 POL at most.
  if (!cost64 || *cost64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return base::Fail(kPayoutCostOutOfRange);
  }

  // 14. The journal, charged to the day's gas budget.
  return db.PrepareWithdrawal(job.ID, static_cast<int64_t>(*nonce), deadline, text, static_cast<int64_t>(*cost64),
                              cfg.DailyGasBudget);
}

base::Result<void> SignPreparedPayout(const WithdrawalConfig& cfg, store::Store& db, const chain::PrivateKey& key,
                                      const store::Withdrawal& job) {
  auto tx = ValidatePayoutTx(job.Unsigned, false, job, cfg);
  if (!tx) return base::Fail(tx.error());
  // Compared with the cap in force now, so a text prepared under a higher cap is not signed.
  if (!cfg.MaxFee || tx->FeeCap > *cfg.MaxFee) return base::Fail(kPayoutExceedsFeeCap);
  if (auto signedOK = SignPayoutTx(*tx, key); !signedOK) return signedOK;
  const std::string raw = PayoutTxText(*tx);
  const std::string hash = "0x" + base::HexEncode(PayoutTxHash(*tx));
  // The unsigned text goes along with the signed one, so the store receives exactly what was
  // signed.
  return db.SignWithdrawal(job.ID, job.Unsigned, raw, hash);
}

}  // namespace cardora::payments
