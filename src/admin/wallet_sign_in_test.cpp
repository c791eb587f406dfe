/*
 * Drives WalletAdmin through its Router, mostly over a real loopback HTTP connection, and checks
 * exact statuses, bodies and cookies. Time moves only when a test advances the manual clock, so
 * limits are probed a second or a nanosecond either side without sleeping. A typical test asks for
 * a challenge, signs its text with EthersSign, logs in with the challenge cookie, then uses the
 * session cookie that comes back. Where a test needs another peer address or Host, it hands a
 * hand-built request straight to the router. Each request for a challenge or login counts against
 * its client address, so tests that make many spread them over addresses or advance the clock.
 */
#include "admin/wallet_sign_in.h"

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "admin/ethers_signer_test_util.h"
#include "admin/router.h"
#include "base/test_waits.h"
#include "base/text.h"
#include "web/http_test_support.h"
#include "web/json_io.h"
#include "web/middleware.h"

namespace cardora::admin {
namespace {

using namespace std::chrono_literals;
using testing::EthersSign;
using testing::kTestAddress;
using web::testing::Client;
using web::testing::LoopbackServer;
using web::testing::Reply;

// Signs well-formed signatures that do not recover to the admin the fake treasury names.
const char* const kOtherKey = "0x8da4ef21b864d2cc526dbdb2a120bd2874c36c9d0a1fb7f8c63d7f7a8b41de8f";
// Has no port because the test client's Host has none: an Origin is accepted only when it equals
// the scheme and Host of the request.
const std::string kOrigin = "http://127.0.0.1";

// A treasury whose admin the test sets, counting its reads.
struct FakeTreasury {
  // Read runs on the server's threads. Tests change admin and failing between requests, when no
  // read is under way, and so do not take it.
  std::mutex mu;
  std::string admin = kTestAddress;
  bool failing = false;
  int reads = 0;
  base::Result<Inspection> Read() {
    std::lock_guard lock(mu);
    // Counted before the failure check, so that failed reads show in the count too; the test of
    // reused errors depends on it.
    ++reads;
    if (failing) return base::Fail("treasury RPCs disagree");
    return Inspection{admin, "1000000"};
  }
};

// The cookie value a reply set, empty when none.
std::string CookieValue(const Reply& reply, std::string_view name) {
  // A reply may carry several Set-Cookie headers (logout sends two), so each is looked at in turn.
  for (auto [it, end] = reply.headers.equal_range("set-cookie"); it != end; ++it) {
    // The "=" is part of the match, so that a cookie whose name merely begins with this one is not
    // taken for it.
    if (it->second.starts_with(std::string(name) + "=")) {
      // For "orvik_admin_session=abc; Path=..." the name has 19 characters, so the value starts at
      // 20; the first ";" is at 23, and 23 - 19 - 1 gives the 3 characters of "abc". With no ";"
      // the length comes out huge and substr takes the rest.
      return it->second.substr(name.size() + 1, it->second.find(';') - name.size() - 1);
    }
  }
  return "";
}

// Parses without exceptions. A body that is not a JSON object with an "error" comes back whole, so
// that a failed comparison prints what the server really sent.
std::string ErrorOf(const Reply& reply) {
  auto body = nlohmann::json::parse(reply.body, nullptr, false);
  return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : reply.body;
}

// The admin API on a loopback listener with a manual clock and a fake
// treasury. "X-Test-Proto: https" stands in for a trusted proxy's word that
// the request came over HTTPS; "X-Test-Client" for the client address the
// location checker would derive; "X-Forwarded-For" marks a request a proxy
// on this machine forwarded. The club answers as "127.0.0.1" (the test
// client's Host) and "club.example:8443".
class WalletSignInTest : public ::testing::Test {
 protected:
  WalletSignInTest()
      : admin_(clock_, WalletAdminHooks{[this] { return treasury_.Read(); },
                                        [](const web::Request& q) { return q.Header("X-Test-Proto") == "https"; },
                                        [](const web::Request& q) {
                                          std::string c(q.Header("X-Test-Client"));
                                          // Requests that name no client share this one address,
                                          // and so one count of 20 sign-in attempts a minute
                                          // within a test.
                                          return c.empty() ? std::string("127.0.0.1") : c;
                                        },
                                        [](const web::Request& q) {
                                          // Both halves matter: a proxy on this machine also
                                          // connects from loopback, and only the forwarding header
                                          // tells its requests from direct ones.
                                          return web::Loopback(q) && q.Header("X-Forwarded-For").empty();
                                        },
                                        {"127.0.0.1", "club.example:8443"},
                                        [this](const std::string& line) { logged_.push_back(line); }}),
        router_(admin_),
        server_([this](const web::Request& q, web::Response& r) { router_.Serve(q, r); }),
        client_(server_.Port()) {}

  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Sends the Origin the router expects of a same-origin POST. With https set, the Origin and the
  // proxy's word change together; changing only one would end in a 403 for the origin.
  Reply Post(const std::string& path, const std::string& body, Headers headers = {}, bool https = false) {
    headers.emplace_back("Origin", https ? "https://127.0.0.1" : kOrigin);
    if (https) headers.emplace_back("X-Test-Proto", "https");
    return client_.Post(path, body, "application/json", headers);
  }

