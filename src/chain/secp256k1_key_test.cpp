/*
 * Tests keys, signing and recovery against known signatures and against the rules at the edges of
 * the scalar range. Two tests compare with outside results, a worked example and a fixture file
 * holding a wallet's signature. The rest check properties: out-of-range input comes back as an
 * error, signatures have a low s and recover to their key's address, and a wiped or moved-from key
 * answers kKeyWiped. Bytes and Decimal convert between the literals and the raw words.
 */
#include "chain/secp256k1_key.h"

#include <array>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/text.h"
#include "chain/big_uint.h"
#include "chain/hex.h"

namespace cardora::chain {
namespace {

// DecodeHex also checks the length, so Bytes<32> needs exactly 64 digits after the optional "0x".
// A bad literal fails the test through EXPECT but does not stop it.
template <size_t N>
std::array<uint8_t, N> Bytes(std::string_view hex) {
  if (hex.starts_with("0x")) hex.remove_prefix(2);
  std::array<uint8_t, N> out{};
  EXPECT_TRUE(DecodeHex(hex, out)) << hex;
  return out;
}

std::string Decimal(std::span<const uint8_t> word) { return BigUint::FromBytes(word).ToDecimal(); }

// The group order n and n / 2, the largest low s.
constexpr std::string_view kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// Rounded down, as n is odd: twice this value plus 1 is n.
constexpr std::string_view kHalfOrder = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";

TEST(Secp256k1Test, TheEip155WorkedExample) {
  std::array<uint8_t, 32> secret;
  secret.fill(0x46);
  auto key = PrivateKey::FromBytes(secret);
  ASSERT_TRUE(key.has_value());
  // The hash that the example signs, given directly, so that this test depends on no transaction
  // encoding.
  const Hash hash = Bytes<32>("daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
  auto signature = key->Sign(hash);
  ASSERT_TRUE(signature.has_value());
  // Exact values can be expected because the RFC 6979 nonce is derived from the key and the hash,
  // which makes signing repeatable.
  EXPECT_EQ(Decimal(signature->R), "18515461264373351373200002665853028612451056578545711640558177340181847433846");
  EXPECT_EQ(Decimal(signature->S), "46948507304638947509940763649030358759909902576025900602547168820602576006531");
  EXPECT_EQ(signature->RecoveryID, 0);  // v = 37 = 0 + 35 + 2 * 1
  const std::string sender = "0x9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f";
  EXPECT_EQ(AddressOf(*key).value(), sender);
  // Both overloads of Recover must name the address that AddressOf derives from the key itself.
  EXPECT_EQ(Recover(hash, *signature).value(), sender);
  EXPECT_EQ(Recover(hash, signature->R, signature->S, signature->RecoveryID).value(), sender);
}

TEST(Secp256k1Test, AnEthersPersonalSignRecoversToItsSigner) {
  std::ifstream in(std::string(CARDORA_TESTDATA_DIR) + "/personal_sign_hello.json");
  // ASSERT ends the test here, before the parser is given a stream that did not open.
  ASSERT_TRUE(in) << "missing fixture";
  const nlohmann::json fixture = nlohmann::json::parse(in);
  const std::string message = fixture["message"];
  // Recover and AddressOf return lower-case text, so the fixture's address is brought to the same
  // case before comparing.
  const std::string signer = base::ToLowerASCII(fixture["address"].get<std::string>());
  // 65 bytes: r, s and one final byte v.
  const auto signature = Bytes<65>(fixture["signature"].get<std::string>());

  // The personal-message hash, built here by hand as the wallet does.
  const Hash hash = Keccak256("\x19" "Ethereum Signed Message:\n" + std::to_string(message.size()) + message);
  ASSERT_EQ(hash, Bytes<32>(fixture["hash"].get<std::string>()));
  // r and s are views into signature, not copies, so signature has to outlive them.
  std::span<const uint8_t, 32> r(signature.data(), 32);
  std::span<const uint8_t, 32> s(signature.data() + 32, 32);
  const int v = signature[64];
  ASSERT_TRUE(v == 27 || v == 28);
  EXPECT_EQ(Recover(hash, r, s, v - 27).value(), signer);
  // The other id names another key.
  auto other = Recover(hash, r, s, 28 - v);
  // 28 - v swaps the ids: v = 27 tries 1 and v = 28 tries 0. Recovery may fail or give an address,
  // but not the signer's.
  EXPECT_TRUE(!other.has_value() || *other != signer);

  // Both sides use RFC 6979 nonces and the low s: the same key signs the
  // same bytes.
  auto key = PrivateKey::FromBytes(Bytes<32>(fixture["privateKey"].get<std::string>()));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(AddressOf(*key).value(), signer);
  auto ours = key->Sign(hash);
  ASSERT_TRUE(ours.has_value());
  // Covers only the 64 bytes of r and s; v is compared on the next line, after taking off its
  // offset of 27.
  EXPECT_EQ(base::HexEncode(ours->R) + base::HexEncode(ours->S), base::HexEncode(std::span(signature).first<64>()));
  EXPECT_EQ(ours->RecoveryID, v - 27);
}

// An input that reached the library's illegal-argument callback would end the whole test process,
// so getting an error back is itself part of what is checked.
TEST(Secp256k1Test, RefusedSignaturesDoNotAbort) {
  const Hash hash = Keccak256("payout");
  std::array<uint8_t, 32> secret;
  secret.fill(0x11);
  auto signature = PrivateKey::FromBytes(secret)->Sign(hash);
  ASSERT_TRUE(signature.has_value());
  const auto zero = std::array<uint8_t, 32>{};
  const auto order = Bytes<32>(kOrder);
  auto above = order;
  // The last byte of n is 0x41, so adding 1 gives 0x42 without a carry.
  above[31] += 1;
  struct Case {
    std::string name;
    std::array<uint8_t, 32> r, s;
    int id;
  };
  // Each row spoils one part of a valid signature and keeps the others, so a refusal can only come
  // from the part named.
  const std::vector<Case> cases = {
      {"id 4", signature->R, signature->S, 4},
      {"id 255", signature->R, signature->S, 255},
      {"id -1", signature->R, signature->S, -1},
      {"r = 0", zero, signature->S, signature->RecoveryID},
      {"s = 0", signature->R, zero, signature->RecoveryID},
      {"r = n", order, signature->S, signature->RecoveryID},
      {"s = n", signature->R, order, signature->RecoveryID},
      {"s = n + 1", signature->R, above, signature->RecoveryID},
  };
  for (const auto& c : cases) {
    auto got = Recover(hash, c.r, c.s, c.id);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(base::Is(got.error(), kInvalidSignature)) << c.name;
  }
  // The high twin (r, n - s, the other id) is accepted and names the same
  // signer: the low-s rule is the caller's.
  std::array<uint8_t, 32> highS{};
  // Computes n - s byte by byte from the low end. If the last byte of s were 0x50, then 0x41 -
  // 0x50 = -15 is stored as 0xf1 and 1 is borrowed from the next byte. Since s is below n, no
  // borrow is left at the end.
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const int d = order[i] - signature->S[i] - borrow;
    highS[i] = static_cast<uint8_t>(d & 0xff);
    borrow = d < 0 ? 1 : 0;
  }
  const std::string signer = Recover(hash, *signature).value();
  // Negating s corresponds to the nonce point with the opposite y, whose parity is the lowest bit
  // of the id; hence the ^ 1.
  EXPECT_EQ(Recover(hash, signature->R, highS, signature->RecoveryID ^ 1).value(), signer);
}

TEST(Secp256k1Test, SignaturesHaveALowSAndRecoverToTheirKey) {
  // BigUint supplies the numeric comparison for s; the limit itself is allowed, so the check below
  // is less than or equal.
  const BigUint halfOrder = *BigUint::FromHex("0x" + std::string(kHalfOrder));
  for (uint8_t fill = 1; fill <= 40; ++fill) {
    std::array<uint8_t, 32> secret;
    secret.fill(fill);
    // A first byte of 0x7f keeps each key well below n, whose first byte is 0xff, while fill makes
    // the 40 keys differ.
    secret[0] = 0x7f;
    auto key = PrivateKey::FromBytes(secret);
    ASSERT_TRUE(key.has_value());
    // The message length follows fill, so each key signs a different hash.
    const Hash hash = Keccak256(std::string(fill, 'm'));
    auto signature = key->Sign(hash);
    ASSERT_TRUE(signature.has_value());
    EXPECT_LE(BigUint::FromBytes(signature->S), halfOrder);
    EXPECT_EQ(Recover(hash, *signature).value(), AddressOf(*key).value());
    // The same signature over another hash names someone else.
    Hash other = hash;
    // Flipping one bit is enough to make it a different hash.
    other[0] ^= 1;
    auto stranger = Recover(other, *signature);
    // Recovery over the wrong hash may yield an address, so success alone is no proof of a signer;
    // the address has to be compared.
    EXPECT_TRUE(!stranger.has_value() || *stranger != AddressOf(*key).value());
  }
}

TEST(Secp256k1Test, PrivateKeyChecksAndWipes) {
  const auto zero = std::array<uint8_t, 32>{};
  EXPECT_TRUE(base::Is(PrivateKey::FromBytes(zero).error(), kInvalidPrivateKey));
  EXPECT_TRUE(base::Is(PrivateKey::FromBytes(Bytes<32>(kOrder)).error(), kInvalidPrivateKey));
  // The bytes are 1 followed by 30 zeros, so only the length can be the reason for the refusal.
  EXPECT_TRUE(base::Is(PrivateKey::FromBytes(std::array<uint8_t, 31>{1}).error(), kInvalidPrivateKey));
  auto below = Bytes<32>(kOrder);
  // 0x41 becomes 0x40 without a borrow, giving n - 1.
  below[31] -= 1;
  EXPECT_TRUE(PrivateKey::FromBytes(below).has_value());  // n - 1 is the largest key

  std::array<uint8_t, 32> secret;
  secret.fill(0x46);
  auto key = PrivateKey::FromBytes(secret);
  ASSERT_TRUE(key.has_value());
  // Moves the key out of the result but leaves the result holding a wiped PrivateKey, which is why
  // key can still be asked below.
  PrivateKey moved = std::move(*key);
  EXPECT_TRUE(key->Wiped());
  EXPECT_TRUE(base::Is(key->Sign(Keccak256("x")).error(), kKeyWiped));
  // The address is that of the 0x46 key in the worked example, so the move carried the bytes over
  // intact.
  EXPECT_EQ(AddressOf(moved).value(), "0x9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f");
  moved.Wipe();
  EXPECT_TRUE(moved.Wiped());
  // Signing and deriving the address are both tried, as each makes its own check for a wiped key.
  EXPECT_TRUE(base::Is(moved.Sign(Keccak256("x")).error(), kKeyWiped));
  EXPECT_TRUE(base::Is(AddressOf(moved).error(), kKeyWiped));
}

}  // namespace
}  // namespace cardora::chain
