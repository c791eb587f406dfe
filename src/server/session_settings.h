// How many login sessions one account may hold at once: the store's
// kSessionsPerAccount, or CARDORA_SESSIONS_PER_ACCOUNT for a deployment (and
// for the tests that sign one account in past the bound without a hundred
// key derivations): a whole number from 1 to 100000, e.g. "3".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cardora::server {

inline constexpr std::string_view kSessionsPerAccountVariable = "CARDORA_SESSIONS_PER_ACCOUNT";
inline constexpr int64_t kMaxSessionsPerAccountSetting = 100'000;

// The number the variable's text names, or why it names none.
base::Result<int64_t> ParseSessionsPerAccount(std::string_view text);

// The bound for this process: the default, or the variable's number when set
// (`log` is told it then); an error for a malformed value.
base::Result<int64_t> SessionsPerAccountFromEnvironment(const std::function<void(const std::string&)>& log);

}  // namespace cardora::server
