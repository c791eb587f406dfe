/*
 * Turns the dollar texts and stakes units of the configuration into integer amounts and checks
 * their ranges. dollarCents is the base: the filter thresholds and the blind pairs both go through
 * it, and the list check, the table dimensions, the seven stake amounts and the stake identity
 * build on the parsed pairs. An offering with explicit blinds takes its amounts from that text;
 * without them, the stakes unit decides. The functions share no state apart from one compiled
 * pattern.
 */
#include "config/cash_stakes.h"

#include <limits>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/text.h"

namespace cardora::config {
namespace {

const RE2& dollarPattern() {
  // Compiled on the first call and then reused; C++ guarantees that concurrent first calls
  // initialise a local static once.
  static const RE2 kPattern(R"(^[0-9]{1,6}(\.[0-9]{1,2})?$)");
  return kPattern;
}

constexpr std::string_view kBlindsMessage =
    "enter cash blinds as a positive small/big pair with at most two decimal places, for example 0.02/0.05";

}  // namespace

std::optional<int64_t> dollarCents(std::string_view text) {
  // The pattern also protects the arithmetic below: six whole digits cap the result at 99,999,999
  // cents, and a dot is followed by at least one digit, so frac[0] exists.
  if (!RE2::FullMatch(text, dollarPattern())) return std::nullopt;
  int64_t cents = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] != '.'; ++i) cents = cents * 10 + (text[i] - '0');
  cents *= 100;
  if (i < text.size()) {
    std::string_view frac = text.substr(i + 1);
    // The first decimal is worth ten cents: "0.5" gives 50, "0.05" gives 0 + 5.
    cents += (frac[0] - '0') * 10;
    if (frac.size() > 1) cents += frac[1] - '0';
  }
  return cents;
}

base::Result<int64_t> cashFilterCents(std::string_view text) {
  auto cents = dollarCents(text);
  if (!cents) return base::Fail("cash filter thresholds must be positive dollar amounts with at most two decimal places");
  // Zero gets this far because dollarCents accepts "0"; the lower bound refuses it.
  if (*cents < 1 || *cents > 2'000'000) return base::Fail("cash filter thresholds must be between $0.01 and $20,000");
  return *cents;
}

base::Result<CashThresholds> thresholds(const CashFilterSettings& filters) {
  auto micro = cashFilterCents(filters.MicroBelow);
  if (!micro) return std::unexpected(micro.error());
  auto low = cashFilterCents(filters.LowBelow);
  if (!low) return std::unexpected(low.error());
  auto mid = cashFilterCents(filters.MidBelow);
  if (!mid) return std::unexpected(mid.error());
  // Equal neighbours fail too, since a band between them would be empty.
  if (!(*micro < *low && *low < *mid)) return base::Fail("cash filter thresholds must increase: Micro < Low < Mid");
  return CashThresholds{*micro, *low, *mid};
}

base::Result<CashBlinds> parseCashBlinds(std::string_view text) {
  size_t slash = text.find('/');
  // Exactly one slash is allowed: none, or a second one, is refused.
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) {
    return base::Fail(std::string(kBlindsMessage));
  }
  auto small = dollarCents(base::TrimSpace(text.substr(0, slash)));
  auto big = dollarCents(base::TrimSpace(text.substr(slash + 1)));
  // The presence tests come first so that neither optional is read while empty. "0.02/0.05" passes
  // as 2 and 5; "1/1" fails because small must be below big.
  if (!small || !big || *small <= 0 || *small >= *big || *big > 2'000'000) {
    return base::Fail(std::string(kBlindsMessage));
  }
  return CashBlinds{*small, *big};
}

