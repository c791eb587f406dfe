// The real-money routes of the public listener: the USDC cashier, withdrawal
// requests, deposit links and the deposit session, and the two wallet pages
// ("/deposit" and "/admin"). Thin adapters: money moves only in the store,
// availability comes from the money services, limits from the payment
// settings.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "admin/wallet_sign_in.h"
#include "base/time.h"
#include "config/config.h"
#include "payments/money_services.h"
#include "server/auth.h"
#include "store/store.h"
#include "web/http_server.h"

namespace cardora::server {

inline constexpr std::string_view kUSDCCashierPath = "/api/cashier/real";
inline constexpr std::string_view kWithdrawalPath = "/api/cashier/withdraw";
inline constexpr std::string_view kDepositLinkPath = "/api/cashier/deposit-link";
inline constexpr std::string_view kDepositSessionPath = "/api/deposit/session";

// The content security policy of the wallet pages.
inline constexpr std::string_view kWalletPageCSP =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// The treasury's cached inspection (the admin sign-in's 15-second cache).
using TreasuryInspection = std::function<base::Result<admin::Inspection>()>;

// What the real-money routes share. Built at start-up; every referenced
// value outlives it.
class RealMoney {
 public:
  RealMoney(Authn& auth, store::Store& store, const payments::MoneyServices& money,
            const config::PaymentSettings& payments, TreasuryInspection inspection, const base::Clock& clock)
      : auth(auth), store(store), money(money), payments(payments), inspection(std::move(inspection)),
        clock(clock) {}
  RealMoney(const RealMoney&) = delete;
  RealMoney& operator=(const RealMoney&) = delete;

  Authn& auth;
  store::Store& store;
  const payments::MoneyServices& money;
  const config::PaymentSettings& payments;
  TreasuryInspection inspection;
  const base::Clock& clock;
  // Held from the request-key lookup to the reservation, so that one request
  // sent twice at once reserves once and answers the second with the first.
  std::mutex withdrawalMu;
};

// GET: the account's USDC buckets, its 50 newest movements and 20 newest
// withdrawals, both services' availability, the treasury and its balance
// (null when unset or unreadable) and the withdrawal limits ("0" when the
// withdrawal settings are invalid).
void HandleUSDCCashier(RealMoney& rm, const web::Request& req, web::Response& res);
// POST {requestKey, recipient, amount, password}: reserves a withdrawal
// (201), or answers the one stored under the key (200).
void HandleWithdrawal(RealMoney& rm, const web::Request& req, web::Response& res);
// POST: a new deposit link, {"url": "/deposit/#" + token}. The body is not read.
void HandleDepositLink(RealMoney& rm, const web::Request& req, web::Response& res);
// POST {token}, no sign-in: what the deposit page needs for the link's account.
void HandleDepositSession(RealMoney& rm, const web::Request& req, web::Response& res);

// The wallet pages: files of the static directory under the prefix, else the
// built-in page of that name.
struct WalletPages {
  std::string staticDir;
  // Records a view of the page once a complete 200 with bytes went out.
  std::function<void(const web::Request&)> recordHit;
};

// The handler of the pages under `prefix` ("/deposit" or "/admin"): GET and
// HEAD only, the wallet pages' headers, a path holding "..", a backslash or
// NUL is 404, a regular file only.
web::Handler HandleWalletPage(const WalletPages& pages, std::string_view prefix);

}  // namespace cardora::server
