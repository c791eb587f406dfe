#include "server/auth.h"

#include <algorithm>

#include <fmt/format.h>

#include "account/errors.h"
#include "base/json.h"
#include "base/text.h"
#include "location/countries.h"
#include "store/sql.h"
#include "web/client_group.h"
#include "web/json_io.h"
#include "web/origin.h"

namespace cardora::server {

namespace {

constexpr base::Duration kSessionLifetime = std::chrono::hours(24 * 30);

std::string RemoteHost(const web::Request& req) {
  std::string host, port;
  if (web::SplitHostPort(req.remoteAddr, host, port)) return host;
  return req.remoteAddr;
}

// The sign-up, sign-in and declaration body.
struct Credentials {
  std::string dateOfBirth, firstName, lastName, confirmPassword;
  bool signupAgreementAccepted = false;
  std::string signupPolicyVersion, username, name, email, password, country;
  bool jurisdictionAccepted = false;
  std::string declarationVersion;
};

base::Result<void> ReadCredentials(const web::Request& req, web::Response& res, Credentials& c) {
  return web::ReadJSON(req, res,
                  {{"dateOfBirth", &c.dateOfBirth},
                   {"firstName", &c.firstName},
                   {"lastName", &c.lastName},
                   {"confirmPassword", &c.confirmPassword},
                   {"signupAgreementAccepted", &c.signupAgreementAccepted},
                   {"signupPolicyVersion", &c.signupPolicyVersion},
                   {"username", &c.username},
                   {"name", &c.name},
                   {"email", &c.email},
                   {"password", &c.password},
                   {"country", &c.country},
                   {"jurisdictionAccepted", &c.jurisdictionAccepted},
                   {"declarationVersion", &c.declarationVersion}});
}

}  // namespace

location::Request LocationRequest(const web::Request& req) {
  location::Request out;
  out.RemoteAddr = req.remoteAddr;
  out.TLS = req.tls;
  for (const auto& f : req.headers) out.Headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return out;
}

void WritePasswordWorkBusy(web::Response& res) {
  res.Set("Retry-After", "1");
  web::WriteError(res, 429, kPasswordWorkBusy);
}

std::string InvalidDetail(const base::Error& err) {
  constexpr std::string_view kPrefix = "account: invalid details: ";
  const std::string& text = err.message();
  if (text.starts_with(kPrefix)) return text.substr(kPrefix.size());
  return text;
}

base::Result<std::vector<std::string>> SavedJurisdictions(const store::ServerConfiguration* row,
                                                          std::vector<std::string> fallback) {
  if (row == nullptr) return fallback;
  auto doc = base::ParseJSON(row->Document);
  if (!doc) return base::Fail(doc.error());
  if (!doc->is_object()) return base::Fail("json: cannot unmarshal the settings document");
  auto geoip = doc->find("geoip");
  if (geoip == doc->end() || geoip->is_null()) return fallback;
  if (!geoip->is_object()) return base::Fail("json: cannot unmarshal geoip");
  auto banned = geoip->find("banned_countries");
  if (banned == geoip->end() || banned->is_null()) return fallback;
  if (!banned->is_array()) return base::Fail("json: cannot unmarshal geoip.banned_countries");
  std::vector<std::string> codes;
  for (const auto& item : *banned) {
    if (!item.is_string()) return base::Fail("json: cannot unmarshal geoip.banned_countries");
    std::string code = item.get<std::string>();
    if (!location::IsKnownCountry(code)) return base::Fail("invalid configured jurisdiction");
    codes.push_back(std::move(code));
  }
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

Authn::Authn(store::Store& accounts, int64_t balance, web::LoginThrottle& throttle, web::LoginThrottle& reg,
             const base::Clock& clock)
    : accounts_(accounts),
      balance_(std::max<int64_t>(0, balance)),
      throttle_(throttle),
      register_(reg),
      clock_(clock),
      presence_(clock) {
  // Held weakly: the store may outlive this service.
  accounts_.OnSessionEnded([ends = std::weak_ptr<SessionEnds>(sessionEnds_)](const store::EndedSession& s) {
    if (auto held = ends.lock()) held->Ended(s.Key);
  });
}

std::optional<account::Account> Authn::Account(const web::Request& req) {
  auto token = req.Cookie(kSessionCookie);
  if (!token) return std::nullopt;
  // The session and its account in one store operation.
  auto acct = accounts_.SessionAccountRecord(*token);
  if (!acct) return std::nullopt;
  presence_.SeenOnline(acct->ID, acct->Name);
  return acct;
}

bool Authn::SessionLive(const web::Request& req) const {
  auto key = SessionKeyOf(req);
  return key && accounts_.SessionLive(*key);
}

std::optional<store::SessionKey> Authn::SessionKeyOf(const web::Request& req) {
  auto token = req.Cookie(kSessionCookie);
  if (!token || token->empty()) return std::nullopt;
  return store::SessionKeyOf(*token);
}

void Authn::SetCookie(web::Response& res, const web::Request& req, std::string_view value, int64_t maxAge) {
  std::string cookie = fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly; SameSite=Lax", kSessionCookie, value, maxAge);
  if (location::IsHTTPS(location, LocationRequest(req))) cookie += "; Secure";
  res.Add("Set-Cookie", cookie);
}

base::Result<void> Authn::StartSession(web::Response& res, const web::Request& req, const account::Account& acct) {
  // Inserted only while the account's credentials are still the ones the
  // caller checked: a password or address change that committed during the
  // derivation leaves the sign-in without a session (account::kBadLogin).
  auto grant = accounts_.NewSignInSession(acct, kSessionLifetime);
  if (!grant) return base::Fail(grant.error());
  accounts_.SweepSessions();
  if (onSessionStart) onSessionStart(acct.ID);
  SetCookie(res, req, grant->Token, kSessionMaxAge);
  return {};
}

std::string Authn::ClientAddress(const web::Request& req) {
  if (location) {
    auto ip = location->ClientIP(LocationRequest(req));
    return ip.IsValid() ? ip.String() : "invalid IP";
  }
  return RemoteHost(req);
}

std::string Authn::ThrottleClient(const web::Request& req) { return web::ClientGroup(ClientAddress(req)); }

location::Observation Authn::Observation(const web::Request& req) {
  if (location) return location->Observe(LocationRequest(req));
  location::Observation obs;
  obs.IP = RemoteHost(req);
  obs.Status = std::string(location::kStatusDisabled);
  return obs;
}

base::Result<store::LocationDeclaration> Authn::RegistrationDeclaration(const web::Request& req,
                                                                        std::string_view country) {
  if (!location::IsKnownCountry(country)) return base::Fail("Select your country of residence.");
  store::LocationDeclaration d;
  d.Country = std::string(country);
  d.Observation = Observation(req);
  return d;
}

std::vector<std::string> Authn::EnforcedOrDefaultList() const {
  if (location) return location->config().BannedCountries;
  return location::DefaultBannedCountryCodes();
}

base::Result<std::shared_ptr<const PublishedSettings>> Authn::Published() {
  auto stored = accounts_.CurrentServerConfiguration();
  if (!stored) return base::Fail(stored.error());
  std::lock_guard lock(publishedMu_);
  // One object per stored document: the same one means nothing changed.
  if (published_ && published_->source == *stored && published_->checker == location) {
    if (published_->error) return std::unexpected(*published_->error);
    return published_;
  }
  auto made = std::make_shared<PublishedSettings>();
  made->source = *stored;
  made->checker = location;
  if (auto list = SavedJurisdictions(made->source.get(), EnforcedOrDefaultList()); !list) {
    made->error = list.error();
  } else {
    made->countries = std::move(*list);
    made->policy = location::NewSignupPolicy(made->countries);
    made->policyJSON = base::DumpJSON(location::ToJson(made->policy));
    made->policyJSON.pop_back();  // the closing brace: the reply goes on
  }
  published_ = made;
  if (made->error) return std::unexpected(*made->error);
  return published_;
}

base::Result<location::SignupPolicy> Authn::SignupPolicy() {
  auto published = Published();
  if (!published) return base::Fail(published.error());
  return (*published)->policy;
}

nlohmann::ordered_json Authn::PublicAccount(const account::Account& acct) {
  nlohmann::ordered_json out = account::ToJson(acct.ToPublic());
  std::string country;
  if (auto d = accounts_.LocationDeclaration(acct.ID); d && d->has_value()) country = (*d)->Country;
  out["registrationCountry"] = country;
  out["jurisdictionDeclarationVersion"] = store::kLocationConsentVersion;
  return out;
}

void Authn::HandleRegister(const web::Request& req, web::Response& res) {
  if (req.method != "POST") return web::WriteError(res, 405, "use POST");
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  const std::string key = "register|" + ThrottleClient(req);
  if (!register_.TryReserve(key)) {
    return web::WriteError(res, 429, "too many accounts from this address; try again later");
  }
  Credentials c;
  if (!ReadCredentials(req, res, c)) return web::WriteError(res, 400, "bad request body");
  auto policy = SignupPolicy();
  if (!policy) return web::WriteError(res, 503, "Could not load the prohibited jurisdictions. Please retry.");
  if (!c.signupAgreementAccepted) {
    return web::WriteError(res, 400,
                      "You must agree not to play from the prohibited jurisdictions before creating an account.");
  }
  if (c.signupPolicyVersion != policy->Version) {
    return web::WriteCodedError(res, 409, "signup_policy_changed",
                           "The prohibited jurisdictions list has changed. Please review it and agree again.");
  }
  if (auto birth = account::CheckBirthDate(c.dateOfBirth, clock_.Now()); !birth) {
    if (base::Is(birth.error(), account::kUnderage)) {
      return web::WriteCodedError(res, 403, "signup_underage", account::kUnderage.message());
    }
    return web::WriteError(res, 400, "Enter a valid date of birth.");
  }
  if (c.password != c.confirmPassword) return web::WriteError(res, 400, "Passwords do not match.");
  auto declaration = RegistrationDeclaration(req, c.country);
  if (!declaration) return web::WriteError(res, 403, declaration.error().message());
  declaration->SignupAgreement = *policy;
  auto derived = Derive(ThrottleClient(req), [&] {
    return accounts_.CreateRegisteredAccount(c.name, c.email, c.password, balance_, c.firstName, c.lastName,
                                             c.dateOfBirth, *declaration);
  });
  if (!derived) {
    register_.Unreserve(key);  // not tried: the client tries again in a moment
    return WritePasswordWorkBusy(res);
  }
  auto& created = *derived;
  if (!created) {
    const base::Error& err = created.error();
    if (base::Is(err, account::kUnderage)) {
      return web::WriteCodedError(res, 403, "signup_underage", account::kUnderage.message());
    }
    if (base::Is(err, account::kEmailTaken) || base::Is(err, account::kNameTaken)) {
      return web::WriteError(res, 409, "that email or name is already registered");
    }
    if (base::Is(err, account::kInvalidDetails)) return web::WriteError(res, 400, InvalidDetail(err));
    return web::WriteError(res, 500, "could not create the account");
  }
  if (!StartSession(res, req, *created)) return web::WriteError(res, 500, "could not start a session");
  nlohmann::ordered_json body;
  body["account"] = PublicAccount(*created);
  web::WriteJSON(res, 201, body);
}

void Authn::HandleLogin(const web::Request& req, web::Response& res) {
  if (req.method != "POST") return web::WriteError(res, 405, "use POST");
  // A cross-site form cannot send this type, so it cannot sign a player
  // into someone else's account.
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  Credentials c;
  if (!ReadCredentials(req, res, c)) return web::WriteError(res, 400, "bad request body");
  const bool byName = !base::TrimSpace(c.username).empty();
  const std::string client = ThrottleClient(req);
  const std::string named = byName ? "username|" + account::NameKey(c.username) : "email|" + account::EmailKey(c.email);
  const std::string key = named + "|" + client;
  const std::string clientKey = "sign-in|" + client;
  const std::string accountKey = "account|" + named;
  // Each attempt is counted before the password work, each count in one
  // step with its test, so parallel attempts cannot all pass the test
  // first: per name and address; per address whatever the name (new names
  // are new keys of the count per name, each worth a derivation). The
  // account's count, whatever the address, holds right passwords only,
  // each counted once checked: it is tested before the attempt waits for a
  // slot and again once it has one, so only a count the password's holders
  // filled refuses an attempt before its check, and a wrong guess, waiting
  // or checked, never holds a place of the member's. The name's own
  // refusal comes first, then the address's, then the account's; a refusal
  // takes back the counts taken before it, so a client refused by one count
  // opens no window in another. Whichever refuses before the check, the
  // password is not checked: that refusal says nothing of whether it was
  // right.
  constexpr std::string_view kTooMany = "too many attempts; wait a few minutes";
  auto refuseFor = [&res](web::LoginThrottle& counted, const std::string& counter, std::string_view text) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(counted.Left(counter));
    res.Set("Retry-After", std::to_string(std::max<int64_t>(1, left.count())));
    web::WriteError(res, 429, text);
  };
  if (signInsPerClient != nullptr) {
    if (throttle_.Blocked(key)) return web::WriteError(res, 429, kTooMany);
    if (!signInsPerClient->TryReserve(clientKey)) {
      return refuseFor(*signInsPerClient, clientKey, kSignInsPerClientRefused);
    }
  }
  auto giveBackClient = [&] {
    if (signInsPerClient != nullptr) signInsPerClient->Unreserve(clientKey);
  };
  if (!throttle_.TryReserve(key)) {
    giveBackClient();
    return web::WriteError(res, 429, kTooMany);
  }
  auto refuseForAccount = [&] {
    throttle_.Unreserve(key);
    giveBackClient();
    refuseFor(*signInsPerAccount, accountKey, kSignInsPerAccountRefused);
  };
  auto accountFull = [&] { return signInsPerAccount != nullptr && signInsPerAccount->Blocked(accountKey); };
  if (accountFull()) return refuseForAccount();
  std::optional<base::Result<account::Account>> checked;
  {
    auto slot = derivations_->Enter(client);
    if (!slot) {
      // Nothing was tried: no count keeps the attempt.
      throttle_.Unreserve(key);
      giveBackClient();
      return WritePasswordWorkBusy(res);
    }
    // Right passwords may have filled the account's count while this one
    // waited.
    if (accountFull()) return refuseForAccount();
    checked = byName ? accounts_.AuthenticateUsername(c.username, c.password)
                     : accounts_.Authenticate(c.email, c.password);
    // A right password takes its place in the account's count, tested and
    // counted in one step and before the slot goes to the next attempt:
    // one checked at once with the one that filled it (at most a slot's
    // worth) is refused here, so no more than the count sign in within a
    // window, however many addresses send the password together. Only a
    // right password meets this refusal, and only once its holders have
    // filled the count.
    if (*checked && signInsPerAccount != nullptr && !signInsPerAccount->TryReserve(accountKey)) {
      return refuseForAccount();
    }
  }
  // A wrong password stays counted per name and per address, and never
  // per account.
  auto& acct = *checked;
  if (!acct) return web::WriteError(res, 401, "Incorrect username or password.");
  auto giveBackAccount = [&] {
    if (signInsPerAccount != nullptr) signInsPerAccount->Unreserve(accountKey);
  };
  // A sign-in that lost the race with a password change counts as a wrong
  // password.
  if (auto started = StartSession(res, req, *acct); !started) {
    if (base::Is(started.error(), account::kBadLogin)) {
      giveBackAccount();
      return web::WriteError(res, 401, "Incorrect username or password.");
    }
    return web::WriteError(res, 500, "could not start a session");
  }
  // A right password gives its count back per name and per address, and
  // keeps it for the account.
  throttle_.Reset(key);
  giveBackClient();
  nlohmann::ordered_json body;
  body["account"] = PublicAccount(*acct);
  web::WriteJSON(res, 200, body);
}

PasswordCheck Authn::CheckPassword(const web::Request& req, const account::Account& acct, std::string_view password) {
  auto match = Derive(ThrottleClient(req), [&] { return acct.CheckPassword(password); });
  if (!match) return PasswordCheck::kBusy;
  return *match ? PasswordCheck::kMatch : PasswordCheck::kMismatch;
}

namespace {

// A request a browser sent from another site: an Origin other than this
// server's own (an opaque "null" included), or the browser's own mark. A
// client that sends neither, as a non-browser client does, is no page.
bool CrossSite(const web::Request& req, bool https) {
  const std::string_view site = req.Header("Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin" && site != "none") return true;
  const std::string_view origin = req.Header("Origin");
  return !origin.empty() && origin != web::RequestOrigin(req, https);
}

}  // namespace

void Authn::HandleLogout(const web::Request& req, web::Response& res) {
  if (req.method != "POST") return web::WriteError(res, 405, "use POST");
  // Ending a session closes its table sockets, folding a seat mid-hand: no
  // other site's page may do that, with or without a body.
  if (CrossSite(req, location::IsHTTPS(location, LocationRequest(req)))) {
    return web::WriteError(res, 403, "same-origin request required");
  }
  if (auto token = req.Cookie(kSessionCookie)) accounts_.DeleteSession(*token);
  SetCookie(res, req, "", 0);
  res.Write(204, "");
}

void Authn::HandleChangePassword(const web::Request& req, web::Response& res) {
  if (req.method != "POST") return web::WriteError(res, 405, "use POST");
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  auto acct = Account(req);
  if (!acct) return web::WriteError(res, 401, "not signed in");
  const std::string key = "change-password|" + acct->ID + "|" + ThrottleClient(req);
  if (throttle_.Blocked(key)) return web::WriteError(res, 429, "too many attempts; wait a few minutes");
  std::string current, next, confirm;
  if (!web::ReadJSON(req, res, {{"currentPassword", &current}, {"newPassword", &next}, {"confirmPassword", &confirm}})) {
    return web::WriteError(res, 400, "bad request body");
  }
  if (next != confirm) return web::WriteError(res, 400, "New passwords do not match.");
  if (!throttle_.TryReserve(key)) return web::WriteError(res, 429, "too many attempts; wait a few minutes");
  // The caller's own session stays; every other session of the account ends
  // with the old password.
  const std::string token = req.Cookie(kSessionCookie).value_or("");
  auto derived = Derive(ThrottleClient(req), [&] { return accounts_.ChangePassword(acct->ID, current, next, token); });
  if (!derived) {
    throttle_.Unreserve(key);
    return WritePasswordWorkBusy(res);
  }
  auto& changed = *derived;
  if (!changed) {
    const base::Error& err = changed.error();
    if (base::Is(err, account::kBadLogin)) return web::WriteError(res, 400, "Current password is incorrect.");
    throttle_.Unreserve(key);  // only wrong passwords count
    if (base::Is(err, account::kInvalidDetails)) return web::WriteError(res, 400, InvalidDetail(err));
    return web::WriteError(res, 500, "Could not change your password.");
  }
  throttle_.Reset(key);
  res.Set("Cache-Control", "no-store");
  res.Write(204, "");
}

void Authn::HandleMe(const web::Request& req, web::Response& res) {
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  auto acct = Account(req);
  if (!acct) return web::WriteError(res, 401, "not signed in");
  nlohmann::ordered_json body;
  body["account"] = PublicAccount(*acct);
  web::WriteJSON(res, 200, body);
}

}  // namespace cardora::server
