/*
 * Checks writing and reading JSON text against exact expected strings: HTML escaping, key order,
 * replacement of invalid UTF-8, and parse failures that come back as a Result without quoting the
 * input.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace cardora::base {
namespace {

TEST(JSONTest, DumpEscapesForHTMLAndKeepsOrder) {
  nlohmann::ordered_json j;
  j["z"] = "<b>&amp;</b>";
  j["a"] = "line\xe2\x80\xa8para\xe2\x80\xa9";
  j["n"] = 5;
  EXPECT_EQ(DumpJSON(j),
            R"({"z":"\u003cb\u003e\u0026amp;\u003c/b\u003e","a":"line\u2028para\u2029","n":5})");
  nlohmann::json sorted = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(DumpJSON(sorted), R"({"a":2,"b":1})");
}

TEST(JSONTest, EscapeForHTML) {
  EXPECT_EQ(EscapeJSONForHTML(R"({"a":"x"})"), R"({"a":"x"})");
  // E2 80 AA differs from the two separators only in its third byte and must stay. The last E2 has
  // just the quote after it, so the length check has to stop the lookahead.
  EXPECT_EQ(EscapeJSONForHTML("\"<&>\xe2\x80\xa9\xe2\x80\xaa\xe2\""),
            "\"\\u003c\\u0026\\u003e\\u2029\xe2\x80\xaa\xe2\"");
}

TEST(JSONTest, DumpNeverThrowsOnInvalidUTF8) {
  nlohmann::json j = {{"k\xff", std::string("a\xc0\xafz")}};
  std::string out;
  ASSERT_NO_THROW(out = DumpJSON(j));
  // FF, C0 and AF are each refused alone, so the value gets two replacement characters, not one.
  EXPECT_EQ(out, "{\"k\xef\xbf\xbd\":\"a\xef\xbf\xbd\xef\xbf\xbdz\"}");
  // Other multi-byte text is kept as it is.
  EXPECT_EQ(DumpJSON(nlohmann::json("caf\xc3\xa9 \xe2\x82\xac")), "\"caf\xc3\xa9 \xe2\x82\xac\"");
}

TEST(JSONTest, ParseDoesNotThrowOrEchoInput) {
  auto ok = ParseOrderedJSON(R"({"b":1,"a":[true,null]})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->begin().key(), "b");
  // The string is left unterminated, so the parser fails with the secret among the bytes it has
  // just read.
  auto bad = ParseJSON(R"({"secret":"hunter2)");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(Is(bad.error(), kBadJSON));
  EXPECT_EQ(bad.error().message().find("hunter2"), std::string::npos) << bad.error().message();
}

}  // namespace
}  // namespace cardora::base
