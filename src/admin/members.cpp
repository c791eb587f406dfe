/*
 * Answers an administrator's member requests: account lookup and edit, a transfer between two
 * members, and reading or placing a support withdrawal. HandleAdminUser picks the handler from
 * method and path; a POST to one of the three paths must first pass the write gate, while reads
 * skip it. The handlers decode the request, refuse what they can judge themselves and leave the
 * rest to the store, passing the administrator's address along with changes. Store errors come
 * back through MemberStoreRefusal, which shares its mapping with the support withdrawal code.
 */
#include "admin/members.h"

#include <fmt/format.h>

#include "admin/store_errors.h"
#include "admin/support_withdrawal.h"
#include "base/text.h"
#include "store/admin_records.h"
#include "store/play_chip_records.h"
#include "web/json_io.h"
#include "web/query.h"

namespace cardora::admin {

namespace {

// Length is counted in characters, not bytes: 64 two-byte letters (128 bytes) fit, 65 ASCII
// letters do not, and an empty name is refused. Surrounding spaces count.
bool MemberNameFits(std::string_view text) {
  const size_t n = AdminTextCharacters(text);
  return n >= 1 && n <= kMaxAdminUsername;
}

// With a clock the read gets a ten-second limit measured on that clock, so a test can drive it by
// hand; without one it runs under a default context.
store::Context MemberReadContext(const MemberRoutes& routes) {
  return routes.clock ? store::Context::WithTimeout(std::chrono::seconds(10), *routes.clock) : store::Context();
}

// Only an internal error is logged, because its reply hides the cause; the other replies already
// tell the administrator what was refused. The log callback may be empty.
void MemberStoreRefusal(const MemberRoutes& routes, const web::Request& req, const base::Error& err,
                        web::Response& res) {
  const StoreErrorReply reply = MapStoreError(err);
  if (reply.internal && routes.log) routes.log(fmt::format("admin {} {}: {}", req.method, req.path, err));
  web::WriteError(res, reply.status, reply.message);
}

void LookUpMember(const MemberRoutes& routes, const web::Request& req, web::Response& res) {
  // The name is checked before the store is touched, so a request without a username ends in 400
  // even when no store is set, which the route tests rely on.
  const std::string name = web::QueryValue(req.rawQuery, "username");
  if (!MemberNameFits(name)) return web::WriteError(res, 400, "enter a username");
  auto user = routes.store->AdminUser(MemberReadContext(routes), name);
  if (!user) return MemberStoreRefusal(routes, req, user.error(), res);
  web::WriteJSON(res, 200, store::ToJson(*user));
}

void LookUpSupportWithdrawal(const MemberRoutes& routes, const web::Request& req, web::Response& res,
                             const AdminProof& admin) {
  // Neither query value is checked here. A key with no stored request comes back as kNoRows, which
  // the mapping turns into 404.
  auto found = routes.store->AdminWithdrawalRequest(admin.Address, web::QueryValue(req.rawQuery, "username"),
                                                    web::QueryValue(req.rawQuery, "requestKey"));
  if (!found) return MemberStoreRefusal(routes, req, found.error(), res);
  web::WriteJSON(res, 200, store::ToJson(*found));
}

// Only the decoding is checked here; the field values go to the store as sent. Its refusals, such
// as a taken email (409) or invalid details (400), reach the administrator through the shared
// mapping.
void EditMember(const MemberRoutes& routes, const web::Request& req, web::Response& res, const AdminProof& admin) {
  store::AdminUserEdit edit;
  if (!web::ReadJSON(req, res,
                     {{"username", &edit.Username},
                      {"email", &edit.Email},
                      {"password", &edit.Password},
                      {"playBalance", &edit.PlayBalance},
                      {"expectedEmail", &edit.ExpectedEmail},
                      {"expectedPlayBalance", &edit.ExpectedPlayBalance},
                      {"requestId", &edit.RequestID}})) {
    return web::WriteError(res, 400, "invalid account update");
  }
  if (auto done = routes.store->AdminUpdateUser(admin.Address, edit); !done) {
    return MemberStoreRefusal(routes, req, done.error(), res);
  }
  web::WriteJSON(res, 200, nlohmann::ordered_json{{"ok", true}});
}

void TransferBetweenMembers(const MemberRoutes& routes, const web::Request& req, web::Response& res,
                            const AdminProof& admin) {
  std::string sender;
  store::Transfer t;
  // Starts false, so a body that leaves the field out is refused like one that sends false.
  bool confirmed = false;
  const bool decoded = static_cast<bool>(web::ReadJSON(req, res,
                                                       {{"sender", &sender},
                                                        {"recipient", &t.Recipient},
                                                        {"amountUnits", &t.AmountUnits},
                                                        {"requestId", &t.RequestID},
                                                        {"confirmed", &confirmed}}));
  // Names are compared as the store finds accounts: trimmed, ASCII case
  // ignored.
  const std::string_view recipient = base::TrimSpace(t.Recipient);
  // One reply covers every refusal at this stage. Sender " Bob " and recipient "bob" count as the
  // same user and get 400.
  if (!decoded || !confirmed || !MemberNameFits(sender) ||
      base::EqualFoldASCII(base::TrimSpace(sender), recipient)) {
    return web::WriteError(res, 400, "confirm a transfer between two different users");
  }
  // The view points into t.Recipient, so the trimmed copy is built before the assignment replaces
  // that text. The view must not be read after this line.
  t.Recipient = std::string(recipient);
  // Currency and treasury are set here and not read from the body, so the caller cannot choose
  // them.
  t.Currency = "real";
  t.ClubTreasury = base::ToLowerASCII(routes.treasury);
  auto done = routes.store->AdminTransferUSDC(admin.Address, sender, t);
  if (!done) return MemberStoreRefusal(routes, req, done.error(), res);
  web::WriteJSON(res, 200, store::ToJson(*done));
}

}  // namespace

void HandleAdminUser(const MemberRoutes& routes, const web::Request& req, web::Response& res,
                     const AdminProof& admin) {
  const bool get = req.method == "GET";
  const bool post = req.method == "POST";
  const bool user = req.path == kAdminUserPath;
  const bool withdrawal = req.path == kAdminWithdrawalPath;
  const bool transfer = req.path == kAdminTransferPath;
  if (get && user) return LookUpMember(routes, req, res);
  if (get && withdrawal) return LookUpSupportWithdrawal(routes, req, res, admin);
  // Unsupported methods are refused before the gate, so they use up none of the write allowance.
  // GET on the transfer path ends here too.
  if (!post || !(user || withdrawal || transfer)) return web::WriteError(res, 405, "use POST");
  // On refusal the gate has already written the reply, so nothing may be added. The body has not
  // been read yet, so a malformed POST counts as a write as well.
  if (!routes.gate->AllowAdminWrite(res, admin.Address)) return;
  if (user) return EditMember(routes, req, res, admin);
  if (transfer) return TransferBetweenMembers(routes, req, res, admin);
  // An unset handler falls through to the 503 below; that request has already been counted by the
  // gate.
  if (routes.supportWithdrawal) return routes.supportWithdrawal(req, res, admin);
  web::WriteError(res, 503, "Withdrawals are temporarily unavailable.");
}

// The handlers keep a reference to the routes object, not a copy: it must outlive the router, and
// a support withdrawal handler connected later is still picked up.
void AddMemberRoutes(Router& router, const MemberRoutes& routes) {
  for (std::string_view path : {kAdminUserPath, kAdminTransferPath, kAdminWithdrawalPath}) {
    // kAny lets HandleAdminUser give its own 405, since the methods it takes differ by path.
    router.Add(std::string(path), AdminMethods::kAny,
               [&routes](const web::Request& q, web::Response& r, const AdminProof& a) {
                 HandleAdminUser(routes, q, r, a);
               });
  }
}

}  // namespace cardora::admin
