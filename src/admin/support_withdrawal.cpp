/*
 * Places a withdrawal on a member's behalf, at most once per request key. HandleSupportWithdrawal
 * validates the body, looks for a request already stored under the key, and only for a new one
 * checks availability and limits before reserving in the store. That order matters: a repeated
 * request gets its first outcome even while withdrawals are closed or the limits have changed.
 * Errors from the lookup use the shared store mapping, while reservation errors are first matched
 * against the refusals particular to withdrawals.
 */
#include "admin/support_withdrawal.h"

#include <fmt/format.h>

#include "admin/members.h"
#include "admin/store_errors.h"
#include "base/text.h"
#include "chain/address.h"
#include "chain/decimal_units.h"
#include "store/sql.h"
#include "store/usdc_records.h"
#include "web/json_io.h"

namespace cardora::admin {

namespace {

// Stands in for the configuration when no source is connected; its text is not shown to the
// administrator.
const base::Error kNoWithdrawalConfig = base::Error::Fixed("no payout configuration");
constexpr std::string_view kSupportDetailsChanged = "Withdrawal request details changed. Start a new review.";

void SupportStoreRefusal(const WithdrawalSources& sources, const base::Error& err, web::Response& res) {
  const StoreErrorReply reply = MapStoreError(err);
  if (reply.internal && sources.log) sources.log(fmt::format("admin support withdrawal: {}", err));
  web::WriteError(res, reply.status, reply.message);
}

// These four are tested first because MapStoreError has no row for them and would answer 500.
// Anything else falls through to the shared mapping and its logging.
void SupportReserveRefusal(const WithdrawalSources& sources, const base::Error& err, web::Response& res) {
  if (base::Is(err, store::kInsufficientAvailableFunds)) {
    return web::WriteError(res, 409, "Insufficient available balance.");
  }
  if (base::Is(err, store::kWithdrawalDailyLimit)) {
    return web::WriteError(res, 429, "Daily withdrawal request limit reached. Please try again tomorrow.");
  }
  if (base::Is(err, store::kWithdrawalPending)) {
    return web::WriteError(res, 409, "This user already has a pending withdrawal.");
  }
  if (base::Is(err, store::kWithdrawalConflict)) return web::WriteError(res, 409, kSupportDetailsChanged);
  SupportStoreRefusal(sources, err, res);
}

}  // namespace

size_t AdminTextCharacters(std::string_view text) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For "é", bytes C3 A9, C3
  // counts and A9 does not, giving 1. The cast keeps the test independent of whether char is
  // signed.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void HandleSupportWithdrawal(const WithdrawalSources& sources, const web::Request& req, web::Response& res,
                             const AdminProof& admin) {
  // 1. The body.
  std::string username, requestKey, recipientText, amountText;
  bool confirmed = false;
  const bool decoded = static_cast<bool>(web::ReadJSON(req, res,
                                                       {{"username", &username},
                                                        {"requestKey", &requestKey},
                                                        {"recipient", &recipientText},
                                                        {"amount", &amountText},
                                                        {"confirmed", &confirmed}}));
  const size_t nameLength = AdminTextCharacters(username);
  // The key must have exactly the set length, while amount and recipient have only an upper bound
  // here; an empty one is left to the parsing below.
  if (!decoded || !confirmed || nameLength == 0 || nameLength > kMaxAdminUsername ||
      AdminTextCharacters(requestKey) != kAdminRequestKeyLength ||
      AdminTextCharacters(amountText) > kMaxWithdrawalAmountText ||
      AdminTextCharacters(recipientText) > kMaxWithdrawalRecipientText) {
    return web::WriteError(res, 400, "invalid withdrawal details");
  }
  // 2-3. Recipient and amount.
  auto recipient = chain::WithdrawalAddress(base::TrimSpace(recipientText));
  // The treasury itself is refused as a recipient, whatever its letter case, with the same reply
  // as a malformed address.
  if (!recipient || base::EqualFoldASCII(*recipient, sources.treasury)) {
    return web::WriteError(res, 400, "Enter a valid Polygon wallet address.");
  }
  auto amount = chain::DecimalUnits(amountText, 6);
  // Amounts are whole millionths from here on: "1.5" becomes 1500000, "0.000001" becomes 1, the
  // smallest accepted, and "0" is refused.
  if (!amount || *amount < 1) return web::WriteError(res, 400, "Enter an amount with up to six decimal places.");
  // 4. A request stored under the key answers with its first outcome.
  auto stored = sources.store->AdminWithdrawalRequest(admin.Address, username, requestKey);
  if (stored) {
    // Parsed values are compared, not the text, so "1.5" and "1.50" are the same request. A match
    // answers 200 where a new reservation answers 201; the same key with other details is a
    // conflict.
    if (stored->Amount == *amount && stored->Recipient == *recipient) {
      return web::WriteJSON(res, 200, store::ToJson(*stored));
    }
    return web::WriteError(res, 409, kSupportDetailsChanged);
  }
  // Only kNoRows means the key is unused. Going on after another error could reserve without
  // knowing whether the request already exists.
  if (!base::Is(stored.error(), store::kNoRows)) return SupportStoreRefusal(sources, stored.error(), res);
  // 5-7. Availability and limits, for a new request only.
  if (!sources.availability || !sources.availability().Ready) {
    return web::WriteError(res, 503, "Withdrawals are temporarily unavailable. Please try again later.");
  }
  // Starting as an error makes an unconnected source and a failing one end in the same 503.
  base::Result<payments::WithdrawalConfig> config = std::unexpected(kNoWithdrawalConfig);
  if (sources.withdrawals) config = sources.withdrawals();
  if (!config) return web::WriteError(res, 503, "Withdrawals are temporarily unavailable.");
  // Both limits are inclusive and in the same units as the amount.
  if (*amount < config->Minimum || *amount > config->Maximum) {
    return web::WriteError(res, 400, "The withdrawal amount is outside the permitted limits.");
  }
  // 8. The reservation with its admin row, one transaction.
  auto reserved = sources.store->AdminReserveWithdrawal(admin.Address, username, requestKey,
                                                        base::ToLowerASCII(config->Treasury),
                                                        base::ToLowerASCII(config->Signer), *recipient, *amount,
                                                        config->RequestsPerDay);
  // The lookup above and this reservation are separate store calls, so another request may take
  // the key in between; a kWithdrawalConflict from here gives the same text as the mismatch found
  // earlier.
  if (!reserved) return SupportReserveRefusal(sources, reserved.error(), res);
  web::WriteJSON(res, 201, store::ToJson(*reserved));
}

}  // namespace cardora::admin
