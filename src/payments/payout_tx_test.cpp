/*
 * Checks payout transactions, and the RLP beneath them, against a vector that ethers encoded,
 * hashed and signed. LoadVector turns the JSON into a config and a job, VectorTx builds the
 * unsigned payout from them, and the first test compares text, hashes and signature with the
 * vector. The refusal tests spoil that good payout in the job, in the decoded transaction or in
 * its raw encoded fields, and compare the message ValidatePayoutTx returns. Raw fields serve for
 * broken forms that the encoder does not write.
 */
#include "payments/payout_tx.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/text.h"
#include "chain/hex.h"
#include "payments/rlp.h"

namespace cardora::payments {
namespace {

using chain::BigUint;

std::vector<uint8_t> Hex(std::string_view text) {
  if (text.substr(0, 2) == "0x") text.remove_prefix(2);
  std::vector<uint8_t> out(text.size() / 2);
  EXPECT_TRUE(chain::DecodeHex(text, out)) << text;
  return out;
}

std::string HexText(std::span<const uint8_t> bytes) { return "0x" + base::HexEncode(bytes); }

chain::PrivateKey Key(std::string_view hex) { return chain::PrivateKey::FromBytes(Hex(hex)).value(); }

// kKey0 is the key of the vector's signer: signing with it must reproduce the vector's signed
// text. kKey1 only serves to make a well-formed signature by somebody else.
const std::string kKey0 = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const std::string kKey1 = "59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d";

// The payout that ethers encoded, hashed and signed (testdata/payout).
struct Vector {
  nlohmann::json v;
  WithdrawalConfig cfg;
  store::Withdrawal job;
};

Vector LoadVector() {
  std::ifstream in(std::string(CARDORA_TESTDATA_DIR) + "/payout/payout_tx.json");
  std::stringstream text;
  text << in.rdbuf();
  Vector out;
  out.v = nlohmann::json::parse(text.str());
  out.cfg.Treasury = out.v["treasury"];
  out.cfg.Signer = out.v["signer"];
  out.cfg.GasLimit = 100'000;
  out.cfg.MaxFee = BigUint::FromDecimal("100000000000").value();
  out.job.ID = out.v["id"];
  out.job.Treasury = out.cfg.Treasury;
  out.job.Signer = out.cfg.Signer;
  out.job.Recipient = out.v["recipient"];
  out.job.Amount = std::stoll(out.v["amount"].get<std::string>());
  out.job.Deadline = std::stoull(out.v["deadline"].get<std::string>());
  out.job.Nonce = out.v["nonce"];
  out.job.Hash = out.v["hash"];
  return out;
}

// The job is a parameter of its own so that a test can pass an altered one while gas, fees and
// treasury still come from the vector.
PayoutTx VectorTx(const Vector& t, const store::Withdrawal& job) {
  auto tx = UnsignedPayout(t.cfg, static_cast<uint64_t>(job.Nonce), job.Deadline, t.v["gas"],
                           BigUint::FromDecimal(t.v["maxFeePerGas"].get<std::string>()).value(),
                           BigUint::FromDecimal(t.v["maxPriorityFeePerGas"].get<std::string>()).value(), job);
  EXPECT_TRUE(tx.has_value()) << tx.error();
  return std::move(tx).value();
}

TEST(PayoutTxTest, MatchesAnIndependentEncoder) {
  const Vector t = LoadVector();
  PayoutTx tx = VectorTx(t, t.job);
  EXPECT_EQ(HexText(tx.Data), t.v["data"]);
  EXPECT_EQ(PayoutTxText(tx), t.v["unsigned"]);
  EXPECT_EQ(HexText(PayoutSigningHash(tx)), t.v["signingHash"]);

  // Signing fills in the signature in place, so the comparison with the unsigned text has to come
  // before it. The signed text can match byte for byte only if the signature's secret nonce is
  // derived deterministically, as ethers does, and not drawn at random.
  ASSERT_TRUE(SignPayoutTx(tx, Key(kKey0)).has_value());
  EXPECT_EQ(PayoutTxText(tx), t.v["signed"]);
  EXPECT_EQ(HexText(PayoutTxHash(tx)), t.v["hash"]);

  // Decoding either text gives back the very same bytes.
  for (const std::string& text : {t.v["unsigned"].get<std::string>(), t.v["signed"].get<std::string>()}) {
    auto decoded = DecodePayoutTx(Hex(text));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(PayoutTxText(*decoded), text);
  }

  auto unsignedOK = ValidatePayoutTx(t.v["unsigned"].get<std::string>(), false, t.job, t.cfg);
  ASSERT_TRUE(unsignedOK.has_value()) << unsignedOK.error();
  store::Withdrawal upper = t.job;
  upper.Hash = "0x" + base::ToUpperASCII(upper.Hash.substr(2));
  upper.Signer = "0xF39FD6E51AAD88F6F4CE6AB8827279CFFFB92266";
  auto signedOK = ValidatePayoutTx(t.v["signed"].get<std::string>(), true, upper, t.cfg);
  ASSERT_TRUE(signedOK.has_value()) << signedOK.error();
}

TEST(RLPTest, CanonicalOnly) {
  struct Case {
    std::string hex;
    bool ok;
  };
  const Case cases[] = {
      {"80", true},                          // the empty string
      {"00", true},                          // the byte 0 stands for itself
      {"7f", true},
      {"8180", true},                        // the byte 0x80 needs a prefix
      {"83646f67", true},                    // "dog"
      {"c88363617483646f67", true},          // ["cat", "dog"]
      {"c0", true},
      {"b838" + std::string(112, 'a'), true},  // 56 bytes: the first long form
      {"8105", false},                       // one small byte in a prefix
      {"b80161", false},                     // a long form for a short string
      {"b90038" + std::string(112, 'a'), false},  // a length with a leading zero
      {"f800", false},                       // a long form for an empty list
      {"8000", false},                       // trailing bytes
      {"c180", true},
      {"c28080" "80", false},                // trailing bytes after a list
      {"836162", false},                     // truncated
      {"c3", false},
      {"bf" + std::string(16, 'f'), false},  // an absurd length
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    // The bytes passed in are a temporary that is gone after this statement, and the item's spans
    // point into it. From here on only has_value may be looked at.
    auto item = rlp::Decode(Hex(c.hex));
    EXPECT_EQ(item.has_value(), c.ok);
  }

  // Nesting beyond the limit.
  std::vector<uint8_t> nested = {0xc0};
  // Each round wraps the list in another one whose prefix is 0xc0 plus the current size. With a
  // limit of 16, the 17 rounds give 18 nested lists, the innermost at depth 17, one too deep.
  // Dropping the outermost prefix leaves 17 lists ending at depth 16, which is accepted.
  for (int i = 0; i <= rlp::kMaxDepth; ++i) nested.insert(nested.begin(), static_cast<uint8_t>(0xc0 + nested.size()));
  EXPECT_FALSE(rlp::Decode(nested).has_value());
  nested.erase(nested.begin());
  EXPECT_TRUE(rlp::Decode(nested).has_value());

  // Integers: no leading zero byte, zero is the empty string.
  EXPECT_EQ(rlp::Uint64(*rlp::Decode(Hex("820400"))), 1024u);
  EXPECT_EQ(rlp::Uint64(*rlp::Decode(Hex("80"))), 0u);
  // A lone 00 is valid RLP for a one-byte string, so Decode takes it and the refusal comes from
  // reading it as an integer. The same goes for 00 04, and 01 followed by eight zero bytes is
  // 2^64, one more than eight bytes can hold.
  EXPECT_FALSE(rlp::Uint64(*rlp::Decode(Hex("00"))).has_value());
  EXPECT_FALSE(rlp::Uint64(*rlp::Decode(Hex("820004"))).has_value());
  EXPECT_FALSE(rlp::Uint64(*rlp::Decode(Hex("89010000000000000000"))).has_value());
  std::vector<uint8_t> out;
  rlp::AppendUint(out, 0);
  rlp::AppendUint(out, 127);
  rlp::AppendUint(out, 128);
  rlp::AppendUint(out, UINT64_MAX);
  EXPECT_EQ(base::HexEncode(out), "807f8180" "88ffffffffffffffff");
}

// The twelve fields of the vector, each encoded, for hand-made variants.
std::vector<std::vector<uint8_t>> VectorFields(const Vector& t) {
  // Kept in a named variable because the decoded items point into these bytes; a temporary would
  // leave them dangling. The first byte, the type, is no part of the RLP and is skipped below.
  const std::vector<uint8_t> bytes = Hex(t.v["signed"].get<std::string>());
  auto item = rlp::Decode(std::span(bytes).subspan(1));
  std::vector<std::vector<uint8_t>> fields;
  // Re-encode each decoded field on its own.
  for (const rlp::Item& f : item->Items) {
    std::vector<uint8_t> one;
    if (f.IsList) {
      rlp::AppendList(one, {});
    } else {
      rlp::AppendBytes(one, f.Bytes);
    }
    fields.push_back(std::move(one));
  }
  return fields;
}

std::string Assemble(uint8_t type, const std::vector<std::vector<uint8_t>>& fields) {
  std::vector<uint8_t> payload;
  for (const auto& f : fields) payload.insert(payload.end(), f.begin(), f.end());
  std::vector<uint8_t> out = {type};
  rlp::AppendList(out, payload);
  return HexText(out);
}

TEST(PayoutTxTest, NonCanonicalTransactionsAreRefused) {
  const Vector t = LoadVector();
  const auto fields = VectorFields(t);
  ASSERT_EQ(fields.size(), 12u);
  // Unchanged fields must give back the signed text; otherwise a refusal below could come from the
  // helpers and not from the spoiled field.
  EXPECT_EQ(Assemble(0x02, fields), t.v["signed"]);

  struct Case {
    std::string name;
    std::string text;
  };
  // The replacement carries its own RLP prefix. For example 82 00 08 is a valid two-byte string,
  // refused only as an integer with a leading zero, while 81 08 already breaks the RLP rule for
  // small bytes.
  auto replaced = [&](size_t index, std::vector<uint8_t> bytes) {
    auto f = fields;
    f[index] = std::move(bytes);
    return Assemble(0x02, f);
  };
  const std::string signedText = t.v["signed"];
  // The texts are long enough and made of whole bytes, so they get past the encoding check and
  // reach the decoder: 0x02 has exactly the minimum of four characters. Type 5 is not one of the
  // known envelope types, hence this message and not the mismatch that a type 1 envelope gets.
  const Case cases[] = {
      {"a nonce with a leading zero", replaced(1, {0x82, 0x00, 0x08})},
      {"a nonce in a long form", replaced(1, {0x81, 0x08})},
      {"a chain id of 9 bytes", replaced(0, {0x89, 1, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"an access list", replaced(8, {0xc1, 0xc0})},
      {"yParity 2", replaced(9, {0x02})},
      {"a recipient of 19 bytes", replaced(5, std::vector<uint8_t>{0x93, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                                  14, 15, 16, 17, 18, 19})},
      {"eleven fields", Assemble(0x02, std::vector(fields.begin(), fields.end() - 1))},
      {"trailing bytes", signedText + "00"},
      {"a truncated envelope", signedText.substr(0, signedText.size() - 2)},
      {"no envelope body", "0x02"},
      {"an unknown type", "0x05c0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ValidatePayoutTx(c.text, true, t.job, t.cfg);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "invalid durable payout transaction");
  }
}

// n - s for a 32-byte s: the other, high, s of the same signature.
std::array<uint8_t, 32> Negate(const std::array<uint8_t, 32>& s) {
  // The order of the secp256k1 group. Subtraction runs from the last byte to the first, as on
  // paper: a byte difference of -1 is stored as 255 and takes a borrow of 1 from the next byte up.
  const std::vector<uint8_t> n = Hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  std::array<uint8_t, 32> out{};
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = n[i] - s[i] - borrow;
    borrow = d < 0;
    out[i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
  }
  return out;
}

TEST(PayoutTxTest, ValidationTable) {
  const Vector t = LoadVector();
  const std::string mismatch = "durable payout transaction does not match its reservation";
  const std::string signature = "durable payout signature or hash mismatch";
  const std::string encoding = "invalid durable payout encoding";

  // An unsigned transaction built for a job that differs in one member.
  auto forJob = [&](auto change) {
    store::Withdrawal other = t.job;
    change(other);
    // Built from the altered job but checked further down against the vector's own, so call data
    // or nonce disagree.
    return PayoutTxText(VectorTx(t, other));
  };
  auto changedTx = [&](auto change) {
    PayoutTx tx = VectorTx(t, t.job);
    change(tx);
    return PayoutTxText(tx);
  };
  auto signedWith = [&](const std::string& key, auto change) {
    PayoutTx tx = VectorTx(t, t.job);
    EXPECT_TRUE(SignPayoutTx(tx, Key(key)).has_value());
    // The change comes after signing, so it can touch the signature values themselves.
    change(tx);
    return PayoutTxText(tx);
  };
  const auto fields = VectorFields(t);
  // The last three fields are yParity, r and s; three 80 bytes put zeros in their place, giving
  // the fields of an unsigned transaction.
  std::vector<std::vector<uint8_t>> unsignedFields(fields.begin(), fields.end() - 3);
  unsignedFields.insert(unsignedFields.end(), {{0x80}, {0x80}, {0x80}});

  struct Case {
    std::string name;
    std::string text;
    bool signedText;
    std::string message;
    std::string jobHash = "";  // the job's hash when not the vector's
  };
  // Made ahead of the table because its own hash goes into the job of that case. With the hash
  // agreeing, the signer is what is left to differ.
  const std::string anotherSigner = signedWith(kKey1, [](PayoutTx&) {});
  // Limits are probed one step outside: gas 20,999 and 100,001 around 21,000..100,000, and a tip
  // one wei above the cap. The zero fee cap also zeroes the tip, so that the tip rule is not what
  // refuses it. The legacy case cuts the two type digits after 0x and leaves a bare list. The long
  // text has 8,194 characters, an even number, so its length alone is at fault.
  const Case cases[] = {
      {"recipient", forJob([](store::Withdrawal& j) { j.Recipient = "0x" + std::string(40, '9'); }), false, mismatch},
      {"amount", forJob([](store::Withdrawal& j) { j.Amount += 1; }), false, mismatch},
      {"id", forJob([](store::Withdrawal& j) { j.ID = "0x" + std::string(64, '2'); }), false, mismatch},
      {"deadline", forJob([](store::Withdrawal& j) { j.Deadline += 1; }), false, mismatch},
      {"nonce", forJob([](store::Withdrawal& j) { j.Nonce = 9; }), false, mismatch},
      {"chain", changedTx([](PayoutTx& tx) { tx.ChainID = 80002; }), false, mismatch},
      {"value", changedTx([](PayoutTx& tx) { tx.Value = BigUint(1); }), false, mismatch},
      {"to", changedTx([](PayoutTx& tx) { tx.To[19] ^= 1; }), false, mismatch},
      {"gas below 21,000", changedTx([](PayoutTx& tx) { tx.Gas = 20'999; }), false, mismatch},
      {"gas above the limit", changedTx([](PayoutTx& tx) { tx.Gas = 100'001; }), false, mismatch},
      {"fee cap 0", changedTx([](PayoutTx& tx) { tx.FeeCap = BigUint(); tx.Tip = BigUint(); }), false, mismatch},
      {"tip above fee cap", changedTx([](PayoutTx& tx) { tx.Tip = tx.FeeCap + BigUint(1); }), false, mismatch},
      {"type 1", Assemble(0x01, unsignedFields), false, mismatch},
      {"a legacy transaction", Assemble(0x02, unsignedFields).replace(2, 2, ""), false, mismatch},
      {"a signature in the unsigned text", t.v["signed"], false, "prepared payout already contains a signature"},
      {"only yParity set", changedTx([](PayoutTx& tx) { tx.YParity = 1; }), false,
       "prepared payout already contains a signature"},
      {"no signature in the signed text", t.v["unsigned"], true, signature},
      {"high s", signedWith(kKey0, [](PayoutTx& tx) { tx.S = Negate(tx.S); tx.YParity ^= 1; }), true, signature},
      {"another signer", anotherSigner, true, signature,
       HexText(PayoutTxHash(DecodePayoutTx(Hex(anotherSigner)).value()))},
      {"another hash", t.v["signed"], true, signature, "0x" + std::string(64, 'a')},
      {"no prefix", t.v["signed"].get<std::string>().substr(2), true, encoding},
      {"too short", "0x", false, encoding},
      {"odd digits", t.v["unsigned"].get<std::string>() + "0", false, encoding},
      {"not hexadecimal", "0xzz", false, encoding},
      {"too long", "0x" + std::string(8'192, '0'), false, encoding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::Withdrawal job = t.job;
    if (!c.jobHash.empty()) job.Hash = c.jobHash;
    auto got = ValidatePayoutTx(c.text, c.signedText, job, t.cfg);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }

  // The high-s twin recovers the same signer: only the low-s rule refuses it.
  PayoutTx high = DecodePayoutTx(Hex(t.v["signed"].get<std::string>())).value();
  high.S = Negate(high.S);
  // Negating s stands for the opposite curve point, so the parity has to flip with it; otherwise
  // another address would be recovered.
  high.YParity ^= 1;
  EXPECT_EQ(chain::Recover(PayoutSigningHash(high), high.R, high.S, high.YParity).value(), t.cfg.Signer);
}

}  // namespace
}  // namespace cardora::payments
