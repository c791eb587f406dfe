// The administrator's sign-in by wallet signature, held in memory only.
//
// There are no passwords: the administrator is whichever wallet the treasury
// contract names as its default admin. A browser asks for a challenge (a
// one-time sign-in text naming that wallet), signs it with personal_sign and
// sends the signature back; when the recovered signer is the treasury's
// admin, a session of at most 8 hours opens in a cookie. Every later use of
// the session asks the treasury again (through a 15-second cache), so a
// change of admin on chain ends every session at its next use.
//
// The sign-in is offered only at the club's own host names: a challenge
// asked for under any other Host is refused, and the signed text names the
// matched host as its domain and in its URI, so that a wallet shown the
// text on another site sees that it is not that site's.
//
// A challenge holds no place on the server while it is pending: the
// challenge cookie carries it, sealed under a key drawn at each start
// (challenge_cookie.h), so nothing a stranger asks for can end or shorten
// the administrator's. A used challenge is remembered until it would have
// expired, so that its signature cannot be sent again; only a signature of
// the admin a challenge names adds one, so strangers add nothing.
//
// One mutex guards the inspection cache and stays held across the chain
// read of an inspection, so that concurrent callers wait for one read.
// The used challenges and the sessions have their own, never held across a
// chain read, so that the listener's I/O thread may ask whether a cookie
// names a live session. Neither is held while a route handler runs, nor
// are both held at once. The throttle (sign-in attempts per client
// address, admin writes per administrator) has its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/challenge_cookie.h"
#include "base/error.h"
#include "base/time.h"
#include "web/http_server.h"
#include "web/throttle.h"

namespace cardora::admin {

inline constexpr std::string_view kChallengeCookie = "orvik_admin_challenge";
inline constexpr std::string_view kSessionCookie = "orvik_admin_session";
inline constexpr std::string_view kCookiePath = "/api/admin";

inline constexpr base::Duration kChallengeLifetime = std::chrono::minutes(5);
inline constexpr base::Duration kSessionLifetime = std::chrono::hours(8);
inline constexpr size_t kMaxSessions = 32;
// Sign-in attempts per client address and writes per administrator: 20 in
// any window of 60 seconds opened by the first.
inline constexpr int64_t kAttemptLimit = 20;
inline constexpr base::Duration kAttemptWindow = std::chrono::seconds(60);
// How long an inspection's result, or its error, is reused.
inline constexpr base::Duration kInspectionReuse = std::chrono::seconds(15);

// What the treasury says: its default admin ("0x" and 40 lower-case hex
// digits) and its USDC balance in units, in decimal.
struct Inspection {
  std::string Admin;
  std::string Balance;
};

// One read of the treasury, bounded by its own time-out (12 seconds) and
// made with the payment settings; an error when the settings are missing or
// the chain does not answer consistently.
using Inspector = std::function<base::Result<Inspection>()>;

// An open session, with what the challenge it was signed in with named.
struct AdminProof {
  std::string Message;      // the sign-in text issued with the challenge
  std::string Address;      // the admin it was issued for, lower-case hex
  std::string Origin;       // the request origin at challenge time
  base::Time Expires;       // the session's end: the challenge's issue + 8 hours
};

struct WalletAdminHooks {
  Inspector inspect;
  // Whether the request came over HTTPS, directly or through a trusted proxy.
  std::function<bool(const web::Request&)> isHTTPS;
  // The client's address as the location checker derives it through trusted
  // proxies, else the TCP peer's host. The sign-in's limits per client count
  // an IPv6 address by its /64.
  std::function<std::string(const web::Request&)> clientAddress;
  // Whether the request was made straight from this machine: a loopback
  // peer forwarding no one's request. Only such a request may use the admin
  // API over plain HTTP; unset, none may.
  std::function<bool(const web::Request&)> directLoopback;
  // The Host values, in lower case, a challenge is issued under (compared
  // without regard to case); empty, none is.
  std::vector<std::string> signInHosts;
  // Where the first challenge refused for its Host is said.
  std::function<void(const std::string&)> log;
};

// The refusal of a challenge asked for under a Host that is not the club's.
inline constexpr std::string_view kForeignHostRefusal = "this host is not in admin.sign_in_hosts";

class WalletAdmin {
 public:
  // `throttle` bounds the table of the sign-in and write throttle.
  WalletAdmin(const base::Clock& clock, WalletAdminHooks hooks, web::ThrottleOptions throttle = {});
  WalletAdmin(const WalletAdmin&) = delete;
  WalletAdmin& operator=(const WalletAdmin&) = delete;

