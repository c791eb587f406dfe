// The sign-in service: turns requests into accounts. Sign-up, sign-in,
// sign-out, password change and the signed-in account; the session cookie;
// the login throttles; presence; and the location helpers sign-up needs.
//
// Password work (every key derivation) runs on a few derivation slots at
// once, served in turn across client groups, and one client group may have
// only a few derivations waiting or running (derivation_slots.h): one more
// is answered 429 with Retry-After at once. Sign-ins are also counted per
// client group whatever the name, beside the count per name and address,
// and per account whatever the address (right passwords only), when
// start-up gives throttles for them. No handler logs: tokens and passwords never reach a log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account.h"
#include "base/time.h"
#include "location/checker.h"
#include "location/policy.h"
#include "server/derivation_slots.h"
#include "server/presence.h"
#include "server/session_ends.h"
#include "web/throttle.h"
#include "store/store.h"
#include "web/http_server.h"

namespace cardora::server {

inline constexpr std::string_view kSessionCookie = "cardora_session";
inline constexpr int64_t kSessionMaxAge = 2'592'000;  // 30 days, the session's own lifetime

// The view of a request the location package reads.
location::Request LocationRequest(const web::Request& req);

// The published prohibited list: the stored settings document's
// geoip.banned_countries when present (also empty), else `fallback` (also
// without a document: `stored` null).
base::Result<std::vector<std::string>> SavedJurisdictions(const store::ServerConfiguration* stored,
                                                          std::vector<std::string> fallback);

// What the public routes publish of the stored settings, made once per
// change of the stored document and shared by every request: the prohibited
// list (sorted, each once), its signup agreement, and the agreement's part
// of GET /api/signup-policy's reply (its first three keys, as written).
struct PublishedSettings {
  std::shared_ptr<const store::ServerConfiguration> source;  // null: no document
  const location::Checker* checker = nullptr;                // whose list was the fallback
  // The document's error (an undecodable list) when it has one; then the
  // rest is empty and the routes answer as for a failed read.
  std::optional<base::Error> error;
  std::vector<std::string> countries;
  location::SignupPolicy policy;
  std::string policyJSON;  // "{"version":...,"text":...,"countries":[...]" without the closing brace
};

// The answer to password work past its client's bound: 429, Retry-After 1.
inline constexpr std::string_view kPasswordWorkBusy =
    "too many password checks at once from this address; try again in a moment";
void WritePasswordWorkBusy(web::Response& res);

// The answer to a client group past its count of sign-ins: 429, with
// Retry-After the seconds left in its window.
inline constexpr std::string_view kSignInsPerClientRefused =
    "too many sign-in attempts from this address; wait a few minutes";

// Sign-ins one client group may have in flight or failed within the window,
// whatever names they try: some 40 a minute at the most, which no club
// behind one address meets by mistyping, while a stranger trying new names
// gets a few hundred derivations out of the server in five minutes, not
// some seventy a second.
inline constexpr int64_t kSignInsPerClient = 200;
inline constexpr base::Duration kSignInsPerClientWindow = std::chrono::minutes(5);

// The answer to an account's sign-ins past their count: 429, with
// Retry-After the seconds left in the account's window.
inline constexpr std::string_view kSignInsPerAccountRefused =
    "too many sign-in attempts for this account; wait a few minutes";

// Sign-ins are also counted per account, whatever the address: the figure
// and its setting are in throttle_settings.h (kSignInsPerAccount).

// The outcome of a password check.
enum class PasswordCheck { kMatch, kMismatch, kBusy };

class Authn {
 public:
  Authn(store::Store& accounts, int64_t balance, web::LoginThrottle& throttle, web::LoginThrottle& reg,
        const base::Clock& clock);

  // Set at start-up before the listeners open.
  location::Checker* location = nullptr;
  std::function<void(const std::string&)> onSessionStart;
  // Counts sign-ins per client group, whatever the name: an attempt is
  // counted from its start, a success gives its count back. None: no such
  // count.
  web::LoginThrottle* signInsPerClient = nullptr;
  // Counts sign-ins per account (the name or e-mail sent), whatever the
  // address: right passwords only, each counted once checked; an attempt
  // is refused before its check only while right passwords fill the count
  // (tested before it waits for a derivation slot and again on the slot),
  // so a wrong guess never holds a place of it. None: no such count.
  web::LoginThrottle* signInsPerAccount = nullptr;

