/*
 * Runs Text over a table of inputs, each paired with the accepted text or the refusal sentence,
 * then checks that two refusals of one input are separate errors. An empty error column marks a
 * row that must pass, and it picks the branch taken in the loop. Several rows sit right on the
 * limits of 1200 bytes and 300 code points, built by repeating one character.
 */
#include "chat/chat.h"

#include <gtest/gtest.h>

namespace cardora::chat {
namespace {

// n counts copies, not bytes: 300 copies of a two-byte letter make 600 bytes. Zero or less gives
// an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ChatTextTest, Cases) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;   // the accepted text
    std::string error;  // or the refusal
  };
  const std::string length = kLengthMessage, line = kSingleLineMessage, markup = kMarkupMessage;
  // 300 four-byte letters are exactly 1200 bytes, so that row meets both limits at once. 1199
  // blanks and a letter also make 1200 bytes and trim to one code point, while 1201 blanks and a
  // letter fail on size before trimming. The tag over two lines expects the single-line message
  // because that check comes before the tag check.
  const std::vector<Case> cases = {
      {"blanks around a word", "  hi  ", "hi", ""},
      {"inner blanks kept", " good  game ", "good  game", ""},
      {"empty", "", "", length},
      {"white space only", " \t\u3000\u00a0 ", "", length},
      {"soft hyphen inside", "a\u00adb", "", line},
      {"soft hyphen at the end", "ab\u00ad", "", line},
      {"zero-width space at the start", "\u200bab", "", line},
      {"line separator trimmed", "\u2028ab\u2028", "ab", ""},
      {"line separator inside", "a\u2028b", "", line},
      {"next line trimmed", "\u0085ab\u0085", "ab", ""},
      {"next line inside", "a\u0085b", "", line},
      {"tab trimmed", "\tab\t", "ab", ""},
      {"tab inside", "a\tb", "", line},
      {"newline inside", "a\nb", "", line},
      {"300 two-byte letters", Repeat("é", 300), Repeat("é", 300), ""},
      {"301 two-byte letters", Repeat("é", 301), "", length},
      {"300 four-byte letters", Repeat("😀", 300), Repeat("😀", 300), ""},
      {"1201 blanks then a letter", Repeat(" ", 1201) + "a", "", length},
      {"1199 blanks then a letter", Repeat(" ", 1199) + "a", "a", ""},
      {"overlong slash", "a\xC0\xAF", "", length},
      {"surrogate", "a\xED\xA0\x80", "", length},
      {"above U+10FFFF", "a\xF4\x90\x80\x80", "", length},
      {"truncated sequence", "a\xC3", "", length},
      {"stray continuation", "\x80" "a", "", length},
      {"tag", "<b>", "", markup},
      {"tag after 297 four-byte letters", Repeat("😀", 297) + "<b>", "", markup},
      {"closing tag with blanks", "< /b >", "", markup},
      {"comment", "<!-- x -->", "", markup},
      {"processing instruction", "<?php ?>", "", markup},
      {"tag over lines", "hi <a\nhref=x>", "", line},
      {"tag inside text", "see <img src=x> here", "", markup},
      {"less than", "a < b", "a < b", ""},
      {"less than and a digit", "< 3>", "< 3>", ""},
      {"less than a letter", "x<y", "x<y", ""},
      {"unclosed tag", "look <img", "look <img", ""},
      {"ampersand", "fish & chips", "fish & chips", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Text(c.in);
    if (c.error.empty()) {
      // A failed ASSERT leaves the whole test, so *got is not read without a value, and the
      // remaining rows do not run.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(ChatTextTest, EveryRefusalIsANewError) {
  auto a = Text("");
  auto b = Text("");
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_FALSE(a.error().SameAs(b.error()));
  EXPECT_EQ(a.error().cause(), nullptr);
}

}  // namespace
}  // namespace cardora::chat
