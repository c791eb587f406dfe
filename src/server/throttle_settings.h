// How large the throttle tables may grow: the sign-in and sign-up throttles
// and the admin wallet sign-in's. Each holds at most 200,000 windows in at
// most 24 MiB (web/throttle.h). CARDORA_THROTTLE_WINDOWS may lower the
// number of windows for a deployment, or for the tests that fill a table
// with a few hundred keys: a whole number from 1 to 200000, e.g. "300".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "web/throttle.h"

namespace cardora::server {

inline constexpr std::string_view kThrottleWindowsVariable = "CARDORA_THROTTLE_WINDOWS";

// The number the variable's text names, or why it names none.
base::Result<size_t> ParseThrottleWindows(std::string_view text);

// The options every throttle table of the process is built with.
struct ThrottleSettings {
  size_t windows = web::kThrottleWindows;
  // Where a full table says so.
  std::function<void(const std::string&)> log;

  // The options of the table `name` names in its log line.
  web::ThrottleOptions Options(std::string name) const;
};

// The settings of the environment, with `log` for the tables' lines: the
// defaults, or CARDORA_THROTTLE_WINDOWS when set (`log` is told the number
// then); an error for a malformed value.
base::Result<ThrottleSettings> ThrottleSettingsFromEnvironment(const std::function<void(const std::string&)>& log);

}  // namespace cardora::server
