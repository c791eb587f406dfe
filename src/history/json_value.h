// Generic JSON values for the replay format.
//
// Numbers keep the exact decimal text they were written with, so a value read
// and written again keeps every digit: 1.10 stays 1.10, -0.5e3 stays -0.5e3 and
// integers of any size stay exact. Objects keep their keys in sorted order (a
// key written twice keeps its last value); arrays keep their order. Values are
// move-only; Clone() makes a deep copy.
//
// ParseJson reads exactly one value (white space around it allowed);
// ParseJsonPrefix reads the first value and ignores what follows. Both refuse
// nesting deeper than kMaxJsonDepth, so hostile input cannot exhaust the stack,
// and texts of more than kMaxJsonValues values (kJsonTooManyValues), since the
// cost of a text is per value, not per byte: 3 bytes of "{}," make a value.
// Invalid UTF-8 inside strings becomes U+FFFD, both when reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace cardora::history {

inline constexpr int kMaxJsonDepth = 1000;
// Values in one text (every array element, member value and scalar counts;
// keys do not). Stored views hold a few hundred values each and a whole replay
// record a few thousand; this bounds a hostile text to about 100 MB of memory.
inline constexpr size_t kMaxJsonValues = 1'000'000;
inline const base::Error kJsonTooManyValues = base::Error::Fixed("json: too many values");

// Byte-wise order of object keys (as std::less<std::string>), inline: keys are
// short and usually differ in their first bytes, where a call to memcmp would
// cost more than the comparison.
struct JsonKeyLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  }
};

class JsonValue {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, JsonKeyLess>;

  JsonValue() = default;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(JsonValue&&) noexcept = default;
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  ~JsonValue() = default;

  static JsonValue Bool(bool value);
  // `text` must be a valid JSON number; it is kept as written.
  static JsonValue Number(std::string text);
  static JsonValue String(std::string text);
  static JsonValue NewArray(Array items = {});
  static JsonValue NewObject();

  JsonValue Clone() const;

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsArray() const { return kind() == Kind::kArray; }
  bool IsObject() const { return kind() == Kind::kObject; }

  // Accessors for the matching kind only.
  bool AsBool() const { return std::get<bool>(value_); }
  const std::string& NumberText() const { return std::get<Num>(value_).text; }
  const std::string& StringText() const { return std::get<std::string>(value_); }
  Array& AsArray() { return *std::get<std::unique_ptr<Array>>(value_); }
  const Array& AsArray() const { return *std::get<std::unique_ptr<Array>>(value_); }
  Object& AsObject() { return *std::get<std::unique_ptr<Object>>(value_); }
  const Object& AsObject() const { return *std::get<std::unique_ptr<Object>>(value_); }

  // Object member or nullptr (also for non-objects).
  const JsonValue* Find(std::string_view key) const;

  // Deep comparison; numbers compare by their text.
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  struct Num {
    std::string text;
  };
  std::variant<std::monostate, bool, Num, std::string, std::unique_ptr<Array>, std::unique_ptr<Object>> value_;
};

// The one JSON value of text (white space around it allowed). maxValues is
// kMaxJsonValues everywhere but in tests of the bound.
base::Result<JsonValue> ParseJson(std::string_view text, size_t maxValues = kMaxJsonValues);
// The first JSON value of text; what follows it is not read.
base::Result<JsonValue> ParseJsonPrefix(std::string_view text, size_t maxValues = kMaxJsonValues);

// Compact JSON text; strings escaped as JSON requires, with <, >, &, U+2028
// and U+2029 also escaped so the text is safe inside HTML.
void AppendJson(std::string& out, const JsonValue& value);
std::string ToJson(const JsonValue& value);
// A JSON string literal of text.
void AppendJsonString(std::string& out, std::string_view text);

// True when text is a JSON number (RFC 8259 grammar).
bool IsJsonNumber(std::string_view text);

// Pieces of the reader shared with other readers of this package.
namespace json_internal {
// Length of the JSON number at the start of text, 0 when there is none.
size_t NumberLength(std::string_view text);
// Reads the string literal whose opening quote is at text[pos], appending its
// value to out and moving pos past the closing quote; false sets error.
bool ReadString(std::string_view text, size_t& pos, std::string& out, std::string& error);
// The reader's message for an unexpected character (or end) at pos.
std::string ErrorAt(std::string_view text, size_t pos, std::string_view what);
// The reader's message for the scalar value at pos that does not read
// (a broken literal or number), with offsets counted from the start of text.
std::string ScalarErrorAt(std::string_view text, size_t pos);
}  // namespace json_internal

}  // namespace cardora::history
