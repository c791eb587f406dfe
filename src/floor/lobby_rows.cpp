// The lobby's rows of the cash tables.
#include "floor/lobby_rows.h"

#include "config/stakes_labels.h"
#include "floor/table_manager.h"
#include "variant/spec.h"

namespace cardora::floor {

// ordered_json keeps keys in the order they are inserted, so the order of these statements is the
// order in the text. WriteJSON repeats the same sequence by hand: a key added, moved or made
// conditional here needs the same change there, or the two texts differ.
nlohmann::ordered_json ToJSON(const LobbyTable& t) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (t.retiring) j["retiring"] = true;
  j["realMoney"] = t.realMoney;
  j["id"] = t.id;
  j["name"] = t.name;
  j["game"] = t.game;
  j["games"] = t.games;
  if (!t.rotation.empty()) j["rotation"] = t.rotation;
  j["stakes"] = t.stakes;
  j["limit"] = t.limit;
  j["seats"] = t.seats;
  j["players"] = t.players;
  j["open"] = t.open;
  j["bots"] = t.bots;
  j["humans"] = t.humans;
  // Starts as an explicit array, because a default-made value would print as null when nobody is
  // seated.
  nlohmann::ordered_json seated = nlohmann::ordered_json::array();
  for (const LobbyPlayer& p : t.seated) {
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    s["seat"] = p.seat;
    s["name"] = p.name;
    s["stack"] = p.stack;
    s["sittingOut"] = p.sittingOut;
    s["isBot"] = p.isBot;
    seated.push_back(std::move(s));
  }
  j["seated"] = std::move(seated);
  nlohmann::ordered_json waiting = nlohmann::ordered_json::array();
  for (const LobbyWaiter& w : t.waiting) {
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    s["position"] = w.position;
    s["name"] = w.name;
    waiting.push_back(std::move(s));
  }
  j["waiting"] = std::move(waiting);
  j["wait"] = t.wait;
  j["avgPot"] = t.avgPot;
  j["hands"] = t.hands;
  j["handsPerHour"] = t.handsPerHour;
  j["stakesBand"] = t.stakesBand;
  return j;
}

// Writes one complete object at the writer's current position, so the caller can be inside an
// array and call this once for each row.
void WriteJSON(base::JSONWriter& w, const LobbyTable& t) {
  w.BeginObject();
  if (t.retiring) w.Member("retiring", true);
  w.Member("realMoney", t.realMoney).Member("id", t.id).Member("name", t.name).Member("game", t.game);
  // The array is opened and closed outside the loop, so an empty list still gives [] under its
  // key.
  w.Key("games").BeginArray();
  for (const std::string& g : t.games) w.String(g);
  w.EndArray();
  if (!t.rotation.empty()) w.Member("rotation", t.rotation);
  w.Member("stakes", t.stakes)
      .Member("limit", t.limit)
      .Member("seats", t.seats)
      .Member("players", t.players)
      .Member("open", t.open)
      .Member("bots", t.bots)
      .Member("humans", t.humans);
  w.Key("seated").BeginArray();
  for (const LobbyPlayer& p : t.seated) {
    w.BeginObject()
        .Member("seat", p.seat)
        .Member("name", p.name)
        .Member("stack", p.stack)
        .Member("sittingOut", p.sittingOut)
        .Member("isBot", p.isBot)
        .EndObject();
  }
  w.EndArray();
  w.Key("waiting").BeginArray();
  for (const LobbyWaiter& p : t.waiting) w.BeginObject().Member("position", p.position).Member("name", p.name).EndObject();
  w.EndArray();
  // stakesBand is a plain int and is widened to the int64_t type the other numbers have; the chain
  // ends by closing the row's object.
  w.Member("wait", t.wait)
      .Member("avgPot", t.avgPot)
      .Member("hands", t.hands)
      .Member("handsPerHour", t.handsPerHour)
      .Member("stakesBand", int64_t{t.stakesBand})
      .EndObject();
}

