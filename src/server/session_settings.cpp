/*
 * Takes the bound on sessions per account from the environment or the store's default; RunServer
 * refuses to start on an error.
 */
#include "server/session_settings.h"

#include <fmt/format.h>

#include "server/env_settings.h"
#include "store/account_records.h"

namespace cardora::server {

base::Result<int64_t> ParseSessionsPerAccount(std::string_view text) {
  return WholeNumberSetting(kSessionsPerAccountVariable, text, "sessions", kMaxSessionsPerAccountSetting);
}

base::Result<int64_t> SessionsPerAccountFromEnvironment(const std::function<void(const std::string&)>& log) {
  const std::string_view text = EnvironmentText(kSessionsPerAccountVariable);
  // Empty text means the default here, with no log line, though ParseSessionsPerAccount itself
  // refuses it.
  if (text.empty()) return store::kSessionsPerAccount;
  auto n = ParseSessionsPerAccount(text);
  if (!n) return base::Fail(n.error());
  if (log) log(fmt::format("login sessions: at most {} per account", *n));
  return *n;
}

}  // namespace cardora::server
