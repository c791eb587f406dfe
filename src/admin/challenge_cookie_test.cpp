#include "admin/challenge_cookie.h"

#include <gtest/gtest.h>

namespace cardora::admin {
namespace {

const std::string kSealedOrigin = "https://club.example:8443";
const std::string kSealedAdmin = "0xabababababababababababababababababababab";

ChallengeSeal::Key CountingKey() {
  ChallengeSeal::Key key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

Challenge SampleChallenge() {
  return Challenge{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", base::Time::Date(2026, 3, 1, 12, 0, 0, 123456789), kSealedAdmin};
}

// The value's bytes under a known key, computed apart from this code
// (Python's hmac over the label, a NUL, the fields, a NUL and the origin).
TEST(ChallengeSealTest, GoldenValue) {
  const ChallengeSeal seal(CountingKey());
  const std::string value = seal.Seal(SampleChallenge(), kSealedOrigin);
  EXPECT_EQ(value,
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ.1772366400123456789.0xabababababababababababababababababababab."
            "b7091795229a35d903c2278cec6c906f99d57d375563698c0082839278e1a940");
  auto opened = seal.Open(value, kSealedOrigin);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->nonce, SampleChallenge().nonce);
  EXPECT_EQ(opened->issued, SampleChallenge().issued);
  EXPECT_EQ(opened->admin, kSealedAdmin);
}

// A value opens only unaltered, under the origin and the key it was sealed
// with: every byte matters.
TEST(ChallengeSealTest, AnythingElseOpensAsNothing) {
  const ChallengeSeal seal(CountingKey());
  const std::string value = seal.Seal(SampleChallenge(), kSealedOrigin);
  for (size_t i = 0; i < value.size(); ++i) {
    for (char c : {'0', 'a', 'A', '.', 'f', 'Z', '2'}) {
      if (value[i] == c) continue;
      std::string changed = value;
      changed[i] = c;
      EXPECT_FALSE(seal.Open(changed, kSealedOrigin).has_value()) << changed;
    }
  }
  ChallengeSeal::Key other = CountingKey();
  other[31] ^= 1;
  struct Case {
    const char* name;
    std::string value, origin;
  } cases[] = {
      {"another origin's", value, "http://club.example:8443"},
      {"another host's", value, "https://club.example"},
      {"another key's", ChallengeSeal(other).Seal(SampleChallenge(), kSealedOrigin), kSealedOrigin},
      {"empty", "", kSealedOrigin},
      {"the nonce alone", SampleChallenge().nonce, kSealedOrigin},
      {"without its seal", value.substr(0, value.size() - 65), kSealedOrigin},
      {"a byte short", value.substr(0, value.size() - 1), kSealedOrigin},
      {"a byte more", value + "0", kSealedOrigin},
      {"a field more", value + "." + value.substr(value.size() - 64), kSealedOrigin},
      {"the seal in upper case", value.substr(0, value.size() - 64) + "B7091795229A35D903C2278CEC6C906F99D57D375563698C0082839278E1A940", kSealedOrigin},
  };
  for (const Case& c : cases) EXPECT_FALSE(seal.Open(c.value, c.origin).has_value()) << c.name;
}

// Fields outside their forms are refused even behind a good seal (one made
// here with malformed fields: no outside value can carry such a seal).
TEST(ChallengeSealTest, FieldsOutsideTheirFormsAreRefused) {
  const ChallengeSeal seal(CountingKey());
  auto with = [](auto change) {
    Challenge c = SampleChallenge();
    change(c);
    return c;
  };
  struct Case {
    const char* name;
    Challenge challenge;
  } cases[] = {
      {"a short nonce", with([](Challenge& c) { c.nonce.pop_back(); })},
      {"a lower-case nonce", with([](Challenge& c) { c.nonce[0] = 'a'; })},
      {"a nonce with a dot", with([](Challenge& c) { c.nonce[5] = '.'; })},
      {"a nonce with a 1", with([](Challenge& c) { c.nonce[5] = '1'; })},
      {"an admin without 0x", with([](Challenge& c) { c.admin = "00" + c.admin.substr(2); })},
      {"an upper-case admin", with([](Challenge& c) { c.admin[2] = 'A'; })},
      {"a short admin", with([](Challenge& c) { c.admin.pop_back(); })},
      {"issued in 1970", with([](Challenge& c) { c.issued = base::Time::Unix(0); })},
      {"issued before 1970", with([](Challenge& c) { c.issued = base::Time::Unix(-1); })},
  };
  for (const Case& c : cases) EXPECT_FALSE(seal.Open(seal.Seal(c.challenge, kSealedOrigin), kSealedOrigin).has_value()) << c.name;
}

// Each seal made at a start draws a key of its own.
TEST(ChallengeSealTest, EachStartDrawsItsOwnKey) {
  const ChallengeSeal first, second;
  const std::string value = first.Seal(SampleChallenge(), kSealedOrigin);
  EXPECT_TRUE(first.Open(value, kSealedOrigin).has_value());
  EXPECT_FALSE(second.Open(value, kSealedOrigin).has_value());
}

}  // namespace
}  // namespace cardora::admin
