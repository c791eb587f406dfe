/*
 * Holds the JSON value tree, the recursive reader that builds it and the writer that turns it back
 * into compact text. ParseJson and ParseJsonPrefix run one Parser over the text; its methods share
 * a position, and the first failure sets a message and unwinds as false. Numbers stay as their
 * source text from reading to writing, so no digit is lost or reformatted. The json_internal
 * functions start the same Parser at a given offset, which gives another reader the same string
 * decoding and error wording. The writer works on its own and has its own table of bytes to
 * escape.
 */
#include "history/json_value.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "base/text.h"

namespace cardora::history {

JsonValue JsonValue::Bool(bool value) {
  JsonValue v;
  v.value_ = value;
  return v;
}

// Keeps the text as given, without checking that it is a number. AppendJson writes it out
// unquoted, so the caller has to pass valid JSON; IsJsonNumber tells whether a text qualifies.
JsonValue JsonValue::Number(std::string text) {
  JsonValue v;
  v.value_ = Num{std::move(text)};
  return v;
}

JsonValue JsonValue::String(std::string text) {
  JsonValue v;
  v.value_ = std::move(text);
  return v;
}

JsonValue JsonValue::NewArray(Array items) {
  JsonValue v;
  v.value_ = std::make_unique<Array>(std::move(items));
  return v;
}

JsonValue JsonValue::NewObject() {
  JsonValue v;
  v.value_ = std::make_unique<Object>();
  return v;
}

// Deep copy: arrays and objects are held through unique_ptr, so their contents are copied value by
// value, recursing once per nesting level.
JsonValue JsonValue::Clone() const {
  switch (kind()) {
    case Kind::kNull:
      return JsonValue();
    case Kind::kBool:
      return Bool(AsBool());
    case Kind::kNumber:
      return Number(NumberText());
    case Kind::kString:
      return String(StringText());
    case Kind::kArray: {
      Array items;
      items.reserve(AsArray().size());
      for (const JsonValue& item : AsArray()) items.push_back(item.Clone());
      return NewArray(std::move(items));
    }
    case Kind::kObject: {
      JsonValue out = NewObject();
      Object& members = out.AsObject();
      // The source is walked in key order, so each member belongs at the end, and the hint spares
      // a search per insertion.
      for (const auto& [key, member] : AsObject()) members.emplace_hint(members.end(), key, member.Clone());
      return out;
    }
  }
  return JsonValue();
}

// Gives nullptr both for a missing key and for a value that is not an object, so lookups need no
// kind check first. A member that is present but null gives a non-null pointer. The pointer refers
// into this object and lives no longer than the member.
const JsonValue* JsonValue::Find(std::string_view key) const {
  if (!IsObject()) return nullptr;
  const Object& members = AsObject();
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonValue::Kind::kNull:
      return true;
    case JsonValue::Kind::kBool:
      return a.AsBool() == b.AsBool();
    case JsonValue::Kind::kNumber:
      // Texts are compared, not quantities: 1.0, 1 and 1e0 are three different values here.
      return a.NumberText() == b.NumberText();
    case JsonValue::Kind::kString:
      return a.StringText() == b.StringText();
    case JsonValue::Kind::kArray:
      // Goes back through this operator for each element, so the comparison is deep and depends on
      // element order.
      return a.AsArray() == b.AsArray();
    case JsonValue::Kind::kObject:
      return a.AsObject() == b.AsObject();
  }
  return false;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD


bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes that a JSON string carries as they are: printable ASCII but '"' and '\\'.
constexpr auto kPlain = [] {
  // Bytes from 0x80 up stay false, so the copying loop in ParseString stops at them and they get
  // their UTF-8 check.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// Length of the JSON number at the start of s, or 0 when there is none.
size_t ScanNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return 0;
  // A leading zero ends the integer part. For "01" the result is 1, and the caller then meets the
  // stray "1" as an unexpected character after the value.
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < s.size() && IsDigit(s[i])) ++i;
  } else {
    return 0;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    // A point needs a digit after it, and so does an exponent below. "1." gives 0 rather than the
    // 1 of its valid start, which makes the whole number an error.
    if (i >= s.size() || !IsDigit(s[i])) return 0;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDigit(s[i])) return 0;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  return i;
}

// A single-use reader over text_, which it does not own. After a method has returned false, pos_
// and the partly built values have no further use; only the error state is meant to be read.
class Parser {
 public:
  explicit Parser(std::string_view text, size_t pos = 0, size_t maxValues = kMaxJsonValues)
      : text_(text), pos_(pos), max_values_(maxValues) {}

