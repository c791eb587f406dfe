// Rebuys and add-ons of a coordinated tournament: when the add-on break is
// due, the refusals a player's decision may meet, and the offer a member's
// client shows at a table.
//
// The rounds themselves and the decisions are methods of the manager
// (manager.h: openPurchaseRound, tickPurchaseRound, purchase). A purchase
// costs the tournament's entry (without fee) and the money joins the prize
// pool; the store refuses a purchase the buyer's balance does not cover.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "tournament/record.h"

namespace cardora::tournament {

class TournamentManager;

// Refusals of a decision, in the order purchase checks them ("tournament not
// found" is registration.h's kTournamentNotFound).
inline const base::Error kNotRegisteredForPurchase = base::Error::Fixed("you are not registered for this tournament");
inline const base::Error kTournamentPaused = base::Error::Fixed("the tournament is paused");
inline const base::Error kPurchaseOfferGone =
    base::Error::Fixed("this purchase offer has expired or was already answered");
inline const base::Error kPlayerNotInTournament = base::Error::Fixed("player is no longer in this tournament");
inline const base::Error kRebuyUnavailable = base::Error::Fixed("rebuy is not available");
inline const base::Error kTournamentAmountLimit = base::Error::Fixed("tournament amount limit reached");

inline constexpr std::string_view kPurchaseRebuy = "rebuy";
inline constexpr std::string_view kPurchaseAddon = "addon";
inline constexpr std::string_view kPurchaseAccept = "accept";
inline constexpr std::string_view kPurchaseDecline = "decline";

inline constexpr std::string_view kRebuyRoundNotice =
    "Play is paused for rebuy decisions. A rebuy restores the original starting stack.";
inline constexpr std::string_view kPurchaseBreakEnded = "The purchase break has ended. Play will resume shortly.";

// An add-on is configured, not yet done, and the play time since the start
// (synchronized breaks left out) has reached LevelPauseMs plus the end of the
// add-on level.
bool AddonDue(const SNGTournament& t, base::Time now);

// The offer the member `accountID` is to answer at table `tableID`, as the
// purchase route's GET answers it: {"id", "name", "offer", "kind",
// "untilMs", "nowMs", "amount", "chips", "realMoney", "remaining"}, or
// nothing. Only a "Running" tournament that is not administratively paused,
// with an open round before its deadline, whose unplaced player of that
// account at that table holds the round's offer unanswered. Takes the
// manager's mutex itself.
std::optional<nlohmann::ordered_json> PurchaseOfferFor(TournamentManager& m, std::string_view accountID,
                                                       std::string_view tableID, base::Time now);

}  // namespace cardora::tournament
