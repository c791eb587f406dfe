/*
 * Decides whether a request's location lets a member take a cash seat or register for a
 * tournament, and serves the sign-up policy, the declaration and the stored flags. Both gates turn
 * an observation into a reason through Verdict, store the check, and only then allow or refuse.
 * The tournament gate also needs a declaration accepted for the current session, which
 * HandleLocationDeclaration stores or revokes. The published list, in contrast, comes from Authn
 * and is not what the gates compare against.
 */
#include "server/location_access.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "location/checker.h"
#include "location/countries.h"
#include "server/control.h"
#include "web/json_io.h"

namespace cardora::server {

namespace {

bool InList(const std::vector<std::string>& list, const std::string& code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

// The reason an observation refuses, "" when it passes.
std::string Verdict(const location::Observation& obs, const std::vector<std::string>& enforced) {
  // A loopback request passes without a country. A located one is refused just for a listed
  // country; any other status is itself the reason, so a failed lookup refuses instead of letting
  // the player through.
  if (obs.Status == location::kStatusLoopback) return "";
  if (obs.Status == location::kStatusLocated) return InList(enforced, obs.Country) ? "banned_country" : "";
  return obs.Status;
}

}  // namespace

// With the checker absent or switched off, the gate passes without touching the store. Otherwise
// the outcome is recorded before it is acted on, passes included, and a check that cannot be saved
// gives a 500 even when the location was fine.
bool LocationAccess::CheckCashLocation(web::Response& res, const web::Request& req, const std::string& accountID,
                                       std::string_view event) {
  location::Checker* checker = auth_.location;
  if (!checker || !checker->config().Enabled) return true;
  const location::Observation obs = auth_.Observation(req);
  const std::string reason = Verdict(obs, checker->config().BannedCountries);
  if (!store_ || !store_->RecordLocationCheck(accountID, event, "", reason, obs)) {
    web::WriteError(res, 500, "Could not save location verification.");
    return false;
  }
  if (reason.empty()) return true;
  // The code sent to the client is the reason with a prefix, for example
  // "location_banned_country".
  web::WriteCodedError(res, 403, "location_" + reason,
                  reason == "banned_country"
                      ? "Cash-table seating is not available from this country. You can still sign in and use the "
                        "cashier."
                      : "Your current country could not be verified. Cash-table seating is unavailable; login and "
                        "cashier access remain available.");
  return false;
}

// Unlike the cash gate, this one needs the store even when the checker is off, because the
// declaration is required regardless. A failed read gives a 500 and is kept apart from a missing
// declaration, which is a 403 the player can resolve.
bool LocationAccess::CheckTournamentLocation(web::Response& res, const web::Request& req, const std::string& accountID) {
  if (!store_) {
    web::WriteError(res, 500, "Could not verify account location.");
    return false;
  }
  auto declaration = store_->LocationDeclaration(accountID);
  if (!declaration) {
    web::WriteError(res, 500, "Could not verify account location.");
    return false;
  }
  auto token = req.Cookie(kSessionCookie);
  if (!token) {
    web::WriteError(res, 500, "Could not verify account location.");
    return false;
  }
  auto accepted = store_->SessionDeclarationAccepted(accountID, *token);
  if (!accepted) {
    web::WriteError(res, 500, "Could not verify account location.");
    return false;
  }
  std::string reason;
  // Two layers of optional: the outer one, checked above, says the read worked, the inner one
  // whether the account has a declaration. A stored country that is not known counts as
  // undeclared.
  const bool declared = declaration->has_value() && location::IsKnownCountry((*declaration)->Country);
  if (!declared || !*accepted) reason = "declaration_required";
  location::Observation obs;
  // Recorded as it stands when the checker is off. Verdict is not run on it then, as it would
  // return this status as a reason to refuse.
  obs.Status = std::string(location::kStatusDisabled);
  location::Checker* checker = auth_.location;
  if (checker && checker->config().Enabled) {
    obs = auth_.Observation(req);
    // A missing declaration takes precedence over the location, but the observation has been made
    // by then and is still recorded with the refusal.
    if (reason.empty()) reason = Verdict(obs, checker->config().BannedCountries);
  }
  const std::string baseline = declaration->has_value() ? (*declaration)->Country : "";
  if (!store_->RecordLocationCheck(accountID, "tournament_registration", baseline, reason, obs)) {
    web::WriteError(res, 500, "Could not save location verification.");
    return false;
  }
  if (reason.empty()) return true;
  std::string message;
  if (reason == "banned_country") {
    message = "Tournament registration is not available from this country.";
  } else if (reason == "declaration_required") {
    message = "Complete the jurisdiction declaration in the main lobby before registering for a tournament.";
  } else {
    message =
        "Your current country could not be verified. Tournament registration is unavailable; login and cashier "
        "access remain available.";
  }
  web::WriteCodedError(res, 403, "location_" + reason, message);
  return false;
}

// Open to callers who are not signed in: no account is looked up. The country is filled in only
// for a located request and otherwise sent as empty strings, so the client finds the same keys
// each time.
void LocationAccess::HandleSignupPolicy(const web::Request& req, web::Response& res) {
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  res.Set("Cache-Control", "no-store");
  // The agreement comes from memory (made once per change of the stored
  // settings): this route makes no store operation.
  auto published = auth_.Published();
  if (!published) return web::WriteError(res, 503, "Could not load the prohibited jurisdictions. Please retry.");
  const location::Observation obs = auth_.Observation(req);
  std::string detected, detectedName;
  if (obs.Status == location::kStatusLocated) {
    detected = obs.Country;
    detectedName = location::CountryNameOr(detected);
  }
  const base::Time now = auth_.clock().Now();
  nlohmann::ordered_json tail;
  tail["today"] = base::FormatDate(now);
  tail["nowMs"] = now.UnixMilli();
  tail["detectedCountry"] = detected;
  tail["detectedCountryName"] = detectedName;
  // The agreement's keys as written once, then this request's own.
  std::string body = (*published)->policyJSON;
  body += ',';
  // Appends from position 1, leaving out the tail's opening brace. policyJSON has to be an object
  // with its closing brace left off: {"a":1 plus a comma plus "today":...} makes one valid object.
  body.append(base::DumpJSON(tail), 1);
  web::WriteJSONText(res, 200, std::move(body));
}

// Accepting stores a declaration for the account and this session; not accepting revokes the
// session's. A first declaration takes its country from the request, a later one keeps the stored
// country.
void LocationAccess::HandleLocationDeclaration(const web::Request& req, web::Response& res) {
  if (req.method != "POST") return web::WriteError(res, 405, "use POST");
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  auto acct = auth_.Account(req);
  if (!acct) return web::WriteError(res, 401, "not signed in");
  // Fields of the body that this route does not use share one string, which is not read
  // afterwards; agreement is likewise left unused.
  std::string ignored, country, version;
  bool agreement = false, accepted = false;
  auto read = web::ReadJSON(req, res,
                       {{"dateOfBirth", &ignored},
                        {"firstName", &ignored},
                        {"lastName", &ignored},
                        {"confirmPassword", &ignored},
                        {"signupAgreementAccepted", &agreement},
                        {"signupPolicyVersion", &ignored},
                        {"username", &ignored},
                        {"name", &ignored},
                        {"email", &ignored},
                        {"password", &ignored},
                        {"country", &country},
                        {"jurisdictionAccepted", &accepted},
                        {"declarationVersion", &version}});
  if (!read) return web::WriteError(res, 400, "bad request body");
  auto token = req.Cookie(kSessionCookie);
  // The store ties acceptance to the session token, so an account alone is not enough to go on.
  if (!token) return web::WriteError(res, 401, "not signed in");
  store::Store& store = auth_.accounts();
  if (accepted) {
    // Only the current consent version is accepted, so a client showing an older text cannot have
    // it recorded as agreement to the new one.
    if (version != store::kLocationConsentVersion) {
      return web::WriteError(res, 400, "You must confirm that your jurisdiction permits you to use this service.");
    }
    auto stored = store.LocationDeclaration(acct->ID);
    if (!stored) return web::WriteError(res, 500, "Could not verify account location.");
    store::LocationDeclaration declaration;
    if (!stored->has_value()) {
      auto fresh = auth_.RegistrationDeclaration(req, country);
      if (!fresh) return web::WriteError(res, 400, fresh.error().message());
      declaration = std::move(*fresh);
    } else {
      // An empty country means "as stored"; naming the same one again is also fine.
      if (!country.empty() && country != (*stored)->Country) {
        return web::WriteError(res, 409, "Registration country cannot be changed through the client.");
      }
      declaration = **stored;
    }
    // Stamped anew even on a stored declaration, so that the record carries the version and text
    // accepted now.
    declaration.Version = std::string(store::kLocationConsentVersion);
    declaration.Text = std::string(store::kLocationConsentText);
    if (auto r = store.DeclareLocation(acct->ID, declaration, *token); !r) {
      return web::WriteError(res, 409, r.error().message());
    }
  } else if (!store.RevokeSessionDeclaration(*token)) {
    return web::WriteError(res, 500, "Could not save jurisdiction declaration.");
  }
  nlohmann::ordered_json body;
  body["account"] = auth_.PublicAccount(*acct);
  web::WriteJSON(res, 200, body);
}

base::Result<std::vector<JurisdictionRow>> LocationAccess::JurisdictionRows() {
  // Without a store there is no published list to read, so the checker's or default list is used
  // and this path cannot fail.
  if (store_ == nullptr) return Rows(auth_.EnforcedOrDefaultList());
  auto published = auth_.Published();
  if (!published) return base::Fail(published.error());
  return Rows((*published)->countries);
}

std::vector<JurisdictionRow> LocationAccess::Rows(const std::vector<std::string>& codes) {
  std::vector<JurisdictionRow> rows;
  rows.reserve(codes.size());
  for (const auto& code : codes) rows.push_back({code, location::CountryNameOr(code)});
  // Sorted by name and not by code; the stable sort keeps rows of equal name in the list's order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return rows;
}

void LocationAccess::HandleLocationFlags(const web::Request& req, web::Response& res) {
  // RequireLoopback comes before the method check, so a caller from elsewhere is turned away
  // whatever method it uses.
  if (!RequireLoopback(req, res)) return;
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  if (!store_) return web::WriteError(res, 500, "could not read location flags");
  auto flags = store_->LocationFlags();
  if (!flags) return web::WriteError(res, 500, "could not read location flags");
  res.Set("Cache-Control", "no-store");
  nlohmann::ordered_json body;
  body["flags"] = nlohmann::ordered_json::array();
  for (const auto& f : *flags) body["flags"].push_back(store::ToJson(f));
  // The data actually loaded, from its metadata.
  const location::DataAttribution credit = location::Attribution(auth_.location);
  body["attribution"] = credit.Text;
  body["attributionURL"] = credit.URL;
  web::WriteJSON(res, 200, body);
}

}  // namespace cardora::server
