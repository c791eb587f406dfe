// Named sequences of game codes for mixed-game tables.
//
// The table decides which game of a rotation is dealt and when it changes:
// after HandsPerGame hands when above 0, otherwise once per orbit. Every
// rotation, a "dealers_choice" one included, is dealt in its listed order;
// nothing reads Mode.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/error.h"
#include "variant/registry.h"
#include "variant/spec.h"

namespace cardora::variant {

// Every UnknownGameError converted with AsError() is recognisable by Is().
inline const base::Error kUnknownGame = base::Error::Fixed("variant: rotation names unknown game");

// A rotation names a game code the registry does not hold.
struct UnknownGameError {
  std::string Rotation;  // the rotation's id
  std::string Game;      // the code not found

  // "variant: rotation <id> names unknown game <code>"
  std::string Message() const;
  base::Error AsError() const;

  bool operator==(const UnknownGameError&) const = default;
};

struct Rotation {
  std::string ID;
  std::string Name;
  std::vector<std::string> Games;  // game codes, dealt in this order
  RotationMode Mode;               // "rotate" or "dealers_choice"
  int64_t HandsPerGame = 0;        // hands of each game; 0: once per orbit

  // The rules of each code of Games, in order and with repeats kept; the first
  // code missing from the registry fails.
  std::expected<std::vector<Spec>, UnknownGameError> Resolve(const Registry& registry) const;

  bool operator==(const Rotation&) const = default;
};

// The four named rotations, each a new value.
Rotation HORSE();
Rotation ROSE();
Rotation EightGame();
Rotation DealersChoice();

}  // namespace cardora::variant
