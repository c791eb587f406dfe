/*
 * Runs tables of query texts through QueryValue and QueryCursor and compares each result with the
 * expected one, covering malformed escapes and the limits of length and range.
 */
#include "web/query.h"

#include <gtest/gtest.h>

namespace cardora::web {
namespace {

// In the second case %41 gives "A", the bare "+" a space and %2b a literal "+". Names are compared
// with case, so "A=1" does not answer for "a".
TEST(QueryValueTest, FirstDecodedValue) {
  struct Case {
    std::string query, name, want;
  } cases[] = {
      {"a=1&a=2", "a", "1"},
      {"b=x&a=%41+b%2b", "a", "A b+"},
      {"a", "a", ""},
      {"a=%zz&a=ok", "a", "ok"},     // a malformed value is skipped
      {"a=1;b=2&a=3", "a", "3"},     // a pair with ";" is skipped
      {"%61=decoded", "a", "decoded"},
      {"A=1", "a", ""},
      {"", "a", ""},
      {"a=%", "a", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryValue(c.query, c.name), c.want) << c.query;
}

// 18446744073709551616 is 2^64, which would wrap to 0 if overflow went unnoticed.
TEST(QueryCursorTest, DigitsWithin64Bits) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"42", 42},
      {"9223372036854775807", INT64_MAX},
      {"00000000000000000007", 7},             // 20 digits
      {"000000000000000000007", std::nullopt},  // 21 digits
      {"9223372036854775808", std::nullopt},    // past 64 signed bits
      {"18446744073709551616", std::nullopt},   // never wrapped
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1.0", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryCursor(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace cardora::web
