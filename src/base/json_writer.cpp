#include "base/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace cardora::base {
namespace {

// 0: ASCII written as it is; 1: ASCII that is escaped; 2: a byte of a
// multi-byte sequence (or an invalid one).
constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> c{};
  for (int b = 0; b < 0x20; ++b) c[static_cast<size_t>(b)] = 1;
  for (char b : {'"', '\\', '<', '>', '&'}) c[static_cast<uint8_t>(b)] = 1;
  for (int b = 0x80; b < 0x100; ++b) c[static_cast<size_t>(b)] = 2;
  return c;
}();

constexpr char kHex[] = "0123456789abcdef";

char* putEscapedASCII(char* p, uint8_t b) {
  auto two = [&](char c) {
    p[0] = '\\';
    p[1] = c;
    return p + 2;
  };
  switch (b) {
    case '\b': return two('b');
    case '\t': return two('t');
    case '\n': return two('n');
    case '\f': return two('f');
    case '\r': return two('r');
    case '"': return two('"');
    case '\\': return two('\\');
    default: {
      // Control bytes, and '<', '>', '&' for HTML: \u00XX.
      const char u[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xf]};
      __builtin_memcpy(p, u, 6);
      return p + 6;
    }
  }
}

// Bjoern Hoehrmann's UTF-8 decoder, the same automaton (and so the same
// points of rejection) as nlohmann's serializer.
constexpr uint8_t kAccept = 0;
constexpr uint8_t kReject = 1;
constexpr std::array<uint8_t, 400> kUTF8 = {{
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 00..1F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 20..3F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 40..5F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 60..7F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,  // 80..9F
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  // A0..BF
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // C0..DF
    0xA, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x4, 0x3, 0x3,                  // E0..EF
    0xB, 0x6, 0x6, 0x6, 0x5, 0x8, 0x8, 0x8, 0x8, 0x8, 0x8, 0x8, 0x8, 0x8, 0x8, 0x8,                  // F0..FF
    0x0, 0x1, 0x2, 0x3, 0x5, 0x8, 0x7, 0x1, 0x1, 0x1, 0x4, 0x6, 0x1, 0x1, 0x1, 0x1,                  // s0..s0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1,  // s1..s2
    1, 2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1,  // s3..s4
    1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,  // s5..s6
    1, 3, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // s7..s8
}};

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// One sequence that starts at s[start] (a byte of 0x80 or more): written as
// it is when it decodes, as \u2028/\u2029 for those two, and as one U+FFFD
// when it is invalid or cut short. Returns where to go on: after the
// sequence; after the first byte when that byte alone was refused; or at the
// byte that broke an open sequence, which is read again on its own.
size_t putSequence(char*& p, std::string_view s, size_t start) {
  uint8_t state = kAccept;
  uint32_t cp = 0;
  for (size_t i = start; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    const uint8_t type = kUTF8[b];
    cp = state != kAccept ? (b & 0x3fu) | (cp << 6u) : (0xffu >> type) & b;
    state = kUTF8[256u + state * 16u + type];
    if (state == kAccept) {
      if (cp == 0x2028 || cp == 0x2029) {
        __builtin_memcpy(p, cp == 0x2028 ? "\\u2028" : "\\u2029", 6);
        p += 6;
      } else {
        __builtin_memcpy(p, s.data() + start, i + 1 - start);
        p += i + 1 - start;
      }
      return i + 1;
    }
    if (state == kReject) {
      __builtin_memcpy(p, kReplacement, 3);
      p += 3;
      return i == start ? i + 1 : i;
    }
  }
  __builtin_memcpy(p, kReplacement, 3);  // cut short by the end of the string
  p += 3;
  return s.size();
}

}  // namespace

// Room for 6 bytes per byte of s and the quotes: the most any byte becomes
// (\u00XX).
char* jsonwriter::PutString(char* p, std::string_view s) {
  *p++ = '"';
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && kClass[static_cast<uint8_t>(s[j])] == 0) ++j;
    if (j > i) {
      __builtin_memcpy(p, s.data() + i, j - i);
      p += j - i;
    }
    if (j == n) break;
    const auto b = static_cast<uint8_t>(s[j]);
    if (kClass[b] == 1) {
      p = putEscapedASCII(p, b);
      i = j + 1;
    } else {
      i = putSequence(p, s, j);
    }
  }
  *p++ = '"';
  return p;
}


void AppendJSONString(std::string& out, std::string_view s) {
  const size_t at = out.size();
  out.resize(at + jsonwriter::MaxStringSize(s.size()));
  char* end = jsonwriter::PutString(out.data() + at, s);
  out.resize(static_cast<size_t>(end - out.data()));
}

void JSONWriter::grow(size_t n) {
  // The string's own capacity first (a reused buffer needs no allocation),
  // then doubling. The new bytes are left as they are: they are room, written
  // before they are part of the text.
  size_t want = std::max(pos_ + n, out_.size() * 2);
  want = std::max<size_t>(std::max(want, out_.capacity()), 256);
  out_.resize_and_overwrite(want, [](char*, size_t size) { return size; });
}

}  // namespace cardora::base
