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

#include <cstdint>
#include <string>
#include <string_view>

namespace cardora::base {

// Appends `s` as a JSON string (quotes included), escaped as above.
void AppendJSONString(std::string& out, std::string_view s);

class JSONWriter {
 public:
  explicit JSONWriter(std::string& out) : out_(out) {}

  JSONWriter& BeginObject() {
    sep();
    out_.push_back('{');
    comma_ = false;
    return *this;
  }
  JSONWriter& EndObject() {
    out_.push_back('}');
    comma_ = true;
    return *this;
  }
  JSONWriter& BeginArray() {
    sep();
    out_.push_back('[');
    comma_ = false;
    return *this;
  }
  JSONWriter& EndArray() {
    out_.push_back(']');
    comma_ = true;
    return *this;
  }
  // The key of the next member.
  JSONWriter& Key(std::string_view key) {
    sep();
    out_.push_back('"');
    out_.append(key);
    out_.append("\":", 2);
    comma_ = false;
    return *this;
  }
  JSONWriter& String(std::string_view s) {
    sep();
    AppendJSONString(out_, s);
    comma_ = true;
    return *this;
  }
  JSONWriter& Int(int64_t v);
  JSONWriter& Uint(uint64_t v);
  JSONWriter& Bool(bool v) {
    sep();
    if (v) {
      out_.append("true", 4);
    } else {
      out_.append("false", 5);
    }
    comma_ = true;
    return *this;
  }
  JSONWriter& Null() {
    sep();
    out_.append("null", 4);
    comma_ = true;
    return *this;
  }
  // Already-written JSON text of one value (e.g. a cached DumpJSON result).
  JSONWriter& Raw(std::string_view json) {
    sep();
    out_.append(json);
    comma_ = true;
    return *this;
  }

  // Shorthands for one member.
  JSONWriter& Member(std::string_view key, std::string_view s) { return Key(key).String(s); }
  JSONWriter& Member(std::string_view key, const char* s) { return Key(key).String(s); }
  JSONWriter& Member(std::string_view key, const std::string& s) { return Key(key).String(s); }
  JSONWriter& Member(std::string_view key, int64_t v) { return Key(key).Int(v); }
  JSONWriter& Member(std::string_view key, uint64_t v) { return Key(key).Uint(v); }
  JSONWriter& Member(std::string_view key, bool v) { return Key(key).Bool(v); }

  std::string& Out() { return out_; }

 private:
  void sep() {
    if (comma_) out_.push_back(',');
  }

  std::string& out_;
  bool comma_ = false;  // a value was written in the open container
};

}  // namespace cardora::base
