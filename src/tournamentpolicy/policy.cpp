/*
 * Decides by a chain of checks that return false at the first mismatch, with the payout sum as the
 * last one; the answer rests on the arguments alone.
 */
#include "tournamentpolicy/policy.h"

#include <array>

namespace cardora::tournamentpolicy {

namespace {

constexpr std::array<std::string_view, 11> kBotGames = {
    "nlhe", "lhe", "plo", "plo8", "omaha_hilo", "stud", "stud_hilo", "razz", "lowball_triple", "horse", "8-game",
};

constexpr int64_t kEntryStep = 10000;  // one US cent in USDC units
constexpr int64_t kMaxEntry = 990000;

}  // namespace

bool RealMoneyBotsAllowed(std::string_view game, std::string_view kind, std::string_view /*profileID*/,
                          std::string_view payoutMode, int64_t seats, int64_t entryUnits,
                          std::span<const int64_t> payouts, bool /*purchases*/) {
  bool known = false;
  for (std::string_view g : kBotGames) known = known || g == game;
  if (!known || kind != "sng" || seats < 3) return false;
  if (entryUnits < kEntryStep || entryUnits > kMaxEntry || entryUnits % kEntryStep != 0) return false;
  if (!payoutMode.empty() && payoutMode != "standard" && payoutMode != "double_or_nothing") return false;
  // seats is at least 3 by now, so its cast to unsigned cannot turn a negative number into a huge
  // limit.
  if (payouts.empty() || static_cast<uint64_t>(payouts.size()) > static_cast<uint64_t>(seats)) return false;
  // Each share is 0..100, so the running sum stays far inside int64.
  int64_t sum = 0;
  // The range is checked share by share because a sum alone would accept 50, 60, -10.
  for (int64_t share : payouts) {
    if (share < 0 || share > 100) return false;
    sum += share;
  }
  return sum == 100;
}

}  // namespace cardora::tournamentpolicy