LobbyTable describeTableWithFilters(TableEntry& entry, std::string_view microBelow, std::string_view lowBelow,
                                    std::string_view midBelow) {
  // 1.
  harness::LobbyInfo info = entry.sess->Lobby();
  LobbyTable row;
  // Loaded once, so the retiring key and the open test further down agree even if the entry's flag
  // changes meanwhile. A retiring table is not open whatever its free seats; otherwise a layout of
  // 6 with 1 reserved is open with 4 players but not with 5, since 5 < 6 - 1 fails.
  row.retiring = entry.retiring.load();
  // 2.
  row.games.reserve(info.Variants.size());
  for (const auto& spec : info.Variants) row.games.push_back(spec->Name);
  row.seated.reserve(info.Seats.size());
  for (harness::LobbySeat& s : info.Seats) {
    // The name is moved out of info, which is this call's own copy; the seat's other fields are
    // plain values and stay readable.
    row.seated.push_back(LobbyPlayer{s.Seat, std::move(s.Name), s.Stack, s.SittingOut, s.IsBot});
  }
  row.waiting.reserve(info.Waitlist.size());
  for (harness::LobbyWait& w : info.Waitlist) row.waiting.push_back(LobbyWaiter{w.Position, std::move(w.Name)});
  // 3.
  row.stakes = config::cashStakesLabel(entry.settings, info.Stakes);
  // 4.
  if (info.Variants.size() >= 2) {
    // Tested before Current is looked at, so a table with several games keeps this label whichever
    // of them is being dealt. A table with a single variant falls through to that game's betting
    // kind.
    row.limit = "Mixed";
  } else if (info.Current->Betting.Kind == variant::kBettingNoLimit) {
    row.limit = "No Limit";
  } else if (info.Current->Betting.Kind == variant::kBettingPotLimit) {
    row.limit = "Pot Limit";
  } else {
    row.limit = "Limit";
  }
  // 5.
  row.open = !row.retiring && info.Players < info.Layout - info.Reserved;
  // 6. A rotation counts as a game dealt with blinds.
  const bool blindsGame = entry.rotation.has_value() || info.Current->Forced.Blinds;
  // While entry.rotation is set, blindsGame is true whichever game is current, so the band does
  // not shift as the rotation moves between games.
  row.stakesBand =
      config::cashStakesBandWithFilters(entry.settings, info.Stakes, blindsGame, microBelow, lowBelow, midBelow);
  // 7.
  row.realMoney = entry.settings.RealMoney;
  row.id = entry.id;
  row.name = entry.name;
  row.game = entry.game;
  row.rotation = std::move(info.RotationName);
  // The whole layout, reserved seats included, so seats minus players can be above zero on a row
  // that is not open.
  row.seats = info.Layout;
  row.players = info.Players;
  row.bots = info.Bots;
  row.humans = info.Humans;
  row.wait = info.Wait;
  row.avgPot = info.AveragePot;
  row.hands = info.Hands;
  row.handsPerHour = info.HandsPerHour;
  return row;
}

std::vector<LobbyTable> TableManager::lobbyRows() {
  const std::vector<TableEntryPtr> tables = snapshot();
  // Holds the configuration for the whole loop: filters refers into it, and the band texts are
  // passed on as string views of its strings. Every row is also banded by the same thresholds,
  // even if a new configuration goes live meanwhile.
  const std::shared_ptr<const config::Config> live = liveConfig();
  const config::CashFilterSettings& filters = live->CashFilters;
  std::vector<LobbyTable> rows;
  rows.reserve(tables.size());
  for (const TableEntryPtr& e : tables) {
    if (e->tournament()) continue;
    rows.push_back(describeTableWithFilters(*e, filters.MicroBelow, filters.LowBelow, filters.MidBelow));
  }
  return rows;
}

LobbyRead TableManager::lobbyRead() {
  // The real-money tournaments' tables first, under the tournament manager's
  // mutex alone, as currencyRoomCounts reads them.
  RoomTally tally(tournaments().RealTournamentTables());
  const std::vector<TableEntryPtr> tables = snapshot();
  const std::shared_ptr<const config::Config> live = liveConfig();
  const config::CashFilterSettings& filters = live->CashFilters;
  LobbyRead out;
  // An upper bound, as tournament tables go to the other list.
  out.rows.reserve(tables.size());
  for (const TableEntryPtr& e : tables) {
    // The band thresholds do not change what is counted.
    if (e->tournament()) {
      out.tournamentRows.push_back(describeTableWithFilters(*e, "0.25", "1.00", "4.00"));
      // Counts from the row just built instead of reading the session again, so the tally and the
      // row show the same players. back() is that row only because the push comes first.
      tally.add(e->id, e->settings.RealMoney, out.tournamentRows.back().seated);
    } else {
      out.rows.push_back(describeTableWithFilters(*e, filters.MicroBelow, filters.LowBelow, filters.MidBelow));
      tally.add(e->id, e->settings.RealMoney, out.rows.back().seated);
    }
  }
  out.roomCounts = tally.counts();
  return out;
}

}  // namespace cardora::floor
