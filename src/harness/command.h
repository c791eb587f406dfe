// A player's decision as the table protocol carries it.
//
// JSON keys in order: "name", "to" (left out when 0), "discard" (left out
// when empty). Reading is strict: "name" must be text, "to" an integer and
// "discard" a list of integers; anything else is refused without throwing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace cardora::harness {

struct Command {
  std::string Name;               // "fold", "check", "call", "bet", "raise", "draw", "stand"
  int64_t To = 0;                 // the street total for "bet" and "raise"
  std::vector<int64_t> Discard;   // hole-card positions to discard for "draw"

  bool operator==(const Command&) const = default;
};

inline const base::Error kBadCommand = base::Error::Fixed("harness: malformed command");

nlohmann::ordered_json ToJSON(const Command& command);
std::string EncodeCommand(const Command& command);
// Fails with kBadCommand (detailed) on a wrong type or malformed text.
base::Result<Command> CommandFromJSON(const nlohmann::json& j);
base::Result<Command> DecodeCommand(std::string_view text);

}  // namespace cardora::harness
