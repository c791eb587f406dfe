// Raw request bytes against the public listener as the server builds it: a
// real HttpServer on a loopback port with the front door's middleware
// (security headers, client-version gate) and the public handlers (sign-up,
// sign-in, the player's reads, club chat, the web site and the static
// fallback) on an in-memory store. Each input is written to a fresh
// connection, whose write side is then closed; whatever comes back is an
// HTTP/1.x reply or nothing, and the server keeps answering.
//
// libFuzzer's watchdog (-timeout) raises SIGALRM every timeout/2 + 1 seconds
// without SA_RESTART, so any blocking call of this thread may end with EINTR:
// that is retried, never read as the server's silence. The server's silence
// is measured on the monotonic clock: it must send something or close within
// kSilence of the last bytes it sent. A sign-in or sign-up costs one full
// password derivation (210,000 PBKDF2 rounds: about 0.1 s on an idle core,
// over 2 s on a loaded machine) and an input may pipeline several, so the
// bound is per gap, not per input, and stays below the unit time-out (20 s in
// scripts/fuzz) so that a stalled connection is reported as such.
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "base/time.h"
#include "floor/club_chat.h"
#include "fuzz/check.h"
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

// Waits until `fd` is ready for `events` or the deadline passes; false on
// time-out. Signals restart the wait with the time left.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the call that follows reports the error
  }
}

std::string SilenceReport(const std::string& reply) {
  return "no reply and no close within " + std::to_string(kSilence.count()) + " s of the last bytes (" +
         std::to_string(reply.size()) + " bytes so far): " + reply.substr(0, 200);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FrontDoor* door = new FrontDoor();  // lives until the process ends
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  // Each connection ends in TIME_WAIT on this side (it closes first). At
  // hundreds of inputs a second one source address would run out of ports
  // within the minute, so the source address turns over 127.0.0.0/8.
  static uint32_t nextSource = 0;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl((127u << 24) | (1u + (nextSource++ % 0xFFFFFEu)));
  FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(door->http->Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // An interrupted connect goes on in the background: wait for its end.
    FUZZ_CHECK_MSG(errno == EINTR, std::strerror(errno));
    FUZZ_CHECK(WaitReady(fd, POLLOUT, std::chrono::steady_clock::now() + kSilence));
    int err = 0;
    socklen_t len = sizeof err;
    FUZZ_CHECK(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0);
    FUZZ_CHECK_MSG(err == 0, std::strerror(err));
  }
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may close early on a malformed request
    done += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[65536];
  for (;;) {
    FUZZ_CHECK_MSG(WaitReady(fd, POLLIN, std::chrono::steady_clock::now() + kSilence), SilenceReport(reply));
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      FUZZ_CHECK_MSG(n == 0 || errno == ECONNRESET, std::string("recv: ") + std::strerror(errno));
      break;
    }
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  FUZZ_CHECK_MSG(reply.empty() || reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 "), reply.substr(0, 200));
  return 0;
}
