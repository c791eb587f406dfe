// How large the throttle tables may grow: the sign-in and sign-up throttles
// and the admin wallet sign-in's. Each holds at most 200,000 windows in at
// most 24 MiB (web/throttle.h). CARDORA_THROTTLE_WINDOWS may lower the
// number of windows for a deployment, or for the tests that fill a table
// with a few hundred keys: a whole number from 1 to 200000, e.g. "300".
//
// Beside it, CARDORA_SIGN_INS_PER_ACCOUNT sets how many sign-ins one
// account may have within its window, from every address together
// (kSignInsPerAccount below): a whole number from 1 to 100000, e.g. "10"
// for a club that wants it tighter, or more for a test whose one member
// stands for many players.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "web/throttle.h"

namespace cardora::server {

inline constexpr std::string_view kThrottleWindowsVariable = "CARDORA_THROTTLE_WINDOWS";
inline constexpr std::string_view kSignInsPerAccountVariable = "CARDORA_SIGN_INS_PER_ACCOUNT";
inline constexpr int64_t kMaxSignInsPerAccountSetting = 100'000;

// Sign-ins of one account, from every address together: right passwords
// only, each counted once checked; a wrong one never counts here (it
// stays counted per name and address, and per address), so a stranger who
// only knows the name cannot lock the member out. Thirty in five minutes
// is far more than a member with a few devices ever signs in, and cuts
// what one free account's password gets out of the derivation slots, from
// as many addresses as it is sent from, to one derivation every ten
// seconds (and, past the count, the few already on a slot). The account
// is the name or e-mail as sent, each counted apart, so the count tells
// nothing of which name goes with which e-mail. Past it: 429 kSignInsPerAccountRefused (auth.h).
inline constexpr int64_t kSignInsPerAccount = 30;
inline constexpr base::Duration kSignInsPerAccountWindow = std::chrono::minutes(5);

// The number the variable's text names, or why it names none.
base::Result<size_t> ParseThrottleWindows(std::string_view text);
base::Result<int64_t> ParseSignInsPerAccount(std::string_view text);

// The options every throttle table of the process is built with.
struct ThrottleSettings {
  size_t windows = web::kThrottleWindows;
  // Sign-ins of one account within its window.
  int64_t signInsPerAccount = kSignInsPerAccount;
  // Where a full table says so.
  std::function<void(const std::string&)> log;

  // The options of the table `name` names in its log line.
  web::ThrottleOptions Options(std::string name) const;
};

// The settings of the environment, with `log` for the tables' lines: the
// defaults, or CARDORA_THROTTLE_WINDOWS and CARDORA_SIGN_INS_PER_ACCOUNT
// where set (`log` is told each number set); an error for a malformed
// value.
base::Result<ThrottleSettings> ThrottleSettingsFromEnvironment(const std::function<void(const std::string&)>& log);

}  // namespace cardora::server
