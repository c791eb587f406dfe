// The administrator's sign-in: verifying a login signature (the personal-
// message hash of a sign-in text and the secp256k1 recovery), the session
// check every admin request makes, the live-session lookup the listener
// makes on its I/O thread, and a keep-alive load of /api/admin/session over
// loopback.
//
// Targets: BM_AdminLoginVerify at most 150 us; BM_AdminIdentity (warm: the
// treasury reading cached) at most 5 us; BM_AdminLiveSessionLookup at most
// 1 us (it runs on the listener's I/O thread); BM_AdminSessionLoad at least 5,000
// requests/s on 2 cores (items_per_second; run the program under
// `taskset -c 0,1` so server and load share two cores).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "admin/eip191.h"
#include "admin/router.h"
#include "admin/wallet_sign_in.h"
#include "base/random.h"
#include "chain/secp256k1_key.h"
#include "keepalive_client.h"
#include "web/http_test_support.h"
#include "web/middleware.h"

namespace {

using namespace cardora;

// A throwaway key, the treasury's admin in these runs.
chain::PrivateKey BenchAdminKey() {
  std::array<uint8_t, 32> bytes{};
  bytes[31] = 0x2a;
  return std::move(*chain::PrivateKey::FromBytes(bytes));
}

// A signed-in administrator on a wallet admin whose treasury always names
// the bench key.
struct SignedInAdmin {
  chain::PrivateKey key = BenchAdminKey();
  std::string address = *chain::AddressOf(key);
  admin::WalletAdmin wallet{base::SystemClock::Get(),
                            admin::WalletAdminHooks{[this] { return base::Result<admin::Inspection>(admin::Inspection{address, "0"}); },
                                                    [](const web::Request&) { return false; },
                                                    [](const web::Request&) { return std::string("127.0.0.1"); },
                                                    [](const web::Request& q) { return web::Loopback(q); },
                                                    {"127.0.0.1"}}};
  admin::Router router{wallet};
  std::string session;

  static web::Request Post(const std::string& path, const std::string& body, const std::string& cookie) {
    web::Request req;
    req.method = "POST";
    req.path = req.target = path;
    req.remoteAddr = "127.0.0.1:5000";
    req.headers.set("Host", "127.0.0.1");
    req.headers.set("Origin", "http://127.0.0.1");
    req.headers.set("Content-Type", "application/json");
    if (!cookie.empty()) req.headers.set("Cookie", cookie);
    req.body = body;
    return req;
  }
  static std::string CookieOf(const web::Response& res) {
    std::string c(res.Get("Set-Cookie"));
    return c.substr(0, c.find(';'));
  }

