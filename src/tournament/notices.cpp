/*
 * Turns tournament records into the JSON notices a member sees. PendingNotice picks at most one
 * notice for an entrant from the tournament's status, the entrant's place and the acknowledgement
 * flags, and NoticesLocked gathers these for an account. TournamentResult answers for a single
 * tournament and ignores the acknowledgements. Both ways share ResultShows, so a result held back
 * from the pop-ups is held back there too. Reading the records needs the manager's lock, which
 * Notices and TournamentResult take themselves.
 */
#include "tournament/notices.h"

#include <string>

#include "tournament/sng_play.h"

namespace cardora::tournament {

nlohmann::ordered_json StartNotice(const SNGTournament& t, const SNGPlayer& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j.emplace("realMoney", t.RealMoney);
  j.emplace("id", t.ID);
  j.emplace("name", t.Name);
  j.emplace("type", "start");
  j.emplace("tableId", p.TableID.empty() ? t.ID + "-table" : p.TableID);
  j.emplace("seat", p.Seat);
  j.emplace("assignment", p.Assignment);
  j.emplace("message", p.MoveMessage);
  return j;
}

nlohmann::ordered_json CancellationNotice(const SNGTournament& t, const SNGPlayer& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j.emplace("realMoney", t.RealMoney);
  j.emplace("id", t.ID);
  j.emplace("name", t.Name);
  j.emplace("type", "result");
  j.emplace("voided", true);
  j.emplace("refund", p.Refund);
  return j;
}

nlohmann::ordered_json ResultNotice(const SNGTournament& t, const SNGPlayer& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j.emplace("realMoney", t.RealMoney);
  j.emplace("id", t.ID);
  j.emplace("name", t.Name);
  j.emplace("type", "result");
  j.emplace("deal", t.AdminDeal);
  j.emplace("playerDeal", t.PlayerDeal);
  j.emplace("kind", t.Kind);
  j.emplace("maxPlayers", Capacity(t));
  j.emplace("place", p.Place);
  j.emplace("prize", p.Prize);
  j.emplace("ordinal", Ordinal(p.Place));
  return j;
}

bool ResultShows(const SNGTournament& t, const SNGPlayer& p) {
  if (t.Status == kVoided || p.Place < 1) return false;
  const bool finished = t.Status == kFinished;
  if (OffersPurchases(t) && !finished) return false;
  // An entrant out without a prize may see the result while others still play; one with a prize
  // waits for the finish.
  if (t.RealMoney && p.Prize > 0 && !finished) return false;
  return true;
}

std::optional<nlohmann::ordered_json> PendingNotice(const SNGTournament& t, const SNGPlayer& p) {
  // Place 0 means still in play, so an entrant already knocked out gets no start notice even if it
  // was never acknowledged.
  if (t.Status == kRunning && !t.SeatingPending && p.Place == 0 && !p.StartAck && !p.PendingSeat) {
    return StartNotice(t, p);
  }
  if (t.Status == kVoided && !p.ResultAck) return CancellationNotice(t, p);
  if (!p.ResultAck && ResultShows(t, p)) return ResultNotice(t, p);
  return std::nullopt;
}

nlohmann::ordered_json NoticesLocked(const TournamentManager& manager, std::string_view accountID) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // Entrants without an account have an empty AccountID, and an empty query would otherwise match
  // them.
  if (accountID.empty()) return out;
  for (const auto& [id, t] : manager.items()) {
    for (const SNGPlayer& p : t.Players) {
      if (p.AccountID != accountID) continue;
      if (auto notice = PendingNotice(t, p)) out.push_back(std::move(*notice));
    }
  }
  return out;
}

nlohmann::ordered_json Notices(TournamentManager& manager, std::string_view accountID) {
  auto held = manager.lock();
  return NoticesLocked(manager, accountID);
}

base::Result<nlohmann::ordered_json> TournamentResult(TournamentManager& manager, std::string_view accountID,
                                                      std::string_view id) {
  // Held until return, because t points into the manager's own records.
  auto held = manager.lock();
  const SNGTournament* t = manager.find(id);
  if (t == nullptr || accountID.empty()) return std::unexpected(kTournamentResultNotFound);
  for (const SNGPlayer& p : t->Players) {
    // The search goes on past an entry whose result may not show yet, so a later entry of the same
    // account can still answer.
    if (p.AccountID != accountID) continue;
    if (t->Status == kVoided) return CancellationNotice(*t, p);
    if (ResultShows(*t, p)) return ResultNotice(*t, p);
  }
  return std::unexpected(kTournamentResultNotFound);
}

}  // namespace cardora::tournament
