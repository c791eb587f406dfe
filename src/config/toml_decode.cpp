/*
 * Parses TOML text into a tree and decodes its single values into C++ fields, with errors that
 * name the place in the text. The templates in the header walk tables, arrays and records and end
 * in the scalar decoders here. Each of these checks the node's type before it writes, so a failed
 * decode leaves its target unchanged. The decode state gathers unknown keys on the way, and its
 * list function turns them into one message.
 */
#include "config/toml_decode.h"

#include <fmt/format.h>

#include "base/text.h"

namespace cardora::config {

base::Result<toml::table> parseToml(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& err = parsed.error();
    return base::Fail(fmt::format("toml: line {} column {}: {}", err.source().begin.line, err.source().begin.column,
                                  err.description()));
  }
  // The parse result is moved so that the tree is taken out of it and not copied.
  return std::move(parsed).table();
}

std::string TomlDecodeState::unknownList() const {
  std::vector<Unknown> sorted = unknown;
  // Keys are collected in the order a toml++ table iterates, which is by key and not by position,
  // so they are sorted by line and then column. The sort works on a copy because the method is
  // const.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Unknown& a, const Unknown& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  std::string out;
  for (const Unknown& u : sorted) {
    if (!out.empty()) out += ", ";
    out += u.path;
  }
  return out;
}

namespace tomldecode {

namespace {

std::string_view typeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "datetime";
    default: return "none";
  }
}

}  // namespace

std::string joinPath(const std::string& path, std::string_view key) {
  // The top level has an empty path and gets no leading dot. Keys are quoted where needed, so a
  // key "b.c" under "a" reads a."b.c" and can't be taken for two levels.
  return path.empty() ? tomlKey(key) : path + "." + tomlKey(key);
}

base::Error typeError(const toml::node& node, const std::string& path, std::string_view want) {
  return base::Error::New(fmt::format("toml: line {} (last key {}): incompatible types: TOML value has type {}; "
                                      "destination has type {}",
                                      node.source().begin.line, base::Quote(path), typeName(node), want));
}

base::Error valueError(const toml::node& node, const std::string& path, const base::Error& cause) {
  // Unlike typeError, this passes the cause on as well as its text, so the original error stays
  // attached to the new one.
  return base::Error::Caused(
      fmt::format("toml: line {} (last key {}): {}", node.source().begin.line, base::Quote(path), cause.message()),
      cause);
}

base::Result<void> decode(const toml::node& node, bool& out, const std::string& path, TomlDecodeState&, bool) {
  // The as_ functions return null for a node of another type and convert nothing, so an integer 1
  // is refused for a boolean.
  const auto* v = node.as_boolean();
  if (!v) return std::unexpected(typeError(node, path, "boolean"));
  out = v->get();
  return {};
}

base::Result<void> decode(const toml::node& node, int64_t& out, const std::string& path, TomlDecodeState&, bool) {
  const auto* v = node.as_integer();
  if (!v) return std::unexpected(typeError(node, path, "integer"));
  out = v->get();
  return {};
}

base::Result<void> decode(const toml::node& node, uint64_t& out, const std::string& path, TomlDecodeState&, bool) {
  const auto* v = node.as_integer();
  if (!v) return std::unexpected(typeError(node, path, "unsigned integer"));
  // Without this check the cast below would wrap, turning -1 into 18446744073709551615. The input
  // is a signed integer, so values above the int64_t maximum can't arrive here.
  if (v->get() < 0) return std::unexpected(valueError(node, path, base::Error::New("value must not be negative")));
  out = uint64_t(v->get());
  return {};
}

base::Result<void> decode(const toml::node& node, std::string& out, const std::string& path, TomlDecodeState&,
                          bool) {
  const auto* v = node.as_string();
  if (!v) return std::unexpected(typeError(node, path, "string"));
  out = v->get();
  return {};
}

base::Result<void> decode(const toml::node& node, Duration& out, const std::string& path, TomlDecodeState&, bool) {
  // Durations are text; a bare number is read as its digits, which lack a unit.
  std::string text;
  if (const auto* s = node.as_string()) {
    text = s->get();
  } else if (const auto* n = node.as_integer()) {
    // A number takes the same path as text, so ParseDuration alone decides whether it is accepted.
    text = fmt::format("{}", n->get());
  } else {
    return std::unexpected(typeError(node, path, "duration"));
  }
  auto parsed = ParseDuration(text);
  // The parser knows only the text, so the line and key are added here.
  if (!parsed) return std::unexpected(valueError(node, path, parsed.error()));
  out = *parsed;
  return {};
}

}  // namespace tomldecode
}  // namespace cardora::config