  bool ParseValue(JsonValue& out, int depth);
  void SkipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }
  size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  const std::string& error() const { return error_; }
  bool too_many_values() const { return too_many_values_; }

  bool ReadString(std::string& out) { return ParseString(out); }

  // Describes the character at pos_, so callers move pos_ to the offending one first. It returns
  // false so that they can write "return Fail(...)". At the end of the text the description is
  // ignored, and that is why some calls pass an empty one.
  bool Fail(std::string_view what) {
    if (AtEnd()) {
      error_ = "json: unexpected end of input";
    } else {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      std::string shown = c >= 0x20 && c < 0x7F ? fmt::format("'{}'", static_cast<char>(c)) : fmt::format("0x{:02x}", c);
      error_ = fmt::format("json: invalid character {} {} at offset {}", shown, what, pos_);
    }
    return false;
  }

 private:
  bool ParseString(std::string& out);
  bool ParseHex4(uint32_t& out);
  // Advances character by character so that the error names the first mismatch: "nul]" fails at
  // the "]". What follows the word is left to the caller, so "truex" fails only on the "x" after
  // it.
  bool Expect(std::string_view word) {
    for (char c : word) {
      if (AtEnd() || text_[pos_] != c) return Fail("in literal");
      ++pos_;
    }
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
  size_t max_values_;
  size_t values_ = 0;
  bool too_many_values_ = false;
  // Elements of the arrays still being read, innermost last. Each array owns the part above its
  // own mark.
  std::vector<JsonValue> stack_;
};

