/*
 * Answers a lobby request with one JSON document put together from the account, the table manager,
 * the presence count and the stop control. The sign-in check comes first, and the tables are not
 * read without an account. The player's own lists go through JSON values, while the table rows are
 * written directly into the reply text, which is finally moved into the response.
 */
#include "server/lobby_route.h"

#include <set>
#include <string>

#include "base/json.h"
#include "base/json_writer.h"
#include "floor/room_counts.h"
#include "web/json_io.h"

namespace cardora::server {
namespace {

template <class T>
nlohmann::ordered_json lobbyList(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : items) out.push_back(floor::ToJSON(item));
  return out;
}

}  // namespace

void HandleLobby(LobbyRoute& route, const web::Request& req, web::Response& res) {
  // 1.
  auto account = route.auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  // 2.
  std::vector<floor::SeatRef> seated = route.tables.seatedTables(account->ID);
  auto [waiting, offers] = route.tables.waitingStates(*account);
  // 3 and 5. Every table's session is read once: the listed rows, the tournament
  // tables' rows (not listed, their bots counted) and the room counts.
  floor::LobbyRead read = route.tables.lobbyRead();
  const std::vector<floor::LobbyTable>& rows = read.rows;
  // A set, because a bot seated at several tables appears in several rows and should count once,
  // by name.
  std::set<std::string> bots;
  for (const std::vector<floor::LobbyTable>* list : {&read.rows, &read.tournamentRows}) {
    for (const floor::LobbyTable& row : *list) {
      for (const floor::LobbyPlayer& p : row.seated) {
        if (p.isBot) bots.insert(p.name);
      }
    }
  }
  // 4.
  const int64_t humans = int64_t(route.auth.presence().OnlineCount());
  // 6. Written straight into the reply: the rows are most of it, and a
  // value tree of them cost more than everything else the lobby does.
  nlohmann::ordered_json seatList = lobbyList(seated);
  nlohmann::ordered_json waitList = lobbyList(waiting);
  nlohmann::ordered_json offerList = lobbyList(offers);
  std::string body;
  // An estimate to spare regrowth, not a limit: 10 rows reserve 1,024 + 7,680 = 8,704 bytes.
  body.reserve(1024 + rows.size() * 768);
  {
    // The writer works on body by reference, so this block ends its life before body is moved
    // away.
    base::JSONWriter w(body);
    w.BeginObject();
    w.Key("account").Raw(base::DumpJSON(route.auth.PublicAccount(*account)));
    w.Key("tables").BeginArray();
    for (const floor::LobbyTable& row : rows) floor::WriteJSON(w, row);
    w.EndArray();
    w.Member("onlineHumans", humans)
        .Member("onlineBots", int64_t(bots.size()))
        .Member("onlinePlayers", humans + int64_t(bots.size()));
    w.Key("roomCounts").Raw(base::DumpJSON(floor::ToJSON(read.roomCounts)));
    // There is no separate flag: tournaments are off exactly when the manager's object is a
    // NoTournaments.
    w.Member("tournamentsEnabled", dynamic_cast<floor::NoTournaments*>(&route.tables.tournaments()) == nullptr);
    // Writes the whole list under one key and its first entry under another, with null for an
    // empty list, so front() is not called on one.
    const auto list = [&w](std::string_view all, std::string_view first, const nlohmann::ordered_json& items) {
      const std::string text = base::DumpJSON(items);
      w.Key(all).Raw(text);
      if (items.empty()) {
        w.Key(first).Null();
      } else {
        w.Key(first).Raw(base::DumpJSON(items.front()));
      }
    };
    list("seatedTables", "seated", seatList);
    list("waitlistedTables", "waitlisted", waitList);
    list("seatOffers", "seatOffer", offerList);
    w.Member("tableLimit", int64_t{floor::kSeatLimit}).Member("nowMs", int64_t{route.clock.Now().UnixMilli()});
    // The key is present either way, null when no stop is announced.
    if (auto shutdown = route.stop.ShutdownInfo()) {
      w.Key("shutdown").BeginObject().Member("atMs", int64_t{shutdown->atMs}).Member("notice", shutdown->notice).EndObject();
    } else {
      w.Key("shutdown").Null();
    }
    w.EndObject();
  }
  web::WriteJSONText(res, 200, std::move(body));
}

}  // namespace cardora::server
