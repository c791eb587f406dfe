// The member's tournament pop-ups: the start notice of a seat, the
// cancellation of a voided tournament and the result of a finishing place,
// built from the records in memory until the member acknowledges them (the
// acknowledgement route), and the result of one tournament for its result
// page. Nothing here changes a record.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tournament/manager.h"
#include "tournament/record.h"

namespace cardora::tournament {

inline const base::Error kTournamentResultNotFound = base::Error::Fixed("tournament result not found");

// {"realMoney", "id", "name", "type": "start", "tableId" (the entrant's, or
// the tournament id + "-table"), "seat", "assignment", "message"}.
nlohmann::ordered_json StartNotice(const SNGTournament& t, const SNGPlayer& p);
// {"realMoney", "id", "name", "type": "result", "voided": true, "refund"}.
nlohmann::ordered_json CancellationNotice(const SNGTournament& t, const SNGPlayer& p);
// {"realMoney", "id", "name", "type": "result", "deal", "playerDeal",
// "kind", "maxPlayers", "place", "prize", "ordinal"}.
nlohmann::ordered_json ResultNotice(const SNGTournament& t, const SNGPlayer& p);

// Whether a placed entrant's result may show: not before "Finished" when the
// tournament offers purchases (prizes move with the last purchase), nor for
// a real-money entrant with a prize (paid at the finish).
bool ResultShows(const SNGTournament& t, const SNGPlayer& p);

// The notice of one entrant of the member in its present state, if any:
// start, cancellation or result (resultAck and startAck respected).
std::optional<nlohmann::ordered_json> PendingNotice(const SNGTournament& t, const SNGPlayer& p);

// Every pending notice of the account over every tournament in memory
// (entrants in list order), under the manager's mutex (taken here).
nlohmann::ordered_json Notices(TournamentManager& manager, std::string_view accountID);
nlohmann::ordered_json NoticesLocked(const TournamentManager& manager, std::string_view accountID);

// The account's result in the tournament named id, acknowledged or not: the
// cancellation notice of a voided one, else the result notice of a placed
// entrant when it may show; kTournamentResultNotFound otherwise (an unknown
// id, an entrant still in play, an account that never entered).
base::Result<nlohmann::ordered_json> TournamentResult(TournamentManager& manager, std::string_view accountID,
                                                      std::string_view id);

}  // namespace cardora::tournament
