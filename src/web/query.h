// Reading query parameters from a request's raw query text.
#pragma once

#include <string>
#include <string_view>

namespace cardora::web {

// The first value of the query parameter `name`, percent-decoded ("+" is a
// space), or empty when absent. Pairs separated by "&"; a pair whose key or
// value holds a malformed escape, or that contains ";", is skipped.
std::string QueryValue(std::string_view rawQuery, std::string_view name);

// Percent-decodes one query component; false on a malformed escape.
bool QueryUnescape(std::string_view raw, std::string& out);

}  // namespace cardora::web
