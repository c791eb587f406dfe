/*
 * Checks the form of the random texts, the encoders against fixed vectors, and what happens when
 * the entropy source fails. The random values can't be predicted, so those tests look at length,
 * alphabet and repetition instead. The failure test replaces the source for the whole process and
 * has to put the old one back for tests that run after it.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <set>

namespace cardora::base {
namespace {

TEST(RandomTest, HexAndBase32Shapes) {
  EXPECT_EQ(RandomHex(0), "");
  const std::string hex = RandomHex(16);
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  const std::string token = RandomBase32();
  EXPECT_EQ(token.size(), 26u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  // With 128 random bits a token, a repeat among 100 is practically impossible, so a smaller set
  // means the source repeats itself.
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(RandomBase32());
  EXPECT_EQ(seen.size(), 100u);
}

TEST(RandomTest, EncodingsMatchRFC4648) {
  auto bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  // RFC 4648 section 10 vectors, without padding.
  struct Case {
    std::string_view in, base32;
  } cases[] = {{"", ""},           {"f", "MY"},           {"fo", "MZXQ"},
               {"foo", "MZXW6"},   {"foob", "MZXW6YQ"},   {"fooba", "MZXW6YTB"},
               {"foobar", "MZXW6YTBOI"}};
  for (const auto& c : cases) EXPECT_EQ(Base32Encode(bytes(c.in)), c.base32) << c.in;
  const uint8_t all_ones[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // 128 one bits make 25 groups of 11111, each a 7; the last 3 bits become 11100 = 28, which is 4.
  EXPECT_EQ(Base32Encode(all_ones), "77777777777777777777777774");
  // 0x00 and 0x0f show that leading zero nibbles are kept.
  const uint8_t mixed[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(HexEncode(mixed), "000fa5ff");
}

Result<void> FailingSource(std::span<uint8_t>) { return Fail("no entropy here"); }

TEST(RandomDeathTest, FailingSourceAborts) {
  auto previous = SetRandomSourceForTesting(FailingSource);
  uint8_t buf[4];
  EXPECT_FALSE(ReadSystemRandom(buf).has_value());
  // The statement runs in a child process, so its abort leaves this one alive to restore the
  // source.
  EXPECT_DEATH(RandomHex(8), "base: cannot read system entropy: no entropy here");
  SetRandomSourceForTesting(previous);
  EXPECT_TRUE(ReadSystemRandom(buf).has_value());
}

}  // namespace
}  // namespace cardora::base
