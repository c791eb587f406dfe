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

int64_t WholeSecondsUntil(base::Time end, base::Time now) {
  return std::chrono::duration_cast<std::chrono::seconds>(end - now).count();
}

}  // namespace

WalletAdmin::WalletAdmin(const base::Clock& clock, WalletAdminHooks hooks, web::ThrottleOptions throttle)
    : clock_(clock), hooks_(std::move(hooks)), throttle_(kAttemptLimit, kAttemptWindow, clock, std::move(throttle)) {}

std::string WalletAdmin::Origin(const web::Request& req) const {
  return web::RequestOrigin(req, hooks_.isHTTPS && hooks_.isHTTPS(req));
}

std::string WalletAdmin::clientOf(const web::Request& req) const {
  return hooks_.clientAddress ? web::ClientGroup(hooks_.clientAddress(req)) : std::string();
}

bool WalletAdmin::TransportAllowed(const web::Request& req, std::string_view origin) const {
  // A request a proxy forwarded is judged by what the proxy says, even when
  // the proxy runs on this machine.
  return origin.starts_with("https:") || (hooks_.directLoopback && hooks_.directLoopback(req));
}

const std::string* WalletAdmin::SignInHost(std::string_view host) const {
  for (const std::string& allowed : hooks_.signInHosts) {
    if (base::EqualFoldASCII(allowed, host)) return &allowed;
  }
  return nullptr;
}

bool WalletAdmin::ReserveSignIn(const web::Request& req) { return throttle_.TryReserve("wallet-admin|" + clientOf(req)); }

void WalletAdmin::SetCookie(web::Response& res, std::string_view name, std::string_view value, int64_t maxAge,
                            bool secure) const {
  res.Add("Set-Cookie", fmt::format("{}={}; Path={}; Max-Age={}; HttpOnly{}; SameSite=Strict", name, value,
                                    kCookiePath, maxAge, secure ? "; Secure" : ""));
}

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
  const std::string id = base::RandomBase32();
  const base::Time now = clock_.Now();
  const std::string origin = Origin(req);
  Pending pending;
  pending.proof.Message = SignInMessage(*host, origin.starts_with("https:"), inspected->Admin, id, now);
  pending.proof.Address = inspected->Admin;
  pending.proof.Origin = origin;
  pending.proof.Expires = now + kChallengeLifetime;
  pending.proof.SessionExpires = now + kSessionLifetime;
  pending.client = clientOf(req);
  nlohmann::ordered_json reply = {{"message", pending.proof.Message}, {"address", inspected->Admin}};
  {
    std::lock_guard lock(mu_);
    std::erase_if(challenges_, [now](const auto& item) { return now > item.second.proof.Expires; });
    MakeRoomLocked(pending.client);
    pending.sequence = ++issued_;
    challenges_.emplace(id, std::move(pending));
  }
  SetCookie(res, kChallengeCookie, id, std::chrono::duration_cast<std::chrono::seconds>(kChallengeLifetime).count(),
            origin.starts_with("https:"));
  web::WriteJSON(res, 200, reply);
}

void WalletAdmin::MakeRoomLocked(const std::string& client) {
  // At most kMaxChallenges pending: one pass over them finds what each
  // group holds and its oldest.
  struct Holding {
    size_t held = 0;
    std::map<std::string, Pending, std::less<>>::iterator oldest;
  };
  std::map<std::string_view, Holding> groups;
  for (auto it = challenges_.begin(); it != challenges_.end(); ++it) {
    Holding& h = groups[it->second.client];
    if (h.held++ == 0 || it->second.sequence < h.oldest->second.sequence) h.oldest = it;
  }
  if (auto own = groups.find(client); own != groups.end() && own->second.held >= kMaxChallengesPerClient) {
    challenges_.erase(own->second.oldest);
    return;
  }
  if (challenges_.size() < kMaxChallenges) return;
  // The group holding the most; of those holding as many, the one whose
  // oldest challenge is oldest.
  const Holding* most = nullptr;
  for (const auto& [group, h] : groups) {
    if (most == nullptr || h.held > most->held ||
        (h.held == most->held && h.oldest->second.sequence < most->oldest->second.sequence)) {
      most = &h;
    }
  }
  challenges_.erase(most->oldest);
}

