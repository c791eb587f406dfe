// POST "/api/admin/withdrawal" after the admin write gate (members.h hands it
// over): a withdrawal from a member's USDC to a Polygon address, queued on
// the administrator's authority and recorded as an admin action. The body
// is {username, requestKey, recipient, amount, confirmed}; the checks run in
// this order, each refusal {"error": text}:
//
//   1. undecodable body, not confirmed, username of 0 or more than 64
//      characters, requestKey not 64 characters, amount over 24 characters,
//      recipient over 42 characters    400 "invalid withdrawal details"
//   2. recipient (trimmed) not a payout address, or the treasury in any case
//                                      400 "Enter a valid Polygon wallet address."
//   3. amount not exact dollars of up to 6 decimals, or below 1 unit
//                                      400 "Enter an amount with up to six decimal places."
//   4. a withdrawal stored under the key for this administrator and member:
//      200 with it when amount and recipient are equal, else 409 "Withdrawal
//      request details changed. Start a new review."; lookup errors other
//      than "no such row" through MapStoreError
//   5. withdrawals not ready            503 "Withdrawals are temporarily unavailable. Please try again later."
//   6. no payout configuration          503 "Withdrawals are temporarily unavailable."
//   7. amount outside the payout limits 400 "The withdrawal amount is outside the permitted limits."
//   8. the store's reservation (one transaction with its admin row):
//      too little money 409 "Insufficient available balance.", the daily
//      limit 429, a queued withdrawal 409 "This user already has a pending
//      withdrawal.", a changed request 409 as in 4, the rest through
//      MapStoreError; success 201.
// Replies carry the withdrawal in its one public form (store::ToJson).
#pragma once

#include <functional>
#include <string>

#include "admin/wallet_sign_in.h"
#include "base/error.h"
#include "payments/money_services.h"
#include "payments/withdrawal_config.h"
#include "store/store.h"
#include "web/http_server.h"

namespace cardora::admin {

inline constexpr size_t kAdminRequestKeyLength = 64;  // characters
inline constexpr size_t kMaxWithdrawalAmountText = 24;
inline constexpr size_t kMaxWithdrawalRecipientText = 42;

// What a real-money admin route reads besides the store.
struct WithdrawalSources {
  store::Store* store = nullptr;
  std::string treasury;  // the configured treasury address, as written
  // Whether the payout worker takes new withdrawals.
  std::function<payments::Availability()> availability;
  // The payout worker's configuration of the payment settings.
  std::function<base::Result<payments::WithdrawalConfig>()> withdrawals;
  // One line for the log when a store error becomes a 500 reply.
  std::function<void(const std::string&)> log;
};

void HandleSupportWithdrawal(const WithdrawalSources& sources, const web::Request& req, web::Response& res,
                             const AdminProof& admin);

// Characters of UTF-8 text (continuation bytes not counted).
size_t AdminTextCharacters(std::string_view text);

}  // namespace cardora::admin