// Reads one value, skipping space before it, and leaves pos_ right after it. out is reliable only
// when the result is true.
bool Parser::ParseValue(JsonValue& out, int depth) {
  SkipSpace();
  if (AtEnd()) return Fail("");
  // Keys are read by ParseString and do not count. {"a":[0,{}],"b":null} has five values: two
  // objects, the array, the number and the null.
  if (++values_ > max_values_) {
    too_many_values_ = true;
    error_ = kJsonTooManyValues.message();
    return false;
  }
  char c = text_[pos_];
  switch (c) {
    case '{': {
      // Checked before descending, so hostile or accidental deep nesting ends in an error instead
      // of exhausting the call stack.
      if (depth >= kMaxJsonDepth) {
        error_ = fmt::format("json: nesting deeper than {} levels at offset {}", kMaxJsonDepth, pos_);
        return false;
      }
      ++pos_;
      out = JsonValue::NewObject();
      JsonValue::Object& members = out.AsObject();
      SkipSpace();
      if (!AtEnd() && text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      std::string key;
      while (true) {
        SkipSpace();
        // Also catches a comma before the closing brace: after the comma the loop comes back here
        // and finds "}" where a key must start.
        if (AtEnd() || text_[pos_] != '"') return Fail("looking for beginning of object key");
        key.clear();
        if (!ParseString(key)) return false;
        SkipSpace();
        if (AtEnd() || text_[pos_] != ':') return Fail("after object key");
        ++pos_;
        // A key written twice keeps its last value.
        auto [it, inserted] = members.try_emplace(key);
        // Drops the earlier value before the new one is read, so the two are not held at once.
        if (!inserted) it->second = JsonValue();
        // Reads straight into the map's slot. Nested values build their own maps, so the slot
        // stays in place during the recursion.
        if (!ParseValue(it->second, depth + 1)) return false;
        SkipSpace();
        if (AtEnd()) return Fail("");
        if (text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (text_[pos_] == '}') {
          ++pos_;
          return true;
        }
        return Fail("after object value");
      }
    }
    case '[': {
      if (depth >= kMaxJsonDepth) {
        error_ = fmt::format("json: nesting deeper than {} levels at offset {}", kMaxJsonDepth, pos_);
        return false;
      }
      ++pos_;
      SkipSpace();
      if (!AtEnd() && text_[pos_] == ']') {
        ++pos_;
        out = JsonValue::NewArray();
        return true;
      }
      // Elements gather on a shared stack first, so that a small array is
      // allocated once at its final size; a long one moves to its own vector
      // and grows there, so that it is not held twice.
      constexpr size_t kSpill = 64;
      size_t mark = stack_.size();
      bool spilled = false;
      JsonValue::Array items;
      while (true) {
        // Parsed aside: nested arrays grow the stack and move its elements.
        JsonValue item;
        if (!ParseValue(item, depth + 1)) return false;
        // The first 64 elements go on the stack. The 65th finds the limit reached, moves those 64
        // into items and joins them there; later ones go directly to items.
        if (!spilled && stack_.size() - mark < kSpill) {
          stack_.push_back(std::move(item));
        } else {
          if (!spilled) {
            spilled = true;
            items.reserve(2 * kSpill);
            for (size_t i = mark; i < stack_.size(); ++i) items.push_back(std::move(stack_[i]));
            // Hands the space back to the enclosing arrays, whose elements lie below the mark.
            stack_.resize(mark);
          }
          items.push_back(std::move(item));
        }
        SkipSpace();
        if (AtEnd()) return Fail("");
        if (text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (text_[pos_] == ']') {
          ++pos_;
          if (!spilled) {
            // Short arrays reserve exactly the count they ended with, so nothing is left over.
            items.reserve(stack_.size() - mark);
            for (size_t i = mark; i < stack_.size(); ++i) items.push_back(std::move(stack_[i]));
            stack_.resize(mark);
          }
          out = JsonValue::NewArray(std::move(items));
          return true;
        }
        return Fail("after array element");
      }
    }
    case '"': {
      std::string s;
      if (!ParseString(s)) return false;
      out = JsonValue::String(std::move(s));
      return true;
    }
    case 't':
      if (!Expect("true")) return false;
      out = JsonValue::Bool(true);
      return true;
    case 'f':
      if (!Expect("false")) return false;
      out = JsonValue::Bool(false);
      return true;
    case 'n':
      if (!Expect("null")) return false;
      out = JsonValue();
      return true;
    default: {
      size_t n = ScanNumber(text_.substr(pos_));
      if (n == 0) {
        if (c == '-' || IsDigit(c)) {
          // Point at the character that broke the number.
          size_t i = pos_ + 1;
          while (i < text_.size() && (IsDigit(text_[i]) || text_[i] == '.')) ++i;
          // For "-x" this lands on the "x", and for "1.x" on the "x" after the point. If the text
          // ends first, Fail reports the end of input instead.
          pos_ = i;
          return Fail("in numeric literal");
        }
        return Fail("looking for beginning of value");
      }
      out = JsonValue::Number(std::string(text_.substr(pos_, n)));
      pos_ += n;
      return true;
    }
  }
}

// Reads four hexadecimal digits, in either case, and leaves pos_ after them. "00e9" builds up 0,
// 0, 14 and then 14 * 16 + 9 = 233, which is U+00E9.
bool Parser::ParseHex4(uint32_t& out) {
  if (text_.size() - pos_ < 4) {
    // With fewer than four bytes left, moving to the end makes Fail report an unexpected end
    // rather than whatever character comes next.
    pos_ = text_.size();
    return Fail("");
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    char c = text_[pos_];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return Fail("in \\u hexadecimal character escape");
    }
    out = out * 16 + d;
    ++pos_;
  }
  return true;
}

// Appends the decoded string to out without clearing it, so a caller that reuses a buffer empties
// it first. pos_ must be on the opening quote and ends up after the closing one.
bool Parser::ParseString(std::string& out) {
  ++pos_;  // opening quote
  while (true) {
    // Copy the plain run up to the next quote, escape, control or non-ASCII byte.
    const char* begin = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    const char* p = begin;
    while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
    out.append(begin, static_cast<size_t>(p - begin));
    pos_ += static_cast<size_t>(p - begin);
    if (AtEnd()) return Fail("");
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    // Control characters, raw line breaks and tabs included, are refused inside a string; they
    // have to be written as escapes.
    if (c < 0x20) return Fail("in string literal");
    if (c >= 0x80) {
      size_t n = base::UTF8SequenceLength(text_, pos_);
      if (n == 0) {
        // A malformed byte does not fail the text. One byte is replaced and reading resumes at the
        // next, so two such bytes in a row give two U+FFFD.
        out.append(kReplacement);
        ++pos_;
      } else {
        out.append(text_.data() + pos_, n);
        pos_ += n;
      }
      continue;
    }
    // Escape.
    ++pos_;
    if (AtEnd()) return Fail("");
    char e = text_[pos_];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        ++pos_;
        uint32_t cp;
        if (!ParseHex4(cp)) return false;
        if (cp >= 0xD800 && cp < 0xDC00) {
          // A high surrogate makes a pair only with a following low one.
          if (text_.size() - pos_ >= 6 && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
            size_t save = pos_;
            pos_ += 2;
            uint32_t low;
            // Broken hexadecimal digits in the second escape fail the whole string, even though
            // the first would have been replaced had it stood alone.
            if (!ParseHex4(low)) return false;
            if (low >= 0xDC00 && low < 0xE000) {
              base::AppendUTF8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
              continue;
            }
            pos_ = save;
          }
          out.append(kReplacement);
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          out.append(kReplacement);
        } else {
          base::AppendUTF8(out, cp);
        }
        // ParseHex4 has already moved past the digits, so the step after the switch, meant for
        // one-letter escapes, must be skipped.
        continue;
      }
      default:
        return Fail("in string escape code");
    }
    ++pos_;
  }
}

