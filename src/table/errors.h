// Fixed errors of package table.
//
// The seventeen shared refusals are compared by identity (base::Is); most
// operations wrap them with the seat or the account through base::Detail
// ("table: no such seat: 7", "table: the seat is empty: seat 2"). The other
// fixed texts here are returned as they are. Messages built from numbers
// ("table: the default buy-in of 30 is below the minimum of 40") are one-off
// errors and are not listed.
#pragma once

#include "base/error.h"

namespace cardora::table {

// The shared refusals.
inline const base::Error ErrNoSuchSeat = base::Error::Fixed("table: no such seat");
inline const base::Error ErrSeatOccupied = base::Error::Fixed("table: the seat is occupied");
inline const base::Error ErrSeatEmpty = base::Error::Fixed("table: the seat is empty");
inline const base::Error ErrHandRunning = base::Error::Fixed("table: a hand is already running");
inline const base::Error ErrNoHand = base::Error::Fixed("table: no hand is running");
inline const base::Error ErrHandNotComplete = base::Error::Fixed("table: the hand is not complete");
inline const base::Error ErrNotEnoughPlayers = base::Error::Fixed("table: not enough players to deal");
inline const base::Error ErrDuringHand = base::Error::Fixed("table: cannot do that during a hand");
inline const base::Error ErrAlreadyPlaying = base::Error::Fixed("table: the player is already playing");
inline const base::Error ErrMissedBigBlind =
    base::Error::Fixed("table: the seat missed its big blind and must post it or wait for it");
inline const base::Error ErrRabbitDisabled = base::Error::Fixed("table: rabbit hunting is disabled here");
inline const base::Error ErrRabbitNotDealt =
    base::Error::Fixed("table: only a player dealt into the hand may rabbit hunt");
inline const base::Error ErrNothingUndealt = base::Error::Fixed(
    "table: there is nothing undealt to show, because the hand reached showdown, ended on the last street, or "
    "is a game with no community board");
inline const base::Error ErrNoSettledHand = base::Error::Fixed("table: no hand has been settled yet");
inline const base::Error ErrNotOnWaitlist = base::Error::Fixed("table: that player is not on the waitlist");
inline const base::Error ErrNotOffered = base::Error::Fixed("table: that seat has not been offered to this player");
inline const base::Error ErrBuyInOutOfRange = base::Error::Fixed("table: the buy-in is outside the table's range");

// Configuration (New).
inline const base::Error ErrCashCurrency = base::Error::Fixed("table: cash currency must be PLAY or USDC");
inline const base::Error ErrInvalidRake = base::Error::Fixed("table: invalid rake policy");
inline const base::Error ErrMissingID = base::Error::Fixed("table: missing id");
inline const base::Error ErrNegativeSitOutLimit = base::Error::Fixed("table: negative sit-out limit");
inline const base::Error ErrNegativeBuyInBound = base::Error::Fixed("table: negative buy-in bound");
inline const base::Error ErrMaxBelowMin = base::Error::Fixed("table: the maximum buy-in is below the minimum");
inline const base::Error ErrNegativeOfferWindow = base::Error::Fixed("table: negative seat offer window");
inline const base::Error ErrNoGame = base::Error::Fixed("table: needs either a spec or a rotation");

// Clock policy (Clock::Validate).
inline const base::Error ErrNegativeClock = base::Error::Fixed("table: negative time in the clock policy");
inline const base::Error ErrEmptyBankRegen =
    base::Error::Fixed("table: a time bank that is always empty cannot regenerate");
inline const base::Error ErrBankWithoutClock =
    base::Error::Fixed("table: a time bank is only reached after an action clock expires");

// Seats.
inline const base::Error ErrEmptyAccount = base::Error::Fixed("table: empty account id");
inline const base::Error ErrNegativeStack = base::Error::Fixed("table: negative stack");
inline const base::Error ErrRebuyNotPositive = base::Error::Fixed("table: rebuy must be positive");
inline const base::Error ErrNoChipsToReturn =
    base::Error::Fixed("table: a seat with no chips cannot return; rebuy or leave");
// A rebuy or top-up whose sum does not fit in 64 bits (only possible without a maximum buy-in).
inline const base::Error ErrStackOverflow = base::Error::Fixed("table: the stack would overflow");

// Hand start.
inline const base::Error ErrEmptyHandID = base::Error::Fixed("table: allocated an empty hand ID");

// Waitlist and seat offers.
inline const base::Error ErrNoSeatForAccount = base::Error::Fixed("table: player is empty or already seated");
inline const base::Error ErrOtherSeatReserved = base::Error::Fixed("table: you already have another seat reserved");
inline const base::Error ErrAlreadyWaiting = base::Error::Fixed("table: you are already waiting for a seat");
inline const base::Error ErrNoLongerVacant = base::Error::Fixed("table: that seat is no longer vacant");

// Top-ups.
inline const base::Error ErrTopUpCashOnly = base::Error::Fixed("table: automatic top-ups are cash-game only");
inline const base::Error ErrTopUpMustIncrease = base::Error::Fixed("table: top-up must increase the stack");

// Tournament rules; these texts carry no "table: " prefix.
inline const base::Error ErrTournamentBlindAnte = base::Error::Fixed("invalid tournament blind-game ante");
inline const base::Error ErrTournamentBlinds = base::Error::Fixed("invalid tournament blinds");
inline const base::Error ErrTournamentBringIn = base::Error::Fixed("invalid tournament ante, bring-in or limits");
inline const base::Error ErrTournamentLimits = base::Error::Fixed("invalid tournament limits");
inline const base::Error ErrInvalidCheckpoint = base::Error::Fixed("invalid tournament checkpoint");
inline const base::Error ErrCheckpointNegativeStack = base::Error::Fixed("negative stack");
inline const base::Error ErrCheckpointEmptySeat = base::Error::Fixed("checkpoint assigns chips to an empty seat");

}  // namespace cardora::table
