/*
 * Decides whether a tournament sells chips, works out its add-on stack and validates the purchase
 * settings. validate checks raw ranges first, then fills defaults, then checks how the values fit
 * together, so later rules see completed numbers. It writes into the caller's settings as it goes,
 * and a refusal can leave some defaults filled in. Both it and addonStack share one calculation,
 * but only validate applies the ten million limit to the result.
 */
#include "config/purchase_settings.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "config/tournament_levels.h"

namespace cardora::config {

namespace {

constexpr int64_t kMaxAddonStack = 10'000'000;

// AddonBB times the second number of level `index`; nothing when the level is
// missing or the product overflows.
std::optional<int64_t> addonStackOfTable(const TournamentPurchaseSettings& p,
                                         const std::vector<std::vector<int64_t>>& levels) {
  // A fixed chip count wins and needs no level at all.
  if (p.AddonChips > 0) return p.AddonChips;
  if (p.AddonAfterLevel < 0 || p.AddonAfterLevel >= int64_t(levels.size())) return std::nullopt;
  // The index is 0-based, so AddonAfterLevel 3 reads the fourth row, the level played after the
  // break. With 25 BB and a second number of 20 the stack is 500.
  const auto& row = levels[size_t(p.AddonAfterLevel)];
  if (row.size() < 2) return std::nullopt;
  int64_t chips = 0;
  if (__builtin_mul_overflow(p.AddonBB, row[1], &chips)) return std::nullopt;
  return chips;
}

}  // namespace

bool enabled(const TournamentPurchaseSettings& purchases) {
  return purchases.Rebuys > 0 || purchases.AddonAfterLevel > 0;
}

base::Result<int64_t> addonStack(const TournamentPurchaseSettings& purchases, const SNGSettings& settings,
                                 std::string_view game) {
  auto chips = addonStackOfTable(purchases, gameLevelTable(settings, game));
  if (!chips) return base::Fail("add-on stack exceeds ten million chips");
  return *chips;
}

base::Result<void> validate(TournamentPurchaseSettings& p, std::string_view payoutMode, const SNGSettings& settings) {
  if (p.Rebuys < 0 || p.Rebuys > 10 || p.RebuyThroughLevel < 0 || p.AddonAfterLevel < 0 || p.AddonBB < 0 ||
      p.AddonBB > 1000 || p.AddonChips < 0 || p.AddonChips > kMaxAddonStack || p.DecisionSeconds < 0 ||
      p.DecisionSeconds > 120) {
    return base::Fail("invalid rebuy/add-on settings");
  }
  // Settings that sell nothing pass here with their zeros untouched.
  if (!enabled(p)) return {};
  if (payoutMode == "double_or_nothing") return base::Fail("Double or Nothing tournaments must be freezeouts");
  // Zero means unset and becomes 30 before the lower bound is tested, so only 1 to 9 are refused
  // below.
  if (p.DecisionSeconds == 0) p.DecisionSeconds = 30;
  if (p.DecisionSeconds < 10) return base::Fail("rebuy/add-on decisions require 10 to 120 seconds");
  const int64_t levels = int64_t(settings.Levels.size());
  // With 12 levels this gives 10, with 8 levels it gives 8.
  if (p.Rebuys > 0 && p.RebuyThroughLevel == 0) p.RebuyThroughLevel = std::min<int64_t>(levels, 10);
  // Rebuys may run through the last level, but an add-on needs a level after it.
  if (p.RebuyThroughLevel > levels || p.AddonAfterLevel >= levels) {
    return base::Fail("rebuy/add-on level outside the blind structure");
  }
  if (p.AddonAfterLevel == 0) return {};
  if (p.AddonBB == 0 && p.AddonChips == 0) p.AddonBB = 25;
  if (p.AddonBB > 0 && p.AddonChips > 0) return base::Fail("choose add-on BB or chips, not both");
  auto chips = addonStackOfTable(p, settings.Levels);
  if (!chips || *chips <= 0 || *chips > kMaxAddonStack) return base::Fail("add-on stack exceeds ten million chips");
  if (p.Rebuys == 0) return {};
  // Equal levels pass: rebuys through level 4 fit an add-on after level 4.
  if (p.AddonAfterLevel < p.RebuyThroughLevel) return base::Fail("rebuys must end no later than the add-on break");
  return {};
}

}  // namespace cardora::config
