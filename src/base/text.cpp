/*
 * Quotes, lists, trims, changes case in and encodes text, working on bytes and UTF-8 sequences.
 * Quote takes one sequence at a time: DecodeRune validates and measures it, then Printable decides
 * whether its bytes are copied or escaped. The case helpers touch ASCII letters only, so
 * multi-byte sequences pass through unchanged. UTF8SequenceLength validates by byte ranges,
 * without decoding, and unlike DecodeRune gives 0 for ASCII.
 */
#include "base/text.h"

#include <fmt/format.h>

namespace cardora::base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when the
// bytes there are not valid UTF-8 (overlong forms and surrogates included).
size_t DecodeRune(std::string_view text, size_t i, char32_t& rune) {
  // i must be below text.size(), which Quote's loop condition ensures.
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  size_t len;
  // The smallest code point that needs len bytes; a lower result is an overlong form. C0 80
  // decodes to 0, below 0x80, and is refused.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Keeps the loop below from reading past the end when the text stops inside a sequence.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (b & 0x3F);
  }
  // Four bytes can carry values up to 0x1FFFFF, so the Unicode limit needs its own test. ED A0 80
  // decodes to 0xD800, a surrogate, and is refused too.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}

// Code points written as escapes rather than as themselves: C1 controls, the
// soft hyphen, the line and paragraph separators, format marks and non-characters.
bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x2028 && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F)) return false;
  if (r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) return false;
  // Private-use characters have no agreed glyph. Everything above U+FFFF counts as printable.
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    char32_t r = 0;
    const size_t len = DecodeRune(text, i, r);
    if (len == 0) {
      // Only one byte is consumed, so decoding starts afresh at the next and nothing is lost: C3
      // 28 comes out as \xc3 followed by an ordinary parenthesis.
      const auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out.push_back(kHexDigits[b >> 4]);
      out.push_back(kHexDigits[b & 15]);
      ++i;
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (Printable(r)) {
          out.append(text.substr(i, len));
        } else if (r < 0x80) {
          // Two digits are enough below 0x80: the escape character 0x1B becomes \x1b.
          out += "\\x";
          out.push_back(kHexDigits[r >> 4]);
          out.push_back(kHexDigits[r & 15]);
        } else if (r < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<uint32_t>(r));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

// The values 1, 2, 3 give [1 2 3]; an empty span gives [].
template <class T>
static std::string FormatListOf(std::span<const T> values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out.push_back(' ');
    out += fmt::to_string(values[i]);
  }
  out.push_back(']');
  return out;
}

std::string FormatList(std::span<const int> values) { return FormatListOf(values); }
std::string FormatList(std::span<const int64_t> values) { return FormatListOf(values); }

// The result is a view into the caller's text and must not outlive it. Text made only of spaces
// gives an empty view.
std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::string ToUpperASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Bytes outside A-Z and a-z must match exactly, so accented letters that differ in case are
// unequal.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Does not check cp: keeping out surrogates and values above 0x10FFFF is up to the caller. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t UTF8SequenceLength(std::string_view s, size_t at) {
  // An index past the end reads as 0, which none of the ranges below accept, so a cut-off sequence
  // or an at beyond s gives 0 without a separate length check.
  auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  auto cont = [&](size_t i, unsigned lo, unsigned hi) { return byte(i) >= lo && byte(i) <= hi; };
  const unsigned c = byte(at);
  // C0 and C1 could only begin overlong forms, so two-byte leads start at C2.
  if (c >= 0xC2 && c <= 0xDF) return cont(at + 1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // Narrowing the second byte replaces decoding: after E0 it starts at A0 (U+0800, no overlong
    // forms), and after ED it ends at 9F (U+D7FF, just before the surrogates).
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return cont(at + 1, lo, hi) && cont(at + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // Likewise F0 needs at least 90 (U+10000), and F4 allows at most 8F (U+10FFFF).
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(at + 1, lo, hi) && cont(at + 2, 0x80, 0xBF) && cont(at + 3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace cardora::base
