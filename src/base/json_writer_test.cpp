/*
 * Holds the streaming writer to byte-for-byte agreement with DumpJSON, which serves as the
 * reference. Strings are compared first, from a fixed list and then from random bytes. Whole
 * values follow: each case pairs a sequence of writer calls with the equivalent value tree, and
 * runs once on a short string and once on a reused buffer. A change to escaping in either
 * implementation must be matched in the other, or these tests fail.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "base/json.h"

namespace cardora::base {
namespace {

std::string Written(std::string_view s) {
  std::string out;
  AppendJSONString(out, s);
  return out;
}

// The oracle: the value tree as DumpJSON writes it.
std::string Dumped(std::string_view s) { return DumpJSON(nlohmann::ordered_json(std::string(s))); }

TEST(JSONWriterTest, StringsAsDumpJSONWritesThem) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "",
      "plain text 123",
      "quote \" and backslash \\ and slash /",
      "\b\t\n\f\r",
      "\x01\x02\x1f\x0b\x0e"s,
      "nul \0 inside"s,
      "\x7f",
      "<script>&amp;</script>",
      "line\xe2\x80\xa8" "para\xe2\x80\xa9" "end",
      "\xe2\x80\xaa not a separator",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x82\xa1",  // 2-, 3- and 4-byte sequences
      "\xef\xbf\xbd" " already a replacement",
      // Invalid UTF-8: lone continuation bytes, overlong forms, surrogates,
      // sequences cut short in the middle and at the end, bytes never valid.
      "\x80",
      "a\x80\xbf z",
      "a\xc0\xafz",
      "\xc1\xbf",
      "\xe0\x80\xaf",
      "\xed\xa0\x80 surrogate",
      "\xf4\x90\x80\x80 past U+10FFFF",
      "\xf8\x88\x80\x80\x80",
      "\xff\xfe",
      "\xe2\x28\xa1",
      "\xe2\x82",
      "\xf0\x9f\x82",
      "\xc3",
      "\xc3<",
      "\xe2\x80<\xa8",
      "\xf0\x9f\"x",
      "\xc3\xc3\xa9",
      "k\xff",
  };
  for (const auto& s : cases) {
    EXPECT_EQ(Written(s), Dumped(s)) << testing::PrintToString(s);
  }
}

TEST(JSONWriterTest, RandomBytesAsDumpJSONWritesThem) {
  // Short strings over bytes that matter to the escaper and the decoder, so
  // that every transition of the automaton and every escape is met often.
  using namespace std::string_literals;
  // The s suffix keeps the NUL and everything after it; a plain literal converted to std::string
  // would end there.
  const std::string alphabet =
      "a<>&\"\\/\x01\x1f\x7f\0\x80\x8f\x90\x9f\xa0\xa8\xa9\xbf\xc0\xc2\xc3\xdf\xe0\xe2\xed\xef\xf0\xf4\xf5\xff"s;
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937_64 rng(20260415);
  std::uniform_int_distribution<size_t> len(0, 12);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    for (size_t k = len(rng); k > 0; --k) s.push_back(alphabet[pick(rng)]);
    ASSERT_EQ(Written(s), Dumped(s)) << testing::PrintToString(s);
  }
}

TEST(JSONWriterTest, ValuesAsDumpJSONWritesThem) {
  using oj = nlohmann::ordered_json;
  struct Case {
    std::string name;
    std::function<void(JSONWriter&)> write;
    oj tree;
  };
  // The smallest int64_t and the largest uint64_t both take 20 characters, which with a comma fill
  // the 21 bytes that Int and Uint reserve.
  const int64_t min = std::numeric_limits<int64_t>::min();
  const int64_t max = std::numeric_limits<int64_t>::max();
  const uint64_t umax = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {"empty object", [](JSONWriter& w) { w.BeginObject().EndObject(); }, oj::object()},
      {"empty array", [](JSONWriter& w) { w.BeginArray().EndArray(); }, oj::array()},
      {"integers",
       [&](JSONWriter& w) { w.BeginArray().Int(0).Int(-1).Int(min).Int(max).Uint(0).Uint(umax).EndArray(); },
       oj::array({0, -1, min, max, uint64_t{0}, umax})},
      {"scalars",
       [](JSONWriter& w) {
         // Key clears the pending comma and Null sets it again, so the member after it is
         // separated correctly.
         w.BeginObject().Member("t", true).Member("f", false).Key("n").Null().Member("s", "x<y").EndObject();
       },
       oj{{"t", true}, {"f", false}, {"n", nullptr}, {"s", "x<y"}}},
      {"nested",
       [](JSONWriter& w) {
         // Opening a container clears the comma state and closing one sets it, so no stack is
         // needed. The result is {"a":[[],{},{"k":1,"l":[""]}],"b":{"c":{}},"d":7}.
         w.BeginObject().Key("a").BeginArray().BeginArray().EndArray().BeginObject().EndObject();
         w.BeginObject().Member("k", int64_t{1}).Key("l").BeginArray().String("").EndArray().EndObject();
         w.EndArray().Key("b").BeginObject().Key("c").BeginObject().EndObject().EndObject();
         w.Member("d", uint64_t{7}).EndObject();
       },
       oj{{"a", oj::array({oj::array(), oj::object(), oj{{"k", 1}, {"l", {""}}}})},
          {"b", oj{{"c", oj::object()}}},
          {"d", 7}}},
      {"long enough to grow the string many times",
       [](JSONWriter& w) {
         w.BeginArray();
         // Even lengths use '<', which grows sixfold: 298 of them need 1790 bytes with the quotes.
         for (int i = 0; i < 300; ++i) w.String(std::string(static_cast<size_t>(i), i % 2 ? 'x' : '<')).Int(-i);
         w.EndArray();
       },
       [] {
         oj list = oj::array();
         for (int i = 0; i < 300; ++i) {
           list.push_back(std::string(static_cast<size_t>(i), i % 2 ? 'x' : '<'));
           list.push_back(-i);
         }
         return list;
       }()},
      {"raw values",
       [](JSONWriter& w) { w.BeginArray().Raw("{\"x\":1}").Raw("[]").Int(2).EndArray(); },
       oj::array({oj{{"x", 1}}, oj::array(), 2})},
  };
  for (const auto& c : cases) {
    std::string out = "prefix";  // the writer appends
    JSONWriter w(out);
    c.write(w);
    // Finish must come before the comparison, because until then the string may still hold spare
    // room after the text.
    w.Finish();
    EXPECT_EQ(out, "prefix" + DumpJSON(c.tree)) << c.name;
    // A reused buffer: capacity left from longer text, cleared.
    std::string reused(100000, '#');
    // The first growth takes in the whole leftover capacity, so a wrong final trim would leave
    // extra bytes after the text.
    reused.assign("p");
    {
      // No Finish call here: the end of the scope runs the destructor, which has to trim the
      // string before it is compared.
      JSONWriter again(reused);
      c.write(again);
    }
    EXPECT_EQ(reused, "p" + DumpJSON(c.tree)) << c.name;
  }
}

}  // namespace
}  // namespace cardora::base
