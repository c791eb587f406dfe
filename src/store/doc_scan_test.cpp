/*
 * Runs ScanMembers over a table of texts and compares both its verdict and the raw values it
 * returns. For the texts it accepts, nlohmann's parser serves as a second judge: it must accept
 * them too and read the same values. The refused texts are of two kinds, malformed JSON and JSON
 * that the scan leaves to the full parser, and both must give false.
 */
#include "store/doc_scan.h"

#include <array>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace cardora::store {
namespace {

constexpr std::array<std::string_view, 2> kKeys = {"a", "b"};

// text is a std::string rather than a C string because one case holds a NUL byte within its
// length.
struct Case {
  const char* name;
  std::string text;
  // The raw values of "a" and "b" when the scan vouches for the text
  // ("" absent); nullopt when it leaves the text to the full parser.
  std::optional<std::array<std::string, 2>> want;
};

// A wrong true is the costly mistake, since the caller would then use the values without a full
// parse; a false only leads to the slower path.
TEST(ScanMembers, VouchesOnlyForTextTheFullParserAccepts) {
  // Some cases sit just past a limit: the long number has 19 digits where 18 are allowed. The 80
  // nested lists lie well beyond the depth of 64. The NUL case passes its length of 3 explicitly,
  // because a plain C string would end before the NUL and leave just "{}", which is accepted.
  const Case cases[] = {
      {"members of every kind", R"({"a":{"x":[1,{"a":2}],"b":"y"},"c":[true,false,null],"b":-12.5})",
       std::array<std::string, 2>{R"({"x":[1,{"a":2}],"b":"y"})", "-12.5"}},
      {"absent member and whitespace", " \t\r\n{ \"a\" : \"x y\" , \"z\" : [ ] } \n", std::array<std::string, 2>{R"("x y")", ""}},
      {"empty object", "{}", std::array<std::string, 2>{"", ""}},
      {"escapes and UTF-8 in values", R"({"a":"q\"\\\/\b\f\n\r\t\u00e9 é € 😀","b":0})",
       std::array<std::string, 2>{R"("q\"\\\/\b\f\n\r\t\u00e9 é € 😀")", "0"}},
      {"nested member of the same name is not taken", R"({"x":{"a":1}})", std::array<std::string, 2>{"", ""}},
      {"escaped key deeper down", R"({"x":{"\u0061":1},"a":2})", std::array<std::string, 2>{"2", ""}},
      {"repeated member nobody wants", R"({"x":1,"x":2,"a":3})", std::array<std::string, 2>{"3", ""}},
      // Texts the full parser refuses: never vouched for.
      {"not an object", "[1]", std::nullopt},
      {"empty text", "", std::nullopt},
      {"trailing bytes", R"({"a":1} x)", std::nullopt},
      {"two values", R"({"a":1}{})", std::nullopt},
      {"trailing comma", R"({"a":1,})", std::nullopt},
      {"trailing comma in a list", R"({"a":[1,]})", std::nullopt},
      {"missing colon", R"({"a" 1})", std::nullopt},
      {"unclosed", R"({"a":[1)", std::nullopt},
      {"unclosed string", R"({"a":"x)", std::nullopt},
      {"mismatched close", R"({"a":[1}})", std::nullopt},
      {"leading zero", R"({"a":01})", std::nullopt},
      {"bare minus", R"({"a":-})", std::nullopt},
      {"fraction without digits", R"({"a":1.})", std::nullopt},
      {"plus sign", R"({"a":+1})", std::nullopt},
      {"word after number", R"({"a":1x})", std::nullopt},
      {"misspelt literal", R"({"a":tru})", std::nullopt},
      {"literal run on", R"({"a":truex})", std::nullopt},
      {"control byte in string", std::string("{\"a\":\"x\x01\"}"), std::nullopt},
      {"NUL after the object", std::string("{}\0", 3), std::nullopt},
      {"bad escape", R"({"a":"\x"})", std::nullopt},
      {"short unicode escape", R"({"a":"\u12"})", std::nullopt},
      {"lone continuation byte", "{\"a\":\"\x80\"}", std::nullopt},
      {"overlong two bytes", "{\"a\":\"\xC0\xAF\"}", std::nullopt},
      {"overlong three bytes", "{\"a\":\"\xE0\x80\xAF\"}", std::nullopt},
      {"UTF-8 surrogate", "{\"a\":\"\xED\xA0\x80\"}", std::nullopt},
      {"above U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}", std::nullopt},
      {"truncated sequence", "{\"a\":\"\xE2\x82\"}", std::nullopt},
      {"single quotes", "{'a':1}", std::nullopt},
      // Texts the full parser may accept but the scan leaves to it.
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", std::nullopt},
      {"exponent", R"({"a":1e400})", std::nullopt},
      {"long number", R"({"a":1234567890123456789})", std::nullopt},
      {"surrogate escape pair", R"({"a":"\ud83d\ude00"})", std::nullopt},
      {"escaped top-level key", R"({"\u0061":1})", std::nullopt},
      {"wanted member twice", R"({"a":1,"a":2})", std::nullopt},
      {"deep nesting", "{\"a\":" + std::string(80, '[') + std::string(80, ']') + "}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The views point into c.text, which outlives them because the loop holds the case by
    // reference.
    std::array<std::string_view, 2> found;
    const bool vouched = ScanMembers(c.text, kKeys, found);
    // Ends the whole test on a mismatch, because the lines below read want, which has no value for
    // a refused text.
    ASSERT_EQ(vouched, c.want.has_value());
    if (!vouched) continue;
    EXPECT_EQ(std::string(found[0]), (*c.want)[0]);
    EXPECT_EQ(std::string(found[1]), (*c.want)[1]);
    // What the scan vouched for is what the full parser reads.
    auto doc = nlohmann::json::parse(c.text, nullptr, false);
    // parse was called with exceptions off, so a text it refuses shows up as a discarded value.
    ASSERT_FALSE(doc.is_discarded());
    for (size_t k = 0; k < kKeys.size(); ++k) {
      // An empty view can only mean an absent member, since any value has at least one byte of raw
      // text; even an empty string keeps its two quotes.
      if (found[k].empty()) {
        EXPECT_FALSE(doc.contains(kKeys[k]));
      } else {
        // Comparing parsed values shows that the raw text starts and ends at the right bytes: a
        // cut too short or too long would fail to parse or give another value.
        EXPECT_EQ(nlohmann::json::parse(found[k]), doc.at(kKeys[k]));
      }
    }
  }
}

}  // namespace
}  // namespace cardora::store
