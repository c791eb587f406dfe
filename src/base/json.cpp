#include "base/json.h"

#include <fmt/format.h>

namespace cardora::base {
namespace {

bool NeedsEscape(std::string_view json, size_t i) {
  switch (json[i]) {
    case '<':
    case '>':
    case '&': return true;
    case '\xe2':
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
      return i + 2 < json.size() && json[i + 1] == '\x80' &&
             (json[i + 2] == '\xa8' || json[i + 2] == '\xa9');
    default: return false;
  }
}

size_t FirstToEscape(std::string_view json) {
  for (size_t i = 0; i < json.size(); ++i) {
    if (NeedsEscape(json, i)) return i;
  }
  return std::string_view::npos;
}

std::string EscapeFrom(std::string_view json, size_t first) {
  std::string out;
  out.reserve(json.size() + 16);
  out.append(json.substr(0, first));
  for (size_t i = first; i < json.size(); ++i) {
    if (!NeedsEscape(json, i)) {
      out += json[i];
      continue;
    }
    switch (json[i]) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
        i += 2;
    }
  }
  return out;
}

template <class J>
std::string Dump(const J& value, int indent) {
  // replace: invalid UTF-8 becomes U+FFFD instead of a type_error exception,
  // so the output is valid UTF-8 and E2 80 A8/A9 can only be U+2028/U+2029.
  std::string text = value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
  const size_t first = FirstToEscape(text);
  if (first == std::string_view::npos) return text;  // the common case: no copy
  return EscapeFrom(text, first);
}

template <class J>
Result<J> Parse(std::string_view text) {
  // Only the position is passed on: nlohmann's messages quote the last bytes
  // read, which may be secret.
  try {
    return J::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return Fail(Detail(kBadJSON, fmt::format("syntax error at byte {}", e.byte)));
  } catch (const nlohmann::json::exception& e) {
    return Fail(Detail(kBadJSON, fmt::format("error {}", e.id)));
  }
}

}  // namespace

std::string EscapeJSONForHTML(std::string_view json) {
  const size_t first = FirstToEscape(json);
  if (first == std::string_view::npos) return std::string(json);
  return EscapeFrom(json, first);
}

std::string DumpJSON(const nlohmann::json& value) { return Dump(value, -1); }
std::string DumpJSON(const nlohmann::ordered_json& value) { return Dump(value, -1); }
std::string DumpJSONIndented(const nlohmann::ordered_json& value, int indent) {
  return Dump(value, indent);
}

Result<nlohmann::json> ParseJSON(std::string_view text) { return Parse<nlohmann::json>(text); }
Result<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text) {
  return Parse<nlohmann::ordered_json>(text);
}

}  // namespace cardora::base