base::Result<void> validateCashLevels(const std::optional<std::vector<std::string>>& levels) {
  if (!levels) return {};
  if (levels->empty() || levels->size() > 64) return base::Fail("choose between 1 and 64 cash stake levels");
  std::vector<CashBlinds> seen;
  seen.reserve(levels->size());
  for (const std::string& level : *levels) {
    auto blinds = parseCashBlinds(level);
    if (!blinds) return std::unexpected(blinds.error());
    for (const CashBlinds& earlier : seen) {
      // Compares cents, not text, so "0.5/1" and "0.50/1.00" count as a repeat.
      if (earlier == *blinds) return base::Fail("cash stake levels must not repeat the same blind pair");
    }
    seen.push_back(*blinds);
  }
  return {};
}

base::Result<CashDimensions> cashDimensions(const TableSettings& offering) {
  if (!offering.Blinds.empty()) {
    if (offering.Tournament) return base::Fail("explicit cash blinds cannot be used for tournaments");
    auto blinds = parseCashBlinds(offering.Blinds);
    if (!blinds) return std::unexpected(blinds.error());
    return CashDimensions{1, 0};
  }
  // Runs before the real-money checks, so a stakes value of 0 or less is treated as 1 there as
  // well.
  int64_t unit = offering.Stakes < 1 ? 1 : offering.Stakes;
  if (!offering.RealMoney) return CashDimensions{unit, offering.BuyIn};
  if (offering.Tournament || unit > kMaxRealMoneyStakes || offering.BuyIn < 0 || offering.BuyIn > 1'000'000) {
    return base::Fail("invalid real-money cash stakes/buy-in");
  }
  // Dollars become cents. The limits above keep both products small: at most 1,000,000 and
  // 100,000,000.
  return CashDimensions{unit * 100, offering.BuyIn * 100};
}

base::Result<hand::Stakes> effectiveCashStakes(const TableSettings& offering) {
  if (!offering.Blinds.empty()) {
    if (offering.Tournament) return base::Fail("explicit cash blinds cannot be used for tournaments");
    auto blinds = parseCashBlinds(offering.Blinds);
    if (!blinds) return std::unexpected(blinds.error());
    int64_t s = blinds->Small, b = blinds->Big;
    // A 2/5 pair gives 0, 2, 5, 2, 5, 5, 10.
    return hand::Stakes{0, s, b, s, b, b, 2 * b};
  }
  auto dims = cashDimensions(offering);
  if (!dims) return std::unexpected(dims.error());
  int64_t u = dims->Unit;
  // The big amount is twice the unit here, while explicit blinds may have another ratio. A unit of
  // 100 gives 0, 100, 200, 100, 200, 200, 400.
  return hand::Stakes{0, u, 2 * u, u, 2 * u, 2 * u, 4 * u};
}

base::Result<BuyInBounds> cashBuyInBounds(int64_t unit) {
  // Dividing the maximum by 150 tests the largest product without computing it, so the test itself
  // cannot overflow.
  if (unit < 1 || unit > std::numeric_limits<int64_t>::max() / 150) {
    return base::Fail("cash buy-in unit exceeds supported range");
  }
  return BuyInBounds{unit * 100, unit * 60, unit * 150};
}

std::string cashAmount(int64_t cents) {
  if (cents < 0) {
    // Negates in unsigned arithmetic, because the lowest int64_t has no positive counterpart. -150
    // gives 150, printed as "-$1.50".
    uint64_t magnitude = 0 - uint64_t(cents);
    return fmt::format("-${}.{:02}", magnitude / 100, magnitude % 100);
  }
  return fmt::format("${}.{:02}", cents / 100, cents % 100);
}

std::string cashStakeIdentity(const TableSettings& offering) {
  if (!offering.Blinds.empty()) {
    // Built from the parsed cents, so "0.5/1" and "0.50/1.00" share the identity "50/100". Text
    // that does not parse falls through to the stakes value.
    if (auto blinds = parseCashBlinds(offering.Blinds)) return fmt::format("{}/{}", blinds->Small, blinds->Big);
  }
  return fmt::format("{}", offering.Stakes);
}

}  // namespace cardora::config
