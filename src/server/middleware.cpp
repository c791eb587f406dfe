#include "server/middleware.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "server/json_io.h"

namespace cardora::server {

bool IsLoopbackIP(std::string_view host) {
  if (host.find('%') != std::string_view::npos) return false;
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v4()) return addr.to_v4().is_loopback();
  auto v6 = addr.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  }
  return false;
}

bool LoopbackAddr(std::string_view remoteAddr) {
  std::string host, port;
  if (!SplitHostPort(remoteAddr, host, port)) return false;
  return IsLoopbackIP(host);
}

bool Loopback(const Request& req) { return LoopbackAddr(req.remoteAddr); }

Handler WithSecurityHeaders(Handler next) {
  return [next = std::move(next)](const Request& req, Response& res) {
    res.Set("X-Content-Type-Options", "nosniff");
    res.Set("X-Frame-Options", "DENY");
    res.Set("Referrer-Policy", "no-referrer");
    next(req, res);
    // A handler may have replaced them; every reply carries them as set here.
    res.Set("X-Content-Type-Options", "nosniff");
    res.Set("X-Frame-Options", "DENY");
    res.Set("Referrer-Policy", "no-referrer");
  };
}

std::string ClientBuildID(const std::string& staticDir) {
  const std::string path = staticDir.empty() ? "client-version.json" : staticDir + "/client-version.json";
  // Read on every /api/ request: plain system calls into one buffer, no
  // stream machinery.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {};
    }
    text.append(chunk, static_cast<size_t>(n));
    // A regular file fills every read but the one at its end: a short read
    // is the end, which saves the system call that would return 0.
    if (static_cast<size_t>(n) < sizeof chunk) break;
  }
  ::close(fd);
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return {};
  auto it = value.find("buildId");
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool RequiresCurrentLobby(std::string_view path) {
  static constexpr std::array<std::string_view, 15> kPaths = {
      "/api/sit",          "/api/wait",           "/api/lobby",
      "/api/login",        "/api/reserve",        "/api/register",
      "/api/transfer",     "/api/change-password", "/api/tournament-deal",
      "/api/cashier/withdraw", "/api/transfer-preview", "/api/tournament-purchase",
      "/api/tournament-register", "/api/cashier/deposit-link", "/api/location-declaration",
  };
  for (auto p : kPaths) {
    if (p == path) return true;
  }
  return false;
}

bool ClientMatches(const ClientVersionGate& gate, const Request& req, std::string_view client,
                   std::string_view server) {
  if (server.empty()) return true;
  if (client == server) return true;
  if (client == "development" && Loopback(req)) return gate.debugView && gate.debugView();
  return false;
}

Handler WithClientVersion(const ClientVersionGate* gate, Handler next) {
  return [gate, next = std::move(next)](const Request& req, Response& res) {
    if (!req.path.starts_with("/api/")) return next(req, res);
    const std::string build = ClientBuildID(gate->staticDir);
    res.Set("Cache-Control", "no-store");
    if (!build.empty()) res.Set("X-Cardora-Client", build);
    if (RequiresCurrentLobby(req.path) && !ClientMatches(*gate, req, req.Header("X-Cardora-Client"), build)) {
      nlohmann::ordered_json body;
      body["buildId"] = build;
      body["code"] = "client_outdated";
      body["error"] = "This client is out of date. Exit and reopen the client to continue.";
      return WriteJSON(res, 426, body);
    }
    next(req, res);
  };
}

std::vector<std::string> NonBlockingPublicPaths() { return {"/api/client-version"}; }

void HandleClientVersion(const ClientVersionGate& gate, const Request& req, Response& res) {
  res.Set("Cache-Control", "no-store");
  if (req.method != "GET") return WriteError(res, 405, "use GET");
  // The client-version check in front of every /api/ route has read the
  // file for this request and put a non-empty id on the reply; reading it
  // again would cost a second open and parse per request.
  std::string build(res.Get("X-Cardora-Client"));
  if (build.empty()) build = ClientBuildID(gate.staticDir);
  nlohmann::ordered_json body;
  body["buildId"] = std::move(build);
  WriteJSON(res, 200, body);
}

}  // namespace cardora::server
