// The store-error mapping: every row by identity, also when wrapped; the same
// texts from another error are not recognised.
#include "admin/store_errors.h"

#include <gtest/gtest.h>

#include "account/errors.h"
#include "store/sql.h"
#include "store/usdc_records.h"

namespace cardora::admin {
namespace {

// Runs each error through MapStoreError and compares status, text and the internal flag, then
// checks the written reply once through WriteStoreError.
TEST(StoreErrorsTest, MapsByIdentity) {
  struct Case {
    std::string name;
    base::Error err;
    int status;
    std::string message;
  };
  // Detail adds a reason while keeping the identity of kInvalidDetails, so this must still map to
  // 400, now with the reason in the text.
  const base::Error reason = base::Detail(account::kInvalidDetails,
                                          "play balance must be a whole number from 0 to 1000000000");
  // The wrapped rows also show that context such as "store: transfer" stays out of the reply,
  // because those rows answer with fixed text.
  const std::vector<Case> cases = {
      {"no rows", base::Wrap(store::kNoRows, "store: admin withdrawal"), 404, "Support withdrawal not found."},
      {"no account", account::kNoAccount, 404, "Username not found."},
      {"email taken", account::kEmailTaken, 409, "That email is already registered."},
      {"not enough", base::Wrap(account::kInsufficientChips, "store: transfer"), 409,
       "Not enough available real-money balance."},
      {"conflict", store::kAdminRequestConflict, 409,
       "account changed or request reference was already used; refresh and review again"},
      {"invalid bare", account::kInvalidDetails, 400, "account: invalid details"},
      {"invalid with reason", reason, 400,
       "account: invalid details: play balance must be a whole number from 0 to 1000000000"},
      // Same text, other identity: not the store's refusal.
      {"look-alike", base::Error::New("account: no such account"), 500, kAdminChangeFailed},
      {"other", base::Error::New("sql: database is locked"), 500, kAdminChangeFailed},
  };
  for (const auto& c : cases) {
    const StoreErrorReply reply = MapStoreError(c.err);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.message, c.message) << c.name;
    // Only the catch-all row answers 500, so the expected flag follows from the status and needs
    // no column of its own.
    EXPECT_EQ(reply.internal, c.status == 500) << c.name;
  }
  // The body is compared whole, including the newline that ends it.
  web::Response res;
  WriteStoreError(res, account::kNoAccount);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "{\"error\":\"Username not found.\"}\n");
}

}  // namespace
}  // namespace cardora::admin