void WalletAdmin::HandleLogin(const web::Request& req, web::Response& res) {
  std::string signature;
  if (!web::ReadJSON(req, res, {{"signature", &signature}}) || signature.size() != kSignatureTextLength) {
    return web::WriteError(res, 400, "invalid signature");
  }
  auto challengeID = req.Cookie(kChallengeCookie);
  if (!challengeID) return web::WriteError(res, 401, "request a new challenge");
  // Any attempt uses the challenge up, whatever its outcome.
  std::optional<AdminProof> challenge;
  {
    std::lock_guard lock(mu_);
    if (auto it = challenges_.find(*challengeID); it != challenges_.end()) {
      challenge = std::move(it->second.proof);
      challenges_.erase(it);
    }
  }
  const base::Time now = clock_.Now();
  const std::string origin = Origin(req);
  if (!challenge || now > challenge->Expires || challenge->Origin != origin) {
    return web::WriteError(res, 401, "challenge expired");
  }
  auto parsed = ParseSignature(signature);
  if (!parsed) return web::WriteError(res, 401, "invalid signature");
  auto signer = RecoverPersonalSigner(challenge->Message, *parsed);
  if (!signer || *signer != challenge->Address) return web::WriteError(res, 401, "administrator signature required");
  auto inspected = TreasuryInspection();
  if (!inspected || inspected->Admin != challenge->Address) return web::WriteError(res, 401, "administrator changed");

  AdminProof session = std::move(*challenge);
  session.Expires = session.SessionExpires;
  const std::string id = base::RandomBase32();
  {
    std::lock_guard lock(mu_);
    std::erase_if(sessions_, [now](const auto& item) { return now > item.second.Expires; });
    if (auto previous = req.Cookie(kSessionCookie)) {
      if (auto it = sessions_.find(*previous); it != sessions_.end()) sessions_.erase(it);
    }
    if (sessions_.size() >= kMaxSessions) return web::WriteError(res, 429, "too many administrator sessions");
    sessions_.emplace(id, session);
  }
  SetCookie(res, kSessionCookie, id, std::max<int64_t>(1, WholeSecondsUntil(session.Expires, now)),
            origin.starts_with("https:"));
  web::WriteJSON(res, 200,
                 nlohmann::ordered_json{{"ok", true},
                                        {"address", session.Address},
                                        {"expiresAt", base::FormatRFC3339Nano(session.Expires)}});
}

void WalletAdmin::HandleLogout(const web::Request& req, web::Response& res) {
  const bool secure = Origin(req).starts_with("https:");
  auto sessionID = req.Cookie(kSessionCookie);
  auto challengeID = req.Cookie(kChallengeCookie);
  {
    std::lock_guard lock(mu_);
    if (sessionID) {
      if (auto it = sessions_.find(*sessionID); it != sessions_.end()) sessions_.erase(it);
    }
    if (challengeID) {
      if (auto it = challenges_.find(*challengeID); it != challenges_.end()) challenges_.erase(it);
    }
  }
  SetCookie(res, kSessionCookie, "", 0, secure);
  SetCookie(res, kChallengeCookie, "", 0, secure);
  web::WriteJSON(res, 200, nlohmann::ordered_json{{"ok", true}});
}

WalletAdmin::Identity WalletAdmin::AdminIdentity(const web::Request& req) {
  Identity out;
  auto id = req.Cookie(kSessionCookie);
  if (!id) return out;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(*id);
    if (it == sessions_.end() || clock_.Now() > it->second.Expires) return out;  // swept at the next login
    out.proof = it->second;
  }
  if (out.proof.Origin != Origin(req)) return out;
  auto inspected = TreasuryInspection();
  if (!inspected) {
    out.status = 503;
    return out;
  }
  if (inspected->Admin != out.proof.Address) {
    std::lock_guard lock(mu_);
    sessions_.erase(*id);
    return out;
  }
  out.status = 200;
  return out;
}

bool WalletAdmin::LiveSession(std::string_view id) const {
  const base::Time now = clock_.Now();
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  return it != sessions_.end() && now <= it->second.Expires;
}

size_t WalletAdmin::PendingChallenges() const {
  std::lock_guard lock(mu_);
  return challenges_.size();
}

size_t WalletAdmin::OpenSessions() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

}  // namespace cardora::admin
