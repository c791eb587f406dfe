// The simplest layer of the computer players: the percentage-driven Style
// every game falls back to, its draw-game discard rule, and the three
// archetypes (temperaments) that shift both this style and the table-driven
// play of the other bot engines.
//
// Everything here is a pure function of its arguments and of the generator the
// caller passes in. The number and order of the generator's draws is part of
// the behaviour: the same generator drives the session's other bots too.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/pcg.h"
#include "cards/cards.h"
#include "hand/round.h"

namespace cardora::bot {

// The five percentages of the simple bot (meant to lie in 0..100).
struct Style {
  int64_t FoldToBetPercent = 0;       // folding when facing a bet
  int64_t BetWhenCheckedPercent = 0;  // betting when checked to
  int64_t RaisePercent = 0;           // raising once the bet or fold chance did not fire
  int64_t WagerPotPercent = 0;        // bet/raise size as a pot share; >100 counts as 100, <=0 minimum
  int64_t DrawPercent = 0;            // drawing at all in a draw game

  // One betting decision. pot: every chip in the middle, this street's bets
  // included; committed: the bot's own bet on this street.
  hand::Action ActionAtPot(const hand::Legal& legal, int64_t pot, int64_t committed, base::Pcg& rng) const;
  // ActionAtPot with pot 0 and committed 0: every bet or raise is the minimum.
  hand::Action Action(const hand::Legal& legal, base::Pcg& rng) const;
  // Hole-card indexes to throw in a draw round allowing at most max cards;
  // empty = stand pat.
  std::vector<int> Discard(std::span<const cards::Card> hole, int64_t max, base::Pcg& rng) const;

  friend bool operator==(const Style&, const Style&) = default;
};

// A bot's temperament: 0 balanced, 1 loose and aggressive, 2 tight and
// passive; any other code behaves as 0.
struct Archetype {
  uint8_t Code = 0;

  constexpr Archetype() = default;
  constexpr Archetype(uint8_t code) : Code(code) {}  // NOLINT: archetypes are small codes

  // The base style adjusted for this archetype (wager and draw unchanged).
  bot::Style Style(const bot::Style& base) const;

  friend constexpr bool operator==(Archetype, Archetype) = default;
};

inline constexpr Archetype kBalanced{0};
inline constexpr Archetype kLooseAggressive{1};
inline constexpr Archetype kTightPassive{2};

// 32-bit FNV-1a of the text's bytes.
uint32_t Fnv1a32(std::string_view text);
// The archetype of a bot from its player identity ("bot:" + key): FNV-1a mod 3.
Archetype ArchetypeForIdentity(std::string_view identity);

// The bet or raise size over [lo, hi] from base plus wagerPotPercent of pot
// (capped at 100 %), worked out without overflow; lo when the percentage or
// the pot is not positive or the range is a single value.
int64_t WagerSize(int64_t wagerPotPercent, int64_t lo, int64_t hi, int64_t base, int64_t pot);

}  // namespace cardora::bot
