#include "server/middleware.h"

#include <array>
#include <fstream>
#include <sstream>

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
  std::string path = staticDir.empty() ? "client-version.json" : staticDir + "/client-version.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  auto value = nlohmann::json::parse(text.str(), nullptr, false);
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

void HandleClientVersion(const ClientVersionGate& gate, const Request& req, Response& res) {
  res.Set("Cache-Control", "no-store");
  if (req.method != "GET") return WriteError(res, 405, "use GET");
  nlohmann::ordered_json body;
  body["buildId"] = ClientBuildID(gate.staticDir);
  WriteJSON(res, 200, body);
}

}  // namespace cardora::server
