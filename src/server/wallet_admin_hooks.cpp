/*
 * Gathers the sign-in's questions about a request into one set of callbacks, most of them answered
 * through Authn and its location settings. The host names are worked out once, when the set is
 * built.
 */
#include "server/wallet_admin_hooks.h"

#include "config/listeners.h"
#include "location/checker.h"
#include "server/auth.h"

namespace cardora::server {

bool AdminDirectLoopback(const web::Request& req) {
  const location::Request view = LocationRequest(req);
  return location::DirectLoopback(view) && !view.Has("X-Forwarded-Proto");
}

admin::WalletAdminHooks WalletAdminHooksFor(const config::Config& settings, Authn& auth, admin::Inspector inspect,
                                            std::function<void(const std::string&)> log) {
  admin::WalletAdminHooks hooks;
  hooks.inspect = std::move(inspect);
  // This hook and the next hold auth by reference, so it must outlive the returned hooks.
  hooks.isHTTPS = [&auth](const web::Request& q) { return location::IsHTTPS(auth.location, LocationRequest(q)); };
  hooks.clientAddress = [&auth](const web::Request& q) { return auth.ClientAddress(q); };
  hooks.directLoopback = AdminDirectLoopback;
  hooks.signInHosts = config::adminSignInHosts(settings.Addr, settings.Admin.SignInHosts);
  hooks.log = std::move(log);
  return hooks;
}

}  // namespace cardora::server
