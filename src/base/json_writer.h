// Compact JSON written straight into a string, with no value tree in between.
//
// The text is byte for byte what DumpJSON writes for the same values: no
// spaces, integers in decimal, strings escaped as nlohmann does (\b \t \n \f
// \r \" \\, other bytes below 0x20 as \u00XX in lower-case hex, everything
// else kept as UTF-8), invalid UTF-8 replaced by U+FFFD exactly where
// nlohmann's replace handler puts it, and then '<', '>', '&', U+2028 and
// U+2029 escaped for HTML.
//
// The writer appends to a string it does not own, so a caller can reuse one
// buffer. Keys are written as given: they must be plain ASCII text that needs
// no escaping (the callers' own literals). Commas are the writer's job.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cardora::base {

// Appends `s` as a JSON string (quotes included), escaped as above.
void AppendJSONString(std::string& out, std::string_view s);

namespace jsonwriter {
// The most bytes a string of n bytes takes written (quotes included).
constexpr size_t MaxStringSize(size_t n) { return 6 * n + 2; }
// Writes s quoted and escaped at p, which has MaxStringSize(s.size()) bytes
// of room; returns the end.
char* PutString(char* p, std::string_view s);
}  // namespace jsonwriter

// Writes into `out` after what it holds. While it writes, the string may be
// longer than the text (room to write into); Finish, or the destructor, trims
// it to the text. Writing may go on after Finish.
//
// The small writers are inlined: a key is then a literal of known length and
// its copy a few moves.
class JSONWriter {
 public:
  explicit JSONWriter(std::string& out) : out_(out), pos_(out.size()) {}
  ~JSONWriter() { Finish(); }
  JSONWriter(const JSONWriter&) = delete;
  JSONWriter& operator=(const JSONWriter&) = delete;

  void Finish() { out_.resize(pos_); }
  // The text written so far (from the start of the string).
  std::string_view Text() const { return std::string_view(out_.data(), pos_); }

  JSONWriter& BeginObject() { return open('{'); }
  JSONWriter& EndObject() { return close('}'); }
  JSONWriter& BeginArray() { return open('['); }
  JSONWriter& EndArray() { return close(']'); }
  // The key of the next member.
  [[gnu::always_inline]] JSONWriter& Key(std::string_view key) {
    char* p = key_(key, 0);
    return done(p, false);
  }
  JSONWriter& String(std::string_view s) {
    char* p = room(jsonwriter::MaxStringSize(s.size()) + 1);
    if (comma_) *p++ = ',';
    return done(jsonwriter::PutString(p, s), true);
  }
  [[gnu::always_inline]] JSONWriter& Int(int64_t v) {
    char* p = room(21);
    if (comma_) *p++ = ',';
    return done(std::to_chars(p, p + 20, v).ptr, true);
  }
  [[gnu::always_inline]] JSONWriter& Uint(uint64_t v) {
    char* p = room(21);
    if (comma_) *p++ = ',';
    return done(std::to_chars(p, p + 20, v).ptr, true);
  }
  [[gnu::always_inline]] JSONWriter& Bool(bool v) {
    char* p = room(6);
    if (comma_) *p++ = ',';
    return done(putBool(p, v), true);
  }
  JSONWriter& Null() { return Raw(std::string_view("null", 4)); }
  // Already-written JSON text of one value (e.g. a cached DumpJSON result).
  JSONWriter& Raw(std::string_view json) {
    char* p = room(json.size() + 1);
    if (comma_) *p++ = ',';
    return done(copy(p, json), true);
  }

  // One member: the key and its value.
  [[gnu::always_inline]] JSONWriter& Member(std::string_view key, std::string_view s) {
    char* p = key_(key, jsonwriter::MaxStringSize(s.size()));
    return done(jsonwriter::PutString(p, s), true);
  }
  [[gnu::always_inline]] JSONWriter& Member(std::string_view key, const char* s) {
    return Member(key, std::string_view(s));
  }
  [[gnu::always_inline]] JSONWriter& Member(std::string_view key, const std::string& s) {
    return Member(key, std::string_view(s));
  }
  [[gnu::always_inline]] JSONWriter& Member(std::string_view key, int64_t v) {
    char* p = key_(key, 20);
    return done(std::to_chars(p, p + 20, v).ptr, true);
  }
  [[gnu::always_inline]] JSONWriter& Member(std::string_view key, uint64_t v) {
    char* p = key_(key, 20);
    return done(std::to_chars(p, p + 20, v).ptr, true);
  }
  [[gnu::always_inline]] JSONWriter& Member(std::string_view key, bool v) {
    char* p = key_(key, 5);
    return done(putBool(p, v), true);
  }

 private:
  // Room for n more bytes at the write position; returns where it starts.
  [[gnu::always_inline]] char* room(size_t n) {
    if (pos_ + n > out_.size()) [[unlikely]] grow(n);
    return out_.data() + pos_;
  }
  void grow(size_t n);
  // Writes the comma when due and `"key":`, with room for `extra` more bytes.
  [[gnu::always_inline]] char* key_(std::string_view key, size_t extra) {
    char* p = room(key.size() + 4 + extra);
    if (comma_) *p++ = ',';
    *p++ = '"';
    p = copy(p, key);
    *p++ = '"';
    *p++ = ':';
    return p;
  }
  [[gnu::always_inline]] JSONWriter& done(char* end, bool value) {
    pos_ = static_cast<size_t>(end - out_.data());
    comma_ = value;
    return *this;
  }
  [[gnu::always_inline]] static char* copy(char* p, std::string_view s) {
    if (!s.empty()) __builtin_memcpy(p, s.data(), s.size());
    return p + s.size();
  }
  [[gnu::always_inline]] static char* putBool(char* p, bool v) {
    if (v) {
      __builtin_memcpy(p, "true", 4);
      return p + 4;
    }
    __builtin_memcpy(p, "false", 5);
    return p + 5;
  }
  JSONWriter& open(char c) {
    char* p = room(2);
    if (comma_) *p++ = ',';
    *p++ = c;
    return done(p, false);
  }
  JSONWriter& close(char c) {
    char* p = room(1);
    *p++ = c;
    return done(p, true);
  }

  std::string& out_;
  size_t pos_;          // the end of the text written so far
  bool comma_ = false;  // a value was written in the open container
};

}  // namespace cardora::base
