/*
 * Renders a tree of TOML values as text and supplies the small helpers for building and searching
 * such a tree. Rendering starts at the root table and recurses: a table's plain values are written
 * first as key lines, then its subtables and arrays of tables under headers of their own.
 * Everything after an equals sign goes through the inline writer. All text is appended to one
 * string, which is returned only if no step failed.
 */
#include "config/toml_write.h"

#include <fmt/format.h>

#include <limits>

namespace cardora::config {

bool TomlValue::isTableArray() const {
  const TomlArray* a = std::get_if<TomlArray>(&v);
  // An empty array has no element to write a header for, so it counts as a plain value and is
  // written as [].
  if (!a || a->empty()) return false;
  for (const TomlValue& item : *a) {
    if (!item.isTable()) return false;
  }
  return true;
}

const TomlValue* tomlFind(const TomlTable& table, std::string_view key) {
  // A linear search that gives the first match. The pointer refers into the table itself, and the
  // second overload lets the caller change the value through it.
  for (const auto& [k, v] : table) {
    if (k == key) return &v;
  }
  return nullptr;
}

TomlValue* tomlFind(TomlTable& table, std::string_view key) {
  for (auto& [k, v] : table) {
    if (k == key) return &v;
  }
  return nullptr;
}

bool isEmptyValue(bool b) { return !b; }
bool isEmptyValue(int64_t n) { return n == 0; }
bool isEmptyValue(uint64_t n) { return n == 0; }
bool isEmptyValue(const std::string& s) { return s.empty(); }
bool isEmptyValue(Duration d) { return d == Duration{0}; }

std::optional<TomlValue> toToml(uint64_t n) {
  // TOML integers are signed 64-bit; larger values are written as the largest.
  if (n > uint64_t(std::numeric_limits<int64_t>::max())) return TomlValue{std::numeric_limits<int64_t>::max()};
  return TomlValue{int64_t(n)};
}

// Durations are written as text because the decoder reads them back through ParseDuration.
std::optional<TomlValue> toToml(Duration d) { return TomlValue{FormatDuration(d)}; }

namespace {

bool bareKey(std::string_view key) {
  // An empty key is valid TOML only in quotes.
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void writeString(std::string& out, std::string_view s) {
  out += '"';
  // The bytes are read as unsigned because a signed char would make the bytes of UTF-8 text
  // negative. They would then pass the test for control characters below and be escaped one by
  // one.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", unsigned(c));
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
}

base::Result<void> writeInline(std::string& out, const TomlValue& value) {
  if (const bool* b = std::get_if<bool>(&value.v)) {
    out += *b ? "true" : "false";
  } else if (const int64_t* n = std::get_if<int64_t>(&value.v)) {
    out += fmt::format("{}", *n);
  } else if (const std::string* s = std::get_if<std::string>(&value.v)) {
    writeString(out, *s);
  } else if (const TomlArray* a = std::get_if<TomlArray>(&value.v)) {
    out += '[';
    for (size_t i = 0; i < a->size(); ++i) {
      if (i > 0) out += ", ";
      if (auto r = writeInline(out, (*a)[i]); !r) return r;
    }
    out += ']';
  } else {
    // A table gets here only from inside an array or another inline table, since writeTable gives
    // its direct subtables headers. The spaces depend on the entries: { a = 1, b = 2 }, but {}
    // when empty.
    const TomlTable& t = std::get<TomlTable>(value.v);
    out += '{';
    for (size_t i = 0; i < t.size(); ++i) {
      out += i > 0 ? ", " : " ";
      out += tomlKey(t[i].first);
      out += " = ";
      if (auto r = writeInline(out, t[i].second); !r) return r;
      if (i + 1 == t.size()) out += ' ';
    }
    out += '}';
  }
  return {};
}

base::Result<void> writeTable(std::string& out, const TomlTable& table, const std::string& path, int depth,
                              int indent) {
  // The root has depth 0, so headers can nest 64 levels before this stops the recursion.
  if (depth > 64) return base::Fail("toml: nesting too deep");
  // Keys line up with their own header, which the parent wrote one level further out. With an
  // indent of 2, [a] and its keys start at column 0, and [a.b] and its keys are indented by 2.
  std::string pad(size_t(indent * (depth > 0 ? depth - 1 : 0)), ' ');
  // Plain values need a pass of their own before any header, because a key line after a header
  // would belong to that header's table.
  for (const auto& [key, value] : table) {
    if (value.isTable() || value.isTableArray()) continue;
    out += pad;
    out += tomlKey(key);
    out += " = ";
    if (auto r = writeInline(out, value); !r) return r;
    out += '\n';
  }
  std::string childPad(size_t(indent * depth), ' ');
  for (const auto& [key, value] : table) {
    // Headers carry the full path from the root, as TOML does not make them relative to the table
    // above.
    std::string childPath = path.empty() ? tomlKey(key) : path + "." + tomlKey(key);
    if (value.isTable()) {
      if (!out.empty()) out += '\n';
      out += childPad + "[" + childPath + "]\n";
      if (auto r = writeTable(out, std::get<TomlTable>(value.v), childPath, depth + 1, indent); !r) return r;
    } else if (value.isTableArray()) {
      // Each element repeats the same header, and a subtable written after it belongs to the
      // latest element. This is why an element must be finished before the next begins.
      for (const TomlValue& item : std::get<TomlArray>(value.v)) {
        if (!out.empty()) out += '\n';
        out += childPad + "[[" + childPath + "]]\n";
        if (auto r = writeTable(out, std::get<TomlTable>(item.v), childPath, depth + 1, indent); !r) return r;
      }
    }
  }
  return {};
}

}  // namespace

std::string tomlKey(std::string_view key) {
  if (bareKey(key)) return std::string(key);
  std::string out;
  writeString(out, key);
  return out;
}

base::Result<std::string> renderToml(const TomlTable& table, int indent) {
  std::string out;
  // On failure the partly written text is dropped and only the error is returned.
  if (auto r = writeTable(out, table, "", 0, indent); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace cardora::config
