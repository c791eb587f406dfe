// The member routes of the admin API (HandleAdminUser), each run for a
// signed-in administrator whose address is the actor of every change:
//
//   GET  "/api/admin/user"        ?username= (1 to 64 characters, else 400
//                                 "enter a username"): {username, email,
//                                 playBalance}
//   POST "/api/admin/user"        the account edit {username, email,
//                                 password, playBalance, expectedEmail,
//                                 expectedPlayBalance, requestId} (400
//                                 "invalid account update"): {"ok": true}
//   POST "/api/admin/transfer"    {sender, recipient, amountUnits, requestId,
//                                 confirmed}: a USDC transfer between two
//                                 members (400 "confirm a transfer between
//                                 two different users"): the store's preview
//   GET  "/api/admin/withdrawal"  ?username=&requestKey=: the support
//                                 withdrawal placed under the key
//   POST "/api/admin/withdrawal"  the support withdrawal (supportWithdrawal)
//
// Every POST first passes the admin write gate (429 "try again later"; each
// POST counts). Store refusals go through MapStoreError. Any other method
// is 405 "use POST".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "admin/router.h"
#include "admin/wallet_sign_in.h"
#include "base/time.h"
#include "store/store.h"
#include "web/http_server.h"

namespace cardora::admin {

inline constexpr std::string_view kAdminUserPath = "/api/admin/user";
inline constexpr std::string_view kAdminTransferPath = "/api/admin/transfer";
inline constexpr std::string_view kAdminWithdrawalPath = "/api/admin/withdrawal";
inline constexpr size_t kMaxAdminUsername = 64;  // characters

struct MemberRoutes {
  store::Store* store = nullptr;
  WalletAdmin* gate = nullptr;  // the admin write gate
  const base::Clock* clock = nullptr;
  std::string treasury;  // the configured treasury address
  // POST "/api/admin/withdrawal" after the write gate: the support
  // withdrawal's own handler. Until one is connected the request is answered
  // 503 "Withdrawals are temporarily unavailable." and nothing is reserved.
  AdminHandler supportWithdrawal;
  // One line for the log when a store error becomes the 500 reply.
  std::function<void(const std::string&)> log;
};

void HandleAdminUser(const MemberRoutes& routes, const web::Request& req, web::Response& res,
                     const AdminProof& admin);

// Mounts the three paths on the router.
void AddMemberRoutes(Router& router, const MemberRoutes& routes);

}  // namespace cardora::admin
