// Preparing and signing a payout: the chain reads, prices and checks that
// turn a queued withdrawal into a stored unsigned transaction, and a
// prepared one into a stored signed transaction. The payout worker calls
// these from its step; nothing here sends a transaction.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "chain/big_uint.h"
#include "chain/secp256k1_key.h"
#include "payments/chain_types.h"
#include "payments/payout_tx.h"
#include "payments/rpc_pair.h"
#include "payments/withdrawal_config.h"
#include "store/context.h"
#include "store/store.h"

namespace cardora::payments {

inline const base::Error kPayoutNonceDisagrees = base::Error::Fixed("RPCs disagree on payout nonce");
inline const base::Error kNoPayoutRole = base::Error::Fixed("configured wallet does not have the payout role");
inline const base::Error kPayoutPolicyExceeded = base::Error::Fixed("reserved withdrawal exceeds payout policy");
inline const base::Error kAwaitingLiquidity =
    base::Error::Fixed("waiting for treasury liquidity or rolling payout allowance");
inline const base::Error kPayoutNonceUnresolved = base::Error::Fixed(
    "previous payout nonce is unresolved; do not reuse this wallet outside the payout service");
inline const base::Error kInvalidGasEstimate = base::Error::Fixed("invalid or excessive payout gas estimate");
inline const base::Error kInvalidGasQuote = base::Error::Fixed("invalid gas quote");
inline const base::Error kGasEstimateExceedsPolicy = base::Error::Fixed("payout gas estimate exceeds policy");
inline const base::Error kPayoutFeeExceedsCap = base::Error::Fixed("payout fee exceeds configured cap");
inline const base::Error kPayoutNeedsPOL = base::Error::Fixed("payout wallet needs POL for network fees");
inline const base::Error kPayoutCostOutOfRange =
    base::Error::Fixed("payout maximum fee exceeds gas budget accounting range");

// The finalized anchor of one worker step; the amounts are USDC units.
struct PayoutHead {
  uint64_t Number = 0;
  BlockHeader Header;
  bool Paused = false;
  chain::BigUint Maximum;    // maximumWithdrawal()
  chain::BigUint Allowance;  // remainingWithdrawalAllowance()
  chain::BigUint Liquid;     // the treasury's USDC balance
};

// One endpoint's price answer.
struct GasQuote {
  uint64_t Gas = 0;        // its gas estimate
  chain::BigUint Fee;      // the fee cap it suggests, wei per gas
  chain::BigUint Tip;      // the priority fee, wei per gas
  chain::BigUint Balance;  // the payout wallet's POL, wei
};

// The payout wallet's transaction count at tag ("pending", "latest" or a
// block number), agreed by both endpoints and below 2^63; else
// kPayoutNonceDisagrees (an answer that is no quantity: its reader's error).
base::Result<uint64_t> PayoutNonce(const RPCClients& clients, const store::Context& ctx, std::string_view signer,
                                   std::string_view tag);

// One endpoint's quote for a payout with this call data ("0x" text):
// eth_estimateGas, which must answer a quantity in 21,000..cfg.GasLimit
// (kInvalidGasEstimate); then eth_gasPrice, eth_maxPriorityFeePerGas,
// eth_getBalance of the wallet at "latest" and the latest block's
// baseFeePerGas, each "0x" and 1 to 64 hexadecimal digits (kInvalidGasQuote).
// The first failing call ends the quote. Fee = max(2 * base fee + tip, gas
// price).
base::Result<GasQuote> QuotePayout(const RPCClient& client, const store::Context& ctx, const WithdrawalConfig& cfg,
                                   std::string_view callData);

// Gas for a payout: 120 % of the estimate, rounded up.
uint64_t PaddedGas(uint64_t estimate);

// The price of a payout from the two endpoints' quotes.
struct PayoutPrice {
  uint64_t Gas = 0;
  chain::BigUint FeeCap;
  chain::BigUint Tip;
  chain::BigUint Cost;  // Gas * FeeCap, wei
};

// Gas = PaddedGas of the higher estimate, within 21,000..cfg.GasLimit
// (kGasEstimateExceedsPolicy); fee cap and tip the higher of each, the fee
// cap above zero and within cfg.MaxFee and the tip not above it
// (kPayoutFeeExceedsCap); the worst-case cost covered by both quoted
// balances (kPayoutNeedsPOL).
base::Result<PayoutPrice> PricePayout(const GasQuote& first, const GasQuote& second, const WithdrawalConfig& cfg);

// Moves the queued job to "prepared": checks the wallet's role, the amount
// against the policy and the treasury's limits at the anchor, picks the
// pending nonce (above any nonce stored for the pair), prices the
// transaction from both endpoints' quotes, checks the wallet's POL, and
// stores the unsigned text with its deadline (now + cfg.Validity) and its
// worst-case cost through Store::PrepareWithdrawal, whose refusal (the daily
// gas budget) is the answer.
base::Result<void> PreparePayout(const RPCClients& clients, const store::Context& ctx, const WithdrawalConfig& cfg,
                                 store::Store& db, base::Time now, const PayoutHead& head,
                                 const store::Withdrawal& job);

// Moves the prepared job to "signed": its stored text must pass
// ValidatePayoutTx (unsigned) and carry a fee cap within cfg.MaxFee
// (kPayoutExceedsFeeCap); it is signed with key and stored with its hash by
// Store::SignWithdrawal. Nothing is sent.
base::Result<void> SignPreparedPayout(const WithdrawalConfig& cfg, store::Store& db, const chain::PrivateKey& key,
                                      const store::Withdrawal& job);

}  // namespace cardora::payments
