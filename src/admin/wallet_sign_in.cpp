/*
 * Signs the administrator in with a wallet signature and keeps the resulting sessions. A challenge
 * names the treasury's current admin and travels in a sealed cookie; login opens it, rebuilds the
 * same text, recovers the signer and trades the challenge for a session. Later requests are judged
 * by that session, their origin and a new look at the treasury's admin. Sessions and used nonces
 * live in memory under mu_, which is released before the treasury is inspected, so a slow
 * inspection does not hold up other requests.
 */
#include "admin/wallet_sign_in.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "admin/eip191.h"
#include "base/random.h"
#include "base/text.h"
#include "web/client_group.h"
#include "web/json_io.h"
#include "web/origin.h"

namespace cardora::admin {

namespace {

constexpr size_t kSignatureTextLength = 2 + 2 * kSignatureBytes;  // "0x" and 130 digits
// How much of a refused Host the log line shows.
constexpr size_t kLoggedHostBytes = 128;

// Cuts towards zero: 59.9 seconds gives 59.
int64_t WholeSecondsUntil(base::Time end, base::Time now) {
  return std::chrono::duration_cast<std::chrono::seconds>(end - now).count();
}

}  // namespace

WalletAdmin::WalletAdmin(const base::Clock& clock, WalletAdminHooks hooks, web::ThrottleOptions throttle)
    : clock_(clock), hooks_(std::move(hooks)), throttle_(kAttemptLimit, kAttemptWindow, clock, std::move(throttle)) {}

// Without an isHTTPS hook the origin is built as plain http.
std::string WalletAdmin::Origin(const web::Request& req) const {
  return web::RequestOrigin(req, hooks_.isHTTPS && hooks_.isHTTPS(req));
}

// Without an address hook the result is empty, so all clients share one sign-in allowance.
std::string WalletAdmin::clientOf(const web::Request& req) const {
  return hooks_.clientAddress ? web::ClientGroup(hooks_.clientAddress(req)) : std::string();
}

bool WalletAdmin::TransportAllowed(const web::Request& req, std::string_view origin) const {
  // A request a proxy forwarded is judged by what the proxy says, even when
  // the proxy runs on this machine.
  return origin.starts_with("https:") || (hooks_.directLoopback && hooks_.directLoopback(req));
}

// Returns the configured spelling and not the request's, as a pointer into hooks_, so the list
// must not change while it is in use. nullptr means the host is not listed.
const std::string* WalletAdmin::SignInHost(std::string_view host) const {
  for (const std::string& allowed : hooks_.signInHosts) {
    if (base::EqualFoldASCII(allowed, host)) return &allowed;
  }
  return nullptr;
}

bool WalletAdmin::ReserveSignIn(const web::Request& req) { return throttle_.TryReserve("wallet-admin|" + clientOf(req)); }

// A maxAge of 0 makes the browser drop the cookie. That works only with the path it was set under,
// which is why logout comes through here too.
void WalletAdmin::SetCookie(web::Response& res, std::string_view name, std::string_view value, int64_t maxAge,
                            bool secure) const {
  res.Add("Set-Cookie", fmt::format("{}={}; Path={}; Max-Age={}; HttpOnly{}; SameSite=Strict", name, value,
                                    kCookiePath, maxAge, secure ? "; Secure" : ""));
}

// Login rebuilds this text and checks the signature against it, so it may depend on nothing but
// its arguments: one changed byte recovers another signer. The expiry shown is the one the session
// later gets.
std::string WalletAdmin::SignInMessage(std::string_view host, bool https, const std::string& admin,
                                       const std::string& nonce, base::Time now) const {
  return fmt::format(
      "{} wants you to sign in with your Ethereum account:\n"
      "{}\n"
      "\n"
      "Authorize club administration, account maintenance, internal balance transfers support withdrawals, "
      "tournament creation and club-fund withdrawals. This signature is a login authorization, not a blockchain "
      "transaction.\n"
      "\n"
      "URI: {}://{}/admin/\n"
      "Version: 1\n"
      "Chain ID: 137\n"
      "Nonce: {}\n"
      "Issued At: {}\n"
      "Expiration Time: {}",
      host, admin, https ? "https" : "http", host, nonce, base::FormatRFC3339(now),
      base::FormatRFC3339(now + kSessionLifetime));
}

void WalletAdmin::HandleChallenge(const web::Request& req, web::Response& res) {
  // The text names the club's own host, never one the request chose: a
  // page elsewhere cannot have this server write its name into the text.
  const std::string* host = SignInHost(req.Header("Host"));
  if (host == nullptr) {
    // The hook is tested first, so the flag is not used up while there is no log to write to;
    // exchange lets one of several simultaneous requests write the line.
    if (hooks_.log && !foreignHostSaid_.exchange(true)) {
      const std::string_view asked = req.Header("Host");
      std::string configured;
      for (const std::string& h : hooks_.signInHosts) configured += (configured.empty() ? "" : ", ") + h;
      hooks_.log(fmt::format("admin sign-in: refused a challenge for host {}{}: admin.sign_in_hosts is [{}] "
                             "(later refusals are not logged)",
                             base::Quote(asked.substr(0, kLoggedHostBytes)),
                             asked.size() > kLoggedHostBytes ? "..." : "", configured));
    }
    return web::WriteError(res, 403, kForeignHostRefusal);
  }
  if (!web::ReadJSON(req, res, {})) return web::WriteError(res, 400, "invalid challenge request");
  auto inspected = TreasuryInspection();
  if (!inspected) return web::WriteError(res, 503, "treasury verification unavailable");
  // Nothing is kept here: the cookie carries the challenge, sealed to this
  // origin (challenge_cookie.h).
  const Challenge challenge{base::RandomBase32(), clock_.Now(), inspected->Admin};
  const std::string origin = Origin(req);
  const bool https = origin.starts_with("https:");
  nlohmann::ordered_json reply = {
      {"message", SignInMessage(*host, https, challenge.admin, challenge.nonce, challenge.issued)},
      {"address", challenge.admin}};
  SetCookie(res, kChallengeCookie, seal_.Seal(challenge, origin),
            std::chrono::duration_cast<std::chrono::seconds>(kChallengeLifetime).count(), https);
  web::WriteJSON(res, 200, reply);
}

// Turns a signed challenge into a session. Checks that need only the cookie come before signature
// recovery, and the nonce is marked used before the treasury is inspected.
void WalletAdmin::HandleLogin(const web::Request& req, web::Response& res) {
  std::string signature;
  if (!web::ReadJSON(req, res, {{"signature", &signature}}) || signature.size() != kSignatureTextLength) {
    return web::WriteError(res, 400, "invalid signature");
  }
  auto cookie = req.Cookie(kChallengeCookie);
  if (!cookie) return web::WriteError(res, 401, "request a new challenge");
  const base::Time now = clock_.Now();
  const std::string origin = Origin(req);
  // A challenge this process sealed under this origin, unaltered, not
  // expired and not used; the host it was issued under is this request's
  // (the origin names it).
  auto challenge = seal_.Open(*cookie, origin);
  const std::string* host = SignInHost(req.Header("Host"));
  // Dereferences challenge, so it must stay behind the !challenge test in the condition below.
  auto used = [&] {
    std::lock_guard lock(mu_);
    return used_.contains(challenge->nonce);
  };
  if (!challenge || now > challenge->issued + kChallengeLifetime || host == nullptr || used()) {
    return web::WriteError(res, 401, "challenge expired");
  }
  // Uses the challenge's own issue time and not now; otherwise the text would differ from the one
  // signed.
  const std::string message =
      SignInMessage(*host, origin.starts_with("https:"), challenge->admin, challenge->nonce, challenge->issued);
  auto parsed = ParseSignature(signature);
  if (!parsed) return web::WriteError(res, 401, "invalid signature");
  auto signer = RecoverPersonalSigner(message, *parsed);
  if (!signer || *signer != challenge->admin) return web::WriteError(res, 401, "administrator signature required");
  // Signed by the admin it names: used now, whatever follows. Only such a
  // signature is remembered, so the memory holds no more than the admin
  // signs in five minutes.
  {
    std::lock_guard lock(mu_);
    // Expired nonces can be forgotten, because the age check above already refuses their
    // challenges.
    std::erase_if(used_, [now](const auto& item) { return now > item.second; });
    // Two logins with the same challenge can both pass the earlier look-up. Here the lock lets one
    // insert the nonce, and the other gets 401.
    if (!used_.emplace(challenge->nonce, challenge->issued + kChallengeLifetime).second) {
      return web::WriteError(res, 401, "challenge expired");
    }
  }
  // The admin may have changed since the challenge was issued. The nonce is spent by now, so a
  // refusal here calls for a new challenge.
  auto inspected = TreasuryInspection();
  if (!inspected || inspected->Admin != challenge->admin) return web::WriteError(res, 401, "administrator changed");

  // The lifetime runs from the challenge, not from the login: signing three minutes later leaves
  // three minutes less.
  AdminProof session{.Message = message,
                     .Address = challenge->admin,
                     .Origin = origin,
                     .Expires = challenge->issued + kSessionLifetime};
  const std::string id = base::RandomBase32();
  {
    std::lock_guard lock(mu_);
    std::erase_if(sessions_, [now](const auto& item) { return now > item.second.Expires; });
    // The browser's earlier session goes before the count, so signing in again works even when the
    // table is full.
    if (auto previous = req.Cookie(kSessionCookie)) {
      if (auto it = sessions_.find(*previous); it != sessions_.end()) sessions_.erase(it);
    }
    if (sessions_.size() >= kMaxSessions) return web::WriteError(res, 429, "too many administrator sessions");
    sessions_.emplace(id, session);
  }
  // At least 1, since a Max-Age of 0 would delete the cookie just issued.
  SetCookie(res, kSessionCookie, id, std::max<int64_t>(1, WholeSecondsUntil(session.Expires, now)),
            origin.starts_with("https:"));
  web::WriteJSON(res, 200,
                 nlohmann::ordered_json{{"ok", true},
                                        {"address", session.Address},
                                        {"expiresAt", base::FormatRFC3339Nano(session.Expires)}});
}

// Answers 200 with or without a session, so repeating it does no harm.
void WalletAdmin::HandleLogout(const web::Request& req, web::Response& res) {
  const bool secure = Origin(req).starts_with("https:");
  // A pending challenge is held nowhere but in its cookie, which goes with
  // the session's.
  if (auto sessionID = req.Cookie(kSessionCookie)) {
    std::lock_guard lock(mu_);
    if (auto it = sessions_.find(*sessionID); it != sessions_.end()) sessions_.erase(it);
  }
  SetCookie(res, kSessionCookie, "", 0, secure);
  SetCookie(res, kChallengeCookie, "", 0, secure);
  web::WriteJSON(res, 200, nlohmann::ordered_json{{"ok", true}});
}

// Status 200 is set only at the end, after every check. The proof may already be filled in on a
// refusal, so callers must go by the status.
WalletAdmin::Identity WalletAdmin::AdminIdentity(const web::Request& req) {
  Identity out;
  auto id = req.Cookie(kSessionCookie);
  if (!id) return out;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(*id);
    if (it == sessions_.end() || clock_.Now() > it->second.Expires) return out;  // swept at the next login
    // Copied under the lock, because the entry may be erased by another request once the lock is
    // released.
    out.proof = it->second;
  }
  // The session stays stored here: it is still good under the origin it was opened on.
  if (out.proof.Origin != Origin(req)) return out;
  auto inspected = TreasuryInspection();
  // A failed inspection says nothing about the admin, so the session is kept and works again once
  // the treasury can be read.
  if (!inspected) {
    out.status = 503;
    return out;
  }
  // The treasury has another admin now, so the session is removed at once instead of lasting until
  // it expires.
  if (inspected->Admin != out.proof.Address) {
    std::lock_guard lock(mu_);
    sessions_.erase(*id);
    return out;
  }
  out.status = 200;
  return out;
}

// Looks at presence and expiry alone, not at the origin or the current admin; AdminIdentity makes
// the full check.
bool WalletAdmin::LiveSession(std::string_view id) const {
  const base::Time now = clock_.Now();
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  return it != sessions_.end() && now <= it->second.Expires;
}

// Includes expired nonces until a later login sweeps them.
size_t WalletAdmin::UsedChallenges() const {
  std::lock_guard lock(mu_);
  return used_.size();
}

// Expired sessions count too until a login sweeps them, so this can exceed the number still
// usable.
size_t WalletAdmin::OpenSessions() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

}  // namespace cardora::admin
