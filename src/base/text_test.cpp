/*
 * Pins the exact output of the text helpers. Quoting runs through a table of inputs and expected
 * texts, while lists, trimming and case handling are checked call by call.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace cardora::base {
namespace {

TEST(TextTest, QuoteEscapesLikeMessagesShowIt) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"10", R"("10")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\n", R"("tab\there\n")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\xff")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},  // overlong form of '/'
  };
  // The raw input is streamed so that a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(TextTest, ListsAndCase) {
  std::vector<int> v{2, 4, 6};
  EXPECT_EQ(FormatList(v), "[2 4 6]");
  EXPECT_EQ(FormatList(std::vector<int>{}), "[]");
  EXPECT_EQ(TrimSpace("  a s\t\n"), "a s");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(ToUpperASCII("aS1"), "AS1");
  EXPECT_EQ(ToLowerASCII("aS1"), "as1");
  EXPECT_TRUE(EqualFoldASCII("Content-TYPE", "content-type"));
  EXPECT_FALSE(EqualFoldASCII("abc", "abd"));
  EXPECT_FALSE(EqualFoldASCII("abc", "abcd"));
  // These bytes are É and é, whose second bytes differ by 0x20 just as ASCII cases do.
  EXPECT_FALSE(EqualFoldASCII("\xc3\x89", "\xc3\xa9")) << "only ASCII letters fold";
}

}  // namespace
}  // namespace cardora::base
