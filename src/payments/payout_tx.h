// The one transaction the payout wallet ever sends: withdraw(bytes32,
// address,uint256,uint64) of the treasury, as an EIP-1559 (type 2)
// transaction on chain 137 with no value and no access list.
//
// Stored texts are "0x" and lower-case hexadecimal of the typed envelope
// 0x02 || rlp([chainId, nonce, tip, feeCap, gas, to, value, data,
// accessList, yParity, r, s]); the unsigned text carries 0 in yParity, r and
// s. The signing hash is Keccak-256(0x02 || rlp(the first nine fields)); the
// transaction hash is Keccak-256 of the signed envelope.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "chain/big_uint.h"
#include "chain/keccak.h"
#include "chain/secp256k1_key.h"
#include "payments/withdrawal_config.h"
#include "store/usdc_records.h"

namespace cardora::payments {

inline const base::Error kInvalidPayoutEncoding = base::Error::Fixed("invalid durable payout encoding");
inline const base::Error kInvalidPayoutTx = base::Error::Fixed("invalid durable payout transaction");
inline const base::Error kPayoutTxMismatch =
    base::Error::Fixed("durable payout transaction does not match its reservation");
inline const base::Error kPayoutAlreadySigned = base::Error::Fixed("prepared payout already contains a signature");
inline const base::Error kPayoutSignatureMismatch = base::Error::Fixed("durable payout signature or hash mismatch");
inline const base::Error kPayoutExceedsFeeCap = base::Error::Fixed("prepared payout exceeds configured fee cap");
inline const base::Error kPayoutSigningFailed = base::Error::Fixed("payout signing failed");

inline constexpr std::string_view kWithdrawSignature = "withdraw(bytes32,address,uint256,uint64)";
inline constexpr uint8_t kDynamicFeeTxType = 0x02;
// The least gas any transaction uses.
inline constexpr uint64_t kMinTxGas = 21'000;
// The shortest and longest stored text validateTx reads.
inline constexpr size_t kMinPayoutText = 4;
inline constexpr size_t kMaxPayoutText = 8'192;

struct PayoutTx {
  uint64_t ChainID = 0;
  uint64_t Nonce = 0;
  chain::BigUint Tip;     // maxPriorityFeePerGas, wei per gas
  chain::BigUint FeeCap;  // maxFeePerGas, wei per gas
  uint64_t Gas = 0;
  std::array<uint8_t, 20> To{};
  chain::BigUint Value;
  std::vector<uint8_t> Data;
  // The signature; all zero in an unsigned transaction.
  uint8_t YParity = 0;
  std::array<uint8_t, 32> R{};
  std::array<uint8_t, 32> S{};

  bool HasSignatureValues() const;
};

// The envelope, 0x02 and the twelve fields.
std::vector<uint8_t> EncodePayoutTx(const PayoutTx& tx);
// "0x" and the envelope's lower-case hexadecimal digits.
std::string PayoutTxText(const PayoutTx& tx);
chain::Hash PayoutSigningHash(const PayoutTx& tx);
chain::Hash PayoutTxHash(const PayoutTx& tx);

// Decodes an envelope of type 2 with exactly the twelve fields, canonical
// RLP, a 20-byte recipient, integers within their sizes (64 bits for chain
// id, nonce and gas; 256 for the fees, value, r and s), an empty access list
// and yParity 0 or 1: kInvalidPayoutTx otherwise, but kPayoutTxMismatch for
// a well-formed envelope of another type (a legacy list, or type 1, 3 or 4
// followed by one list).
base::Result<PayoutTx> DecodePayoutTx(std::span<const uint8_t> envelope);

// The call data of the job's withdraw: its id, recipient, amount and the
// deadline. kPayoutTxMismatch when the job's id or recipient is malformed.
base::Result<std::vector<uint8_t>> WithdrawCallData(const store::Withdrawal& job, uint64_t deadline);

// The unsigned payout of job to cfg.Treasury on chain 137.
base::Result<PayoutTx> UnsignedPayout(const WithdrawalConfig& cfg, uint64_t nonce, uint64_t deadline, uint64_t gas,
                                      const chain::BigUint& feeCap, const chain::BigUint& tip,
                                      const store::Withdrawal& job);

// Checks a stored text against its job and returns the decoded transaction:
//   kInvalidPayoutEncoding    not 4 to 8,192 characters of "0x" and
//                             whole-byte hexadecimal data;
//   kInvalidPayoutTx          DecodePayoutTx refuses it;
//   kPayoutTxMismatch         not type 2 on chain 137 to cfg.Treasury with
//                             the job's nonce, value 0, the call data rebuilt
//                             from the job and its deadline, gas within
//                             21,000..cfg.GasLimit, a fee cap above zero and
//                             a tip not above it;
//   kPayoutAlreadySigned      (unsigned text) any signature value not zero;
//   kPayoutSignatureMismatch  (signed text) a high s, a sender recovered
//                             from the signature other than the job's
//                             Signer, or a hash other than the job's Hash
//                             (both ignoring case).
base::Result<PayoutTx> ValidatePayoutTx(std::string_view text, bool signedText, const store::Withdrawal& job,
                                        const WithdrawalConfig& cfg);

// Signs tx in place with key (EIP-1559 rules, low s); kPayoutSigningFailed
// when the key cannot sign.
base::Result<void> SignPayoutTx(PayoutTx& tx, const chain::PrivateKey& key);

}  // namespace cardora::payments
