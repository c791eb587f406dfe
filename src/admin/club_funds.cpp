/*
 * Shows the club's funds on GET, and on POST records a deposit or reserves a withdrawal.
 * HandleClubFunds does the checks common to both actions, then hands the decoded body to one of
 * them. A deposit is verified before it is credited; a withdrawal is looked up by its request key
 * before the checks for a new one, and is reserved last. The store and the gate must be set, while
 * the clock, the log and the other hooks are tested before use.
 */
#include "admin/club_funds.h"

#include <fmt/format.h>

#include "base/text.h"
#include "chain/address.h"
#include "chain/decimal_units.h"
#include "store/sql.h"
#include "store/usdc_records.h"
#include "web/json_io.h"

namespace cardora::admin {

namespace {

// confirmed starts false, so a body that leaves it out is not taken as a confirmation.
struct ClubFundsBody {
  std::string action, hash, amount, recipient, requestKey;
  bool confirmed = false;
};

// Without a clock the limit is unused and the context is a default one.
store::Context ClubFundsContext(const ClubFundsRoutes& routes, base::Duration limit) {
  return routes.clock ? store::Context::WithTimeout(limit, *routes.clock) : store::Context();
}

void ShowClubFunds(const ClubFundsRoutes& routes, web::Response& res) {
  auto funds = routes.money.store->ClubFunds(ClubFundsContext(routes, std::chrono::seconds(10)),
                                             routes.money.treasury);
  if (!funds) {
    if (routes.money.log) routes.money.log(fmt::format("admin club funds: {}", funds.error()));
    return web::WriteError(res, 503, "club funds unavailable");
  }
  web::WriteJSON(res, 200, store::ToJson(*funds));
}

// The body supplies only the hash to look up. The sender, block and amount credited come from the
// verified funding, so an amount sent with a deposit has no effect.
void DepositClubFunds(const ClubFundsRoutes& routes, const ClubFundsBody& body, web::Response& res,
                      const AdminProof& admin) {
  // Starts as a failure, so that with no verifier set the request ends in the 409 below and
  // nothing is credited.
  base::Result<payments::ClubFunding> funding = std::unexpected(payments::kInvalidFundingReference);
  if (routes.verifyFunding) {
    funding = routes.verifyFunding(ClubFundsContext(routes, kClubFundingTimeout), base::TrimSpace(body.hash),
                                   admin.Address);
  }
  if (!funding) {
    if (routes.money.log) routes.money.log(fmt::format("admin club funding {}: {}", body.hash, funding.error()));
    return web::WriteError(
        res, 409, "The direct USDC transfer is not finalized or could not be verified. Retry confirmation after finality.");
  }
  auto credited = routes.money.store->CreditClubFunding(base::ToLowerASCII(routes.money.treasury), funding->Hash,
                                                        funding->Sender, funding->Block, funding->Amount);
  if (!credited) {
    if (routes.money.log) routes.money.log(fmt::format("admin club funding {}: {}", funding->Hash, credited.error()));
    return web::WriteError(res, 409, "could not record club funding");
  }
  web::WriteJSON(res, 200, nlohmann::ordered_json{{"ok", true}});
}

void WithdrawClubFunds(const ClubFundsRoutes& routes, const ClubFundsBody& body, web::Response& res,
                       const AdminProof& admin) {
  // 4. The details.
  auto amount = chain::DecimalUnits(body.amount, 6);
  auto recipient = chain::WithdrawalAddress(base::TrimSpace(body.recipient));
  // Nothing is read from the store until the amount, the recipient and the key's length have all
  // passed.
  if (!amount || !recipient || AdminTextCharacters(body.requestKey) != kAdminRequestKeyLength) {
    return web::WriteError(res, 400, "invalid withdrawal details");
  }
  // 5. A withdrawal stored under the key answers before any other check.
  const std::string treasury = base::ToLowerASCII(routes.money.treasury);
  // Looking here first lets a client repeat a request whose answer it lost: it gets the stored
  // withdrawal even if the worker has since stopped, the audit no longer matches or the limits
  // have moved.
  auto stored = routes.money.store->ClubWithdrawalRequest(treasury, body.requestKey);
  if (stored) {
    // A key stands for one amount and one recipient. If it was stored with 5000000 units and comes
    // back with 6000000, the answer is 409 and no second withdrawal is made.
    if (stored->Amount == *amount && stored->Recipient == *recipient) {
      return web::WriteJSON(res, 200, store::ToJson(*stored));
    }
    return web::WriteError(res, 409, "withdrawal request details changed");
  }
  // Only kNoRows proves the key is new. Going on after any other error could treat an existing
  // withdrawal as a new one.
  if (!base::Is(stored.error(), store::kNoRows)) return web::WriteError(res, 503, "withdrawal lookup unavailable");
  // 6-8. A new request: the payout worker, a matched audit, the limits.
  if (!routes.money.availability || !routes.money.availability().Ready) {
    return web::WriteError(res, 503, "withdrawals unavailable");
  }
  // Starts as a failure, so an unset audit hook blocks the withdrawal just as a failed audit does.
  base::Result<payments::BalanceAuditReport> audit = std::unexpected(payments::kAuditBalancesDisagree);
  if (routes.audit) audit = routes.audit();
  // A report alone is not enough: any status but matched is refused, including the pending one
  // given while no scanner runs.
  if (!audit || audit->Status != payments::kAuditMatched) {
    return web::WriteError(res, 409, "A matched balance audit is required before withdrawing club funds.");
  }
  if (!routes.money.withdrawals) return web::WriteError(res, 503, "withdrawals unavailable");
  // The limits and the signer below come from this one reading, so they belong to the same
  // configuration.
  auto config = routes.money.withdrawals();
  if (!config) return web::WriteError(res, 503, "withdrawals unavailable");
  // Both ends are allowed: an amount equal to Minimum or Maximum passes.
  if (*amount < config->Minimum || *amount > config->Maximum) {
    return web::WriteError(res, 400, "invalid withdrawal amount");
  }
  // 9. The reservation with its admin row, one transaction.
  auto reserved = routes.money.store->ReserveClubWithdrawal(admin.Address, body.requestKey, treasury,
                                                            base::ToLowerASCII(config->Signer), *recipient, *amount);
  // No earlier step compares the amount with the club's funds, so a shortfall first shows here.
  // The cause goes to the log, and the client gets one general message.
  if (!reserved) {
    if (routes.money.log) routes.money.log(fmt::format("admin club withdrawal: {}", reserved.error()));
    return web::WriteError(res, 409, "Insufficient uncommitted club funds or conflicting withdrawal request.");
  }
  // 201 marks a new reservation, where a repeat found by its key gets 200.
  web::WriteJSON(res, 201, store::ToJson(*reserved));
}

}  // namespace

void HandleClubFunds(const ClubFundsRoutes& routes, const web::Request& req, web::Response& res,
                     const AdminProof& admin) {
  if (req.method == "GET") return ShowClubFunds(routes, res);
  if (req.method != "POST") return web::WriteError(res, 405, "use POST");
  // Reads return before this point, so only a POST is put to the gate. On refusal nothing more is
  // written here; the gate has the response to fill in.
  if (!routes.gate->AllowAdminWrite(res, admin.Address)) return;
  ClubFundsBody body;
  const bool decoded = static_cast<bool>(web::ReadJSON(req, res,
                                                       {{"Action", &body.action},
                                                        {"Hash", &body.hash},
                                                        {"Amount", &body.amount},
                                                        {"Recipient", &body.recipient},
                                                        {"RequestKey", &body.requestKey},
                                                        {"Confirmed", &body.confirmed}}));
  // Confirmation is tested before the action, so an unknown action without it is told to confirm
  // first.
  if (!decoded || !body.confirmed) return web::WriteError(res, 400, "confirm this action");
  if (body.action == "deposit") return DepositClubFunds(routes, body, res, admin);
  if (body.action == "withdraw") return WithdrawClubFunds(routes, body, res, admin);
  web::WriteError(res, 400, "unsupported club-funds action");
}

// The handler keeps a reference to routes, which must outlive the router's use of it. Any method
// is let through here because HandleClubFunds answers 405 itself.
void AddClubFundsRoute(Router& router, const ClubFundsRoutes& routes) {
  router.Add(std::string(kClubFundsPath), AdminMethods::kAny,
             [&routes](const web::Request& q, web::Response& r, const AdminProof& a) {
               HandleClubFunds(routes, q, r, a);
             });
}

}  // namespace cardora::admin
