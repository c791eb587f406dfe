#include "config/provisioning.h"

#include <fmt/format.h>

#include "config/cash_stakes.h"

namespace cardora::config {
namespace {

std::string_view trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The play-money copy when play money is not switched off, then the row
// itself when it is real money.
void emit(std::vector<TableSettings>& out, const TableSettings& row) {
  if (!row.PlayMoney.has_value() || *row.PlayMoney) {
    TableSettings play = row;
    play.RealMoney = false;
    out.push_back(std::move(play));
  }
  if (row.RealMoney) out.push_back(row);
}

}  // namespace

base::Result<std::vector<TableSettings>> provision(const Config& cfg) {
  const ProvisioningSettings& p = cfg.Provisioning;
  if (auto r = validateCashLevels(p.BlindLevels); !r) return std::unexpected(r.error());
  if (!p.BlindLevels) {
    for (int64_t stake : p.Stakes) {
      if (stake < 1) return base::Fail(fmt::format("provisioning: stakes must be positive, got {}", stake));
    }
  }
  if (p.Games.empty()) return base::Fail("provisioning needs at least one game");
  const bool levels = p.BlindLevels && !p.BlindLevels->empty();
  if (p.Stakes.empty() && !levels) return base::Fail("provisioning needs at least one stakes level");

  std::vector<TableSettings> out;
  for (const std::string& raw : p.Games) {
    std::string_view game = trimSpacesAndTabs(raw);
    if (game.empty()) return base::Fail("provisioning names an empty game");
    TableSettings row;
    row.Game = std::string(game);
    row.Seats = p.Seats == 0 ? 6 : p.Seats;
    row.BuyIn = p.BuyIn;
    row.RealMoney = p.RealMoney;
    row.PlayMoney = p.PlayMoney;
    if (p.BlindLevels) {
      for (const std::string& level : *p.BlindLevels) {
        row.Blinds = level;
        emit(out, row);
      }
    } else {
      for (int64_t stake : p.Stakes) {
        row.Stakes = stake;
        emit(out, row);
      }
    }
  }
  return out;
}

base::Result<std::vector<TableSettings>> cashOfferings(const Config& cfg) {
  const FastSettings& f = cfg.Fast;
  if (auto r = validateCashLevels(f.BlindLevels); !r) return std::unexpected(r.error());
  auto out = provision(cfg);
  if (!out) return out;
  for (const TableSettings& row : cfg.Tables) emit(*out, row);
  if (f.Enabled) {
    for (const std::string& game : f.Games) {
      TableSettings row;
      row.Game = game;
      row.Fast = true;
      row.Seats = cfg.Provisioning.Seats;
      row.RealMoney = f.RealMoney;
      row.PlayMoney = f.PlayMoney;
      if (f.BlindLevels) {
        for (const std::string& level : *f.BlindLevels) {
          row.Blinds = level;
          emit(*out, row);
        }
      } else {
        for (int64_t stake : f.Stakes) {
          row.Stakes = stake;
          emit(*out, row);
        }
      }
    }
  }
  return out;
}

}  // namespace cardora::config
