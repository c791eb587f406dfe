/*
 * Turns the built-in configuration into a flat list of leaf keys and prints that list as Markdown.
 * SettingKeys walks the top-level fields of Default(); for each it makes a Walker tied to one
 * file, which recurses through records, optionals, arrays and maps and appends a row when it
 * reaches a plain value. The C++ type of a field picks the branch at compile time, and a null
 * value pointer means the row gets no built-in text. SettingKeysMarkdown filters the finished list
 * once per file.
 */
#include "config/key_list.h"

#include <cstdint>
#include <map>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "config/config.h"
#include "config/duration.h"
#include "config/rules.h"
#include "configfiles/configfiles.h"

namespace cardora::config {

namespace {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct OfRecords : std::false_type {};  // an optional or a vector of records
// Only element types that satisfy ConfigRecord match here, so a vector of strings stays with the
// false case above and is listed as one leaf.
template <ConfigRecord R>
struct OfRecords<std::optional<R>> : std::true_type {};
template <ConfigRecord R>
struct OfRecords<std::vector<R>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

template <class T>
std::string typeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
    return "integer";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, Duration>) {
    return "duration";
  } else if constexpr (IsOptional<T>::value) {
    // An optional reads as the type it holds; being unset shows only in the built-in column.
    return typeName<typename T::value_type>();
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    // Two levels of array need their own wording: a vector of integer vectors gives "array of
    // integer arrays", a vector of strings "array of strings".
    if constexpr (IsVector<E>::value) {
      return "array of " + typeName<typename E::value_type>() + " arrays";
    } else {
      return "array of " + typeName<E>() + "s";
    }
  } else {
    static_assert(sizeof(T) == 0, "a configuration type without a name");
  }
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The value as TOML text; long arrays by their length.
template <class T>
std::string valueText(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
    return fmt::format("{}", v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return quoted(v);
  } else if constexpr (std::is_same_v<T, Duration>) {
    return quoted(FormatDuration(v));
  } else if constexpr (IsOptional<T>::value) {
    return v ? valueText(*v) : std::string();
  } else if constexpr (IsVector<T>::value) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + valueText(v[i]);
    out += "]";
    // The limit counts brackets, quotes and separators too: a text of 40 characters is kept, one
    // of 41 becomes a count. An empty list stays "[]".
    if (out.size() > 40) return fmt::format("{} items", v.size());
    return out;
  }
}

struct Walker {
  std::vector<SettingKey>& out;
  std::string file;

  template <class T>
  void leaf(const std::string& path, const T* value) {
    out.push_back({path, typeName<T>(), value ? valueText(*value) : std::string(), file});
  }

  // `value` is the built-in record, or null under an array or keyed table,
  // whose rows have no built-in value of their own.
  template <class T>
  void field(const std::string& path, const T* value) {
    if constexpr (ConfigRecord<T>) {
      // Each needs an object to visit even when there is no built-in one, so a value-initialized
      // record supplies the names and types; passing null for its fields keeps its contents out of
      // the list.
      Fields<T>::Each(*(value ? value : &zero<T>()), [&](const char* name, const auto& f, unsigned) {
        using F = std::remove_cvref_t<decltype(f)>;
        field<F>(path + "." + name, value ? &f : nullptr);
      });
    } else if constexpr (OfRecords<T>::value && IsOptional<T>::value) {
      using R = typename T::value_type;
      // An unset optional record still has its keys listed, under the same path but without
      // built-in values.
      field<R>(path, value && *value ? &**value : nullptr);
    } else if constexpr (OfRecords<T>::value) {
      field<typename T::value_type>(path + "[]", nullptr);
    } else if constexpr (IsMap<T>::value) {
      field<typename T::mapped_type>(path + ".<id>", nullptr);
    } else {
      leaf<T>(path, value);
    }
  }

  template <class T>
  static const T& zero() {
    static const T z{};
    return z;
  }
};

std::string fileOf(std::string_view top) {
  for (const auto& section : configfiles::fileSections()) {
    for (std::string_view key : section.Keys) {
      if (key == top) return std::string(section.File);
    }
  }
  // A top-level key that no section claims belongs to the legacy file.
  return std::string(configfiles::kLegacyFile);
}

}  // namespace

std::vector<SettingKey> SettingKeys() {
  // Must outlive the walk, which holds pointers into it; the rows keep copies.
  const Config def = Default();
  std::vector<SettingKey> out;
  Fields<Config>::Each(def, [&](const char* name, const auto& f, unsigned) {
    using F = std::remove_cvref_t<decltype(f)>;
    Walker w{out, fileOf(name)};
    w.field<F>(name, &f);
  });
  return out;
}

std::string SettingKeysMarkdown() {
  const std::vector<SettingKey> keys = SettingKeys();
  std::string out;
  for (const auto& section : configfiles::fileSections()) {
    out += fmt::format("## {}\n\n| key | type | built-in |\n| --- | --- | --- |\n", section.File);
    for (const auto& k : keys) {
      if (k.file == section.File) out += fmt::format("| `{}` | {} | {} |\n", k.path, k.type, k.builtIn);
    }
    out += "\n";
  }
  out += fmt::format("## {} only\n\n| key | type | built-in |\n| --- | --- | --- |\n", configfiles::kLegacyFile);
  for (const auto& k : keys) {
    if (k.file == configfiles::kLegacyFile) out += fmt::format("| `{}` | {} | {} |\n", k.path, k.type, k.builtIn);
  }
  return out;
}

}  // namespace cardora::config
