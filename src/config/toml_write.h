// Our own TOML writer: configuration records in field order, generic tables
// in byte order, plain keys before sub-tables, durations as text.
//
// Values are first turned into an ordered tree (TomlTable), then rendered
// with an indent of 0 or 2 spaces per level. Records drop the fields their
// description marks as omitted when empty, and absent optional values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace cardora::config {

struct TomlValue;
using TomlArray = std::vector<TomlValue>;
struct TomlEntry;
// Keys in the order they are written.
using TomlTable = std::vector<TomlEntry>;

struct TomlValue {
  std::variant<bool, int64_t, std::string, TomlArray, TomlTable> v;

  bool isTable() const { return std::holds_alternative<TomlTable>(v); }
  bool isArray() const { return std::holds_alternative<TomlArray>(v); }
  // A non-empty array whose elements are all tables ([[name]] blocks).
  bool isTableArray() const;
  bool operator==(const TomlValue&) const = default;
};

// A key and its value. A struct of its own rather than std::pair: clang with
// libstdc++ 12 cannot instantiate std::pair of this recursive type.
struct TomlEntry {
  std::string first;
  TomlValue second;
  bool operator==(const TomlEntry&) const = default;
};

// Looks a key up in a table; nullptr when absent.
const TomlValue* tomlFind(const TomlTable& table, std::string_view key);
TomlValue* tomlFind(TomlTable& table, std::string_view key);

// Renders a table as TOML text.
base::Result<std::string> renderToml(const TomlTable& table, int indent);

// "key" or "\"quoted key\"".
std::string tomlKey(std::string_view key);

// ---- records to trees ----

bool isEmptyValue(bool b);
bool isEmptyValue(int64_t n);
bool isEmptyValue(uint64_t n);
bool isEmptyValue(const std::string& s);
bool isEmptyValue(Duration d);
template <class T>
bool isEmptyValue(const std::optional<T>& o);
template <class T>
bool isEmptyValue(const std::vector<T>& list) { return list.empty(); }
template <class K, class T>
bool isEmptyValue(const std::map<K, T>& map) { return map.empty(); }
template <ConfigRecord R>
bool isEmptyValue(const R& record);

template <class T>
bool isEmptyValue(const std::optional<T>& o) {
  return !o.has_value() || isEmptyValue(*o);
}

template <ConfigRecord R>
bool isEmptyValue(const R& record) {
  bool empty = true;
  Fields<R>::Each(record, [&](const char*, const auto& field, unsigned) {
    if (!isEmptyValue(field)) empty = false;
  });
  return empty;
}

// The value as written; nullopt for an absent optional.
inline std::optional<TomlValue> toToml(bool b) { return TomlValue{b}; }
inline std::optional<TomlValue> toToml(int64_t n) { return TomlValue{n}; }
std::optional<TomlValue> toToml(uint64_t n);
inline std::optional<TomlValue> toToml(const std::string& s) { return TomlValue{s}; }
std::optional<TomlValue> toToml(Duration d);
template <class T>
std::optional<TomlValue> toToml(const std::optional<T>& o);
template <class T>
std::optional<TomlValue> toToml(const std::vector<T>& list);
template <class T>
std::optional<TomlValue> toToml(const std::map<std::string, T>& map);
template <ConfigRecord R>
TomlTable recordTable(const R& record);
template <ConfigRecord R>
std::optional<TomlValue> toToml(const R& record) { return TomlValue{recordTable(record)}; }

template <class T>
std::optional<TomlValue> toToml(const std::optional<T>& o) {
  if (!o) return std::nullopt;
  return toToml(*o);
}

template <class T>
std::optional<TomlValue> toToml(const std::vector<T>& list) {
  TomlArray out;
  out.reserve(list.size());
  for (const T& item : list) {
    if (auto v = toToml(item)) out.push_back(std::move(*v));
  }
  return TomlValue{std::move(out)};
}

template <class T>
std::optional<TomlValue> toToml(const std::map<std::string, T>& map) {
  TomlTable out;
  for (const auto& [key, item] : map) {
    if (auto v = toToml(item)) out.emplace_back(key, std::move(*v));
  }
  return TomlValue{std::move(out)};
}

template <ConfigRecord R>
TomlTable recordTable(const R& record) {
  TomlTable out;
  Fields<R>::Each(record, [&](const char* key, const auto& field, unsigned flags) {
    if ((flags & kOmitEmpty) && isEmptyValue(field)) return;
    if (auto v = toToml(field)) out.emplace_back(key, std::move(*v));
  });
  return out;
}

// A record as TOML text.
template <ConfigRecord R>
base::Result<std::string> encodeToml(const R& record, int indent) {
  return renderToml(recordTable(record), indent);
}

// True when both encode (two-space indent) without error to the same bytes.
template <class A, class B>
bool sameTOML(const A& a, const B& b) {
  auto ta = toToml(a);
  auto tb = toToml(b);
  if (!ta || !tb || !ta->isTable() || !tb->isTable()) return ta == tb;
  auto ea = renderToml(std::get<TomlTable>(ta->v), 2);
  auto eb = renderToml(std::get<TomlTable>(tb->v), 2);
  return ea && eb && *ea == *eb;
}

}  // namespace cardora::config
