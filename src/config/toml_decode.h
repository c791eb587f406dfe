// Decoding toml++ trees into configuration records by their descriptions.
//
// Every record is decoded from a table by walking Fields<R>; keys the record
// lacks are collected (dotted, with their text position) instead of failing
// at once, so the caller can name them all. Type errors read
// "toml: line L (last key "a.b"): <reason>".
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "config/formats.h"
#include "config/toml_parse.h"
#include "config/toml_write.h"

namespace cardora::config {

// What one decode gathers beside the record itself. The same object is passed by reference through
// all nested calls, so keys from every level end up in one list.
struct TomlDecodeState {
  struct Unknown {
    uint32_t line = 0;
    uint32_t column = 0;
    std::string path;
  };
  std::vector<Unknown> unknown;
  // Not owned, and may be null when the caller doesn't need it. When set, it receives the dotted
  // paths of keys that were present, which tells a key set to zero from one left out. Keys inside
  // array elements are not added.
  DefinedKeys* defined = nullptr;

  // "a, pacing.b" in text order.
  std::string unknownList() const;
};

namespace tomldecode {

base::Error typeError(const toml::node& node, const std::string& path, std::string_view want);
base::Error valueError(const toml::node& node, const std::string& path, const base::Error& cause);
std::string joinPath(const std::string& path, std::string_view key);

// All overloads are declared before the first template body because they call each other for
// nested types such as an optional vector. The arguments' own namespaces don't include this one,
// so an overload declared later would not be found from inside the templates.
base::Result<void> decode(const toml::node& node, bool& out, const std::string& path, TomlDecodeState&, bool);
base::Result<void> decode(const toml::node& node, int64_t& out, const std::string& path, TomlDecodeState&, bool);
base::Result<void> decode(const toml::node& node, uint64_t& out, const std::string& path, TomlDecodeState&, bool);
base::Result<void> decode(const toml::node& node, std::string& out, const std::string& path, TomlDecodeState&, bool);
base::Result<void> decode(const toml::node& node, Duration& out, const std::string& path, TomlDecodeState&, bool);
template <class T>
base::Result<void> decode(const toml::node& node, std::optional<T>& out, const std::string& path,
                          TomlDecodeState& st, bool top);
template <class T>
base::Result<void> decode(const toml::node& node, std::vector<T>& out, const std::string& path,
                          TomlDecodeState& st, bool top);
template <class T>
base::Result<void> decode(const toml::node& node, std::map<std::string, T>& out, const std::string& path,
                          TomlDecodeState& st, bool top);
template <ConfigRecord R>
base::Result<void> decode(const toml::node& node, R& out, const std::string& path, TomlDecodeState& st, bool top);

template <class T>
base::Result<void> decode(const toml::node& node, std::optional<T>& out, const std::string& path,
                          TomlDecodeState& st, bool top) {
  // This runs only for a key that is present, so an absent key leaves the optional empty, while a
  // written 0 or false still gives it a value.
  T value{};
  if (auto r = decode(node, value, path, st, top); !r) return r;
  out = std::move(value);
  return {};
}

template <class T>
base::Result<void> decode(const toml::node& node, std::vector<T>& out, const std::string& path,
                          TomlDecodeState& st, bool) {
  const toml::array* arr = node.as_array();
  if (!arr) return std::unexpected(typeError(node, path, "array"));
  // The array replaces the old contents and does not add to them.
  out.clear();
  out.reserve(arr->size());
  for (const toml::node& item : *arr) {
    T value{};
    // Elements are decoded with top false because their path carries no index: the key "x" in two
    // elements would have the same path. Unknown keys in them are still collected, and an error in
    // any element ends the decode.
    if (auto r = decode(item, value, path, st, false); !r) return r;
    out.push_back(std::move(value));
  }
  return {};
}

template <class T>
base::Result<void> decode(const toml::node& node, std::map<std::string, T>& out, const std::string& path,
                          TomlDecodeState& st, bool top) {
  const toml::table* table = node.as_table();
  if (!table) return std::unexpected(typeError(node, path, "table"));
  out.clear();
  // A map accepts every key, so unknown keys can only come from records inside its values.
  for (const auto& [key, value] : *table) {
    std::string child = joinPath(path, key.str());
    // The key is added before its contents are decoded, whereas a record adds a field after them.
    if (top && st.defined) st.defined->Add(child);
    T item{};
    if (auto r = decode(value, item, child, st, top); !r) return r;
    out.emplace(std::string(key.str()), std::move(item));
  }
  return {};
}

template <ConfigRecord R>
base::Result<void> decode(const toml::node& node, R& out, const std::string& path, TomlDecodeState& st, bool top) {
  const toml::table* table = node.as_table();
  if (!table) return std::unexpected(typeError(node, path, "table"));
  // The walk follows the keys of the text and not the fields of the record, so a field without a
  // key keeps the value it had.
  for (const auto& [key, value] : *table) {
    std::string child = joinPath(path, key.str());
    bool known = false;
    base::Result<void> result;
    // Each visits all fields and can't be stopped from here, so the known flag makes the later
    // visits return at once. The lambda is generic because every field has its own type, which
    // selects the decode overload. Its result leaves through the captured variable.
    Fields<R>::Each(out, [&](const char* name, auto& field, unsigned) {
      if (known || key.str() != name) return;
      known = true;
      result = decode(value, field, child, st, top);
    });
    if (!known) {
      // Decoding goes on after an unknown key, but not into its value, so an unknown table gives
      // one entry and not one for each key in it.
      st.unknown.push_back({uint32_t(key.source().begin.line), uint32_t(key.source().begin.column), child});
      continue;
    }
    // A type or value error stops at once, unlike an unknown key.
    if (!result) return result;
    if (top && st.defined) st.defined->Add(child);
  }
  return {};
}

}  // namespace tomldecode

// Decodes a parsed table into a zero record.
template <ConfigRecord R>
base::Result<R> decodeRecord(const toml::table& table, TomlDecodeState& st) {
  // Success doesn't mean that all keys were known: the caller has to look at st.unknown as well.
  R out{};
  if (auto r = tomldecode::decode(table, out, "", st, true); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace cardora::config
