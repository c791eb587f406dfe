// The buy-in dialog's two routes: GET /api/seat-offer reads an account's
// reservation state at a cash table, POST /api/reserve holds a seat for it.
// Thin adapters over the table manager, which holds arrivalMu for a
// reservation while it builds the reply; the reply is written after the
// handler returns.
#pragma once

#include <functional>
#include <string_view>

#include "floor/table_manager.h"
#include "server/auth.h"
#include "server/location_access.h"
#include "web/http_server.h"

namespace cardora::server {

inline constexpr std::string_view kSeatOfferPath = "/api/seat-offer";
inline constexpr std::string_view kReservePath = "/api/reserve";

// What the two routes use; all of it outlives the routes.
struct ReserveRoutes {
  Authn& auth;
  LocationAccess& location;
  floor::TableManager& tables;
  std::function<bool()> stopping;  // the orderly stop has begun
};

// GET ?table=<id>: 200 with the reservation state.
void HandleSeatOffer(ReserveRoutes& routes, const web::Request& req, web::Response& res);
// POST {"table": id, "seat": n (optional)}: 200 with the state and its offer.
void HandleReserve(ReserveRoutes& routes, const web::Request& req, web::Response& res);

}  // namespace cardora::server
