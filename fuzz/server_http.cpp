// Raw request bytes against the public listener as the server builds it: a
// real HttpServer on a loopback port with the front door's middleware
// (security headers, client-version gate) and the public handlers (sign-up,
// sign-in, the player's reads, club chat, the web site and the static
// fallback) on an in-memory store. Each input is written to a fresh
// connection, whose write side is then closed; whatever comes back is an
// HTTP/1.x reply or nothing, and the server keeps answering.
//
// The server must send something or close within kSilence of the last bytes
// it sent (fuzz/loopback_client.h measures it). A sign-in or sign-up costs
// one full password derivation (210,000 PBKDF2 rounds: about 0.1 s on an idle
// core, over 2 s on a loaded machine) and an input may pipeline several, so
// the bound is per gap, not per input, and stays below the unit time-out
// (20 s in scripts/fuzz) so that a stalled connection is reported as such.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "base/time.h"
#include "floor/club_chat.h"
#include "fuzz/check.h"
#include "fuzz/loopback_client.h"
#include "location/checker.h"
#include "server/auth.h"
#include "server/catch_all.h"
#include "server/client_version.h"
#include "server/location_access.h"
#include "server/player_routes.h"
#include "web/throttle.h"
#include "site/site.h"
#include "store/store.h"
#include "web/http_server.h"
#include "web/middleware.h"
#include "web/routes.h"

using namespace cardora;

namespace {

struct FrontDoor {
  FrontDoor() {
    location::Config geo;
    geo.Enabled = false;
    checker = location::Checker::Unavailable(geo);
    auth.location = checker.get();
    site::SiteOptions options;
    options.clock = &clock;
    options.jurisdictions = [] { return base::Result<std::vector<std::string>>(std::vector<std::string>{}); };
    auto created = site::Site::Create(std::move(options));
    if (!created) std::abort();
    website = std::move(*created);

    mux.Handle("/api/client-version", [this](const web::Request& q, web::Response& r) { HandleClientVersion(gate, q, r); });
    mux.Handle("/api/me", [this](const web::Request& q, web::Response& r) { auth.HandleMe(q, r); });
    mux.Handle("/api/register", [this](const web::Request& q, web::Response& r) { auth.HandleRegister(q, r); });
    mux.Handle("/api/signup-policy", [this](const web::Request& q, web::Response& r) { access.HandleSignupPolicy(q, r); });
    mux.Handle("/api/login", [this](const web::Request& q, web::Response& r) { auth.HandleLogin(q, r); });
    mux.Handle("/api/logout", [this](const web::Request& q, web::Response& r) { auth.HandleLogout(q, r); });
    mux.Handle("/api/change-password", [this](const web::Request& q, web::Response& r) { auth.HandleChangePassword(q, r); });
    mux.Handle("/api/location-declaration",
               [this](const web::Request& q, web::Response& r) { access.HandleLocationDeclaration(q, r); });
    mux.Handle(std::string(server::kClubChatPath),
               [this](const web::Request& q, web::Response& r) { server::HandleClubChat(auth, chat, clock, q, r); });
    mux.Handle("/api/hand-histories", [this](const web::Request& q, web::Response& r) { server::HandleHandHistories(auth, *store, q, r); });
    mux.Handle("/api/replays", [this](const web::Request& q, web::Response& r) { server::HandleReplays(auth, *store, q, r); });
    routes.website = [this](const web::Request& q, web::Response& r) { website->Handle(q, r); };
    mux.Handle("/", [this](const web::Request& q, web::Response& r) { server::HandleStatic(routes, q, r); });

    web::HttpServerOptions opts;
    opts.headerTimeout = std::chrono::seconds(2);
    opts.inlinePaths = server::NonBlockingPublicPaths();
    http = std::make_unique<web::HttpServer>(
        io.Context(), workers,
        web::WithSecurityHeaders(server::WithClientVersion(&gate, [this](const web::Request& q, web::Response& r) { mux.Serve(q, r); })),
        opts);
    if (!http->Listen("127.0.0.1:0")) std::abort();
    http->Serve();
  }

  base::ManualClock clock{base::Time::Unix(1'780'000'000)};
  std::unique_ptr<store::Store> store = [] {
    auto opened = store::Store::Open("");
    if (!opened) std::abort();
    return std::move(*opened);
  }();
  std::unique_ptr<location::Checker> checker;
  web::LoginThrottle throttle{8, std::chrono::minutes(5), clock};
  web::LoginThrottle registerThrottle{20, std::chrono::hours(1), clock};
  server::Authn auth{*store, 10000, throttle, registerThrottle, clock};
  server::LocationAccess access{auth, store.get()};
  server::ClientVersionGate gate{"", [] { return false; }};
  floor::ClubChatRoom chat;
  server::StaticRoutes routes;
  std::unique_ptr<site::Site> website;
  web::Mux mux;
  web::IoThreads io{2};
  boost::asio::thread_pool workers{4};
  std::unique_ptr<web::HttpServer> http;
};

constexpr std::chrono::seconds kSilence{10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FrontDoor* door = new FrontDoor();  // lives until the process ends
  const std::string reply = fuzz::LoopbackExchange(door->http->Port(), data, size, kSilence);
  FUZZ_CHECK_MSG(fuzz::HttpReplyOrNothing(reply), reply.substr(0, 200));
  return 0;
}
