// Who may see which hole cards when a stored hand history is shown.
//
// The details come from the last replay frame: its table view says whether the
// hand reached a showdown and, per seat index, whether the seat folded and how
// many cards it held; the frame's private cards give each live seat's hand. A
// viewer whose own seat reached the showdown with a live hand may see the cards
// of every player who mucked there; anyone else gets the text unchanged. An
// unreadable last frame means no showdown. Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/replay.h"

namespace cardora::history {

// JSON: "name", "folded", "holeCount", "up" and "cards" (both left out when empty).
struct ShowdownSeat {
  std::string Name;
  bool Folded = false;
  int64_t HoleCount = 0;
  std::vector<std::string> Up;
  std::vector<std::string> Cards;

  bool operator==(const ShowdownSeat&) const = default;
};

// JSON: "showdown", "seats" (indexed by seat).
struct ShowdownDetails {
  bool Showdown = false;
  std::vector<ShowdownSeat> Seats;

  // The hand reached a showdown and `seat` was there, not folded, with cards.
  bool Allows(int64_t seat) const;
  // `text` with every "\n<name> mucks\n" of a live seat with known cards
  // opened to "\n<name> mucks [<cards> <up cards>]\n" when Allows(seat);
  // otherwise `text` unchanged.
  std::string ViewerText(std::string_view text, int64_t seat) const;

  bool operator==(const ShowdownDetails&) const = default;
};

ShowdownDetails DetailsFromReplay(std::span<const ReplayFrame> frames);
bool ShowdownAccess(std::span<const ReplayFrame> frames, int64_t seat);
std::string ViewerText(std::string_view text, std::span<const ReplayFrame> frames, int64_t seat);

nlohmann::ordered_json ToJson(const ShowdownSeat& seat);
nlohmann::ordered_json ToJson(const ShowdownDetails& details);

}  // namespace cardora::history