  // What a challenge request gave. After a refusal the id, message and nonce are empty and only
  // the reply tells anything.
  struct Issued {
    Reply reply;
    std::string id;  // the challenge cookie's value
    std::string message;
    std::string nonce;  // the message's
  };
  // Asks for a challenge and takes its reply apart without checking the status, so that tests may
  // expect a refusal. Each call spends one sign-in attempt of the client.
  Issued Challenge(const std::string& client = "", bool https = false) {
    Headers h;
    if (!client.empty()) h.emplace_back("X-Test-Client", client);
    Issued out{Post("/api/admin/challenge", "{}", h, https), "", "", ""};
    out.id = CookieValue(out.reply, kChallengeCookie);
    auto body = nlohmann::json::parse(out.reply.body, nullptr, false);
    if (body.is_object() && body.contains("message")) out.message = body["message"];
    // The label with its leading newline is 8 characters long, and the nonce after it is 26.
    if (auto at = out.message.find("\nNonce: "); at != std::string::npos) out.nonce = out.message.substr(at + 8, 26);
    return out;
  }
  // Sends the challenge cookie, and a session cookie too when one is given, as a browser that is
  // already signed in would. Each call spends one sign-in attempt of the client.
  Reply Login(const std::string& challengeID, const std::string& signature, const std::string& client = "",
              bool https = false, const std::string& sessionCookie = "") {
    Headers h;
    std::string cookie = std::string(kChallengeCookie) + "=" + challengeID;
    if (!sessionCookie.empty()) cookie += "; " + std::string(kSessionCookie) + "=" + sessionCookie;
    // With neither value there is no Cookie header at all, which is how the "no challenge cookie"
    // refusal is reached.
    if (!challengeID.empty() || !sessionCookie.empty()) h.emplace_back("Cookie", cookie);
    if (!client.empty()) h.emplace_back("X-Test-Client", client);
    return Post("/api/admin/login", nlohmann::json{{"signature", signature}}.dump(), h, https);
  }
  // Sends no Origin: the router asks for one on a POST, not on this GET.
  Reply Session(const std::string& session, bool https = false) {
    Headers h{{"Cookie", std::string(kSessionCookie) + "=" + session}};
    if (https) h.emplace_back("X-Test-Proto", "https");
    return client_.Get("/api/admin/session", h);
  }
  // A signed-in session's id.
  std::string SignIn(const std::string& client = "") {
    // EXPECT is used here and not ASSERT, because ASSERT returns without a value and this method
    // returns a string. The whole sign-in spends two attempts of the client, one for the challenge
    // and one for the login.
    auto c = Challenge(client);
    EXPECT_EQ(c.reply.status, 200) << c.reply.body;
    auto r = Login(c.id, EthersSign({c.message})[0].signature, client);
    EXPECT_EQ(r.status, 200) << r.body;
    return CookieValue(r, kSessionCookie);
  }

  // A request as the listener hands it to the router.
  static web::Request Raw(std::string method, std::string path, std::string peer, std::string host,
                          Headers headers = {}, std::string body = "") {
    // Built by hand, so that the peer address and Host can be values a real loopback connection
    // could not present.
    web::Request req;
    req.method = std::move(method);
    req.path = std::move(path);
    req.remoteAddr = std::move(peer);
    // An empty host leaves the header out altogether, for the case of a request without Host.
    if (!host.empty()) req.headers.set("Host", host);
    for (const auto& [k, v] : headers) req.headers.insert(k, v);
    req.body = std::move(body);
    return req;
  }

