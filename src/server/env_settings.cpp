/*
 * Reads settings out of the process environment: one function fetches a variable's text, and the
 * parsers turn such text into numbers or pairs, refusing bad input with an error that names the
 * variable.
 */
#include "server/env_settings.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/text.h"

namespace cardora::server {

std::string_view EnvironmentText(std::string_view variable) {
  const char* text = std::getenv(std::string(variable).c_str());
  // The view points into the environment's own storage, so it holds only until the variable is
  // changed or removed.
  return text == nullptr ? std::string_view{} : std::string_view(text);
}

base::Result<int64_t> WholeNumberSetting(std::string_view variable, std::string_view text, std::string_view what,
                                         int64_t most) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use, so `end` must have reached the end of
  // the text: "12x" parses as 12 and is still refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 1 || n > most) {
    return base::Fail(fmt::format("{}: {} is not a number of {} from 1 to {}", variable, base::Quote(text), what, most));
  }
  return n;
}

base::Result<void> ForEachKeyValue(
    std::string_view variable, std::string_view text, std::string_view form,
    const std::function<base::Result<void>(std::string_view key, std::string_view value)>& take) {
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      return base::Fail(fmt::format("{}: {} is not key={}", variable, base::Quote(item), form));
    }
    if (auto taken = take(item.substr(0, eq), item.substr(eq + 1)); !taken) return taken;
  }
  return {};
}

}  // namespace cardora::server
