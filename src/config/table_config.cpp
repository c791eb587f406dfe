/*
 * Turns a finished TableSetup into the table::Config that a table is built from. Each entry point
 * has the setup code choose the game and work out stakes and buy-ins, hands any error back as it
 * came, and otherwise moves the setup into one shared converter. The two therefore differ only in
 * which setup function they call.
 */
#include "config/table_config.h"

#include "config/table_setup.h"

namespace cardora::config {
namespace {

TableConfigResult fromSetup(TableSetup setup) {
  TableConfigResult out;
  table::Config& c = out.Config;
  c.ID = "table-1";
  c.CurrencyID = "PLAY";
  c.Layout = setup.Layout;
  c.Clock = table::Clock{setup.Clock.ActionSeconds, setup.Clock.TimeBankSeconds, setup.Clock.TimeBankRegenSeconds};
  c.MaxSitOutOrbits = setup.MaxSitOutOrbits;
  c.Stakes = setup.Stakes;
  c.DefaultBuyIn = setup.DefaultBuyIn;
  c.MinBuyIn = setup.MinBuyIn;
  c.MaxBuyIn = setup.MaxBuyIn;
  if (setup.Rotation) {
    // The copy must come before the move below: config and result each hold the rotation, and
    // moving first would leave the config a moved-from one.
    c.Rotation = setup.Rotation;
    out.Rotation = std::move(setup.Rotation);
  } else {
    // Only a single game fills Spec; with a rotation it keeps its default value.
    c.Spec = std::move(setup.Spec);
  }
  return out;
}

}  // namespace

base::Result<TableConfigResult> tableConfig(const variant::Registry& registry, std::string_view game, int64_t seats,
                                            int64_t unit, table::Clock clock, int64_t orbits) {
  auto setup = tableSetup(registry, game, seats, unit,
                          {clock.ActionSeconds, clock.TimeBankSeconds, clock.TimeBankRegenSeconds}, orbits);
  if (!setup) return std::unexpected(setup.error());
  return fromSetup(std::move(*setup));
}

base::Result<TableConfigResult> cashTableConfig(const variant::Registry& registry, const TableSettings& offering,
                                                const PacingSettings& pacing) {
  auto setup = cashTableSetup(registry, offering, pacing);
  if (!setup) return std::unexpected(setup.error());
  return fromSetup(std::move(*setup));
}

}  // namespace cardora::config
