// The control socket: the operator's loopback-only channel (/status, /seats,
// /stop, /routes, /store; /location-flags comes from the location code). No middleware;
// every handler first refuses peers that are not on this machine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/time.h"
#include "server/stop.h"
#include "floor/tables.h"
#include "server/version.h"
#include "web/http_server.h"
#include "web/routes.h"

namespace cardora::server {

// The wording of a scheduled stop `d` ahead: seconds under a minute, else
// minutes, each rounded up.
std::string StopNotice(base::Duration d);

// What /status reads beyond the stop machine and the tables; hooks may be
// absent (their values are then 0 or empty).
struct StatusSource {
  int64_t pid = 0;
  base::Time started;
  std::string addr;
  std::function<std::string()> databasePath;
  std::function<int64_t()> databaseBytes;
  std::function<int64_t()> storedHands;
  // The cashier's deposit availability (its ready flag).
  std::function<bool()> depositsEnabled;
  // The payment workers' statuses as JSON while they run; nothing (or no
  // hook) leaves the key out.
  std::function<std::optional<nlohmann::ordered_json>()> deposits;
  std::function<std::optional<nlohmann::ordered_json>()> withdrawals;
};

class ControlSocket {
 public:
  ControlSocket(StopControl& stop, floor::Tables& tables, const base::Clock& clock, StatusSource source)
      : stop_(stop), tables_(tables), clock_(clock), source_(std::move(source)) {}

  void HandleStatus(const web::Request& req, web::Response& res);
  void HandleSeats(const web::Request& req, web::Response& res);
  void HandleStop(const web::Request& req, web::Response& res);
  nlohmann::ordered_json StatusReport();

  // The control route table; `locationFlags` may be absent, and /routes is
  // mounted only when `routes` is set.
  void Register(web::Mux& mux, web::Handler locationFlags);
  void HandleRoutes(const web::Request& req, web::Response& res);

  // The routes the listeners serve, as /routes answers them; read per request
  // (set before Register).
  std::function<nlohmann::ordered_json()> routes;
  // What the store's connection was taken for, as /store answers it; /store
  // is mounted only when set (before Register).
  std::function<nlohmann::ordered_json()> storeCounters;

 private:
  StopControl& stop_;
  floor::Tables& tables_;
  const base::Clock& clock_;
  StatusSource source_;
};

// 403 "the admin socket is for this machine only" unless loopback; true when
// the request may go on.
bool RequireLoopback(const web::Request& req, web::Response& res);

}  // namespace cardora::server
