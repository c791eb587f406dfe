/*
 * Turns a table's stakes into a display label and a band from 1 to 4. Labels prefer blinds, fall
 * back to bets, and show a dash when neither big amount is positive. Real-money bands compare
 * against thresholds parsed from three filter texts, while other tables use fixed limits.
 */
#include "config/stakes_labels.h"

#include <fmt/format.h>

namespace cardora::config {

std::string stakesLabel(const hand::Stakes& stakes) {
  if (stakes.BigBlind > 0) return fmt::format("{}/{}", stakes.SmallBlind, stakes.BigBlind);
  if (stakes.BigBet > 0) return fmt::format("{}/{}", stakes.SmallBet, stakes.BigBet);
  return "\u2014";
}

std::string cashStakesLabel(const TableSettings& settings, const hand::Stakes& stakes) {
  if (!settings.RealMoney) return stakesLabel(stakes);
  if (stakes.BigBlind > 0) return cashAmount(stakes.SmallBlind) + "/" + cashAmount(stakes.BigBlind);
  if (stakes.BigBet > 0) return cashAmount(stakes.SmallBet) + "/" + cashAmount(stakes.BigBet);
  return "\u2014";
}

CashThresholds lobbyThresholds(std::string_view micro, std::string_view low, std::string_view mid) {
  static const CashThresholds kDefaults{25, 100, 400};
  struct Last {
    std::string micro, low, mid;
    CashThresholds value;
    bool set = false;
  };
  // One entry per thread, so no lock is needed; `set` keeps three empty arguments from matching a
  // fresh entry.
  thread_local Last last;
  if (last.set && last.micro == micro && last.low == low && last.mid == mid) return last.value;
  CashFilterSettings filters{micro.empty() ? "0.25" : std::string(micro), low.empty() ? "1.00" : std::string(low),
                             mid.empty() ? "4.00" : std::string(mid)};
  auto parsed = thresholds(filters);
  // A failed parse is remembered too, as the defaults, so the same bad texts aren't parsed again.
  last = Last{std::string(micro), std::string(low), std::string(mid), parsed ? *parsed : kDefaults, true};
  return last.value;
}

int cashStakesBand(const TableSettings& settings, const hand::Stakes& stakes, bool blindsGame,
                   const CashThresholds& t) {
  if (settings.RealMoney) {
    int64_t amount = stakes.BigBlind > 0 && blindsGame ? stakes.BigBlind : stakes.BigBet;
    // Limits are exclusive here: with Micro at 25, 24 is band 1 and 25 is band 2.
    if (amount < t.Micro) return 1;
    if (amount < t.Low) return 2;
    if (amount < t.Mid) return 3;
    return 4;
  }
  int64_t big = stakes.BigBlind, bet = stakes.BigBet;
  // Division truncates: with `Blinds` set, a big blind of 450 and no bet becomes 4, band 1; 500
  // becomes 5, band 2.
  if (!settings.Blinds.empty()) {
    big /= 100;
    bet /= 100;
  }
  // Unlike the real-money branch, a positive bet wins over the big blind, and `blindsGame` is
  // ignored.
  int64_t amount = bet > 0 ? bet : big;
  if (amount <= 4) return 1;
  if (amount <= 20) return 2;
  if (amount <= 100) return 3;
  return 4;
}

int cashStakesBandWithFilters(const TableSettings& settings, const hand::Stakes& stakes, bool blindsGame,
                              std::string_view micro, std::string_view low, std::string_view mid) {
  return cashStakesBand(settings, stakes, blindsGame, lobbyThresholds(micro, low, mid));
}

}  // namespace cardora::config