  // "https://" or "http://" and the Host header.
  std::string Origin(const web::Request& req) const;

  // Whether the admin API may be used over this request's transport: its
  // origin (Origin) is HTTPS, or it was made straight from this machine.
  bool TransportAllowed(const web::Request& req, std::string_view origin) const;

  // Whether `id` names an open session that has not ended. Takes only the
  // sessions' lock (never waits on a treasury read): quick enough for the
  // listener's I/O thread. The treasury's word is checked at the session's
  // use, not here.
  bool LiveSession(std::string_view id) const;

  // The treasury's admin and balance, read at most once per 15 seconds;
  // a failed read is reused for as long as a good one. The real-money
  // cashier reads the balance here too.
  base::Result<Inspection> TreasuryInspection();

  // The session of the request: status 200 with its proof; 401 without a
  // session cookie, for an unknown or ended session, one opened through
  // another origin, or one whose admin the treasury no longer names (that
  // session is deleted); 503 when the treasury cannot be read.
  struct Identity {
    int status = 401;
    AdminProof proof;
  };
  Identity AdminIdentity(const web::Request& req);

  // POST "/api/admin/challenge", "/api/admin/login" and "/api/admin/logout",
  // after the router's transport, origin and throttle checks.
  void HandleChallenge(const web::Request& req, web::Response& res);
  void HandleLogin(const web::Request& req, web::Response& res);
  void HandleLogout(const web::Request& req, web::Response& res);

  // Counts one sign-in attempt of the request's client address; false (and
  // nothing counted) when its window is full.
  bool ReserveSignIn(const web::Request& req);

  // The admin write gate: counts one write of `actor` and returns true, or
  // answers 429 "try again later" and returns false when its window is
  // full. Every write counts; a success never resets the count.
  bool AllowAdminWrite(web::Response& res, std::string_view actor);

  // The throttle the maintenance worker sweeps with the sign-in throttles.
  web::LoginThrottle& Throttle() { return throttle_; }

  // Used challenges remembered (until they would have expired), for tests.
  size_t UsedChallenges() const;
  size_t OpenSessions() const;

 private:
  base::Result<Inspection> InspectLocked();
  // The client the per-client limits count the request under.
  std::string clientOf(const web::Request& req) const;
  // The configured host `host` (the Host header) matches; nullptr for none.
  const std::string* SignInHost(std::string_view host) const;
  std::string SignInMessage(std::string_view host, bool https, const std::string& admin, const std::string& nonce,
                            base::Time now) const;
  void SetCookie(web::Response& res, std::string_view name, std::string_view value, int64_t maxAge,
                 bool secure) const;

  const base::Clock& clock_;
  WalletAdminHooks hooks_;
  web::LoginThrottle throttle_;

  const ChallengeSeal seal_;
  // Guards used_ and sessions_.
  mutable std::mutex mu_;
  // The nonces of used challenges, each until its challenge would have
  // expired.
  std::map<std::string, base::Time, std::less<>> used_;
  std::map<std::string, AdminProof, std::less<>> sessions_;
  std::atomic<bool> foreignHostSaid_{false};
  // Guards the inspection cache below, across the chain read.
  std::mutex inspectMu_;
  bool checked_ = false;
  base::Time checkedAt_;
  Inspection inspection_;
  std::optional<base::Error> inspectError_;
};

}  // namespace cardora::admin
