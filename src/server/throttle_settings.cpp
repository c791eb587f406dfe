#include "server/throttle_settings.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "server/env_settings.h"

namespace cardora::server {

base::Result<size_t> ParseThrottleWindows(std::string_view text) {
  size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 1 || n > web::kThrottleWindows) {
    return base::Fail(fmt::format("{}: {} is not a number of windows from 1 to {}", kThrottleWindowsVariable,
                                  base::Quote(text), web::kThrottleWindows));
  }
  return n;
}

web::ThrottleOptions ThrottleSettings::Options(std::string name) const {
  web::ThrottleOptions o;
  o.maxWindows = windows;
  o.name = std::move(name);
  o.log = log;
  return o;
}

base::Result<ThrottleSettings> ThrottleSettingsFromEnvironment(const std::function<void(const std::string&)>& log) {
  ThrottleSettings settings;
  settings.log = log;
  const std::string_view text = EnvironmentText(kThrottleWindowsVariable);
  if (text.empty()) return settings;
  auto windows = ParseThrottleWindows(text);
  if (!windows) return base::Fail(windows.error());
  settings.windows = *windows;
  if (log) log(fmt::format("throttles: at most {} windows per table", settings.windows));
  return settings;
}

}  // namespace cardora::server
