// "/api/admin/club-funds": the club's own promotional USDC inside the
// treasury, on the club ledger apart from the members' money.
//
//   GET   {available, committed, reserved, guarantees} as decimal text
//         (503 "club funds unavailable")
//   POST  after the admin write gate, {Action, Hash, Amount, Recipient,
//         RequestKey, Confirmed} with keys in any letter case and no others
//         (400 "confirm this action" when undecodable or not confirmed;
//         an Action other than exactly "deposit" or "withdraw" is 400
//         "unsupported club-funds action")
//   other methods  405 "use POST"
//
// A deposit proves on chain that Hash is one finalized, direct USDC transfer
// from the administrator's wallet into the treasury (409 "The direct USDC
// transfer is not finalized or could not be verified. Retry confirmation
// after finality.") and credits what the chain says, never the typed text,
// once per transaction (409 "could not record club funding"): 200
// {"ok": true}.
//
// A withdrawal, in order: Amount, Recipient and RequestKey well formed (400
// "invalid withdrawal details"); a withdrawal stored under the key answers
// 200 when amount and recipient are equal, else 409 "withdrawal request
// details changed" (a failed lookup 503 "withdrawal lookup unavailable"),
// before any of the checks below; withdrawals not ready 503 "withdrawals
// unavailable"; a balance audit that fails or is not "matched" 409 "A
// matched balance audit is required before withdrawing club funds."; no
// payout configuration 503 "withdrawals unavailable", an amount outside its
// limits 400 "invalid withdrawal amount"; the reservation with its admin row
// (any refusal 409 "Insufficient uncommitted club funds or conflicting
// withdrawal request."); 201 with the withdrawal (store::ToJson).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "admin/router.h"
#include "admin/support_withdrawal.h"
#include "admin/wallet_sign_in.h"
#include "base/time.h"
#include "payments/balance_audit.h"
#include "payments/treasury_reads.h"
#include "store/context.h"
#include "web/http_server.h"

namespace cardora::admin {

inline constexpr std::string_view kClubFundsPath = "/api/admin/club-funds";
// How long a deposit's proof on chain may take.
inline constexpr base::Duration kClubFundingTimeout = std::chrono::seconds(15);

struct ClubFundsRoutes {
  WithdrawalSources money;  // store, treasury, availability, payout settings
  WalletAdmin* gate = nullptr;  // the admin write gate
  const base::Clock* clock = nullptr;
  // VerifyClubFunding with the scanner configuration of the payment
  // settings: (ctx, hash, the administrator's address).
  std::function<base::Result<payments::ClubFunding>(const store::Context&, std::string_view hash,
                                                    std::string_view sender)>
      verifyFunding;
  // The treasury balance audit.
  std::function<base::Result<payments::BalanceAuditReport>()> audit;
};

void HandleClubFunds(const ClubFundsRoutes& routes, const web::Request& req, web::Response& res,
                     const AdminProof& admin);

void AddClubFundsRoute(Router& router, const ClubFundsRoutes& routes);

}  // namespace cardora::admin
