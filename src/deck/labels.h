// The fixed texts hashed into every commitment and shuffle key.
//
// FIXED FOR EVER. Every stored commitment and every published reveal depends
// on these exact bytes, and they are published on the shuffle audit page so
// that anyone can recompute a deck from a reveal. Changing any of them makes
// every past hand unverifiable: a new scheme gets a new version and new labels.
#pragma once

#include <string_view>

namespace cardora::deck {

// Version 1: one label for both the commitment and the generator key.
inline constexpr std::string_view kLabelV1 = "cardora/deck/v1";
// Version 2: separate labels for the commitment, the base key and the
// per-shuffle key (HMAC over the reshuffle number and the input deck).
inline constexpr std::string_view kLabelV2Commitment = "cardora/deck/v2/commitment";
inline constexpr std::string_view kLabelV2Key = "cardora/deck/v2/key";
inline constexpr std::string_view kLabelV2Shuffle = "cardora/deck/v2/shuffle";

// Written between the table salt and the player entropy entries.
inline constexpr std::string_view kPlayersSeparator = "players";

}  // namespace cardora::deck
