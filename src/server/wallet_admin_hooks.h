// What the administrator's wallet sign-in asks of the rest of the server:
// the treasury read, how a request arrived (through the location checker's
// trusted proxies), who sent it, and the host names the club answers as.
#pragma once

#include <functional>
#include <string>

#include "admin/wallet_sign_in.h"
#include "config/config.h"
#include "web/http_server.h"

namespace cardora::server {

class Authn;

// True for a request made straight from this machine: a loopback peer with
// no forwarding header at all (X-Forwarded-For, Forwarded, X-Real-IP,
// X-Forwarded-Proto). A reverse proxy on this machine forwards its clients'
// requests from a loopback peer; those are judged by what the proxy says.
bool AdminDirectLoopback(const web::Request& req);

// The hooks for the public listener's sign-in, the host names from
// admin.sign_in_hosts or, unset, from the public listener's address.
admin::WalletAdminHooks WalletAdminHooksFor(const config::Config& settings, Authn& auth, admin::Inspector inspect,
                                            std::function<void(const std::string&)> log);

}  // namespace cardora::server
