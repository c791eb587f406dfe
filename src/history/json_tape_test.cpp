#include "history/json_tape.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/json_value.h"

namespace cardora::history {
namespace {

// Both readers of the same text: the error messages, or "" for success.
std::pair<std::string, std::string> BothErrors(std::string_view text, JsonTape& tape) {
  auto value = ParseJson(text);
  auto taped = tape.Parse(text);
  return {value ? "" : value.error().message(), taped ? "" : taped.error().message()};
}

TEST(JsonTape, ErrorOffsetsCountFromTheStartOfTheText) {
  const std::pair<std::string, std::string> cases[] = {
      {" x", "json: invalid character 'x' looking for beginning of value at offset 1"},
      {"[tx]", "json: invalid character 'x' in literal at offset 2"},
      {"[1,nul]", "json: invalid character ']' in literal at offset 6"},
      {R"({"a": -x})", "json: invalid character 'x' in numeric literal at offset 7"},
      {"  [ 1, 2, 01]", "json: invalid character '1' after array element at offset 11"},
      {"[1, fals", "json: unexpected end of input"},
  };
  JsonTape tape;
  for (const auto& [text, want] : cases) {
    auto [value_error, tape_error] = BothErrors(text, tape);
    EXPECT_EQ(value_error, want) << text;
    EXPECT_EQ(tape_error, want) << text;
  }
}

// Mutations of valid texts (bytes replaced, inserted, deleted, spans copied):
// both readers accept the same texts and refuse the others with one message.
TEST(JsonTape, FailsExactlyAsParseJsonOnMutatedTexts) {
  const std::vector<std::string> seeds = {
      R"({"seats":[{"name":"Ann","stack":1500,"hole":["As","Kd"],"folded":false}],"pot":12.50,"board":null})",
      R"([1,-0.5e3,true,false,null,"x\"\\\u00e9\ud83c\udca1",{"b":1,"a":{"c":[[]]}},"\u2028"])",
      R"(  {"a" : [ 1 , 2 ] , "a" : { } }  )",
      "\"caf\xc3\xa9 \xff\"",
  };
  const std::string alphabet = "{}[]:,\" \\tfnrue0123456789-+.eEax\x01\xc3\xa9\xff";
  std::mt19937_64 rng(43);
  JsonTape tape;
  int failures = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 4) {
        case 0:
          if (at < text.size()) text[at] = c;
          break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 2:
          if (at < text.size()) text.erase(at, 1 + rng() % 3);
          break;
        case 3: {
          size_t from = rng() % (text.size() + 1);
          text.insert(at, text.substr(from, rng() % 8));
          break;
        }
      }
    }
    auto [value_error, tape_error] = BothErrors(text, tape);
    ASSERT_EQ(value_error, tape_error) << text;
    if (!value_error.empty()) ++failures;
  }
  EXPECT_GT(failures, 1000);  // the mutations reach the error paths
}

// Both readers count every value (array elements, member values, scalars;
// not keys) and refuse the one past the bound with kJsonTooManyValues.
TEST(JsonTape, RefusesMoreValuesThanTheBound) {
  const std::pair<std::string, size_t> cases[] = {
      {"[0,0,0,0]", 5},                      // the array and four elements
      {R"({"a":[0,{}],"b":null})", 5},       // keys do not count
      {R"(  "text"  )", 1},
      {R"([[[]],[{"k":true}]])", 6},
  };
  JsonTape tape;
  for (const auto& [text, values] : cases) {
    EXPECT_TRUE(ParseJson(text, values).has_value()) << text;
    EXPECT_TRUE(ParseJsonPrefix(text + "x", values).has_value()) << text;
    EXPECT_TRUE(tape.Parse(text, values).has_value()) << text;
    auto value = ParseJson(text, values - 1);
    ASSERT_FALSE(value.has_value()) << text;
    EXPECT_TRUE(base::Is(value.error(), kJsonTooManyValues)) << text;
    EXPECT_FALSE(ParseJsonPrefix(text, values - 1).has_value()) << text;
    auto taped = tape.Parse(text, values - 1);
    ASSERT_FALSE(taped.has_value()) << text;
    EXPECT_TRUE(base::Is(taped.error(), kJsonTooManyValues)) << text;
  }
}

}  // namespace
}  // namespace cardora::history
