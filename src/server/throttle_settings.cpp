/*
 * Turns the text of two environment variables into the limits that throttle tables are built with.
 * Each text goes through its own parser, which leaves the range check to WholeNumberSetting, and
 * empty text keeps the default in ThrottleSettings. The first malformed value ends the reading
 * with its error, so a caller gets complete settings or none.
 */
#include "server/throttle_settings.h"

#include <utility>

#include <fmt/format.h>

#include "server/env_settings.h"

namespace cardora::server {

base::Result<size_t> ParseThrottleWindows(std::string_view text) {
  auto n = WholeNumberSetting(kThrottleWindowsVariable, text, "windows", static_cast<int64_t>(web::kThrottleWindows));
  if (!n) return base::Fail(n.error());
  // The value lies between 1 and web::kThrottleWindows here, so the cast to unsigned cannot wrap.
  return static_cast<size_t>(*n);
}

base::Result<int64_t> ParseSignInsPerAccount(std::string_view text) {
  return WholeNumberSetting(kSignInsPerAccountVariable, text, "sign-ins", kMaxSignInsPerAccountSetting);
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
  // The parser refuses empty text, so without this check a variable left empty would be an error.
  if (const std::string_view text = EnvironmentText(kThrottleWindowsVariable); !text.empty()) {
    auto windows = ParseThrottleWindows(text);
    if (!windows) return base::Fail(windows.error());
    settings.windows = *windows;
    if (log) log(fmt::format("throttles: at most {} windows per table", settings.windows));
  }
  if (const std::string_view text = EnvironmentText(kSignInsPerAccountVariable); !text.empty()) {
    auto signIns = ParseSignInsPerAccount(text);
    if (!signIns) return base::Fail(signIns.error());
    settings.signInsPerAccount = *signIns;
    if (log) {
      log(fmt::format("sign-ins: at most {} per account in {} minutes", settings.signInsPerAccount,
                      std::chrono::duration_cast<std::chrono::minutes>(kSignInsPerAccountWindow).count()));
    }
  }
  return settings;
}

}  // namespace cardora::server
