/*
 * Turns store errors into HTTP replies for the admin member routes, so that lookups, edits,
 * transfers and support withdrawals word the same refusal alike.
 */
#include "admin/store_errors.h"

#include "account/errors.h"
#include "store/sql.h"
#include "store/usdc_records.h"
#include "web/json_io.h"

namespace cardora::admin {

StoreErrorReply MapStoreError(const base::Error& err) {
  if (base::Is(err, store::kNoRows)) return {404, "Support withdrawal not found."};
  if (base::Is(err, account::kNoAccount)) return {404, "Username not found."};
  if (base::Is(err, account::kEmailTaken)) return {409, "That email is already registered."};
  if (base::Is(err, account::kInsufficientChips)) return {409, "Not enough available real-money balance."};
  if (base::Is(err, store::kAdminRequestConflict)) return {409, store::kAdminRequestConflict.message()};
  if (base::Is(err, account::kInvalidDetails)) return {400, err.message()};
  // The third value sets internal, telling the caller that the cause was withheld and should be
  // logged.
  return {500, kAdminChangeFailed, true};
}

// The internal flag is dropped here; a caller that wants to log the cause must use MapStoreError
// itself.
void WriteStoreError(web::Response& res, const base::Error& err) {
  const StoreErrorReply reply = MapStoreError(err);
  web::WriteError(res, reply.status, reply.message);
}

}  // namespace cardora::admin