// whole decides about text after the value: with it only space may follow, without it the rest is
// not looked at.
base::Result<JsonValue> Parse(std::string_view text, bool whole, size_t maxValues) {
  Parser parser(text, 0, maxValues);
  JsonValue value;
  if (!parser.ParseValue(value, 0)) {
    if (parser.too_many_values()) return base::Fail(kJsonTooManyValues);
    return base::Fail(parser.error());
  }
  if (whole) {
    parser.SkipSpace();
    if (!parser.AtEnd()) {
      parser.Fail("after top-level value");
      return base::Fail(parser.error());
    }
  }
  return value;
}

constexpr char kHex[] = "0123456789abcdef";

// Bytes written into JSON strings as they are.
constexpr auto kVerbatim = [] {
  std::array<bool, 256> verbatim{};
  for (int c = 0x20; c < 0x80; ++c) {
    verbatim[static_cast<size_t>(c)] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
  return verbatim;
}();

}  // namespace

base::Result<JsonValue> ParseJson(std::string_view text, size_t maxValues) { return Parse(text, true, maxValues); }
base::Result<JsonValue> ParseJsonPrefix(std::string_view text, size_t maxValues) {
  return Parse(text, false, maxValues);
}

// The empty text needs its own test, because ScanNumber returns 0 for it and that would equal its
// size.
bool IsJsonNumber(std::string_view text) { return !text.empty() && ScanNumber(text) == text.size(); }

namespace json_internal {

size_t NumberLength(std::string_view text) { return ScanNumber(text); }

// pos enters on the opening quote. It moves past the closing one only on success; on failure it
// keeps its value and error says why.
bool ReadString(std::string_view text, size_t& pos, std::string& out, std::string& error) {
  Parser parser(text, pos);
  if (!parser.ReadString(out)) {
    error = parser.error();
    return false;
  }
  pos = parser.pos();
  return true;
}

// Gives the message for a position found by another reader, with offsets counted from the start of
// text.
std::string ErrorAt(std::string_view text, size_t pos, std::string_view what) {
  Parser parser(text, pos);
  parser.Fail(what);
  return parser.error();
}

// Reads the broken literal or number again, only to let the Parser find the offending character
// and word the message.
std::string ScalarErrorAt(std::string_view text, size_t pos) {
  Parser parser(text, pos);
  JsonValue value;
  if (parser.ParseValue(value, 0)) return "json: invalid value";  // not reached for a broken scalar
  return parser.error();
}

}  // namespace json_internal

// Writes s as a quoted string that is valid UTF-8 whatever bytes it holds. Runs that need no
// change are appended in one piece, and only the bytes between them are looked at singly.
void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && kVerbatim[static_cast<unsigned char>(s[i])]) ++i;
    out.append(s.data() + start, i - start);
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = base::UTF8SequenceLength(s, i);
      if (n == 0) {
        out.append("\\ufffd");
        ++i;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. The mask above drops the last bit
        // so that one test finds both; here the last byte tells them apart.
        out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(buf, 6);
      }
    }
    ++i;
  }
  out.push_back('"');
}

// Appends to out without clearing it. Members come out in the map's key order rather than that of
// the source text, so objects with equal members give identical text.
void AppendJson(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kNull:
      out.append("null");
      return;
    case JsonValue::Kind::kBool:
      out.append(value.AsBool() ? "true" : "false");
      return;
    case JsonValue::Kind::kNumber:
      out.append(value.NumberText());
      return;
    case JsonValue::Kind::kString:
      AppendJsonString(out, value.StringText());
      return;
    case JsonValue::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& item : value.AsArray()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJson(out, item);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.AsObject()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonString(out, key);
        out.push_back(':');
        AppendJson(out, member);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string ToJson(const JsonValue& value) {
  std::string out;
  AppendJson(out, value);
  return out;
}

}  // namespace cardora::history
