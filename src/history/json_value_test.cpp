/*
 * Checks the JSON reader and writer together: several tests parse a text, write the value back
 * with ToJson and compare it with the text expected. The others cover malformed input, the nesting
 * limit, and a clone that compares equal until it is changed. The tests share no state and can run
 * in any order.
 */
#include "history/json_value.h"

#include <gtest/gtest.h>

namespace cardora::history {
namespace {

TEST(JsonValue, KeepsNumbersAsWritten) {
  // Several of these would not survive conversion to a double or a 64-bit integer: 1e400 is beyond
  // a double, 18446744073709551616 is 2^64 and -9223372036854775809 is one below INT64_MIN.
  for (std::string number : {"0", "-0", "1.10", "-0.5e3", "1E+2", "2.5e-300", "1e400", "123456789012345678901234567890",
                             "-9223372036854775809", "18446744073709551616", "0.000000000000000000001"}) {
    auto v = ParseJson(number);
    ASSERT_TRUE(v.has_value()) << number;
    EXPECT_EQ(v->kind(), JsonValue::Kind::kNumber);
    EXPECT_EQ(ToJson(*v), number);
    EXPECT_TRUE(IsJsonNumber(number));
  }
  for (std::string bad : {"01", "+1", "1.", ".5", "1e", "-", "0x10", "NaN", "Infinity", "1.5e+"}) {
    EXPECT_FALSE(ParseJson(bad).has_value()) << bad;
    EXPECT_FALSE(IsJsonNumber(bad)) << bad;
  }
}

TEST(JsonValue, ReadsAndWritesText) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"("plain")", R"("plain")"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\u0008\u000c\n\r\t")"},
      {R"("\u00e9\u2014 \ud83c\udca1")", "\"\u00e9\u2014 \xF0\x9F\x82\xA1\""},
      {R"("\ud83c x")", "\"\uFFFD x\""},  // lone surrogate
      {R"("\udca1")", "\"\uFFFD\""},
      {"\"\xff\xfe ok\"", "\"\uFFFD\uFFFD ok\""},  // invalid UTF-8
      {R"("<a href='x'>&</a>")", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"\"\u2028\u2029\"", R"("\u2028\u2029")"},
      {R"({"b":1,"a":[true,false,null],"b":2})", R"({"a":[true,false,null],"b":2})"},  // sorted, last wins
      {" [ ] ", "[]"},
      {" { } ", "{}"},
  };
  for (const Case& c : cases) {
    auto v = ParseJson(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error();
    EXPECT_EQ(ToJson(*v), c.out) << c.in;
    // The output can differ from the input in escapes, key order and spacing, so it is read again
    // to show that the value is still the same.
    auto again = ParseJson(ToJson(*v));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *v);
  }
}

TEST(JsonValue, RefusesMalformedInput) {
  for (std::string bad : {"", " ", "[", "[1,]", "{\"a\"}", "{\"a\":1,}", "{1:2}", "\"abc", "\"a\x01\"", "tru", "nul",
                          "[1 2]", "\"\\x\"", "\"\\u12g4\"", "{} {}", "1 2"}) {
    auto v = ParseJson(bad);
    ASSERT_FALSE(v.has_value()) << bad;
    EXPECT_TRUE(v.error().message().starts_with("json: ")) << v.error();
  }
  // ParseJson refuses this same text above, because a second value follows the first.
  auto prefix = ParseJsonPrefix("{} {}");
  ASSERT_TRUE(prefix.has_value());
  EXPECT_TRUE(prefix->IsObject());
}

TEST(JsonValue, LimitsNesting) {
  // 1000 nested arrays are the deepest accepted; 1001 fail even though the brackets match.
  std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(ParseJson(ok).has_value());
  std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  EXPECT_FALSE(ParseJson(deep).has_value());
  EXPECT_FALSE(ParseJson(std::string(1 << 20, '{')).has_value());
}

TEST(JsonValue, LongAndNestedArrays) {
  for (int n : {1, 63, 64, 65, 200, 5000}) {
    std::string text = "[";
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += ",";
      // Every third element is nested: n = 4 would give [[0,[0.0]],1,2,[3,[3.0]]]. There are no
      // spaces, so ToJson must return the text unchanged.
      text += i % 3 == 0 ? "[" + std::to_string(i) + ",[" + std::to_string(i) + ".0]]" : std::to_string(i);
    }
    text += "]";
    auto v = ParseJson(text);
    ASSERT_TRUE(v.has_value()) << n;
    EXPECT_EQ(v->AsArray().size(), static_cast<size_t>(n));
    EXPECT_EQ(ToJson(*v), text);
  }
}

TEST(JsonValue, CloneAndCompare) {
  auto v = ParseJson(R"({"a":[1,{"b":"c"}],"d":1.0})");
  ASSERT_TRUE(v.has_value());
  JsonValue copy = v->Clone();
  EXPECT_EQ(copy, *v);
  // If Clone shared storage with v, this change would reach both and they would still be equal.
  copy.AsObject().at("d") = JsonValue::Number("1");
  EXPECT_FALSE(copy == *v);  // numbers compare by their digits
}

}  // namespace
}  // namespace cardora::history
