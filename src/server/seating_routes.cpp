/*
 * Answers the four seating POSTs. Each handler runs its checks one after another, and the first
 * failure writes the reply and ends the request, so the order decides which error a client sees
 * when several apply. The table manager reached through the shared routes object does the seating
 * and money work; its results become ordered JSON, its errors 409s. Sit and wait look the table up
 * before asking whether the server is stopping, while leave asks that even before it looks for the
 * account.
 */
#include "server/seating_routes.h"

#include <optional>
#include <string>

#include "base/json_integer.h"
#include "table/errors.h"
#include "web/json_io.h"

namespace cardora::server {
namespace {

constexpr std::string_view kSeatingStopping = "the server is stopping; try again in a moment";
// The table's refusal to stand a player up whose seat is still in the hand,
// in the player's words.
constexpr std::string_view kLeaveDuringHand = "you are still in this hand; fold or wait for it to end, then leave";

// On false the 405 and its Allow header are already written, so the caller must return without
// writing anything more.
bool seatingMethodIsPost(const web::Request& req, web::Response& res) {
  if (req.method == "POST") return true;
  res.Set("Allow", "POST");
  web::WriteError(res, 405, "use POST");
  return false;
}

// An offer as the client echoes it: exactly "seat", "token" and "deadlineMs".
// A JSON null is no offer.
std::optional<std::optional<harness::SeatOfferView>> seatOfferFrom(const nlohmann::json& j) {
  // The outer optional says whether the value was well formed, the inner one whether it holds an
  // offer. Null gives an engaged outer with an empty inner, while a bare nullopt means a 400.
  if (j.is_null()) return std::optional<harness::SeatOfferView>();
  if (!j.is_object()) return std::nullopt;
  harness::SeatOfferView offer;
  // Unknown keys are refused but missing ones are not: a field that is left out keeps the view's
  // default, so {} counts as an offer, and the table manager has to match it.
  for (const auto& [key, value] : j.items()) {
    if (key == "seat") {
      auto seat = base::JSONInteger<int64_t>(value);
      if (!seat) return std::nullopt;
      offer.Seat = *seat;
    } else if (key == "deadlineMs") {
      auto deadline = base::JSONInteger<int64_t>(value);
      if (!deadline) return std::nullopt;
      offer.DeadlineMs = *deadline;
    } else if (key == "token") {
      if (!value.is_string()) return std::nullopt;
      offer.Token = value.get<std::string>();
    } else {
      return std::nullopt;
    }
  }
  return std::optional<harness::SeatOfferView>(std::move(offer));
}

}  // namespace

void HandleSit(SeatingRoutes& routes, const web::Request& req, web::Response& res) {
  if (!seatingMethodIsPost(req, res)) return;
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  std::string tableID;
  int64_t buyIn = 0;
  // Starts as JSON null, so a body without "offer" reads the same as one with "offer": null.
  nlohmann::json offerValue;
  if (!web::ReadJSON(req, res, {{"table", &tableID}, {"buyIn", &buyIn}, {"offer", &offerValue}})) {
    return web::WriteError(res, 400, "bad request");
  }
  auto offer = seatOfferFrom(offerValue);
  if (!offer) return web::WriteError(res, 400, "bad request");
  floor::TableEntryPtr entry = routes.tables.get(tableID);
  if (entry == nullptr) return web::WriteError(res, 404, "no such table");
  if (routes.stopping && routes.stopping()) return web::WriteError(res, 503, kSeatingStopping);
  // The tournament test comes first and skips the location check for such tables. When the check
  // fails it has already answered, hence the bare return.
  if (!entry->tournament() && !routes.location.CheckCashLocation(res, req, account->ID, "cash_seating")) return;
  // The account is read again by its ID, so the buy-in is judged on a current record and not on
  // the one found with the session.
  auto fresh = routes.tables.accounts().AccountByID(account->ID);
  if (!fresh) return web::WriteError(res, 500, "could not read your balance");
  auto seat = routes.tables.seatWithBuyIn(entry, buyIn, *offer, *fresh);
  if (!seat) return web::WriteError(res, 409, seat.error().message());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["table"] = entry->id;
  out["seat"] = *seat;
  web::WriteJSON(res, 200, out);
}

void HandleWait(SeatingRoutes& routes, const web::Request& req, web::Response& res) {
  if (!seatingMethodIsPost(req, res)) return;
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  std::string tableID;
  if (!web::ReadJSON(req, res, {{"table", &tableID}})) return web::WriteError(res, 400, "bad request");
  floor::TableEntryPtr entry = routes.tables.get(tableID);
  if (entry == nullptr) return web::WriteError(res, 404, "no such table");
  if (routes.stopping && routes.stopping()) return web::WriteError(res, 503, kSeatingStopping);
  if (!entry->tournament() && !routes.location.CheckCashLocation(res, req, account->ID, "cash_waitlist")) return;
  if (auto joined = routes.tables.waitlist(entry, *account); !joined) {
    return web::WriteError(res, 409, joined.error().message());
  }
  // Read after the join succeeded, so the reply shows the player's new place.
  web::WriteJSON(res, 200, floor::ToJSON(routes.tables.reservationState(*entry, *account)));
}

void HandleUnwait(SeatingRoutes& routes, const web::Request& req, web::Response& res) {
  if (!seatingMethodIsPost(req, res)) return;
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  std::string tableID;
  nlohmann::json offerValue;
  if (!web::ReadJSON(req, res, {{"table", &tableID}, {"offer", &offerValue}})) {
    return web::WriteError(res, 400, "bad request");
  }
  auto offer = seatOfferFrom(offerValue);
  if (!offer) return web::WriteError(res, 400, "bad request");
  floor::TableEntryPtr entry = routes.tables.get(tableID);
  if (entry == nullptr) return web::WriteError(res, 404, "no such table");
  // *offer is the inner optional: with an offer only that reservation is declined, without one the
  // player leaves the waiting list.
  base::Result<void> left = *offer ? routes.tables.cancelReservation(entry, *account, **offer)
                                   : routes.tables.unwait(entry, *account);
  if (!left) return web::WriteError(res, 409, left.error().message());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["table"] = entry->id;
  web::WriteJSON(res, 200, out);
}

void HandleLeave(SeatingRoutes& routes, const web::Request& req, web::Response& res) {
  if (!seatingMethodIsPost(req, res)) return;
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  if (routes.stopping && routes.stopping()) return web::WriteError(res, 503, kSeatingStopping);
  auto account = routes.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  std::string tableID;
  if (!web::ReadJSON(req, res, {{"table", &tableID}})) return web::WriteError(res, 400, "bad request");
  // A body without "table" leaves tableID empty, and the table manager then picks the seat or
  // refuses. No lookup is made here, so an unknown table is a 409, unlike the 404 of the other
  // handlers.
  if (auto left = routes.tables.leave(account->ID, tableID); !left) {
    if (base::Is(left.error(), table::ErrDuringHand)) return web::WriteError(res, 409, kLeaveDuringHand);
    return web::WriteError(res, 409, left.error().message());
  }
  // Read after the stand-up so that it includes the returned stack. A 500 here does not undo the
  // leave.
  auto balance = routes.tables.money().ledger().Balance(account->ID);
  if (!balance) return web::WriteError(res, 500, "could not read the balance");
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["balance"] = *balance;
  web::WriteJSON(res, 200, out);
}

}  // namespace cardora::server
