// Reading query parameters from a request's raw query text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cardora::web {

// The first value of the query parameter `name`, percent-decoded ("+" is a
// space), or empty when absent. Pairs separated by "&"; a pair whose key or
// value holds a malformed escape, or that contains ";", is skipped.
std::string QueryValue(std::string_view rawQuery, std::string_view name);

// A paging cursor from a query value: empty is 0; else 1 to 20 decimal
// digits within 64 signed bits (a larger value is refused, never wrapped);
// anything else (a sign, a point, 21 digits) is nullopt.
std::optional<int64_t> QueryCursor(std::string_view text);

// Percent-decodes one query component; false on a malformed escape.
bool QueryUnescape(std::string_view raw, std::string& out);

}  // namespace cardora::web
