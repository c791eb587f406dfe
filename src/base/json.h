// JSON text as the system writes and reads it.
//
// DumpJSON writes compact JSON that is safe to embed in HTML: '<', '>' and
// '&' become \u003c, \u003e, \u0026, and U+2028/U+2029 become \u2028/\u2029.
// It never throws: invalid UTF-8 in strings is replaced by U+FFFD. Key order
// is the value's own: use nlohmann::ordered_json where the order is part of
// the format (plain json sorts keys).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace cardora::base {

std::string DumpJSON(const nlohmann::json& value);
std::string DumpJSON(const nlohmann::ordered_json& value);
// Indented by `indent` spaces per level (for files people read).
std::string DumpJSONIndented(const nlohmann::ordered_json& value, int indent = 2);

// Escapes '<', '>', '&', U+2028 and U+2029 in already-valid JSON text.
std::string EscapeJSONForHTML(std::string_view json);

inline const Error kBadJSON = Error::Fixed("base: malformed JSON");
// Parses without throwing; fails with kBadJSON (detail: the parser's position
// text, never the input itself).
Result<nlohmann::json> ParseJSON(std::string_view text);
Result<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text);

}  // namespace cardora::base
