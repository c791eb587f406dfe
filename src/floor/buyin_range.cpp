// The buy-in range: what an account may bring to a cash table, from the
// table's bounds, its balance, the chips it recently left with and its
// preferred number of big blinds.
#include <algorithm>

#include <fmt/format.h>

#include "config/cash_stakes.h"
#include "floor/table_manager.h"

namespace cardora::floor {
namespace {

// The largest unit whose product with the highest preferred default (10,000
// big blinds) fits 64 bits.
constexpr int64_t kLargestDefaultUnit = 922'337'203'685'477;

// The table's default buy-in as the table itself settles it.
int64_t tableDefault(const table::Config& cfg) {
  if (cfg.DefaultBuyIn != 0) return cfg.DefaultBuyIn;
  return cfg.MinBuyIn > 0 ? cfg.MinBuyIn : cfg.MaxBuyIn;
}

// The big blind; the big bet at a single game without blinds.
int64_t bigUnit(const table::Config& cfg) {
  if (!cfg.Rotation && !cfg.Spec.Forced.Blinds) return cfg.Stakes.BigBet;
  return cfg.Stakes.BigBlind;
}

}  // namespace

BuyInQuote TableManager::buyInRange(TableEntry& entry, const account::Account& account) {
  return buyInRangeWith(entry, account, cashBalance(entry, account.ID));
}

BuyInQuote TableManager::buyInRangeWith(TableEntry& entry, const account::Account& account,
                                        const base::Result<int64_t>& balance) {
  BuyInQuote out;
  // 1.
  if (!balance) {
    out.error = balance.error();
    return out;
  }
  const table::Config& cfg = entry.cfg;
  const bool real = entry.realMoney();
  // 2.
  BuyInRange& r = out.range;
  r.max = cfg.MaxBuyIn > 0 ? std::min(cfg.MaxBuyIn, *balance) : *balance;
  // 3.
  const int64_t tableMin = std::max<int64_t>(cfg.MinBuyIn, 1);
  const int64_t floor = entry.sess->RatholeFloor(account.Name);
  r.min = std::max(tableMin, floor);
  // 4.
  if (r.max < r.min) {
    if (floor > tableMin) {
      out.error = base::Error::New(
          real ? fmt::format("you left this table with {}; return with at least that amount after the grace rules "
                             "allow it",
                             config::cashAmount(floor))
               : fmt::format("you left this table with {} chips; return with at least that amount after the grace "
                             "rules allow it",
                             floor));
    } else {
      out.error = base::Error::New(
          real ? fmt::format("you need at least {} to sit at this table; you have {}", config::cashAmount(r.min),
                             config::cashAmount(*balance))
               : fmt::format("you need at least {} chips to sit at this table; you have {}", r.min, *balance));
    }
    return out;
  }
  // 5.
  auto prefs = accounts_->BuyInPreferences(account.ID);
  if (!prefs) {
    out.error = prefs.error();
    return out;
  }
  // 6.
  r.bb = bigUnit(cfg);
  // 7. The preference is at most 10,000, so the product fits.
  int64_t def = tableDefault(cfg);
  if (r.bb >= 1 && r.bb <= kLargestDefaultUnit && prefs->DefaultBB >= 0 && prefs->DefaultBB <= 10'000) {
    def = prefs->DefaultBB * r.bb;
  }
  r.def = std::clamp(def, r.min, r.max);
  // 8.
  return out;
}

}  // namespace cardora::floor