  // The order of these members matters. The clock, log and treasury come before admin_, whose
  // hooks and clock reference use them, and router_ comes before server_. Destruction runs
  // backwards, so the listener goes before anything its handler calls.
  base::ManualClock clock_{base::Time::Date(2026, 3, 1, 12, 0, 0)};
  std::vector<std::string> logged_;
  FakeTreasury treasury_;
  WalletAdmin admin_;
  Router router_;
  LoopbackServer server_;
  Client client_;
};

TEST_F(WalletSignInTest, ChallengeLoginAndSession) {
  auto c = Challenge();
  ASSERT_EQ(c.reply.status, 200) << c.reply.body;
  EXPECT_EQ(c.reply.Header("cache-control"), "no-store");
  // The cookie carries the challenge: its nonce, issue time (Unix
  // nanoseconds) and admin, then their seal.
  EXPECT_EQ(c.nonce.size(), 26u);
  // The last 64 characters are the seal, which differs from run to run, so only the part before it
  // is compared. 1772366400 seconds is 2026-03-01 12:00:00 UTC, the clock's start.
  EXPECT_EQ(c.id.substr(0, c.id.size() - 64),
            c.nonce + ".1772366400000000000." + std::string(kTestAddress) + ".");
  // Max-Age is the challenge's 5 minutes in seconds. There is no Secure attribute because this
  // request came over plain HTTP.
  EXPECT_EQ(c.reply.Header("set-cookie"),
            "orvik_admin_challenge=" + c.id + "; Path=/api/admin; Max-Age=300; HttpOnly; SameSite=Strict");
  EXPECT_EQ(nlohmann::json::parse(c.reply.body)["address"], kTestAddress);
  // The text is compared whole because it is exactly what the wallet signs. Its expiration time is
  // the session's end, 8 hours after issue, not the 5 minutes the challenge itself lasts.
  EXPECT_EQ(c.message,
            "127.0.0.1 wants you to sign in with your Ethereum account:\n" + std::string(kTestAddress) +
                "\n\nAuthorize club administration, account maintenance, internal balance transfers support "
                "withdrawals, tournament creation and club-fund withdrawals. This signature is a login "
                "authorization, not a blockchain transaction.\n\nURI: http://127.0.0.1/admin/\nVersion: 1\n"
                "Chain ID: 137\nNonce: " + c.nonce + "\nIssued At: 2026-03-01T12:00:00Z\n"
                "Expiration Time: 2026-03-01T20:00:00Z");

  // The odd quarter second shows the rounding of the session cookie's Max-Age: 28800 - 90.25 =
  // 28709.75, cut down to 28709, so the browser never keeps the cookie past the session's end.
  clock_.Advance(90s + 250ms);
  auto r = Login(c.id, EthersSign({c.message})[0].signature);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string session = CookieValue(r, kSessionCookie);
  EXPECT_EQ(session.size(), 26u);
  // 8 hours from the challenge, counted from now in whole seconds.
  EXPECT_EQ(r.Header("set-cookie"),
            "orvik_admin_session=" + session + "; Path=/api/admin; Max-Age=28709; HttpOnly; SameSite=Strict");
  EXPECT_EQ(r.body, "{\"ok\":true,\"address\":\"" + std::string(kTestAddress) +
                        "\",\"expiresAt\":\"2026-03-01T20:00:00Z\"}\n");
  auto s = Session(session);
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.body, "{\"address\":\"" + std::string(kTestAddress) + "\",\"expiresAt\":\"2026-03-01T20:00:00Z\"}\n");
  EXPECT_EQ(admin_.UsedChallenges(), 1u);
}

// Every refusal of a login, in the order the checks run.
TEST_F(WalletSignInTest, LoginRefusals) {
  // The first three challenges, the login with a, and the sixteen cases below sent from the
  // default address make exactly 20 attempts, the whole allowance of one window. One more case
  // from that address would be answered 429. The last case, d, uses an address of its own.
  auto a = Challenge(), b = Challenge(), c = Challenge(), d = Challenge("10.0.0.9", true);
  // One call signs all the messages; the signatures come back in the order of the messages.
  const auto sigs = EthersSign({a.message, b.message, c.message, d.message});
  const auto foreign = EthersSign({b.message}, kOtherKey)[0].signature;
  ASSERT_EQ(Login(a.id, sigs[0].signature).status, 200);
  // b's cookie with one of its fields (nonce, issue time, admin, seal)
  // replaced.
  auto altered = [&b](int field, const std::string& with) {
    std::vector<std::string> parts;
    // Splits the cookie at its dots. At the last field find returns npos, so substr takes the rest
    // and the loop ends.
    for (size_t at = 0;;) {
      const size_t dot = b.id.find('.', at);
      parts.push_back(b.id.substr(at, dot - at));
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
    // For field 2 the result is b's nonce, b's issue time, the new admin and b's old seal, which
    // no longer fits the other three.
    parts.at(field) = with;
    return fmt::format("{}", fmt::join(parts, "."));
  };
  const std::string seal = b.id.substr(b.id.size() - 64);
  // The same challenge sealed under another key, as an earlier start of
  // the server would have.
  const std::string earlier =
      ChallengeSeal().Seal({b.nonce, base::Time::Date(2026, 3, 1, 12, 0, 0), std::string(kTestAddress)}, kOrigin);

  // The order shows which check wins. A malformed body or a signature of the wrong length gets 400
  // even without a cookie. A signature of 132 characters that lacks "0x" passes the length check
  // and fails later, with 401. The origin is sealed in but is not a field of the cookie, so d's
  // untouched cookie fails over plain HTTP.
  struct Case {
    const char* name;
    std::function<Reply()> run;
    int status;
    const char* error;
  } cases[] = {
      {"not JSON", [&] { return Post("/api/admin/login", "{\"signature\":", {{"Cookie", "orvik_admin_challenge=" + b.id}}); }, 400, "invalid signature"},
      {"unknown key", [&] { return Post("/api/admin/login", "{\"signature\":\"\",\"x\":1}"); }, 400, "invalid signature"},
      {"130 digits", [&] { return Login(b.id, sigs[1].signature.substr(2)); }, 400, "invalid signature"},
      {"no challenge cookie", [&] { return Login("", sigs[1].signature); }, 401, "request a new challenge"},
      {"unknown challenge", [&] { return Login("AAAAAAAAAAAAAAAAAAAAAAAAAA", sigs[1].signature); }, 401, "challenge expired"},
      {"the nonce alone", [&] { return Login(b.nonce, sigs[1].signature); }, 401, "challenge expired"},
      {"another nonce", [&] { return Login(altered(0, a.nonce), sigs[1].signature); }, 401, "challenge expired"},
      {"a later issue time", [&] { return Login(altered(1, "1772366700000000000"), sigs[1].signature); }, 401, "challenge expired"},
      {"another admin", [&] { return Login(altered(2, "0x" + std::string(40, '7')), sigs[1].signature); }, 401, "challenge expired"},
      {"a seal digit changed", [&] { return Login(altered(3, (seal[0] == '0' ? "1" : "0") + seal.substr(1)), sigs[1].signature); }, 401, "challenge expired"},
      {"the seal in upper case", [&] { return Login(altered(3, base::ToUpperASCII(seal)), sigs[1].signature); }, 401, "challenge expired"},
      {"a field more", [&] { return Login(b.id + "." + seal, sigs[1].signature); }, 401, "challenge expired"},
      {"sealed at an earlier start", [&] { return Login(earlier, sigs[1].signature); }, 401, "challenge expired"},
      {"used challenge", [&] { return Login(a.id, sigs[0].signature); }, 401, "challenge expired"},
      {"132 digits without 0x", [&] { return Login(b.id, sigs[1].signature.substr(2) + "00"); }, 401, "invalid signature"},
      {"another signer", [&] { return Login(c.id, foreign); }, 401, "administrator signature required"},
      {"another origin", [&] { return Login(d.id, sigs[3].signature, "10.0.0.9", false); }, 401, "challenge expired"},
  };
  for (const auto& k : cases) {
    Reply r = k.run();
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(ErrorOf(r), k.error) << k.name;
    // A refusal sets no cookie, so the browser keeps its challenge and can try again with a proper
    // signature.
    EXPECT_EQ(r.Count("set-cookie"), 0u) << k.name;
  }
  // Only the admin's signature uses a challenge up: b and c, tried above
  // without it, still sign in, once each (in a new minute of the client's
  // attempts).
  EXPECT_EQ(admin_.UsedChallenges(), 1u);
  // Needed because the default address has used all 20 attempts. It leaves b and c 61 seconds old,
  // well within their 5 minutes.
  clock_.Advance(61s);
  for (const auto& [issued, signature] : {std::pair{b, sigs[1].signature}, std::pair{c, sigs[2].signature}}) {
    EXPECT_EQ(Login(issued.id, signature).status, 200);
    // The same cookie and signature again: the seal still fits and the age is fine, so only the
    // memory of used challenges can refuse it.
    Reply again = Login(issued.id, signature);
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(ErrorOf(again), "challenge expired");
  }
  EXPECT_EQ(admin_.UsedChallenges(), 3u);

  // The admin changed on chain between the challenge and the login.
  auto e = Challenge();
  const auto sig = EthersSign({e.message})[0].signature;
  treasury_.admin = "0x" + std::string(40, '7');
  // Ages the cached reading to exactly 15 seconds, at which it is read again, so that the login
  // sees the new admin.
  clock_.Advance(15s);
  auto r = Login(e.id, sig);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(ErrorOf(r), "administrator changed");
  // Signed by the admin it names: used up all the same.
  treasury_.admin = kTestAddress;
  // Lets the cache take up the restored admin. The challenge is then only 30 seconds old and names
  // the right admin, so this refusal can only come from its earlier use.
  clock_.Advance(15s);
  r = Login(e.id, sig);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(ErrorOf(r), "challenge expired");
}

TEST_F(WalletSignInTest, ChallengeLifetime) {
  auto early = Challenge(), late = Challenge();
  const auto sigs = EthersSign({early.message, late.message});
  // One second before the end of the 5 minutes; both challenges were issued at the same instant,
  // so the second shows the other side of the limit.
  clock_.Advance(4min + 59s);
  EXPECT_EQ(Login(early.id, sigs[0].signature).status, 200);
  clock_.Advance(2s);  // 5:01
  auto r = Login(late.id, sigs[1].signature);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(ErrorOf(r), "challenge expired");
}

TEST_F(WalletSignInTest, SessionEndsEightHoursAfterItsChallenge) {
  const std::string session = SignIn();
  // SignIn does not move the clock, so the 8 hours from the challenge are also 8 hours from the
  // login here. The two steps test 7:59:59 and 8:00:01.
  clock_.Advance(8h - 1s);
  EXPECT_EQ(Session(session).status, 200);
  clock_.Advance(2s);
  auto r = Session(session);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(ErrorOf(r), "sign in with the administrator wallet");
}

TEST_F(WalletSignInTest, SessionIsBoundToItsOrigin) {
  // Challenge and login both go over HTTPS; a login over plain HTTP would already be refused for
  // its origin.
  auto c = Challenge("", true);
  auto r = Login(c.id, EthersSign({c.message})[0].signature, "", true);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string session = CookieValue(r, kSessionCookie);
  // The cookie is now Secure, and Max-Age is the full 28800 because no time passed since the
  // challenge.
  EXPECT_EQ(r.Header("set-cookie"), "orvik_admin_session=" + session +
                                        "; Path=/api/admin; Max-Age=28800; HttpOnly; Secure; SameSite=Strict");
  EXPECT_EQ(Session(session, true).status, 200);
  EXPECT_EQ(Session(session, false).status, 401);  // the same host over plain HTTP
}

TEST_F(WalletSignInTest, InspectionErrorsAreReusedForFifteenSeconds) {
  treasury_.failing = true;
  auto first = Challenge();
  EXPECT_EQ(first.reply.status, 503);
  EXPECT_EQ(ErrorOf(first.reply), "treasury verification unavailable");
  treasury_.failing = false;
  // The treasury has recovered by now, yet the stored error still answers: one nanosecond is
  // missing from the 15 seconds.
  clock_.Advance(15s - 1ns);
  EXPECT_EQ(Challenge().reply.status, 503);
  EXPECT_EQ(treasury_.reads, 1);
  clock_.Advance(1ns);
  EXPECT_EQ(Challenge().reply.status, 200);
  EXPECT_EQ(treasury_.reads, 2);
  // The balance comes from the same cached reading as the admin, so asking for it costs no further
  // read.
  EXPECT_EQ(admin_.TreasuryInspection()->Balance, "1000000");
  EXPECT_EQ(treasury_.reads, 2);
}

TEST_F(WalletSignInTest, ChangeOfAdminEndsSessions) {
  const std::string session = SignIn();
  treasury_.admin = "0x" + std::string(40, 'a');
  // The reading made at sign-in is 14 seconds old and still in use; one more second brings it to
  // the limit and forces a new one.
  clock_.Advance(14s);
  EXPECT_EQ(Session(session).status, 200);  // the cached reading still names the old admin
  clock_.Advance(1s);
  auto r = Session(session);
  EXPECT_EQ(r.status, 401);
  // The session is removed, not just refused, so it would not come back if the treasury named the
  // old admin again.
  EXPECT_EQ(admin_.OpenSessions(), 0u);
  treasury_.failing = true;
  clock_.Advance(15s);
  // The treasury is failing and the cached reading is too old to use, yet the answer is the 401
  // text and not the 503 one: an unknown session is turned away without asking the treasury.
  EXPECT_EQ(ErrorOf(Session("AAAAAAAAAAAAAAAAAAAAAAAAAA")), "sign in with the administrator wallet");
  EXPECT_EQ(admin_.OpenSessions(), 0u);
}

// A challenge holds no place on the server: however many strangers ask
// for one, from as many client groups, the administrator's pending
// challenge stays good for its five minutes, and nothing is kept for
// theirs.
TEST_F(WalletSignInTest, StrangersChallengesNeverEndTheAdministrators) {
  auto mine = Challenge();
  ASSERT_EQ(mine.reply.status, 200);
  const std::string signature = EthersSign({mine.message})[0].signature;
  // A thousand strangers, each from an IPv6 /64 of its own, through the
  // router as the listener hands requests over.
  for (int i = 0; i < 1000; ++i) {
    // For i = 0 the address is 2001:db8:1:0::1 and for i = 999 it is 2001:db8:1:3e7::1. Clients
    // are counted by /64, so each stranger has a count of its own and none is throttled.
    Headers h{{"Origin", kOrigin}, {"Content-Type", "application/json"},
              {"X-Test-Client", fmt::format("2001:db8:{:x}:{:x}::1", i / 65536 + 1, i % 65536)}};
    web::Response res;
    router_.Serve(Raw("POST", "/api/admin/challenge", "127.0.0.1:40000", "127.0.0.1", h, "{}"), res);
    ASSERT_EQ(res.status, 200) << i << ": " << res.body;
    // Runs for i = 0, 100, up to 900, ten times in all, which spreads the strangers' requests over
    // 290 seconds.
    if (i % 100 == 0) clock_.Advance(29s);
  }
  EXPECT_EQ(admin_.UsedChallenges(), 0u);
  // Adds the missing 9 seconds: 299 - 290.
  clock_.Advance(4min + 59s - 290s);  // 4:59 after the administrator's
  Reply r = Login(mine.id, signature);
  EXPECT_EQ(r.status, 200) << r.body;
}

// A used challenge is remembered until it would have expired, then
// forgotten at the next use of another.
TEST_F(WalletSignInTest, UsedChallengesAreForgottenOnceExpired) {
  // The first challenge expires at 5:00, the other two, issued a minute later, at 6:00.
  auto first = Challenge();
  clock_.Advance(1min);
  auto second = Challenge(), third = Challenge();
  const auto sigs = EthersSign({first.message, second.message, third.message});
  ASSERT_EQ(Login(first.id, sigs[0].signature).status, 200);
  ASSERT_EQ(Login(second.id, sigs[1].signature).status, 200);
  EXPECT_EQ(admin_.UsedChallenges(), 2u);
  clock_.Advance(4min + 1s);  // the first's five minutes are over, not the third's
  ASSERT_EQ(Login(third.id, sigs[2].signature).status, 200);
  // At 5:01 the third login drops the first nonce and adds its own, so the second and third
  // remain. Without the clean-up there would be three.
  EXPECT_EQ(admin_.UsedChallenges(), 2u);
  // The first is refused for its age now, as the second for its use.
  for (const auto& [issued, signature] : {std::pair{first, sigs[0].signature}, std::pair{second, sigs[1].signature}}) {
    Reply r = Login(issued.id, signature);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(ErrorOf(r), "challenge expired");
  }
}

TEST_F(WalletSignInTest, SessionSlots) {
  std::vector<Issued> issued;
  // Each client makes one challenge and one login. From a single address the limit of 20 attempts
  // would be hit long before the 32 session slots.
  for (int i = 0; i < 34; ++i) issued.push_back(Challenge("10.3.0." + std::to_string(i)));
  std::vector<std::string> messages;
  for (const auto& c : issued) messages.push_back(c.message);
  const auto sigs = EthersSign(messages);
  std::string last;
  for (int i = 0; i < 32; ++i) {
    auto r = Login(issued[i].id, sigs[i].signature, "10.3.0." + std::to_string(i));
    ASSERT_EQ(r.status, 200);
    last = CookieValue(r, kSessionCookie);
  }
  auto r = Login(issued[32].id, sigs[32].signature, "10.3.0.32");
  // The status is the same as the throttle's, so the error text is what shows that the session
  // limit refused it.
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(ErrorOf(r), "too many administrator sessions");
  // A login from a browser that holds a session replaces it.
  r = Login(issued[33].id, sigs[33].signature, "10.3.0.33", false, last);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Session(last).status, 401);
  EXPECT_EQ(admin_.OpenSessions(), 32u);
}

TEST_F(WalletSignInTest, LogoutClearsBothCookies) {
  const std::string session = SignIn();
  auto pending = Challenge();
  // The first round ends the session; the later two send a cookie that names nothing any more and
  // must get the same answer.
  for (int i = 0; i < 3; ++i) {  // never throttled, never needs a session
    auto r = Post("/api/admin/logout", "{}",
                  {{"Cookie", "orvik_admin_session=" + session + "; orvik_admin_challenge=" + pending.id}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    // Collected in the order sent. A browser drops a cookie on Max-Age=0 only if name and Path
    // match those it was set with, so the Path is checked too.
    std::vector<std::string> cookies;
    for (auto [it, end] = r.headers.equal_range("set-cookie"); it != end; ++it) cookies.push_back(it->second);
    EXPECT_EQ(cookies, (std::vector<std::string>{
                           "orvik_admin_session=; Path=/api/admin; Max-Age=0; HttpOnly; SameSite=Strict",
                           "orvik_admin_challenge=; Path=/api/admin; Max-Age=0; HttpOnly; SameSite=Strict"}));
  }
  EXPECT_EQ(Session(session).status, 401);
  EXPECT_EQ(admin_.OpenSessions(), 0u);
}

// The sign-in attempts of one client address, successes included: 20 a
// minute from the first.
TEST_F(WalletSignInTest, SignInAttemptsAreThrottled) {
  // The unknown key makes each request fail with 400, which shows that an attempt counts even when
  // its body is refused.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Post("/api/admin/challenge", "{\"x\":1}").status, 400) << i;
  // The twenty-first attempt, on the other path: challenge and login share one count per address.
  auto r = Post("/api/admin/login", "{}");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(ErrorOf(r), "try again later");
  EXPECT_EQ(Challenge("10.9.9.9").reply.status, 200);  // another address
  clock_.Advance(61s);
  EXPECT_EQ(Challenge().reply.status, 200);
}

TEST_F(WalletSignInTest, WriteGate) {
  const std::string a = "0x" + std::string(40, 'a'), b = "0x" + std::string(40, 'b');
  web::Response res;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(admin_.AllowAdminWrite(res, a)) << i;
  // A gate that lets the write pass leaves the response alone, so that the route can still write
  // its own answer.
  EXPECT_FALSE(res.written);
  EXPECT_FALSE(admin_.AllowAdminWrite(res, a));
  EXPECT_EQ(res.status, 429);
  EXPECT_EQ(res.body, "{\"error\":\"try again later\"}\n");
  web::Response other;
  EXPECT_TRUE(admin_.AllowAdminWrite(other, b));
  EXPECT_EQ(Challenge().reply.status, 200);  // sign-in keys are apart
  // All the writes came at the same instant, so 61 seconds later their 60-second window is over
  // and the actor may write again.
  clock_.Advance(61s);
  EXPECT_TRUE(admin_.AllowAdminWrite(other, a));
}

// The transport, origin and method rules of the admin prefix, with their
// exact texts.
TEST_F(WalletSignInTest, RouterRules) {
  const std::string session = SignIn();
  const std::string cookie = "orvik_admin_session=" + session;
  // Counts the calls that reach the route's handler, to show that refused requests never do.
  int written = 0;
  router_.Add("/api/admin/tournaments", AdminMethods::kGetOrPost,
              [&](const web::Request&, web::Response& res, const AdminProof& admin) {
                ++written;
                web::WriteJSON(res, 200, nlohmann::json{{"actor", admin.Address}});
              });
  // The sign-in paths answer a wrong method with 405 even without a session. Elsewhere the session
  // comes first: an unknown path is 401 to a stranger and 404 only to the administrator. A valid
  // session does not excuse a wrong Origin.
  struct Case {
    const char* name;
    std::string method, path, type, origin, cookie;
    int status;
    std::string error;
  } cases[] = {
      {"no Origin", "POST", "/api/admin/logout", "application/json", "", "", 403, "same-origin JSON required"},
      {"foreign Origin", "POST", "/api/admin/challenge", "application/json", "http://127.0.0.2", "", 403, "same-origin JSON required"},
      {"https Origin over http", "POST", "/api/admin/tournaments", "application/json", "https://127.0.0.1", cookie, 403, "same-origin JSON required"},
      {"text/plain", "POST", "/api/admin/logout", "text/plain", kOrigin, "", 403, "same-origin JSON required"},
      {"logout by GET", "GET", "/api/admin/logout", "", "", "", 405, "use POST"},
      {"challenge by GET", "GET", "/api/admin/challenge", "", "", "", 405, "use POST"},
      {"login by PUT", "PUT", "/api/admin/login", "", "", "", 405, "use POST"},
      {"no session", "GET", "/api/admin/session", "", "", "", 401, "sign in with the administrator wallet"},
      {"unknown path without a session", "GET", "/api/admin/users", "", "", "", 401, "sign in with the administrator wallet"},
      {"session by POST", "POST", "/api/admin/session", "application/json", kOrigin, cookie, 405, "use GET"},
      {"route by PUT", "PUT", "/api/admin/tournaments", "", "", cookie, 405, "use GET or POST"},
      {"path not landed", "GET", "/api/admin/users", "", "", cookie, 404, "not found"},
      {"below a route", "GET", "/api/admin/session/x", "", "", cookie, 404, "not found"},
      {"route", "GET", "/api/admin/tournaments", "", "", cookie, 200, ""},
      {"route by JSON POST", "POST", "/api/admin/tournaments", "application/json; charset=utf-8", kOrigin, cookie, 200, ""},
  };
  for (const auto& k : cases) {
    Headers h;
    if (!k.type.empty()) h.emplace_back("Content-Type", k.type);
    // An empty column leaves its header out, which is not the same as sending it empty.
    if (!k.origin.empty()) h.emplace_back("Origin", k.origin);
    if (!k.cookie.empty()) h.emplace_back("Cookie", k.cookie);
    Reply r = client_.Do(k.method, k.path, h, k.method == "POST" ? "{}" : "");
    EXPECT_EQ(r.status, k.status) << k.name;
    // Refusals must not be cached either, so this is checked for each row, not only for the
    // successes.
    EXPECT_EQ(r.Header("cache-control"), "no-store") << k.name;
    if (k.status == 200) {
      EXPECT_EQ(r.body, "{\"actor\":\"" + std::string(kTestAddress) + "\"}\n") << k.name;
    } else {
      EXPECT_EQ(ErrorOf(r), k.error) << k.name;
    }
  }
  // Just the two rows with status 200, one GET and one POST; the PUT and the POST with the https
  // Origin were stopped before the handler.
  EXPECT_EQ(written, 2);
  EXPECT_EQ(Session(session).status, 200);  // logout refused above ended nothing

  // From a peer that is not loopback, only HTTPS (here: a trusted proxy's
  // word) reaches the API.
  for (bool https : {false, true}) {
    web::Request req;
    req.method = "GET";
    req.path = "/api/admin/session";
    req.remoteAddr = "192.0.2.10:40000";
    req.headers.set("Host", "club.example");
    if (https) req.headers.set("X-Test-Proto", "https");
    web::Response res;
    router_.Serve(req, res);
    // 401 means that the transport check was passed and only the session is lacking. The Host here
    // is not in the sign-in list, which bears on challenges and not on this path.
    EXPECT_EQ(res.status, https ? 401 : 403);
    EXPECT_EQ(res.body, https ? "{\"error\":\"sign in with the administrator wallet\"}\n"
                              : "{\"error\":\"HTTPS required\"}\n");
  }
}

// A challenge names the club's own host, never one the request chose; any
// other Host is refused, and the first refusal alone is logged.
TEST_F(WalletSignInTest, ChallengesOnlyForTheClubsHosts) {
  struct Case {
    const char* name;
    std::string host;
    bool https;
    int status;
    std::string domain;  // the message's first word, for a 200
  } cases[] = {
      {"the test client's host", "127.0.0.1", false, 200, "127.0.0.1"},
      {"a configured name, over HTTPS", "club.example:8443", true, 200, "club.example:8443"},
      {"letter case", "CLUB.Example:8443", true, 200, "club.example:8443"},
      {"a phishing site", "evil.example", true, 403, ""},
      {"a configured name on another port", "club.example", true, 403, ""},
      {"a configured name as a suffix", "evil.club.example:8443", true, 403, ""},
      {"a configured name as a prefix", "127.0.0.1.evil.example", false, 403, ""},
      {"another loopback name", "localhost", false, 403, ""},
      {"no Host", "", false, 403, ""},
  };
  for (const auto& k : cases) {
    // The Origin is made to agree with the Host in each row, so that the router's origin check
    // passes and a 403 can only come from the host list.
    const std::string origin = (k.https ? "https://" : "http://") + k.host;
    // The nine rows share one client address and stay below its 20 attempts.
    Headers h{{"Origin", origin}, {"Content-Type", "application/json"}, {"X-Test-Client", "10.4.0.1"}};
    if (k.https) h.emplace_back("X-Test-Proto", "https");
    web::Response res;
    router_.Serve(Raw("POST", "/api/admin/challenge", "127.0.0.1:40000", k.host, h, "{}"), res);
    EXPECT_EQ(res.status, k.status) << k.name << ": " << res.body;
    if (k.status != 200) {
      EXPECT_EQ(res.body, "{\"error\":\"this host is not in admin.sign_in_hosts\"}\n") << k.name;
      EXPECT_TRUE(res.Get("Set-Cookie").empty()) << k.name;
      continue;
    }
    const std::string message = nlohmann::json::parse(res.body)["message"];
    // Built from the configured name, not the Host sent: "CLUB.Example:8443" must give a text that
    // says "club.example:8443".
    const std::string uri = std::string(k.https ? "https://" : "http://") + k.domain + "/admin/";
    EXPECT_TRUE(message.starts_with(k.domain + " wants you to sign in with your Ethereum account:\n")) << message;
    EXPECT_NE(message.find("\nURI: " + uri + "\n"), std::string::npos) << message;
  }
  // Six refusals, one line, naming the host asked for and the setting.
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0],
            "admin sign-in: refused a challenge for host \"evil.example\": admin.sign_in_hosts is [127.0.0.1, "
            "club.example:8443] (later refusals are not logged)");
  // The signed text of a configured name opens a session there.
  Headers h{{"Origin", "https://club.example:8443"}, {"Content-Type", "application/json"}, {"X-Test-Proto", "https"}};
  web::Response challenge;
  router_.Serve(Raw("POST", "/api/admin/challenge", "192.0.2.1:4000", "club.example:8443", h, "{}"), challenge);
  ASSERT_EQ(challenge.status, 200) << challenge.body;
  const std::string cookie(challenge.Get("Set-Cookie"));
  // Cuts the value out between the "=" and the first ";", as CookieValue does for a reply of the
  // test client.
  const std::string id = cookie.substr(kChallengeCookie.size() + 1, cookie.find(';') - kChallengeCookie.size() - 1);
  const std::string message = nlohmann::json::parse(challenge.body)["message"];
  const std::string signature = EthersSign({message})[0].signature;
  h.emplace_back("Cookie", std::string(kChallengeCookie) + "=" + id);
  web::Response login;
  router_.Serve(Raw("POST", "/api/admin/login", "192.0.2.1:4000", "club.example:8443", h,
                    nlohmann::json{{"signature", signature}}.dump()),
                login);
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_NE(std::string(login.Get("Set-Cookie")).find("; Secure;"), std::string::npos);
}

// Plain HTTP is for a request made straight from this machine; one a proxy
// forwarded from a loopback peer is judged by what the proxy says.
TEST_F(WalletSignInTest, PlainHTTPOnlyStraightFromThisMachine) {
  // No row has a session, so 401 means that the transport was accepted and 403 that it was not.
  struct Case {
    const char* name;
    std::string peer;
    Headers headers;
    int status;
  } cases[] = {
      {"straight from loopback", "127.0.0.1:40000", {}, 401},
      {"straight from IPv6 loopback", "[::1]:40000", {}, 401},
      {"forwarded by a local proxy", "127.0.0.1:40000", {{"X-Forwarded-For", "203.0.113.9"}}, 403},
      {"forwarded, the proxy saying https", "127.0.0.1:40000",
       {{"X-Forwarded-For", "203.0.113.9"}, {"X-Test-Proto", "https"}}, 401},
      {"from elsewhere", "192.0.2.10:40000", {}, 403},
      {"from elsewhere, the proxy saying https", "192.0.2.10:40000", {{"X-Test-Proto", "https"}}, 401},
  };
  for (const auto& k : cases) {
    web::Response res;
    router_.Serve(Raw("GET", "/api/admin/session", k.peer, "127.0.0.1", k.headers), res);
    EXPECT_EQ(res.status, k.status) << k.name;
    EXPECT_EQ(res.body, k.status == 403 ? "{\"error\":\"HTTPS required\"}\n"
                                        : "{\"error\":\"sign in with the administrator wallet\"}\n")
        << k.name;
  }
}

// The listener's I/O thread asks whether a cookie names a live session:
// open, not ended by logout, a later login or its time.
TEST_F(WalletSignInTest, LiveSessions) {
  const std::string first = SignIn();
  // Login sends no session cookie here, so this sign-in does not replace the first session and
  // both are open.
  const std::string second = SignIn("10.5.0.1");
  EXPECT_TRUE(admin_.LiveSession(first));
  EXPECT_TRUE(admin_.LiveSession(second));
  EXPECT_FALSE(admin_.LiveSession("AAAAAAAAAAAAAAAAAAAAAAAAAA"));
  EXPECT_FALSE(admin_.LiveSession(""));
  auto pending = Challenge();
  EXPECT_FALSE(admin_.LiveSession(pending.id));  // a challenge is no session
  // Logout ends only the session its cookie names; the second one lives on until its time is over.
  ASSERT_EQ(Post("/api/admin/logout", "{}", {{"Cookie", "orvik_admin_session=" + first}}).status, 200);
  EXPECT_FALSE(admin_.LiveSession(first));
  clock_.Advance(8h - 1s);
  // Nearly 8 hours after the last treasury reading this still answers true, since the lookup goes
  // by the session's own end and does not ask for the admin.
  EXPECT_TRUE(admin_.LiveSession(second));
  clock_.Advance(2s);
  EXPECT_FALSE(admin_.LiveSession(second));
}

// The live-session lookup does not wait for a treasury read in progress.
TEST_F(WalletSignInTest, LiveSessionLookupDoesNotWaitForTheChain) {
  const std::string session = SignIn();
  std::mutex gate;
  // Held from before the inspector thread starts, so that the read cannot finish until the test
  // releases it.
  std::unique_lock held(gate);
  std::promise<void> reading;
  // Only the inspect hook is set, so this object must not be given requests to handle; the test
  // calls nothing on it that needs the others. The promise can be set only once, which is enough
  // because a single inspection is made.
  WalletAdmin slow(clock_, WalletAdminHooks{[&] {
                     reading.set_value();
                     std::lock_guard wait(gate);  // the chain answers when the test lets it
                     return base::Result<Inspection>(Inspection{kTestAddress, "0"});
                   }});
  std::thread inspector([&] { (void)slow.TreasuryInspection(); });
  const ::testing::AssertionResult read = base::testing::Ready(reading.get_future(), "the treasury read to begin");
  // Released and joined before the assertion below, which returns from the test on failure:
  // destroying a thread that is still joinable ends the whole program.
  if (!read) {
    held.unlock();
    inspector.join();
  }
  ASSERT_TRUE(read);
  // The inspection holds its lock now; the lookup answers regardless.
  EXPECT_FALSE(slow.LiveSession(session));
  EXPECT_EQ(slow.OpenSessions(), 0u);
  // Must come before the join, since the inspector cannot finish while the gate is held.
  held.unlock();
  inspector.join();
}

}  // namespace
}  // namespace cardora::admin
