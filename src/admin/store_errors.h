// The one mapping from a store error to the reply of an admin member route
// (user lookup and edit, member transfers, support withdrawals).
//
// Errors are matched by identity (base::Is, so a wrapped error still
// matches), never by their text, in this order:
//
//   store::kNoRows                  404 "Support withdrawal not found."
//   account::kNoAccount             404 "Username not found."
//   account::kEmailTaken            409 "That email is already registered."
//   account::kInsufficientChips     409 "Not enough available real-money balance."
//   store::kAdminRequestConflict    409 the error's own text
//   account::kInvalidDetails        400 the error's whole text, its reason
//                                       included ("account: invalid details:
//                                       play balance must be ...")
//   anything else                   500 "The administration change could not
//                                       be completed." (Internal: true, so the
//                                       caller can log the cause)
//
// A route that answers some error its own way (a support withdrawal's
// reservation refusals, say) tests for it before calling this.
#pragma once

#include <string>

#include "base/error.h"
#include "web/http_server.h"

namespace cardora::admin {

inline constexpr char kAdminChangeFailed[] = "The administration change could not be completed.";

struct StoreErrorReply {
  int status = 500;
  std::string message;
  // True for the catch-all row: the cause is not shown to the administrator.
  bool internal = false;
};

StoreErrorReply MapStoreError(const base::Error& err);

// Writes MapStoreError(err) as {"error": message}.
void WriteStoreError(web::Response& res, const base::Error& err);

}  // namespace cardora::admin
