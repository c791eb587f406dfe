#include "chat/chat.h"

#include <cstdint>

#include <re2/re2.h>

#include "base/abort.h"

namespace cardora::chat {

namespace {

// "<" and optional blanks, then a letter (after an optional "/"), "!" or "?",
// anything up to ">": tags, comments, declarations, processing instructions.
constexpr char kTagPattern[] = R"((?s)<\s*(?:/?\s*[A-Za-z][^>]*|![^>]*|\?[^>]*)>)";
// Control, format, line-separator and paragraph-separator characters.
constexpr char kInvisiblePattern[] = R"([\p{Cc}\p{Cf}\p{Zl}\p{Zp}])";

const re2::RE2& compile(const char* pattern) {
  // Never freed: shared read-only by every thread for the life of the process.
  auto* re = new re2::RE2(pattern);
  if (!re->ok()) base::Abort(std::string("chat: bad built-in pattern: ") + re->error());
  return *re;
}

// Compiled while the program starts.
const re2::RE2& kTag = compile(kTagPattern);
const re2::RE2& kInvisible = compile(kInvisiblePattern);

// The 25 code points with the Unicode White_Space property.
bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is
// invalid (truncated, a stray continuation byte, an overlong form, a
// surrogate, or above U+10FFFF).
size_t decode(std::string_view s, size_t i, char32_t& out) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

base::Error refuse(const char* message) { return base::Error::New(message); }

}  // namespace

base::Result<std::string> Text(std::string_view message) {
  if (message.size() > kMaxBytes) return base::Fail(refuse(kLengthMessage));

  // One pass: validate, count code points, find the first and last byte of
  // the text between the white space at both ends.
  size_t begin = message.size(), end = 0;
  size_t firstVisible = 0, lastVisible = 0;  // code point indexes
  size_t index = 0;
  for (size_t i = 0; i < message.size();) {
    char32_t c = 0;
    const size_t len = decode(message, i, c);
    if (len == 0) return base::Fail(refuse(kLengthMessage));
    if (!isWhiteSpace(c)) {
      if (begin == message.size()) {
        begin = i;
        firstVisible = index;
      }
      end = i + len;
      lastVisible = index;
    }
    i += len;
    ++index;
  }
  const size_t characters = begin == message.size() ? 0 : lastVisible - firstVisible + 1;
  if (characters < 1 || characters > kMaxCharacters) return base::Fail(refuse(kLengthMessage));

  const std::string_view trimmed = message.substr(begin, end - begin);
  if (re2::RE2::PartialMatch(trimmed, kInvisible)) return base::Fail(refuse(kSingleLineMessage));
  if (re2::RE2::PartialMatch(trimmed, kTag)) return base::Fail(refuse(kMarkupMessage));
  return std::string(trimmed);
}

}  // namespace cardora::chat
