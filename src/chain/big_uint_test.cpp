/*
 * Checks BigUint by writing one value in several forms and comparing what each reader and writer
 * makes of it. The first two tests cover conversion: texts and bytes that must agree, then texts
 * that must be refused, including the digit limits. The other two cover arithmetic, ordering and
 * signed differences around 2^64, then ownership through copies and moves. Expected values are
 * literals, so a mistake shared by a reader and a writer would still show.
 */
#include "chain/big_uint.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/random.h"

namespace cardora::chain {
namespace {

TEST(BigUintTest, HexDecimalAndBytesAgree) {
  struct Case {
    std::string hex;  // the minimal "0x" form
    std::string decimal;
    std::string bytes;  // minimal big-endian, as hex
  };
  // 64 hexadecimal f digits make 2^256 - 1, the largest value of a 256-bit word.
  const std::string max256(64, 'f');
  const std::vector<Case> cases = {
      {"0x0", "0", ""},
      {"0x1", "1", "01"},
      {"0xff", "255", "ff"},
      {"0x100", "256", "0100"},
      {"0x10000000000000000", "18446744073709551616", "010000000000000000"},
      {"0x" + max256, "115792089237316195423570985008687907853269984665640564039457584007913129639935", max256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decimal);
    auto fromHex = BigUint::FromHex(c.hex);
    auto fromDecimal = BigUint::FromDecimal(c.decimal);
    ASSERT_TRUE(fromHex.has_value() && fromDecimal.has_value());
    // Two hexadecimal digits make one byte, so "0100" gives {0x01, 0x00}; the "" of zero gives an
    // empty vector, which FromBytes reads as zero.
    std::vector<uint8_t> bytes(c.bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::stoi(c.bytes.substr(2 * i, 2), nullptr, 16);
    const BigUint fromBytes = BigUint::FromBytes(bytes);
    // Three sources times three writers: a reader that kept leading zeros or lost a high byte
    // fails here under the value named by the trace.
    for (const BigUint* v : std::initializer_list<const BigUint*>{&*fromHex, &*fromDecimal, &fromBytes}) {
      EXPECT_EQ(v->ToHex(), c.hex);
      EXPECT_EQ(v->ToDecimal(), c.decimal);
      EXPECT_EQ(base::HexEncode(v->ToBytes()), c.bytes);
    }
    // Leading zeros are read and dropped.
    EXPECT_EQ(BigUint::FromHex("0x000" + c.hex.substr(2))->ToDecimal(), c.decimal);
    EXPECT_EQ(BigUint::FromDecimal("000" + c.decimal)->ToHex(), c.hex);
    // Pads to 33 bytes in total, so even the 32-byte maximum gets one leading zero. The unsigned
    // subtraction needs cases of at most 33 bytes.
    std::vector<uint8_t> padded(32 - bytes.size() + 1, 0);
    padded.insert(padded.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(BigUint::FromBytes(padded), fromBytes);
  }
  EXPECT_EQ(BigUint::FromHex("0xDEADbeef")->ToDecimal(), "3735928559");
}

TEST(BigUintTest, RefusedTexts) {
  // The prefix must be a lower-case "0x"; "0X1" is refused although the digits themselves may be
  // in either case.
  for (const char* hex : {"", "0x", "0X1", "1", "0x-1", "-0x1", "0x 1", "0x1g", "0x+1"}) {
    EXPECT_TRUE(base::Is(BigUint::FromHex(hex).error(), kInvalidNumber)) << hex;
  }
  for (const char* dec : {"", "-1", "+1", "1.0", "1e3", " 1", "0x1", "1_000"}) {
    EXPECT_TRUE(base::Is(BigUint::FromDecimal(dec).error(), kInvalidNumber)) << dec;
  }
  // Both limits are tried at exactly 1024 digits and at one more. The last text is all zeros,
  // which shows that the digits are counted as written, not after leading zeros are dropped.
  EXPECT_TRUE(BigUint::FromDecimal(std::string(kMaxBigUintDigits, '9')).has_value());
  EXPECT_FALSE(BigUint::FromDecimal(std::string(kMaxBigUintDigits + 1, '9')).has_value());
  EXPECT_TRUE(BigUint::FromHex("0x" + std::string(kMaxBigUintDigits, 'f')).has_value());
  EXPECT_FALSE(BigUint::FromHex("0x" + std::string(kMaxBigUintDigits + 1, '0')).has_value());
}

TEST(BigUintTest, Arithmetic) {
  const BigUint max64(UINT64_MAX);
  const BigUint one(1);
  // 2^64 is the smallest value that no longer fits, so ToUint64 must turn from a value to nullopt
  // between max64 and sum.
  const BigUint sum = max64 + one;
  EXPECT_EQ(sum.ToDecimal(), "18446744073709551616");
  EXPECT_EQ(sum.ToUint64(), std::nullopt);
  EXPECT_EQ(max64.ToUint64(), UINT64_MAX);
  // (2^64 - 1)^2 = 2^128 - 2^65 + 1, which needs the full 128 bits.
  EXPECT_EQ((max64 * max64).ToHex(), "0xfffffffffffffffe0000000000000001");
  // 2 POL of gas budget in wei, from whole units.
  EXPECT_EQ((BigUint(2) * BigUint(1'000'000'000'000'000'000)).ToDecimal(), "2000000000000000000");
  EXPECT_TRUE(BigUint().IsZero());
  EXPECT_TRUE((BigUint() * max64).IsZero());

  EXPECT_LT(max64, sum);
  EXPECT_GT(sum, max64);
  EXPECT_EQ(sum, *BigUint::FromHex("0x10000000000000000"));
  EXPECT_NE(sum, max64);

  // The same pair in both orders must give the same digits and differ only in the sign.
  EXPECT_EQ(SignedDifference(sum, one), "18446744073709551615");
  EXPECT_EQ(SignedDifference(one, sum), "-18446744073709551615");
  EXPECT_EQ(SignedDifference(sum, sum), "0");
  EXPECT_EQ(SignedDifference(BigUint(), BigUint(7)), "-7");
}

TEST(BigUintTest, CopiesAreDeepAndAMovedFromValueIsZero) {
  BigUint a(5);
  BigUint b = a;
  // Were the number shared between a and b, this change would show in b as well.
  a = a + BigUint(1);
  EXPECT_EQ(a.ToDecimal(), "6");
  EXPECT_EQ(b.ToDecimal(), "5");
  BigUint c = std::move(a);
  EXPECT_EQ(c.ToDecimal(), "6");
  EXPECT_TRUE(a.IsZero());  // NOLINT(bugprone-use-after-move): the documented state
  // A moved-from value must still work as an operand, here as 0 + 3.
  EXPECT_EQ((a + BigUint(3)).ToDecimal(), "3");
  // Copying into a moved-from object has to give it a number of its own again.
  a = b;
  EXPECT_EQ(a.ToDecimal(), "5");
  // Here the target already holds a number, which the move has to replace.
  b = std::move(c);
  EXPECT_EQ(b.ToDecimal(), "6");
}

}  // namespace
}  // namespace cardora::chain
