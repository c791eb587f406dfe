/*
 * Finds and decodes single parameters in a raw query, and parses paging cursors. The query is
 * split into pairs before anything is decoded, so an escaped "&" or "=" stays part of its key or
 * value.
 */
#include "web/query.h"

#include <charconv>

namespace cardora::web {

namespace {

int QueryHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool QueryUnescape(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      // Both digits must be present: in "a%4" the "%" is at 1, and 1 + 2 reaches the size 3, so it
      // is refused.
      if (i + 2 >= raw.size()) return false;
      int hi = QueryHexDigit(raw[i + 1]);
      int lo = QueryHexDigit(raw[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      // Steps over the two digits; the loop's own increment steps over the "%".
      i += 2;
    }
  }
  return true;
}

std::string QueryValue(std::string_view rawQuery, std::string_view name) {
  std::string key, value;
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!QueryUnescape(rawKey, key) || key != name) continue;
    if (!QueryUnescape(rawValue, value)) continue;
    return value;
  }
  return {};
}

std::optional<int64_t> QueryCursor(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() > 20) return std::nullopt;
  // from_chars would accept a leading minus, so signs are refused here.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 9223372036854775808 has only 19 digits and passes the checks above; from_chars reports it as
  // out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;  // beyond 64 bits
  return value;
}

}  // namespace cardora::web
