#include "admin/eip191.h"

#include <set>

#include <gtest/gtest.h>

#include "admin/ethers_signer_test_util.h"
#include "base/random.h"

namespace cardora::admin {
namespace {

using testing::EthersSign;
using testing::kTestAddress;

std::string HashHex(const chain::Hash& h) { return "0x" + base::HexEncode(h); }

// The signature with its last byte replaced.
std::string WithV(const std::string& signature, int v) {
  char byte[3];
  std::snprintf(byte, sizeof byte, "%02x", v);
  return signature.substr(0, signature.size() - 2) + byte;
}

TEST(PersonalMessageTest, HashOfHello) {
  EXPECT_EQ(HashHex(PersonalMessageHash("hello")),
            "0x50b2c43fd39106bafbba0da34fc430e1f91e3c96ea2acee2bc34119f92b37750");
}

// Messages signed now by ethers recover to the signing key's address with
// v written as 27/28 and as 0/1, with or without "0x"; v of 29 and above is
// refused. "hello" signs with v 27 and "sign in" with v 28 (RFC 6979 makes
// both fixed), so both ids are exercised.
TEST(PersonalMessageTest, EthersSignaturesRecover) {
  const std::vector<std::string> messages = {
      "hello", "sign in", "", "line one\nline two\n\nNonce: ABCDEFGHIJKLMNOPQRSTUVWXYZ",
      std::string(300, 'x') + "\xc3\xa9"};
  const auto signed_ = EthersSign(messages);
  ASSERT_EQ(signed_.size(), messages.size());
  std::set<int> ids;
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(HashHex(PersonalMessageHash(messages[i])), signed_[i].hash);
    const std::string& sig = signed_[i].signature;
    const int v = std::stoi(sig.substr(sig.size() - 2), nullptr, 16);
    ASSERT_TRUE(v == 27 || v == 28);
    ids.insert(v - 27);
    for (const std::string& text : {sig, sig.substr(2), WithV(sig, v - 27), WithV(sig, v - 27).substr(2)}) {
      auto parsed = ParseSignature(text);
      ASSERT_TRUE(parsed.has_value()) << text;
      EXPECT_EQ(parsed->RecoveryID, v - 27);
      EXPECT_EQ(RecoverPersonalSigner(messages[i], *parsed).value(), kTestAddress);
    }
    for (int bad : {29, 30, 2, 26, 255}) EXPECT_FALSE(ParseSignature(WithV(sig, bad)).has_value()) << bad;
    // Another message, or the other recovery id, names another signer.
    auto other = RecoverPersonalSigner(messages[i] + ".", *ParseSignature(sig));
    EXPECT_TRUE(!other || *other != kTestAddress);
  }
  EXPECT_EQ(ids, (std::set<int>{0, 1}));
}

TEST(PersonalMessageTest, MalformedSignaturesAreRefused) {
  const std::string good = std::string(128, '1') + "1b";
  ASSERT_TRUE(ParseSignature(good).has_value());
  for (const std::string& text : {
           std::string(), std::string("0x"), good.substr(2),              // 64 bytes
           good + "00",                                                   // 66 bytes
           "0X" + good,                                                   // only a lower-case prefix is stripped
           "0x0x" + good.substr(4), std::string(128, 'g') + "1b",         // not hex
           std::string(127, '1') + " 1b", good.substr(0, 129)}) {         // odd length
    EXPECT_FALSE(ParseSignature(text).has_value()) << text;
  }
  // r of zero: the curve library refuses it, which is not a crash.
  auto zero = ParseSignature(std::string(128, '0') + "1b");
  ASSERT_TRUE(zero.has_value());
  EXPECT_FALSE(RecoverPersonalSigner("hello", *zero).has_value());
}

}  // namespace
}  // namespace cardora::admin
