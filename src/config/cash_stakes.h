// Cash stakes as the configuration writes them: dollar texts, blind pairs,
// stakes units and the lobby's band thresholds. Pure functions; amounts are
// whole chips at play-money tables and US cents at real-money tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "hand/hand.h"

namespace cardora::config {

// "^[0-9]{1,6}(\.[0-9]{1,2})?$" as cents (0.5 is 50, 3 is 300), or nullopt.
std::optional<int64_t> dollarCents(std::string_view text);

// A [cash_filters] threshold in cents, from 1 to 2,000,000.
base::Result<int64_t> cashFilterCents(std::string_view text);

struct CashThresholds {
  int64_t Micro = 0;
  int64_t Low = 0;
  int64_t Mid = 0;
  bool operator==(const CashThresholds&) const = default;
};
// The three thresholds in cents, strictly increasing.
base::Result<CashThresholds> thresholds(const CashFilterSettings& filters);

struct CashBlinds {
  int64_t Small = 0;
  int64_t Big = 0;
  bool operator==(const CashBlinds&) const = default;
};
// "small/big" in dollars, each side trimmed; 0 < small < big <= $20,000.
base::Result<CashBlinds> parseCashBlinds(std::string_view text);

// An absent list passes; a present one holds 1 to 64 distinct valid pairs.
base::Result<void> validateCashLevels(const std::optional<std::vector<std::string>>& levels);

// The largest stakes unit of a real-money table, in dollars.
inline constexpr int64_t kMaxRealMoneyStakes = 10'000;

struct CashDimensions {
  int64_t Unit = 0;
  int64_t BuyIn = 0;
};
// The stakes unit and buy-in of an offering (explicit blinds give (1, 0)).
base::Result<CashDimensions> cashDimensions(const TableSettings& offering);

// The seven stake amounts of an offering.
base::Result<hand::Stakes> effectiveCashStakes(const TableSettings& offering);

struct BuyInBounds {
  int64_t Default = 0;
  int64_t Min = 0;
  int64_t Max = 0;
};
// 100, 60 and 150 buy-in units; fails for a unit below 1 or one whose 150
// units would not fit 64 bits.
base::Result<BuyInBounds> cashBuyInBounds(int64_t unit);

// "$1.50", "-$1.50", "$0.00".
std::string cashAmount(int64_t cents);

// The stake identity of an offering: "%d/%d" cents of explicit blinds, else the stakes value.
std::string cashStakeIdentity(const TableSettings& offering);

}  // namespace cardora::config
