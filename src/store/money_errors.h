// Refusals of the store's money operations that callers recognise by
// identity, beside those declared with their areas in store.h: a tournament
// save that would reopen a finished one or move money it may not, and cash
// operations whose reference or seats do not match what is stored.
#pragma once

#include "base/error.h"

namespace cardora::store {

// A save of a finished or voided tournament that changes its status or
// carries movements: both states are final.
inline const base::Error kTournamentFinal = base::Error::Fixed("finished or voided tournament cannot change");
// A play-money movement of a kind no tournament moves.
inline const base::Error kUnsupportedPlayTournamentMovement = base::Error::Fixed("unsupported tournament movement");
// A bot's movement (kind "sng_bot_...") that names a member account.
inline const base::Error kBotMovementTargetsMember = base::Error::Fixed("bot movement cannot target a member");

// A cash-out reference, or the buy-in reference of a refund, already used
// for another table or amount.
inline const base::Error kCashReferenceReused = base::Error::Fixed("cash reference reused with other details");
// Two seats of one settled hand whose names find the same account.
inline const base::Error kCashSeatsShareAccount = base::Error::Fixed("two cash seats belong to one account");

}  // namespace cardora::store
