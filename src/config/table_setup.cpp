/*
 * Resolves a game text into one spec or a rotation and works out the stakes and buy-in bounds that
 * go with it. The general path derives the stakes from a unit. The cash path runs that first for
 * the checks and the game, then puts the offering's effective stakes in place and computes the
 * bounds again. The bounds depend on both game and stakes, so they must be set after these.
 */
#include "config/table_setup.h"

#include <fmt/format.h>

#include "base/text.h"
#include "config/cash_stakes.h"

namespace cardora::config {

std::optional<variant::Rotation> namedRotation(std::string_view text) {
  if (text == "horse" || text == "HORSE") return variant::HORSE();
  if (text == "rose") return variant::ROSE();
  if (text == "8-game" || text == "eightgame" || text == "eight_game") return variant::EightGame();
  if (text == "dc" || text == "dealers_choice") return variant::DealersChoice();
  return std::nullopt;
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The "<=" allows one last pass at the end of the text, where substr still gives an empty part.
  // That part is dropped, so "a," yields just "a" and an empty text yields an empty list.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = base::TrimSpace(text.substr(start, comma - start));
    if (!part.empty()) out.emplace_back(part);
    start = comma + 1;
  }
  return out;
}

int64_t buyInUnit(const TableSetup& setup) {
  // The rotation is tested first because Spec holds only defaults when there is one.
  if (setup.Rotation || setup.Spec.Forced.Blinds) return setup.Stakes.BigBlind;
  return setup.Stakes.BigBet;
}

base::Result<void> applyCashBuyInBounds(TableSetup& setup) {
  auto bounds = cashBuyInBounds(buyInUnit(setup));
  if (!bounds) return std::unexpected(bounds.error());
  setup.DefaultBuyIn = bounds->Default;
  setup.MinBuyIn = bounds->Min;
  setup.MaxBuyIn = bounds->Max;
  return {};
}

base::Result<TableSetup> tableSetup(const variant::Registry& registry, std::string_view game, int64_t seats,
                                    int64_t unit, TableClockSettings clock, int64_t orbits) {
  if (seats != 2 && seats != 4 && seats != 6) {
    return base::Fail(base::Error::Caused(fmt::format("seats must be one of [2 4 6], got {}", seats), kTableSeats));
  }
  TableSetup setup;
  setup.Layout = seats;
  setup.Clock = clock;
  setup.MaxSitOutOrbits = orbits;
  // A unit of 5 gives 0, 5, 10, 5, 10, 10, 20.
  setup.Stakes = hand::Stakes{0, unit, 2 * unit, unit, 2 * unit, 2 * unit, 4 * unit};

  std::optional<variant::Rotation> rotation;
  // A comma decides before the named rotations are tried, so "horse," is a list with one game
  // code, "horse", and not the HORSE rotation.
  if (game.find(',') != std::string_view::npos) {
    rotation = variant::DealersChoice();
    if (auto games = splitList(game); !games.empty()) rotation->Games = std::move(games);
  } else {
    rotation = namedRotation(game);
  }
  if (rotation) {
    // The resolved specs are not kept. The call is made so that an unknown game fails here, and
    // the setup stores the rotation itself.
    auto specs = rotation->Resolve(registry);
    if (!specs) return std::unexpected(specs.error().AsError());
    setup.Rotation = std::move(rotation);
  } else {
    const variant::Spec* spec = registry.Find(game);
    if (!spec) {
      return base::Fail(base::Error::Caused(
          fmt::format("unknown game {}: try horse, nlhe, or a game id", base::Quote(game)), kTableGame));
    }
    // Find returns a pointer to the registry's spec, so the setup takes a clone to have one of its
    // own.
    setup.Spec = spec->Clone();
  }
  if (auto r = applyCashBuyInBounds(setup); !r) return std::unexpected(r.error());
  return setup;
}

base::Result<TableSetup> cashTableSetup(const variant::Registry& registry, const TableSettings& offering,
                                        const PacingSettings& pacing) {
  auto dims = cashDimensions(offering);
  if (!dims) return std::unexpected(dims.error());
  // Zero seats means the offering left them out, and 6 is used.
  auto setup = tableSetup(registry, offering.Game, offering.Seats == 0 ? 6 : offering.Seats, dims->Unit,
                          {pacing.ActionSeconds, pacing.TimeBankSeconds, pacing.TimeBankRegenSeconds},
                          pacing.SitOutOrbits);
  if (!setup) return setup;
  auto stakes = effectiveCashStakes(offering);
  if (!stakes) return std::unexpected(stakes.error());
  setup->Stakes = *stakes;
  // tableSetup set the bounds from the unit's stakes. Those were just replaced, so without this
  // second call the buy-ins would belong to the old stakes.
  if (auto r = applyCashBuyInBounds(*setup); !r) return std::unexpected(r.error());
  return setup;
}

}  // namespace cardora::config
