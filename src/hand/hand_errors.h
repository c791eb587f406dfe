// Fixed errors of the hand state machine. Refusals of a move wrap
// ErrIllegalAction (errors.h); the ones here are engine and context errors
// returned as they are, or with a detail appended by base::Detail.
#pragma once

#include "base/error.h"

namespace cardora::hand {

inline const base::Error ErrInvalidRakePolicy = base::Error::Fixed("hand: invalid rake policy");
inline const base::Error ErrMissingHandID = base::Error::Fixed("hand: missing hand id");
inline const base::Error ErrMissingSeed = base::Error::Fixed("hand: missing shuffle seed");
// A version-1 seed derives the shuffle key from the published commitment, so
// anyone could compute the deck; such seeds only verify old reveals.
// Refused with the version as detail: "hand: unsupported shuffle seed version: 1".
inline const base::Error ErrSeedVersion = base::Error::Fixed("hand: unsupported shuffle seed version");
// A supplied deck must hold distinct cards 1..52; the detail names the fault.
inline const base::Error ErrInvalidDeck = base::Error::Fixed("hand: invalid deck");
inline const base::Error ErrNothingWaiting = base::Error::Fixed("hand: nothing is waiting on a decision");
inline const base::Error ErrNoPendingDeal = base::Error::Fixed("hand: no pending deal");
inline const base::Error ErrCannotPlaceBlinds = base::Error::Fixed("hand: cannot place the blinds");
inline const base::Error ErrNoBringInSeat = base::Error::Fixed("hand: cannot determine the bring-in seat");
inline const base::Error ErrDeckRanOutBoard = base::Error::Fixed("hand: the deck ran out dealing the board");
inline const base::Error ErrDeckRanOut = base::Error::Fixed("hand: the deck ran out dealing");
inline const base::Error ErrNoLiveSeat = base::Error::Fixed("hand: no live seat to award the pot to");
inline const base::Error ErrCannotShow = base::Error::Fixed("these cards cannot be shown");

}  // namespace cardora::hand
