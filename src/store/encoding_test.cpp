/*
 * Checks the Base64 functions against known texts in both directions, the strictness of decoding,
 * the form of random references, and which seat lists are read or come back empty. Each test
 * stands alone and shares no state with the others.
 */
#include "store/encoding.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::store {
namespace {

TEST(Base64, KnownTextsBothAlphabets) {
  // Byte strings that contain NUL are built with an explicit length, since a C string would stop
  // at the first one.
  struct Case {
    std::string bytes, std, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg"},
      {"fo", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg", "Zm9vYg"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\x00\x00", 2), "AAA", "AAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Std(c.bytes), c.std);
    EXPECT_EQ(Base64URL(c.bytes), c.url);
    EXPECT_EQ(*DecodeBase64Std(c.std), c.bytes);
    EXPECT_EQ(*DecodeBase64URL(c.url), c.bytes);
  }
}

TEST(Base64, StrictDecoding) {
  // "Zh" and "Zm9" have a possible length and valid characters but leave non-zero bits over, and
  // "-_-_" is valid only in the other alphabet.
  for (std::string bad : {"Zg==", "Zg=", "Z", "Zh", "Zm9", "Zm9vY", "Zm 9v", "-_-_", "Zm9v\n"}) {
    auto r = DecodeBase64Std(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_TRUE(base::Is(r.error(), kBadBase64));
    }
  }
  EXPECT_TRUE(DecodeBase64Std("Zm8"));
  EXPECT_FALSE(DecodeBase64URL("+/+/"));
  // 32 random bytes become 43 characters either way (tokens, hashes).
  std::string bytes(32, '\x5a');
  // 32 bytes are 256 bits; 42 characters hold only 252, so a 43rd is needed.
  EXPECT_EQ(Base64URL(bytes).size(), 43u);
}

TEST(RandomReference, AlphabetAndLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string ref = RandomReference();
    ASSERT_EQ(ref.size(), 26u);
    for (char c : ref) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) << ref;
    seen.insert(ref);
  }
  // With 32 to the power of 26 possible references, a repeat among 200 points to a broken random
  // source, not to chance.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
TEST(DecodeSeatList, Table) {
  struct Case {
    std::string text;
    std::vector<int64_t> want;
  };
  // The integer cases sit on both sides of the int64 maximum. "[1e3]" is refused although its
  // value is whole, because it is not written as an integer.
  const std::vector<Case> cases = {
      {"[0,2,5]", {0, 2, 5}},
      {"[]", {}},
      {"[-1,9223372036854775807]", {-1, INT64_MAX}},
      {"[0,9223372036854775808]", {}},
      {"[18446744073709551615]", {}},
      {"[1.5]", {}},
      {"[1e3]", {}},
      {"[\"1\"]", {}},
      {"{\"0\":1}", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeSeatList(c.text), c.want) << c.text;
}

}  // namespace cardora::store
