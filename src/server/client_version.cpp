#include "server/client_version.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "web/json_io.h"
#include "web/middleware.h"

namespace cardora::server {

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

bool ClientMatches(const ClientVersionGate& gate, const web::Request& req, std::string_view client,
                   std::string_view server) {
  if (server.empty()) return true;
  if (client == server) return true;
  if (client == "development" && web::Loopback(req)) return gate.debugView && gate.debugView();
  return false;
}

web::Handler WithClientVersion(const ClientVersionGate* gate, web::Handler next) {
  return [gate, next = std::move(next)](const web::Request& req, web::Response& res) {
    if (!req.path.starts_with("/api/")) return next(req, res);
    const std::string build = ClientBuildID(gate->staticDir);
    res.Set("Cache-Control", "no-store");
    if (!build.empty()) res.Set("X-Cardora-Client", build);
    if (RequiresCurrentLobby(req.path) && !ClientMatches(*gate, req, req.Header("X-Cardora-Client"), build)) {
      nlohmann::ordered_json body;
      body["buildId"] = build;
      body["code"] = "client_outdated";
      body["error"] = "This client is out of date. Exit and reopen the client to continue.";
      return web::WriteJSON(res, 426, body);
    }
    next(req, res);
  };
}

std::vector<std::string> NonBlockingPublicPaths() { return {"/api/client-version"}; }

void HandleClientVersion(const ClientVersionGate& gate, const web::Request& req, web::Response& res) {
  res.Set("Cache-Control", "no-store");
  if (req.method != "GET") return web::WriteError(res, 405, "use GET");
  // The client-version check in front of every /api/ route has read the
  // file for this request and put a non-empty id on the reply; reading it
  // again would cost a second open and parse per request.
  std::string build(res.Get("X-Cardora-Client"));
  if (build.empty()) build = ClientBuildID(gate.staticDir);
  nlohmann::ordered_json body;
  body["buildId"] = std::move(build);
  web::WriteJSON(res, 200, body);
}

}  // namespace cardora::server
