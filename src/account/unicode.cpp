/*
 * Decodes UTF-8 one character at a time and builds counting, validation, trimming and case mapping
 * on that single decoder. Callers advance by the length DecodeRuneAt returns, which is at least 1,
 * so their loops end on broken text too. Classification asks ICU about the decoded code point, and
 * kInvalidRune is turned away before ICU sees it. The mapping functions decode, map and encode
 * again, copying bad bytes through unchanged.
 */
#include "account/unicode.h"

#include <unicode/uchar.h>

namespace cardora::account {
namespace {

// Expects a real code point, not kInvalidRune, which would fall into the four-byte branch. U+00E9
// becomes 0xC0 | 0x03 and 0x80 | 0x29, the bytes C3 A9.
void appendUTF8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// The mask has one bit per general category, so a single test covers a whole group such as all
// kinds of letter.
bool inCategory(char32_t r, uint32_t mask) {
  if (r == kInvalidRune) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & mask) != 0;
}

template <class Map>
std::string mapRunes(std::string_view text, Map map) {
  std::string out;
  // Only a starting size: a mapping can change the byte length, as when the three-byte Kelvin sign
  // U+212A lower-cases to the one-byte 'k'.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t r;
    const size_t n = DecodeRuneAt(text, i, r);
    if (r == kInvalidRune) {
      out += text[i];
    } else {
      appendUTF8(out, static_cast<char32_t>(map(static_cast<UChar32>(r))));
    }
    i += n;
  }
  return out;
}

}  // namespace

// Needs i < text.size(). The rune is set on every path, so callers may leave it uninitialised.
size_t DecodeRuneAt(std::string_view text, size_t i, char32_t& rune) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  size_t len;
  // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, so this
  // overlong form is rejected.
  char32_t r, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    rune = kInvalidRune;
    return 1;
  }
  if (i + len > text.size()) {
    rune = kInvalidRune;
    return 1;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    // Only the lead byte is given up, so the byte that broke the sequence is read again: E2 41
    // yields a bad byte and then 'A'.
    if ((b & 0xC0) != 0x80) {
      rune = kInvalidRune;
      return 1;
    }
    r = (r << 6) | (b & 0x3F);
  }
  // Surrogates and values above U+10FFFF are not characters in UTF-8, even when the bit pattern is
  // well formed.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    rune = kInvalidRune;
    return 1;
  }
  rune = r;
  return len;
}

size_t CountRunes(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    char32_t r;
    i += DecodeRuneAt(text, i, r);
  }
  return count;
}

bool ValidUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t r;
    i += DecodeRuneAt(text, i, r);
    if (r == kInvalidRune) return false;
  }
  return true;
}

bool IsLetter(char32_t r) { return inCategory(r, U_GC_L_MASK); }
bool IsDecimalDigit(char32_t r) { return inCategory(r, U_GC_ND_MASK); }
bool IsMark(char32_t r) { return inCategory(r, U_GC_M_MASK); }
bool IsWhiteSpace(char32_t r) {
  return r != kInvalidRune && u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_WHITE_SPACE);
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    char32_t r;
    const size_t n = DecodeRuneAt(text, start, r);
    if (!IsWhiteSpace(r)) break;
    start += n;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last character: at most 3 continuation bytes.
    size_t k = end - 1;
    while (k > start && end - k < 4 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    char32_t r;
    const size_t n = DecodeRuneAt(text, k, r);
    // For 'a' followed by a stray 80, k steps back to 'a', whose length 1 does not reach end. For
    // C2 A0 (no-break space), k lands on C2 and the length 2 does.
    if (k + n != end) {  // not one sequence ending here: the last byte is a bad byte
      break;
    }
    if (!IsWhiteSpace(r)) break;
    end = k;
  }
  // The result points into the caller's text, so it must not outlive it.
  return text.substr(start, end - start);
}

std::string ToLowerUnicode(std::string_view text) {
  return mapRunes(text, [](UChar32 c) { return u_tolower(c); });
}

// Simple folding maps one character to one: U+00DF stays itself and does not become "ss".
std::string FoldCase(std::string_view text) {
  return mapRunes(text, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

}  // namespace cardora::account
