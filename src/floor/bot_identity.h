// The stable identities of the club's computer players. Bot number n has the
// same key, player id and screen name at every start of the server:
//
//   legacyBotKey(n)   the adjective at n mod 50 and the noun at
//                     (n div 50) mod 20, then from n = 1000 on the number
//                     (n div 1000) + 1: AmberFox, AtlasFox, ... AmberFox2.
//   player id         "bot:" + key.
//   botScreenName(n)  handle n mod 259 of the built-in list in its shuffled
//                     order; from cycle n div 259 = 1 on, the handle followed
//                     by a number of 4 digits (cycles 1 to 10000), 5 digits
//                     (10001 to 110000), and so on, never repeating within
//                     one width.
//
// These are stored formats: names and player ids reach hand histories, player
// notes, tournament records and the store's claimed bot names, which refuses
// a changed name for a player id. The handle list, its order and the seeds
// never change once shipped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cardora::floor {

inline constexpr std::string_view kBotPlayerPrefix = "bot:";
inline constexpr uint64_t kBotHandleCount = 259;

// A computer player's identity: its screen name and "bot:" + its key.
struct BotIdentity {
  std::string Name;
  std::string PlayerID;

  friend bool operator==(const BotIdentity&, const BotIdentity&) = default;
};

std::string legacyBotKey(uint64_t n);
std::string botScreenName(uint64_t n);

// The 259 built-in handles in their shuffled order (handle k names bots
// k, k + 259, ...). Built at first use; aborts when the built-in list is
// malformed.
std::span<const std::string> botHandles();

}  // namespace cardora::floor
