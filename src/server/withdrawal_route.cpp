// POST /api/cashier/withdraw: a member's withdrawal request. The route only
// checks and reserves; the store's reservation is one transaction and the
// payout worker pays it later.
#include <openssl/crypto.h>

#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "chain/address.h"
#include "chain/decimal_units.h"
#include "payments/payment_config.h"
#include "server/real_money_routes.h"
#include "server/startup.h"
#include "web/json_io.h"

namespace cardora::server {

namespace {

constexpr size_t kMaxWithdrawalPassword = 256;
constexpr size_t kWithdrawalKeyLength = 64;
constexpr std::string_view kDetailsChanged = "Withdrawal request details changed. Start a new review.";

// The request body; the password is wiped as soon as it has been checked and
// on every way out.
struct WithdrawalBody {
  std::string requestKey, recipient, amount, password;
  WithdrawalBody() = default;
  WithdrawalBody(const WithdrawalBody&) = delete;
  WithdrawalBody& operator=(const WithdrawalBody&) = delete;
  ~WithdrawalBody() { Wipe(); }
  void Wipe() {
    if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
    password.clear();
  }
};

// Characters of a text the JSON reader has already checked as UTF-8.
size_t withdrawalKeyCharacters(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The refusal of a failed reservation.
void reserveRefusal(web::Response& res, std::string_view accountID, const base::Error& err) {
  if (base::Is(err, store::kInsufficientAvailableFunds)) return web::WriteError(res, 409, "Insufficient available balance.");
  if (base::Is(err, store::kWithdrawalDailyLimit)) {
    return web::WriteError(res, 429, "Daily withdrawal request limit reached. Please try again tomorrow.");
  }
  if (base::Is(err, store::kWithdrawalPending)) return web::WriteError(res, 409, "You already have a pending withdrawal.");
  if (base::Is(err, store::kWithdrawalConflict)) return web::WriteError(res, 409, kDetailsChanged);
  LogLine(fmt::format("withdrawal {}: could not reserve: {}", accountID, err));
  web::WriteError(res, 500, "Could not reserve the withdrawal.");
}

}  // namespace

void HandleWithdrawal(RealMoney& rm, const web::Request& req, web::Response& res) {
  res.Set("Cache-Control", "no-store");
  // 1. Method, body type, sign-in.
  if (req.method != "POST") {
    res.Set("Allow", "POST");
    return web::WriteError(res, 405, "use POST");
  }
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  auto account = rm.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  const std::string& id = account->ID;
  // 2. The body.
  WithdrawalBody body;
  if (!web::ReadJSON(req, res,
                     {{"requestKey", &body.requestKey},
                      {"recipient", &body.recipient},
                      {"amount", &body.amount},
                      {"password", &body.password}}) ||
      body.password.size() > kMaxWithdrawalPassword || withdrawalKeyCharacters(body.requestKey) != kWithdrawalKeyLength) {
    return web::WriteError(res, 400, "invalid withdrawal details");
  }
  // 3. Every well-formed request counts, whatever follows; nothing resets it.
  if (!rm.auth.throttle().TryReserve("withdrawal|" + id)) {
    return web::WriteError(res, 429, "too many attempts; wait a few minutes");
  }
  // 4. The password, on the sign-in's derivation slots, counted for the
  // client like a sign-in's.
  const PasswordCheck password = rm.auth.CheckPassword(req, *account, body.password);
  body.Wipe();
  if (password == PasswordCheck::kBusy) return WritePasswordWorkBusy(res);
  if (password != PasswordCheck::kMatch) return web::WriteError(res, 403, "Current password is incorrect.");
  // 5-6. Recipient and amount.
  const std::string& treasury = rm.payments.TreasuryAddress;
  auto recipient = chain::WithdrawalAddress(base::TrimSpace(body.recipient));
  if (!recipient || (!treasury.empty() && base::EqualFoldASCII(*recipient, treasury))) {
    return web::WriteError(res, 400, "Enter a valid Polygon wallet address.");
  }
  auto amount = chain::DecimalUnits(body.amount, 6);
  if (!amount) return web::WriteError(res, 400, "Enter an amount with up to six decimal places.");

  std::lock_guard lock(rm.withdrawalMu);
  // 7. A request already stored under the key answers with its first outcome.
  if (auto stored = rm.store.WithdrawalRequest(id, body.requestKey); stored) {
    if (stored->Amount == *amount && stored->Recipient == *recipient) {
      return web::WriteJSON(res, 200, store::ToJson(*stored));
    }
    return web::WriteError(res, 409, kDetailsChanged);
  }
  // 8-10. Availability and limits, for a new request only.
  if (!rm.money.WithdrawalAvailability().Ready) {
    return web::WriteError(res, 503, "Withdrawals are temporarily unavailable. Please try again later.");
  }
  auto config = payments::withdrawalConfig(rm.payments);
  if (!config) return web::WriteError(res, 503, "Withdrawals are temporarily unavailable.");
  if (*amount < config->Minimum || *amount > config->Maximum) {
    return web::WriteError(res, 400, "The withdrawal amount is outside the permitted limits.");
  }
  // 11-12. The reservation.
  auto reserved = rm.store.ReserveWithdrawal(id, body.requestKey, base::ToLowerASCII(config->Treasury),
                                             base::ToLowerASCII(config->Signer), *recipient, *amount,
                                             config->RequestsPerDay);
  if (!reserved) return reserveRefusal(res, id, reserved.error());
  web::WriteJSON(res, 201, store::ToJson(*reserved));
}

}  // namespace cardora::server
