#include "server/lobby_route.h"

#include <set>
#include <string>

#include "floor/room_counts.h"
#include "web/json_io.h"

namespace cardora::server {
namespace {

// The tournament tables' rows count bots only; their bands are not shown.
constexpr std::string_view kLobbyMicroBelow = "0.25";
constexpr std::string_view kLobbyLowBelow = "1.00";
constexpr std::string_view kLobbyMidBelow = "4.00";

template <class T>
nlohmann::ordered_json lobbyList(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : items) out.push_back(floor::ToJSON(item));
  return out;
}

nlohmann::ordered_json firstOrNull(const nlohmann::ordered_json& list) {
  return list.empty() ? nlohmann::ordered_json(nullptr) : list.front();
}

}  // namespace

void HandleLobby(LobbyRoute& route, const web::Request& req, web::Response& res) {
  // 1.
  auto account = route.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  // 2.
  std::vector<floor::SeatRef> seated = route.tables.seatedTables(account->ID);
  auto [waiting, offers] = route.tables.waitingStates(*account);
  // 3.
  std::vector<floor::LobbyTable> rows = route.tables.lobbyRows();
  std::set<std::string> bots;
  for (const floor::LobbyTable& row : rows) {
    for (const floor::LobbyPlayer& p : row.seated) {
      if (p.isBot) bots.insert(p.name);
    }
  }
  // 4.
  const int64_t humans = int64_t(route.auth.presence().OnlineCount());
  // 5. The tournament tables' bots, from rows the lobby does not list.
  for (const floor::TableEntryPtr& e : route.tables.snapshot()) {
    if (!e->tournament()) continue;
    floor::LobbyTable row = floor::describeTableWithFilters(*e, kLobbyMicroBelow, kLobbyLowBelow, kLobbyMidBelow);
    for (const floor::LobbyPlayer& p : row.seated) {
      if (p.isBot) bots.insert(p.name);
    }
  }
  // 6.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["account"] = route.auth.PublicAccount(*account);
  nlohmann::ordered_json tableRows = nlohmann::ordered_json::array();
  for (const floor::LobbyTable& row : rows) tableRows.push_back(floor::ToJSON(row));
  out["tables"] = std::move(tableRows);
  out["onlineHumans"] = humans;
  out["onlineBots"] = int64_t(bots.size());
  out["onlinePlayers"] = humans + int64_t(bots.size());
  out["roomCounts"] = floor::ToJSON(route.tables.currencyRoomCounts());
  out["tournamentsEnabled"] = dynamic_cast<floor::NoTournaments*>(&route.tables.tournaments()) == nullptr;
  nlohmann::ordered_json seatList = lobbyList(seated);
  nlohmann::ordered_json waitList = lobbyList(waiting);
  nlohmann::ordered_json offerList = lobbyList(offers);
  out["seatedTables"] = seatList;
  out["seated"] = firstOrNull(seatList);
  out["waitlistedTables"] = waitList;
  out["waitlisted"] = firstOrNull(waitList);
  out["seatOffers"] = offerList;
  out["seatOffer"] = firstOrNull(offerList);
  out["tableLimit"] = floor::kSeatLimit;
  out["nowMs"] = route.clock.Now().UnixMilli();
  if (auto shutdown = route.stop.ShutdownInfo()) {
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    s["atMs"] = shutdown->atMs;
    s["notice"] = shutdown->notice;
    out["shutdown"] = std::move(s);
  } else {
    out["shutdown"] = nullptr;
  }
  web::WriteJSON(res, 200, out);
}

}  // namespace cardora::server
