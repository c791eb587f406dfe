/*
 * Checks the two integer readers, one taking parsed JSON and one taking number text, against a
 * shared table of inputs and wanted values. A row is parsed as both nlohmann::json and
 * nlohmann::ordered_json, and goes to the text reader too when it parsed as a number, so the
 * readers cannot disagree on a row unnoticed. Further tests cover text that is no JSON number and
 * the overload that fails with the caller's error.
 */
#include "base/json_integer.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace cardora::base {
namespace {

// Each case is JSON text read by nlohmann (both json kinds) and, when it is a
// number, also as number text; the wanted value is the same for all three.
struct Case {
  std::string text;
  // An empty optional means that the reader must refuse the text for this type.
  std::optional<int64_t> as_int64;
  std::optional<int32_t> as_int32;
  std::optional<uint64_t> as_uint64;
  std::optional<uint8_t> as_uint8;
};

TEST(JSONInteger, AcceptsOnlyIntegersWithinTheTargetRange) {
  constexpr auto kNone = std::nullopt;
  const Case cases[] = {
      {"0", 0, 0, 0u, 0u},
      {"-0", 0, 0, 0u, 0u},
      {"7", 7, 7, 7u, 7u},
      {"-1", -1, -1, kNone, kNone},
      {"255", 255, 255, 255u, 255u},
      {"256", 256, 256, 256u, kNone},
      {"2147483648", 2147483648, kNone, 2147483648u, kNone},
      {"-2147483648", -2147483648LL, INT32_MIN, kNone, kNone},
      {"9223372036854775807", INT64_MAX, kNone, 9223372036854775807u, kNone},
      {"-9223372036854775808", INT64_MIN, kNone, kNone, kNone},
      {"9223372036854775808", kNone, kNone, 9223372036854775808u, kNone},
      {"18446744073709551615", kNone, kNone, UINT64_MAX, kNone},
      {"18446744073709551616", kNone, kNone, kNone, kNone},
      {"-9223372036854775809", kNone, kNone, kNone, kNone},
      {"1e19", kNone, kNone, kNone, kNone},
      {"1E2", kNone, kNone, kNone, kNone},
      {"1.5", kNone, kNone, kNone, kNone},
      {"1.0", kNone, kNone, kNone, kNone},
      {"-0.0", kNone, kNone, kNone, kNone},
      {"1e300", kNone, kNone, kNone, kNone},
      {"\"7\"", kNone, kNone, kNone, kNone},
      {"true", kNone, kNone, kNone, kNone},
      {"null", kNone, kNone, kNone, kNone},
      {"[1]", kNone, kNone, kNone, kNone},
      {"{\"a\":1}", kNone, kNone, kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto j = nlohmann::json::parse(c.text);
    auto oj = nlohmann::ordered_json::parse(c.text);
    EXPECT_EQ(JSONInteger<int64_t>(j), c.as_int64);
    EXPECT_EQ(JSONInteger<int64_t>(oj), c.as_int64);
    EXPECT_EQ(JSONInteger<int32_t>(j), c.as_int32);
    // "-0" reaches the signed branch, since nlohmann keeps it as a signed integer, yet its value 0
    // fits unsigned types as well.
    EXPECT_EQ(JSONInteger<uint64_t>(j), c.as_uint64);
    EXPECT_EQ(JSONInteger<uint8_t>(oj), c.as_uint8);
    // Strings, literals, arrays and objects are not number text, so those rows stop here.
    // 18446744073709551616 does go on: nlohmann holds it as a float, while the text reader refuses
    // it because from_chars overflows.
    if (j.is_number()) {
      EXPECT_EQ(JSONIntegerText<int64_t>(c.text), c.as_int64);
      EXPECT_EQ(JSONIntegerText<int32_t>(c.text), c.as_int32);
      EXPECT_EQ(JSONIntegerText<uint64_t>(c.text), c.as_uint64);
      EXPECT_EQ(JSONIntegerText<uint8_t>(c.text), c.as_uint8);
    }
  }
}

TEST(JSONInteger, TextThatIsNoJSONNumberIsRefused) {
  // The refusals come from different checks: "" and "-" have no digits, "+1" and "--1" do not
  // start with one, "01" and "0x10" have a leading zero, and from_chars stops before the end of
  // "1_000" and "1-".
  for (const char* text : {"", "-", "+1", "01", "-01", "00", " 1", "1 ", "0x10", "1_000", "--1", "1-"}) {
    EXPECT_EQ(JSONIntegerText<int64_t>(text), std::nullopt) << text;
  }
}

TEST(JSONInteger, RefusalIsTheReadersOwnError) {
  const Error mine = Error::Fixed("reader: bad amount");
  auto bad = JSONInteger<int64_t>(nlohmann::json::parse("1e19"), mine);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().SameAs(mine));
  auto good = JSONInteger<int64_t>(nlohmann::json::parse("-5"), mine);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, -5);
}

}  // namespace
}  // namespace cardora::base
