// Fixed errors of package hand, shared by the betting round, the pot
// builders and the hand state machine.
//
// ErrIllegalAction is the error every refused move wraps ("%w: reason" via
// base::Detail), so an owner can tell an illegal move from an engine failure
// with base::Is(err, ErrIllegalAction). The other errors here are plain fixed
// texts returned as they are.
#pragma once

#include "base/error.h"

namespace cardora::hand {

inline const base::Error ErrIllegalAction = base::Error::Fixed("hand: illegal action");

// Legal() on a round that has no seat to act any more.
inline const base::Error ErrRoundComplete = base::Error::Fixed("hand: the round is complete");

}  // namespace cardora::hand
