/*
 * Turns a rotation's game codes into the specs registered for them and builds the four named
 * rotations. Resolve looks the codes up in the registry it is given and returns either the whole
 * list or an UnknownGameError, which AsError turns into a general error with the same text.
 */
#include "variant/rotation.h"

namespace cardora::variant {

std::string UnknownGameError::Message() const {
  return "variant: rotation " + Rotation + " names unknown game " + Game;
}

base::Error UnknownGameError::AsError() const { return base::Error::Caused(Message(), kUnknownGame); }

std::expected<std::vector<Spec>, UnknownGameError> Rotation::Resolve(const Registry& registry) const {
  std::vector<Spec> specs;
  specs.reserve(Games.size());
  for (const std::string& code : Games) {
    const Spec* spec = registry.Find(code);
    // Specs gathered before the miss are dropped, so a caller never gets a partial list.
    if (spec == nullptr) return std::unexpected(UnknownGameError{.Rotation = ID, .Game = code});
    // Stores a copy, so the result does not depend on the registry staying alive.
    specs.push_back(*spec);
  }
  return specs;
}

Rotation HORSE() {
  return Rotation{.ID = "horse", .Name = "H.O.R.S.E.",
                  .Games = {"lhe", "omaha_hilo", "razz", "stud", "stud_hilo"},
                  .Mode = kRotationRotate, .HandsPerGame = 0};
}

Rotation ROSE() {
  return Rotation{.ID = "rose", .Name = "R.O.S.E.", .Games = {"razz", "omaha_hilo", "stud", "stud_hilo"},
                  .Mode = kRotationRotate, .HandsPerGame = 0};
}

Rotation EightGame() {
  return Rotation{.ID = "eight_game", .Name = "8-Game",
                  .Games = {"lhe", "omaha_hilo", "razz", "stud", "stud_hilo", "nlhe", "plo", "lowball_triple"},
                  .Mode = kRotationRotate, .HandsPerGame = 0};
}

Rotation DealersChoice() {
  return Rotation{.ID = "dealers_choice", .Name = "Dealer's Choice",
                  .Games = {"lhe", "omaha_hilo", "razz", "stud", "stud_hilo"},
                  .Mode = kRotationDealersChoice, .HandsPerGame = 0};
}

}  // namespace cardora::variant
