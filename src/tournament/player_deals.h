// Player deals at the final table: the remaining players wish a deal, the
// table stops dealing, and a two-minute negotiation opens in which the chip
// leader shapes a split (weighting 0 = equal, 20 = by chips, 40 = by the
// square of the chips, 60 = by their cube), proposes it and everyone votes.
// Unanimity pays the split and finishes the tournament; the two minutes
// running out resume play with the deal epoch raised.
//
// Bots wish whenever a human does and accept only the plain chip-equity
// split. The pass starts and times out negotiations (manager.h:
// maybeStartPlayerDeal, tickPlayerDeal); players act through
// playerDealRequest and read playerDealView. Everything here runs under the
// tournament manager's mutex; the functions below change only the record
// they are given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "tournament/deals.h"
#include "tournament/record.h"

namespace cardora::tournament {

class TournamentManager;

// Refusals of a player's request, in the order they are checked ("tournament
// not found" is registration.h's kTournamentNotFound), and of the split.
inline const base::Error kDealRequestChanged = base::Error::Fixed("deal request details changed");
inline const base::Error kDealNegotiationChanged =
    base::Error::Fixed("deal negotiation changed; refresh and try again");
inline const base::Error kDealFinalTableOnly = base::Error::Fixed("dealmaking is available at the final table only");
inline const base::Error kDealRemainingPlayersOnly =
    base::Error::Fixed("only remaining players can negotiate a deal");
inline const base::Error kTooManyDealRequests =
    base::Error::Fixed("too many deal requests; wait for this negotiation to end");
inline const base::Error kDealAlreadyPaused = base::Error::Fixed("deal negotiation is already paused");
inline const base::Error kDealNegotiationExpired = base::Error::Fixed("this deal negotiation has expired");
inline const base::Error kDealChatTooFast = base::Error::Fixed("please wait before sending more chat messages");
inline const base::Error kDealOnlyLeaderAdjusts =
    base::Error::Fixed("only the chip leader can adjust an unproposed draft");
inline const base::Error kDealOnlyLeaderProposes = base::Error::Fixed("only the chip leader can propose a deal");
inline const base::Error kDealProposalClosed = base::Error::Fixed("this proposal is no longer awaiting votes");
inline const base::Error kDealAlreadyVoted = base::Error::Fixed("you already voted on this proposal");
inline const base::Error kInvalidDealAction = base::Error::Fixed("invalid deal action");
inline const base::Error kInvalidDealWeighting = base::Error::Fixed("invalid deal weighting");

inline constexpr base::Duration kDealNegotiationLength = std::chrono::seconds(120);
inline constexpr int64_t kDealDefaultWeighting = 20;
inline constexpr int64_t kDealMaxWeighting = 60;
inline constexpr int64_t kDealMaxDelta = 20;
inline constexpr size_t kDealChatLines = 100;
inline constexpr size_t kDealChatBurst = 5;
inline constexpr base::Duration kDealChatWindow = std::chrono::seconds(5);
inline constexpr size_t kDealRequestsPerPlayer = 400;

inline constexpr std::string_view kDealOpeningChat =
    "All remaining players wish to make a deal. You have two minutes to agree. Play and the level timer are paused.";
inline constexpr std::string_view kDealOpeningAnnouncement =
    "All remaining players wish to make a deal. A two-minute negotiation has begun; play and the level timer are "
    "paused.";
inline constexpr std::string_view kDealTimedOut =
    "The deal negotiation timed out. No deal was accepted; play will resume.";

// The body of POST /api/tournament-deal; its keys are the field names.
struct TournamentDealRequest {
  std::string ID;       // tournament id, at most 160 bytes
  std::string Session;  // negotiation id, at most 80 bytes
  std::string Action;   // wish, chat, adjust, propose, accept, reject
  std::string RequestKey;  // 64 hex characters, new for each action
  std::string Text;     // chat text, at most 1200 bytes
  int64_t Epoch = 0;
  int64_t Proposal = 0;
  int64_t Delta = 0;
  bool Wish = false;
};

// The lower-case hex SHA-256 of the request's JSON, keys in field order
// (ID, Session, Action, RequestKey, Text, Epoch, Proposal, Delta, Wish): a
// replayed key must come with this same fingerprint.
std::string DealRequestFingerprint(const TournamentDealRequest& r);

// A player's key in a negotiation's leader and votes: "bot:" + entrant id
// for a bot, else the account id.
std::string DealVoterKey(const SNGPlayer& p);

// Appends a chat line, keeping the last 100.
void AppendDealChat(TournamentNegotiation& n, std::string name, std::string text, base::Time at);

// Running, no seating pending and exactly one live table.
bool AtFinalTable(const SNGTournament& t);

// The chip-equity split (ChipEquity) reshaped by weighting w (0..60): each
// row weighs (stack / leader's stack)^(w/20) x 10^12 (rounded half away from
// zero, at least 1) and takes floor(pool x weight / total weight), exactly;
// the units left over go one each by largest remainder, then larger stack,
// then entrant id. The rows keep the chip-equity order and sum to the pool.
// w = 20 is the chip-equity split itself; kInvalidDealWeighting outside
// 0..60.
base::Result<EquitySplit> WeightedDeal(const SNGTournament& t, int64_t weighting);

// Sets every unplaced bot's wish to whether any unplaced human wishes; the
// names of the bots whose wish changed.
std::vector<std::string> SyncBotDealWishes(SNGTournament& t);

// The unplaced bots vote on t's open negotiation: "accept" on the
// chip-equity split (proposed 20), else "reject", each with its chat line.
// When one rejected the vote closes and the failure line is added and
// returned; else the result is empty.
std::string VoteBotsOnDefaultDeal(SNGTournament& t, base::Time now);

// The route's two entries; each takes the manager's mutex for its whole
// work, so the caller writes the reply after it is released. The view is
// JSON text (TournamentManager::playerDealView).
std::string ReadPlayerDealView(TournamentManager& m, std::string_view accountID, std::string_view tableID,
                               base::Time now);
base::Result<void> SubmitPlayerDealRequest(TournamentManager& m, std::string_view accountID, base::Time now,
                                           const TournamentDealRequest& request);

}  // namespace cardora::tournament