  SignedInAdmin() {
    web::Response challenge;
    router.Serve(Post("/api/admin/challenge", "{}", ""), challenge);
    const std::string message = nlohmann::json::parse(challenge.body)["message"];
    auto sig = *key.Sign(admin::PersonalMessageHash(message));
    const std::string text = "0x" + base::HexEncode(sig.R) + base::HexEncode(sig.S) + (sig.RecoveryID ? "1c" : "1b");
    web::Response login;
    router.Serve(Post("/api/admin/login", nlohmann::json{{"signature", text}}.dump(), CookieOf(challenge)), login);
    if (login.status != 200) std::abort();
    session = CookieOf(login);
  }
};

void BM_AdminLoginVerify(benchmark::State& state) {
  SignedInAdmin fixture;
  const std::string message =
      "club.example wants you to sign in with your Ethereum account:\n" + fixture.address +
      "\n\nAuthorize club administration, account maintenance, internal balance transfers support withdrawals, "
      "tournament creation and club-fund withdrawals. This signature is a login authorization, not a blockchain "
      "transaction.\n\nURI: https://club.example/admin/\nVersion: 1\nChain ID: 137\nNonce: "
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ\nIssued At: 2026-03-01T12:00:00Z\nExpiration Time: 2026-03-01T20:00:00Z";
  auto sig = *fixture.key.Sign(admin::PersonalMessageHash(message));
  const std::string text = "0x" + base::HexEncode(sig.R) + base::HexEncode(sig.S) + (sig.RecoveryID ? "1c" : "1b");
  for (auto _ : state) {
    auto parsed = admin::ParseSignature(text);
    auto signer = admin::RecoverPersonalSigner(message, *parsed);
    if (!signer || *signer != fixture.address) {
      state.SkipWithError("wrong signer");
      break;
    }
  }
}
BENCHMARK(BM_AdminLoginVerify);

void BM_AdminIdentity(benchmark::State& state) {
  SignedInAdmin fixture;
  web::Request req;
  req.method = "GET";
  req.path = req.target = "/api/admin/session";
  req.remoteAddr = "127.0.0.1:5000";
  req.headers.set("Host", "127.0.0.1");
  req.headers.set("Cookie", fixture.session);
  for (auto _ : state) {
    auto identity = fixture.wallet.AdminIdentity(req);
    if (identity.status != 200) {
      state.SkipWithError("not signed in");
      break;
    }
    benchmark::DoNotOptimize(identity.proof.Address.data());
  }
}
BENCHMARK(BM_AdminIdentity);

// The listener's I/O thread asks this for every admin request that
// announces a body: whether its cookie names a live session. Arg: open
// sessions besides the one asked about (32 at most).
void BM_AdminLiveSessionLookup(benchmark::State& state) {
  SignedInAdmin fixture;
  for (int64_t i = 0; i < state.range(0); ++i) {
    // Past the router's throttle of sign-in attempts.
    web::Response challenge, login;
    fixture.wallet.HandleChallenge(SignedInAdmin::Post("/api/admin/challenge", "{}", ""), challenge);
    const std::string message = nlohmann::json::parse(challenge.body)["message"];
    auto sig = *fixture.key.Sign(admin::PersonalMessageHash(message));
    const std::string text = "0x" + base::HexEncode(sig.R) + base::HexEncode(sig.S) + (sig.RecoveryID ? "1c" : "1b");
    fixture.wallet.HandleLogin(SignedInAdmin::Post("/api/admin/login", nlohmann::json{{"signature", text}}.dump(),
                                                   SignedInAdmin::CookieOf(challenge)),
                               login);
  }
  const std::string live = fixture.session.substr(fixture.session.find('=') + 1);
  const std::string forged(26, 'A');
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    benchmark::DoNotOptimize(fixture.wallet.LiveSession(flip ? live : forged));
  }
  if (fixture.wallet.OpenSessions() != static_cast<size_t>(state.range(0)) + 1) state.SkipWithError("sessions");
}
BENCHMARK(BM_AdminLiveSessionLookup)->Arg(0)->Arg(31);

// One server for every thread of the load, with the public listener's
// request workers and security headers.
struct AdminLoadServer {
  SignedInAdmin admin;
  std::unique_ptr<web::testing::LoopbackServer> server = std::make_unique<web::testing::LoopbackServer>(
      web::WithSecurityHeaders([this](const web::Request& q, web::Response& r) { admin.router.Serve(q, r); }),
      web::HttpServerOptions{}, "127.0.0.1:0", 64);
};

// Arg: connections per client thread (two client threads).
void BM_AdminSessionLoad(benchmark::State& state) {
  static AdminLoadServer* shared = new AdminLoadServer();  // left running until the program ends
  constexpr int kEach = 25;
  cardora::bench::KeepAliveClient client(shared->server->Port(), static_cast<int>(state.range(0)),
                                         "/api/admin/session", 200, {{"Cookie", shared->admin.session}});
  client.Measure(state, kEach);
}
BENCHMARK(BM_AdminSessionLoad)->Arg(1)->Threads(2)->Iterations(400)->UseRealTime();
BENCHMARK(BM_AdminSessionLoad)->Arg(8)->Threads(2)->Iterations(100)->UseRealTime();

}  // namespace
