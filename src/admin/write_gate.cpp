/*
 * Limits admin writes per actor; on refusal the 429 is already written, so callers must just
 * return.
 */
#include "admin/wallet_sign_in.h"
#include "web/json_io.h"

namespace cardora::admin {

bool WalletAdmin::AllowAdminWrite(web::Response& res, std::string_view actor) {
  std::string key = "admin-write|";
  key += actor;
  if (throttle_.TryReserve(key)) return true;
  web::WriteError(res, 429, "try again later");
  return false;
}

}  // namespace cardora::admin