  // The signed-in account of the request (first session cookie); marks it
  // seen online.
  std::optional<account::Account> Account(const web::Request& req);
  // Whether the request's first session cookie names a live session, from
  // the store's memory (no statement): quick enough for an I/O thread.
  bool SessionLive(const web::Request& req) const;
  bool SessionLive(const store::SessionKey& key) const { return accounts_.SessionLive(key); }
  // The key of the request's first session cookie, if it carries one.
  static std::optional<store::SessionKey> SessionKeyOf(const web::Request& req);
  // Where what was opened with a session registers to hear of its end; the
  // store's report of every ended session comes here.
  SessionEnds& sessionEnds() { return *sessionEnds_; }
  void SetCookie(web::Response& res, const web::Request& req, std::string_view value, int64_t maxAge);
  // A new session for `account` as the caller read and checked it (its
  // address, salt and hash): account::kBadLogin when they changed since.
  base::Result<void> StartSession(web::Response& res, const web::Request& req, const account::Account& account);

  void HandleRegister(const web::Request& req, web::Response& res);
  void HandleLogin(const web::Request& req, web::Response& res);
  void HandleLogout(const web::Request& req, web::Response& res);
  void HandleChangePassword(const web::Request& req, web::Response& res);
  void HandleMe(const web::Request& req, web::Response& res);

  // Whether `password` is the account's, derived on one of the derivation
  // slots the sign-ins use, counted for the request's client group
  // (kBusy: past its bound, nothing derived; answer WritePasswordWorkBusy).
  PasswordCheck CheckPassword(const web::Request& req, const account::Account& account, std::string_view password);

  // Location helpers.
  std::string ClientAddress(const web::Request& req);
  // The client the throttles count the request under: its address, an IPv6
  // one by its /64 (web::ClientGroup). The location checks use the whole
  // address (ClientAddress).
  std::string ThrottleClient(const web::Request& req);
  location::Observation Observation(const web::Request& req);
  base::Result<store::LocationDeclaration> RegistrationDeclaration(const web::Request& req, std::string_view country);
  base::Result<location::SignupPolicy> SignupPolicy();
  // The published list and agreement of the stored settings as they stand:
  // from memory, parsed again only when the stored document changed (the
  // store's CurrentServerConfiguration). An error: the document could not be
  // read or its list not decoded.
  base::Result<std::shared_ptr<const PublishedSettings>> Published();
  std::vector<std::string> EnforcedOrDefaultList() const;
  nlohmann::ordered_json PublicAccount(const account::Account& account);

  Presence& presence() { return presence_; }
  DerivationSlots& derivations() { return *derivations_; }
  // Replaces the derivation slots (before any request comes): `slots` at
  // once, `perClient` waiting or running per client group.
  void BoundPasswordWork(size_t slots, size_t perClient) {
    derivations_ = std::make_unique<DerivationSlots>(slots, perClient);
  }
  web::LoginThrottle& throttle() { return throttle_; }
  web::LoginThrottle& registerThrottle() { return register_; }
  store::Store& accounts() { return accounts_; }
  const base::Clock& clock() const { return clock_; }

 private:
  // Runs password work for `client` on a derivation slot: its result, or
  // none when the client already has its bound waiting or running.
  template <class F>
  auto Derive(std::string_view client, F&& f) -> std::optional<decltype(f())> {
    auto held = derivations_->Enter(client);
    if (!held) return std::nullopt;
    return f();
  }

  store::Store& accounts_;
  const int64_t balance_;
  web::LoginThrottle& throttle_;
  web::LoginThrottle& register_;
  const base::Clock& clock_;
  Presence presence_;
  std::unique_ptr<DerivationSlots> derivations_ =
      std::make_unique<DerivationSlots>(DefaultDerivationSlots(), kDerivationsPerClient);
  std::shared_ptr<SessionEnds> sessionEnds_ = std::make_shared<SessionEnds>();
  std::mutex publishedMu_;  // a leaf: published_
  std::shared_ptr<const PublishedSettings> published_;
};

// The detail of an account validation failure, without its
// "account: invalid details: " prefix.
std::string InvalidDetail(const base::Error& err);

}  // namespace cardora::server
