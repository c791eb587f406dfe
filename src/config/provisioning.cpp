/*
 * Expands the cash sections of a configuration into a flat list of table rows. provision crosses
 * its games with blind levels or stakes, and cashOfferings appends the [[table]] rows and then the
 * fast tables to that list. Rows enter the list through emit, which picks the play and real copies
 * and keeps the optional keys in step. The keys vector is appended to and not cleared, so its
 * indexes match the rows only if it starts empty, and a late failure can leave entries in it.
 */
#include "config/provisioning.h"

#include <fmt/format.h>

#include "config/cash_stakes.h"
#include "config/setting_errors.h"

namespace cardora::config {
namespace {

// Returns a view into the caller's string, so that string must outlive the result. Only blanks at
// the two ends go, and a string of blanks alone comes back empty.
std::string_view trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The play-money copy when play money is not switched off, then the row
// itself when it is real money; its keys beside each.
void emit(std::vector<TableSettings>& out, const TableSettings& row, std::vector<OfferingKeys>* keys,
          const OfferingKeys& where) {
  // An unset PlayMoney counts as on. With RealMoney true that gives two rows; with PlayMoney and
  // RealMoney both false it gives none.
  if (!row.PlayMoney.has_value() || *row.PlayMoney) {
    TableSettings play = row;
    play.RealMoney = false;
    out.push_back(std::move(play));
    if (keys) keys->push_back(where);
  }
  if (row.RealMoney) {
    out.push_back(row);
    if (keys) keys->push_back(where);
  }
}

// Key paths count from one: index 0 of "fast.games" becomes "fast.games[1]".
std::string indexed(std::string_view list, size_t i) { return fmt::format("{}[{}]", list, i + 1); }

}  // namespace

base::Result<std::vector<TableSettings>> provision(const Config& cfg, std::vector<OfferingKeys>* keys) {
  const ProvisioningSettings& p = cfg.Provisioning;
  auto fail = [](std::string_view key, std::string message) -> base::Result<std::vector<TableSettings>> {
    return std::unexpected(KeyError(key, base::Error::New(std::move(message))));
  };
  if (auto r = validateCashLevels(p.BlindLevels); !r) {
    return std::unexpected(KeyError("provisioning.blind_levels", r.error()));
  }
  // Stakes are checked only when no levels are written, since levels replace them and a leftover
  // zero is then never used.
  if (!p.BlindLevels) {
    for (size_t i = 0; i < p.Stakes.size(); ++i) {
      if (p.Stakes[i] < 1) {
        return fail(indexed("provisioning.stakes", i),
                    fmt::format("provisioning: stakes must be positive, got {}", p.Stakes[i]));
      }
    }
  }
  if (p.Games.empty()) return fail("provisioning.games", "provisioning needs at least one game");
  const bool levels = p.BlindLevels && !p.BlindLevels->empty();
  if (p.Stakes.empty() && !levels) return fail("provisioning.stakes", "provisioning needs at least one stakes level");

  std::vector<TableSettings> out;
  for (size_t g = 0; g < p.Games.size(); ++g) {
    std::string_view game = trimSpacesAndTabs(p.Games[g]);
    if (game.empty()) return fail(indexed("provisioning.games", g), "provisioning names an empty game");
    TableSettings row;
    row.Game = std::string(game);
    // Zero seats means six.
    row.Seats = p.Seats == 0 ? 6 : p.Seats;
    row.BuyIn = p.BuyIn;
    row.RealMoney = p.RealMoney;
    row.PlayMoney = p.PlayMoney;
    OfferingKeys where{indexed("provisioning.games", g), "provisioning.seats", ""};
    // The same row and keys are reused for each level, and emit copies them. Two games at three
    // levels give six calls to emit.
    if (p.BlindLevels) {
      for (size_t i = 0; i < p.BlindLevels->size(); ++i) {
        row.Blinds = (*p.BlindLevels)[i];
        where.Stakes = indexed("provisioning.blind_levels", i);
        emit(out, row, keys, where);
      }
    } else {
      for (size_t i = 0; i < p.Stakes.size(); ++i) {
        row.Stakes = p.Stakes[i];
        where.Stakes = indexed("provisioning.stakes", i);
        emit(out, row, keys, where);
      }
    }
  }
  return out;
}

base::Result<std::vector<TableSettings>> cashOfferings(const Config& cfg, std::vector<OfferingKeys>* keys) {
  const FastSettings& f = cfg.Fast;
  // Checked before provisioning and even with fast tables off, so a bad fast list is the first
  // error reported.
  if (auto r = validateCashLevels(f.BlindLevels); !r) return std::unexpected(KeyError("fast.blind_levels", r.error()));
  auto out = provision(cfg, keys);
  if (!out) return out;
  for (size_t i = 0; i < cfg.Tables.size(); ++i) {
    const TableSettings& row = cfg.Tables[i];
    const std::string table = indexed("table", i);
    // The third key names whichever of blinds or stakes the row is described by.
    emit(*out, row, keys, {table + ".game", table + ".seats", table + (row.Blinds.empty() ? ".stakes" : ".blinds")});
  }
  if (f.Enabled) {
    for (size_t g = 0; g < f.Games.size(); ++g) {
      TableSettings row;
      row.Game = f.Games[g];
      row.Fast = true;
      row.Seats = cfg.Provisioning.Seats;
      row.RealMoney = f.RealMoney;
      row.PlayMoney = f.PlayMoney;
      // Fast tables take the seats of [provisioning].
      OfferingKeys where{indexed("fast.games", g), "provisioning.seats", ""};
      if (f.BlindLevels) {
        for (size_t i = 0; i < f.BlindLevels->size(); ++i) {
          row.Blinds = (*f.BlindLevels)[i];
          where.Stakes = indexed("fast.blind_levels", i);
          emit(*out, row, keys, where);
        }
      } else {
        for (size_t i = 0; i < f.Stakes.size(); ++i) {
          row.Stakes = f.Stakes[i];
          where.Stakes = indexed("fast.stakes", i);
          emit(*out, row, keys, where);
        }
      }
    }
  }
  return out;
}

}  // namespace cardora::config
