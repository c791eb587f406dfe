/*
 * Builds, encodes, decodes, checks and signs the dynamic-fee transaction that calls the treasury's
 * withdraw function for a job. A payout starts unsigned, is written as hexadecimal text, and is
 * read back through validation, which compares it with the job and the configuration. Building and
 * validation derive the call data with the same function, so a stored text matches only while the
 * job's id, recipient, amount and deadline are unchanged. The signing hash covers the nine common
 * fields, and the transaction hash covers the signature as well.
 */
#include "payments/payout_tx.h"

#include <algorithm>

#include "base/random.h"
#include "base/text.h"
#include "chain/address.h"
#include "chain/hex.h"
#include "payments/chain_types.h"
#include "payments/rlp.h"
#include "payments/treasury_calls.h"

namespace cardora::payments {
namespace {

// Half the secp256k1 group order: the largest s the chain accepts.
constexpr std::array<uint8_t, 32> kHalfOrder = {
    0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0x5d, 0x57, 0x6e, 0x73, 0x57, 0xa4, 0x50, 0x1d, 0xdf, 0xe9, 0x2f, 0x46, 0x68, 0x1b, 0x20, 0xa0,
};

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// RLP integers carry no leading zero bytes and zero is the empty string, so this relies on ToBytes
// giving the minimal form.
void AppendBig(std::vector<uint8_t>& out, const chain::BigUint& n) { rlp::AppendBytes(out, n.ToBytes()); }

// A 32-byte word as its minimal big-endian bytes.
std::span<const uint8_t> MinimalWord(const std::array<uint8_t, 32>& word) {
  // A word of zeros becomes an empty span, the RLP form of zero. The span points into word, which
  // must outlive it.
  size_t skip = 0;
  while (skip < word.size() && word[skip] == 0) ++skip;
  return std::span<const uint8_t>(word).subspan(skip);
}

// The nine fields every form begins with.
std::vector<uint8_t> BaseFields(const PayoutTx& tx) {
  // The order of the fields is fixed by the transaction format and is part of what gets signed; a
  // swap would change both hashes.
  std::vector<uint8_t> fields;
  fields.reserve(64 + tx.Data.size());
  rlp::AppendUint(fields, tx.ChainID);
  rlp::AppendUint(fields, tx.Nonce);
  AppendBig(fields, tx.Tip);
  AppendBig(fields, tx.FeeCap);
  rlp::AppendUint(fields, tx.Gas);
  rlp::AppendBytes(fields, tx.To);
  AppendBig(fields, tx.Value);
  rlp::AppendBytes(fields, tx.Data);
  rlp::AppendList(fields, {});  // no access list
  return fields;
}

// The type byte stands in front of the list, not inside it. The four spare bytes hold it and a
// list header of up to three bytes, enough for fields of up to 65,535 bytes.
std::vector<uint8_t> Envelope(std::span<const uint8_t> fields) {
  std::vector<uint8_t> out;
  out.reserve(fields.size() + 4);
  out.push_back(kDynamicFeeTxType);
  rlp::AppendList(out, fields);
  return out;
}

// Undoes MinimalWord: a value of 31 bytes lands in positions 1 to 31 and leaves position 0 zero.
// Returns false when the item is not an integer of at most 32 bytes.
bool ReadWord(const rlp::Item& item, std::array<uint8_t, 32>& word) {
  auto bytes = rlp::UintBytes(item, 32);
  if (!bytes) return false;
  word.fill(0);
  std::copy(bytes->begin(), bytes->end(), word.end() - bytes->size());
  return true;
}

std::optional<chain::BigUint> ReadBig(const rlp::Item& item) {
  auto bytes = rlp::UintBytes(item, 32);
  if (!bytes) return std::nullopt;
  return chain::BigUint::FromBytes(*bytes);
}


}  // namespace

bool PayoutTx::HasSignatureValues() const { return YParity != 0 || !AllZero(R) || !AllZero(S); }

// An unsigned transaction also gets twelve fields, the last three being empty strings for zero, so
// one decoder reads both forms.
std::vector<uint8_t> EncodePayoutTx(const PayoutTx& tx) {
  std::vector<uint8_t> fields = BaseFields(tx);
  rlp::AppendUint(fields, tx.YParity);
  rlp::AppendBytes(fields, MinimalWord(tx.R));
  rlp::AppendBytes(fields, MinimalWord(tx.S));
  return Envelope(fields);
}

std::string PayoutTxText(const PayoutTx& tx) { return "0x" + base::HexEncode(EncodePayoutTx(tx)); }

// Leaves the signature values out, so the hash is the same before and after signing and can be
// used to recover the signer.
chain::Hash PayoutSigningHash(const PayoutTx& tx) { return chain::Keccak256(Envelope(BaseFields(tx))); }

chain::Hash PayoutTxHash(const PayoutTx& tx) { return chain::Keccak256(EncodePayoutTx(tx)); }

base::Result<PayoutTx> DecodePayoutTx(std::span<const uint8_t> envelope) {
  if (envelope.empty()) return base::Fail(kInvalidPayoutTx);
  const uint8_t type = envelope[0];
  if (type != kDynamicFeeTxType) {
    // Another kind of transaction, well formed: not ours to sign or send.
    const bool typed = type == 0x01 || type == 0x03 || type == 0x04;
    // These types put a list after the type byte, while a legacy transaction is itself a list and
    // starts at 0xc0 or above. A well-formed one is reported as a mismatch, and anything else as
    // invalid.
    auto other = rlp::Decode(typed ? envelope.subspan(1) : envelope);
    if ((typed || type >= 0xc0) && other && other->IsList) return base::Fail(kPayoutTxMismatch);
    return base::Fail(kInvalidPayoutTx);
  }
  auto decoded = rlp::Decode(envelope.subspan(1));
  // Nine common fields and three signature values.
  if (!decoded || !decoded->IsList || decoded->Items.size() != 12) return base::Fail(kInvalidPayoutTx);
  const auto& f = decoded->Items;
  PayoutTx tx;
  const auto chainID = rlp::Uint64(f[0]);
  const auto nonce = rlp::Uint64(f[1]);
  auto tip = ReadBig(f[2]);
  auto feeCap = ReadBig(f[3]);
  const auto gas = rlp::Uint64(f[4]);
  auto value = ReadBig(f[6]);
  const auto yParity = rlp::Uint64(f[9]);
  if (!chainID || !nonce || !tip || !feeCap || !gas || !value || !yParity || *yParity > 1) {
    return base::Fail(kInvalidPayoutTx);
  }
  // The recipient must have its full length, so the empty one of a contract creation is refused,
  // as is any access list.
  if (f[5].IsList || f[5].Bytes.size() != tx.To.size() || f[7].IsList || !f[8].IsList || !f[8].Items.empty() ||
      !ReadWord(f[10], tx.R) || !ReadWord(f[11], tx.S)) {
    return base::Fail(kInvalidPayoutTx);
  }
  tx.ChainID = *chainID;
  tx.Nonce = *nonce;
  tx.Tip = std::move(*tip);
  tx.FeeCap = std::move(*feeCap);
  tx.Gas = *gas;
  std::copy(f[5].Bytes.begin(), f[5].Bytes.end(), tx.To.begin());
  tx.Value = std::move(*value);
  tx.Data.assign(f[7].Bytes.begin(), f[7].Bytes.end());
  tx.YParity = static_cast<uint8_t>(*yParity);
  return tx;
}

base::Result<std::vector<uint8_t>> WithdrawCallData(const store::Withdrawal& job, uint64_t deadline) {
  // The id is checked for its exact form before its first two characters are cut off, and the
  // amount must be positive before it is cast to unsigned below.
  std::vector<uint8_t> id(kWordBytes);
  auto recipient = AddressArgument(job.Recipient);
  if (!HexData(job.ID, kWordBytes) || !chain::DecodeHex(std::string_view(job.ID).substr(2), id) || !recipient ||
      job.Amount <= 0) {
    return base::Fail(kPayoutTxMismatch);
  }
  // The order must follow the parameters in the withdraw signature: id, recipient, amount,
  // deadline.
  const std::vector<std::vector<uint8_t>> args = {std::move(id), std::move(*recipient),
                                                  IntWord(static_cast<uint64_t>(job.Amount)), IntWord(deadline)};
  const std::string text = DataCall(kWithdrawSignature, args);
  std::vector<uint8_t> data((text.size() - 2) / 2);
  chain::DecodeHex(std::string_view(text).substr(2), data);
  return data;
}

base::Result<PayoutTx> UnsignedPayout(const WithdrawalConfig& cfg, uint64_t nonce, uint64_t deadline, uint64_t gas,
                                      const chain::BigUint& feeCap, const chain::BigUint& tip,
                                      const store::Withdrawal& job) {
  // Value and the signature members keep their defaults; validation of a prepared text demands
  // that both are zero.
  PayoutTx tx;
  auto treasury = AddressArgument(cfg.Treasury);
  if (!treasury) return base::Fail(kPayoutTxMismatch);
  auto data = WithdrawCallData(job, deadline);
  if (!data) return base::Fail(data.error());
  tx.ChainID = kChainID;
  tx.Nonce = nonce;
  tx.Tip = tip;
  tx.FeeCap = feeCap;
  tx.Gas = gas;
  std::copy(treasury->begin(), treasury->end(), tx.To.begin());
  tx.Data = std::move(*data);
  return tx;
}

base::Result<PayoutTx> ValidatePayoutTx(std::string_view text, bool signedText, const store::Withdrawal& job,
                                        const WithdrawalConfig& cfg) {
  // 1. The text.
  if (text.size() < kMinPayoutText || text.size() > kMaxPayoutText || text.size() % 2 != 0 ||
      text.substr(0, 2) != "0x") {
    return base::Fail(kInvalidPayoutEncoding);
  }
  // The length was found to be even above, so each pair of digits fills one byte.
  std::vector<uint8_t> bytes((text.size() - 2) / 2);
  if (!chain::DecodeHex(text.substr(2), bytes)) return base::Fail(kInvalidPayoutEncoding);
  // 2. The transaction.
  auto tx = DecodePayoutTx(bytes);
  if (!tx) return base::Fail(tx.error());
  // 3. Its members against the job.
  auto treasury = AddressArgument(cfg.Treasury);
  // A negative nonce is refused before the cast below, where -1 would turn into 2^64 - 1.
  if (job.Nonce < 0 || !treasury) return base::Fail(kPayoutTxMismatch);
  auto data = WithdrawCallData(job, job.Deadline);
  if (!data) return base::Fail(data.error());
  // Call data is compared byte for byte. Gas must lie between the minimum and the configured
  // limit, both included. MaxFee is not compared here; the signing step applies it.
  const bool matches = tx->ChainID == kChainID && std::equal(tx->To.begin(), tx->To.end(), treasury->begin()) &&
                       tx->Nonce == static_cast<uint64_t>(job.Nonce) && tx->Value.IsZero() && tx->Data == *data &&
                       tx->Gas >= kMinTxGas && tx->Gas <= cfg.GasLimit && !tx->FeeCap.IsZero() &&
                       tx->Tip <= tx->FeeCap;
  if (!matches) return base::Fail(kPayoutTxMismatch);
  if (!signedText) {
    // 4. A prepared text is never signed.
    if (tx->HasSignatureValues()) return base::Fail(kPayoutAlreadySigned);
    return tx;
  }
  // 5. The signer and the hash, under the chain's rules: low s only.
  if (!std::lexicographical_compare(tx->S.begin(), tx->S.end(), kHalfOrder.begin(), kHalfOrder.end()) &&
      tx->S != kHalfOrder) {
    // Words of equal length in big-endian order compare bytewise as numbers, and the half order
    // itself passes. For every signature with a low s there is another with the group order minus
    // s, which would give the same payment a second hash.
    return base::Fail(kPayoutSignatureMismatch);
  }
  auto sender = chain::Recover(PayoutSigningHash(*tx), tx->R, tx->S, tx->YParity);
  const std::string hash = "0x" + base::HexEncode(PayoutTxHash(*tx));
  // Addresses and hashes may differ in letter case, since a checksummed address mixes both, so
  // case is ignored.
  if (!sender || !base::EqualFoldASCII(*sender, job.Signer) || !base::EqualFoldASCII(hash, job.Hash)) {
    return base::Fail(kPayoutSignatureMismatch);
  }
  return tx;
}

base::Result<void> SignPayoutTx(PayoutTx& tx, const chain::PrivateKey& key) {
  auto signature = key.Sign(PayoutSigningHash(tx));
  // Recovery IDs 2 and 3 exist for rare signatures, but the transaction has room only for a parity
  // of 0 or 1. Returning here leaves tx unchanged, because its members are set only afterwards.
  if (!signature || signature->RecoveryID > 1) return base::Fail(kPayoutSigningFailed);
  tx.YParity = static_cast<uint8_t>(signature->RecoveryID);
  tx.R = signature->R;
  tx.S = signature->S;
  return {};
}

}  // namespace cardora::payments
