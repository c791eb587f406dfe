#include "server/session_settings.h"

#include <charconv>

#include <fmt/format.h>

#include "base/text.h"
#include "server/env_settings.h"
#include "store/account_records.h"

namespace cardora::server {

base::Result<int64_t> ParseSessionsPerAccount(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 1 ||
      n > kMaxSessionsPerAccountSetting) {
    return base::Fail(fmt::format("{}: {} is not a number of sessions from 1 to {}", kSessionsPerAccountVariable,
                                  base::Quote(text), kMaxSessionsPerAccountSetting));
  }
  return n;
}

base::Result<int64_t> SessionsPerAccountFromEnvironment(const std::function<void(const std::string&)>& log) {
  const std::string_view text = EnvironmentText(kSessionsPerAccountVariable);
  if (text.empty()) return store::kSessionsPerAccount;
  auto n = ParseSessionsPerAccount(text);
  if (!n) return base::Fail(n.error());
  if (log) log(fmt::format("login sessions: at most {} per account", *n));
  return *n;
}

}  // namespace cardora::server
