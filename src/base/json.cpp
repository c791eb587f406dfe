#include "base/json.h"

#include <fmt/format.h>

namespace cardora::base {
namespace {

template <class J>
std::string Dump(const J& value, int indent) {
  // replace: invalid UTF-8 becomes U+FFFD instead of a type_error exception.
  return EscapeJSONForHTML(value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

template <class J>
Result<J> Parse(std::string_view text) {
  // The exception's message names the position only; parse errors of
  // nlohmann also quote the last bytes read, which may be secret, so they are
  // not passed on.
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
  std::string out;
  out.reserve(json.size() + 16);
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '\xe2':
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (i + 2 < json.size() && json[i + 1] == '\x80' &&
            (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
          out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
          break;
        }
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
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
