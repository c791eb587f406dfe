/*
 * Checks a JSON object in one forward pass and cuts out the raw text of the wanted top-level
 * values, without building a tree. ScanMembers is a small state machine whose labels value, key
 * and after say what may come next; it keeps the open containers in a fixed array instead of
 * recursing. Scanner checks single tokens and moves one shared position, which is not put back on
 * failure because any failure ends the whole scan. The results are views into the caller's text
 * and last only as long as it does.
 */
#include "store/doc_scan.h"

#include <array>
#include <cstdint>

namespace cardora::store {
namespace {

// The outer object counts as one level, so a member's value can nest 63 containers deep.
constexpr int kMaxDepth = 64;

// Bytes a string holds as they are: printable ASCII but the quote and the
// backslash.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> t{};
  // The range includes 0x7F, which JSON allows unescaped in strings; only bytes below 0x20 are
  // barred.
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return t;
}();
constexpr size_t kMaxNumber = 18;  // no such number can overflow a double

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  bool eof() const { return i_ >= s_.size(); }
  // Callers check eof() first. The cast makes bytes from 0x80 up compare as 128 to 255 even where
  // char is signed.
  unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }
  size_t pos() const { return i_; }
  void advance() { ++i_; }

  void whitespace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }

  // At the opening quote; leaves i_ after the closing one. escaped tells
  // whether a backslash appeared.
  bool string(bool& escaped) {
    escaped = false;
    ++i_;
    while (i_ < s_.size()) {
      while (i_ < s_.size() && kPlainByte[static_cast<unsigned char>(s_[i_])]) ++i_;
      if (i_ == s_.size()) break;
      const unsigned char c = peek();
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        escaped = true;
        // escape() consumes the character after the backslash too, so an escaped quote cannot end
        // the string.
        if (!escape()) return false;
        continue;
      }
      if (c < 0x20) return false;
      if (c < 0x80) {
        ++i_;
        continue;
      }
      if (!utf8()) return false;
    }
    return false;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?, no exponent.
  bool number() {
    const size_t start = i_;
    if (peek() == '-') ++i_;
    if (eof()) return false;
    if (peek() == '0') {
      // Nothing more is taken after a leading zero. For "01" the scan stops before the 1, and the
      // after step refuses it because it expects a comma or a closing bracket.
      ++i_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && digit()) ++i_;
    } else {
      return false;
    }
    if (!eof() && peek() == '.') {
      ++i_;
      if (eof() || !digit()) return false;
      while (!eof() && digit()) ++i_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) return false;
    // The sign and the point count towards the length: "-12.5" is 5 characters.
    return i_ - start <= kMaxNumber;
  }

  // Does not look at what follows the word: "truex" passes here and fails in the after step on the
  // x.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

 private:
  bool digit() const { return peek() >= '0' && peek() <= '9'; }

  bool escape() {
    ++i_;
    if (eof()) return false;
    const char c = s_[i_++];
    switch (c) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        return true;
      case 'u': {
        // i_ is past the "u" here, so all four hex digits must still lie ahead.
        if (s_.size() - i_ < 4) return false;
        uint32_t code = 0;
        for (int k = 0; k < 4; ++k) {
          const char h = s_[i_++];
          code <<= 4;
          if (h >= '0' && h <= '9') {
            code |= static_cast<uint32_t>(h - '0');
          } else if (h >= 'a' && h <= 'f') {
            code |= static_cast<uint32_t>(h - 'a' + 10);
          } else if (h >= 'A' && h <= 'F') {
            code |= static_cast<uint32_t>(h - 'A' + 10);
          } else {
            return false;
          }
        }
        // Surrogates must pair up; the full parser judges them.
        return code < 0xD800 || code > 0xDFFF;
      }
      default:
        return false;
    }
  }

  // One well-formed UTF-8 sequence of two to four bytes (the Unicode
  // standard's table of well-formed sequences, as the full parser checks).
  bool utf8() {
    const unsigned char c = peek();
    // lo and hi bound the next continuation byte. Some lead bytes narrow them for the second byte
    // only, and the loop then puts back 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    int more = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      // E0 followed by less than A0 would be an overlong form of a shorter sequence, and ED
      // followed by more than 9F a surrogate.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would lie
      // above U+10FFFF.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The lead byte and its continuation bytes must all fit: with more = 2, two bytes left are too
    // few.
    if (s_.size() - i_ <= static_cast<size_t>(more)) return false;
    ++i_;
    for (int k = 0; k < more; ++k) {
      const unsigned char b = peek();
      if (b < lo || b > hi) return false;
      lo = 0x80;
      hi = 0xBF;
      ++i_;
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// When this returns false, found may already hold values read before the failure, so callers must
// not use it then.
bool ScanMembers(std::string_view text, std::span<const std::string_view> keys, std::span<std::string_view> found) {
  if (found.size() != keys.size()) return false;
  // A null data pointer marks a member as not yet seen; the check for repeated members relies on
  // it.
  for (auto& f : found) f = {};
  std::array<bool, kMaxDepth> inObject{};  // per open container: object, else array
  int depth = 0;
  int pending = -1;  // the wanted member whose value is being read
  size_t pendingStart = 0;
  bool escaped = false;
  Scanner sc(text);

  sc.whitespace();
  if (sc.eof() || sc.peek() != '{') return false;

value:
  sc.whitespace();
  if (sc.eof()) return false;
  switch (sc.peek()) {
    case '{':
    case '[': {
      if (depth == kMaxDepth) return false;
      const bool object = sc.peek() == '{';
      inObject[depth++] = object;
      sc.advance();
      sc.whitespace();
      // Empty containers are closed here and nowhere else. After a comma the scan goes straight to
      // key or value, where a closing bracket is refused, so "[1,]" fails.
      if (!sc.eof() && sc.peek() == (object ? '}' : ']')) {
        sc.advance();
        --depth;
        goto after;
      }
      if (object) goto key;
      goto value;
    }
    case '"':
      if (!sc.string(escaped)) return false;
      goto after;
    case 't':
      if (!sc.literal("true")) return false;
      goto after;
    case 'f':
      if (!sc.literal("false")) return false;
      goto after;
    case 'n':
      if (!sc.literal("null")) return false;
      goto after;
    default:
      // Any other first byte lands here as well, and number() refuses it unless it is a digit or a
      // minus.
      if (!sc.number()) return false;
      goto after;
  }

key:
  // At the first byte of a member's key, whitespace skipped.
  {
    if (sc.eof() || sc.peek() != '"') return false;
    const size_t start = sc.pos();
    if (!sc.string(escaped)) return false;
    if (depth == 1) {
      // An escaped key may spell a wanted one.
      if (escaped) return false;
      // start is at the opening quote and pos() just past the closing one. In {"a":1} they are 1
      // and 4, so the name has 4 - 1 - 2 = 1 character.
      const std::string_view name = text.substr(start + 1, sc.pos() - start - 2);
      for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] != name) continue;
        if (found[k].data() != nullptr) return false;  // a repeated member: the full parse keeps the last
        pending = static_cast<int>(k);
      }
    }
    sc.whitespace();
    if (sc.eof() || sc.peek() != ':') return false;
    sc.advance();
    sc.whitespace();
    // Only top-level keys set the start; a key inside the wanted value must not move it.
    if (depth == 1) pendingStart = sc.pos();
    goto value;
  }

after:
  // A value ended.
  if (depth == 1 && pending >= 0) {
    // Values nested in the wanted one end at a greater depth and leave pending alone. In
    // {"a":{"x":1}} the 1 ends at depth 2, and only the inner closing brace brings depth back to 1
    // and stores {"x":1}.
    found[static_cast<size_t>(pending)] = text.substr(pendingStart, sc.pos() - pendingStart);
    pending = -1;
  }
  if (depth == 0) {
    sc.whitespace();
    // Only whitespace may follow the outer object, so "{}{}" is refused.
    return sc.eof();
  }
  sc.whitespace();
  if (sc.eof()) return false;
  if (sc.peek() == ',') {
    sc.advance();
    sc.whitespace();
    if (inObject[depth - 1]) goto key;
    goto value;
  }
  if (sc.peek() == (inObject[depth - 1] ? '}' : ']')) {
    sc.advance();
    --depth;
    goto after;
  }
  return false;
}

}  // namespace cardora::store
