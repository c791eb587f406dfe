/*
 * Checks the tournament speed and level settings and turns level rows into the stakes a given game
 * is played for. Speeds are filled in first and then checked together with the level tables, and
 * the conversion code relies on that check, since it indexes row columns without looking at their
 * number. gameLevelTable picks the table for a game: mixed levels for the 8-game, fixed-limit
 * levels for limit games, and the blind levels when the special table is empty. stakes follows the
 * same choice and derives bets, antes and bring-ins, while forGame reduces the chosen table to two
 * columns.
 */
#include "config/tournament_levels.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace cardora::config {

namespace {

constexpr int64_t kMaxLevelAmount = 100'000'000;
constexpr size_t kMaxLevelRows = 256;

// Ties a speed's configured name to its member in TournamentSpeeds, so filling and checking run
// over the same list and cannot drift apart.
struct SpeedRowRef {
  const char* name;
  TournamentSpeed TournamentSpeeds::*row;
  int64_t defaultBB;
};
constexpr SpeedRowRef kSpeedRows[] = {
    {"normal", &TournamentSpeeds::Normal, 100},
    {"turbo", &TournamentSpeeds::Turbo, 50},
    {"hyper", &TournamentSpeeds::Hyper, 20},
};

bool isStudLevelGame(std::string_view game) { return game == "razz" || game == "stud" || game == "stud_hilo"; }

// Integer division of a small level can reach 0, for example 1 / 5, and a forced bet must be at
// least one chip.
int64_t atLeastOne(int64_t v) { return v < 1 ? 1 : v; }

// previous is null for the first row. Later rows may repeat a level but not go down, while the
// optional ante may fall again and is limited only by the row's own big blind.
bool validBlindLevelRow(const std::vector<int64_t>& row, const std::vector<int64_t>* previous) {
  if (row.size() != 2 && row.size() != 3) return false;
  int64_t small = row[0], big = row[1];
  if (small <= 0 || big < small || big > kMaxLevelAmount) return false;
  if (previous != nullptr && (small < (*previous)[0] || big < (*previous)[1])) return false;
  if (row.size() == 3 && (row[2] < 0 || row[2] > big)) return false;
  return true;
}

bool validFixedLevelRow(const std::vector<int64_t>& row, const std::vector<int64_t>* previous) {
  if (row.size() != 4 && row.size() != 5) return false;
  int64_t small = row[0], big = row[1], ante = row[2], bringIn = row[3];
  if (small <= 0 || big < small || big > kMaxLevelAmount) return false;
  if (previous != nullptr && (small < (*previous)[0] || big < (*previous)[1])) return false;
  // Ante and bring-in are required here and at least 1. The bring-in may not exceed the small bet,
  // because it is a forced part of that bet.
  if (ante < 1 || ante > kMaxLevelAmount || bringIn < 1 || bringIn > small) return false;
  if (row.size() == 5 && (row[4] < 0 || row[4] > small)) return false;
  return true;
}

// Reads six columns straight away, so the caller must have checked that the row has 6 or 7.
bool validMixedLevelRow(const std::vector<int64_t>& row, const std::vector<int64_t>* previous) {
  for (size_t i = 0; i < 6; ++i) {
    if (row[i] < 1 || row[i] > kMaxLevelAmount) return false;
    if (previous != nullptr && row[i] < (*previous)[i]) return false;
  }
  // The big blind may not be below the small blind, nor the big bet below the small bet, and the
  // bring-in in column 5 may not exceed the small bet in column 2.
  if (row[1] < row[0] || row[3] < row[2] || row[2] < row[5]) return false;
  if (row.size() == 7 && (row[6] < 0 || row[6] > row[1])) return false;
  return true;
}

}  // namespace

void fillTournamentSpeeds(TournamentSpeeds& speeds, const DefinedKeys& defined) {
  for (const SpeedRowRef& ref : kSpeedRows) {
    TournamentSpeed& row = speeds.*ref.row;
    std::string prefix = std::string("tournament_speeds.") + ref.name + ".";
    if (!defined.Has(prefix + "minutes_per_level")) row.MinutesPerLevel = 5;
    // The default applies only when neither form of stack was written. Filling it in next to a
    // written starting_chips would set both, and the later check would refuse the row.
    if (!defined.Has(prefix + "starting_bb") && !defined.Has(prefix + "starting_chips")) row.StartingBB = ref.defaultBB;
  }
}

// Unknown or empty speeds get the normal row. The result refers into speeds, so it must not
// outlive it.
const TournamentSpeed& speedRow(const TournamentSpeeds& speeds, std::string_view speed) {
  if (speed == "hyper") return speeds.Hyper;
  if (speed == "turbo") return speeds.Turbo;
  return speeds.Normal;
}

base::Result<void> checkTournamentSpeedsAndLevels(const TournamentSpeeds& speeds, const SNGSettings& settings) {
  for (const SpeedRowRef& ref : kSpeedRows) {
    const TournamentSpeed& row = speeds.*ref.row;
    // Comparing the two tests with == is true when both stacks are set or both are zero, so
    // exactly one must be given. A chip count from 1 to 19 is refused as well.
    bool bad = row.MinutesPerLevel < 1 || row.MinutesPerLevel > 1440 || row.StartingBB < 0 ||
               row.StartingBB > 10000 || row.StartingChips < 0 || row.StartingChips > 10'000'000 ||
               (row.StartingBB != 0) == (row.StartingChips != 0) ||
               (row.StartingChips >= 1 && row.StartingChips <= 19);
    if (bad) {
      return base::Fail(fmt::format(
          "invalid tournament_speeds.{}: use 1\u20131440 minutes and either starting_bb or starting_chips", ref.name));
    }
  }

  const auto& blinds = settings.Levels;
  // Blind levels may not be empty because they are the fallback for every game. The fixed-limit
  // and mixed tables may be, since an empty one simply hands over to these.
  if (blinds.empty() || blinds.size() > kMaxLevelRows) {
    return base::Fail("SNG/MTT needs 1\u2013256 NL/PL blind levels");
  }
  for (size_t i = 0; i < blinds.size(); ++i) {
    if (!validBlindLevelRow(blinds[i], i > 0 ? &blinds[i - 1] : nullptr)) {
      return base::Fail(
          fmt::format("invalid NL/PL blind level {}: expected [small blind, big blind, optional ante]", i + 1));
    }
  }

  const auto& fixed = settings.FixedLimitLevels;
  if (fixed.size() > kMaxLevelRows) return base::Fail("too many fixed-limit levels");
  for (size_t i = 0; i < fixed.size(); ++i) {
    // A row of the wrong length never serves as the previous one: it fails first.
    if (!validFixedLevelRow(fixed[i], i > 0 ? &fixed[i - 1] : nullptr)) {
      return base::Fail(fmt::format(
          "invalid fixed-limit level {}: expected [small bet, big bet, ante, bring-in, optional blind-game ante]",
          i + 1));
    }
  }

  const auto& mixed = settings.MixedLevels;
  if (mixed.size() > kMaxLevelRows) return base::Fail("too many mixed-game levels");
  for (size_t i = 0; i < mixed.size(); ++i) {
    // The length comes first because validMixedLevelRow indexes the columns without checking.
    if (mixed[i].size() != 6 && mixed[i].size() != 7) {
      return base::Fail(fmt::format(
          "invalid mixed level {}: expected [small blind, big blind, small bet, big bet, ante, bring-in, optional "
          "blind-game ante]",
          i + 1));
    }
    if (!validMixedLevelRow(mixed[i], i > 0 ? &mixed[i - 1] : nullptr)) {
      return base::Fail(fmt::format("invalid mixed level {}", i + 1));
    }
  }
  return {};
}

bool isLimitTournamentGame(std::string_view game) {
  return isStudLevelGame(game) || game == "lhe" || game == "horse" || game == "lowball_triple";
}

// Returns a reference to a member of settings, not a copy. forGame compares its address to tell
// which table was chosen.
const std::vector<std::vector<int64_t>>& gameLevelTable(const SNGSettings& settings, std::string_view game) {
  if (game == "8-game" && !settings.MixedLevels.empty()) return settings.MixedLevels;
  if (isLimitTournamentGame(game) && !settings.FixedLimitLevels.empty()) return settings.FixedLimitLevels;
  return settings.Levels;
}

std::vector<hand::Stakes> stakes(const SNGSettings& settings, std::string_view game) {
  std::vector<hand::Stakes> out;
  // The lower bounds of 1 and 2 also prevent a division by zero, and they keep the derived
  // bring-in at no more than half the amount it is taken from, apart from the one-chip minimum.
  const int64_t anteDivisor = settings.StudAnteDivisor > 1 ? settings.StudAnteDivisor : 1;
  const int64_t bringInDivisor = settings.StudBringInDivisor > 2 ? settings.StudBringInDivisor : 2;
  const bool stud = isStudLevelGame(game);

  if (game == "8-game" && !settings.MixedLevels.empty()) {
    out.reserve(settings.MixedLevels.size());
    for (const auto& r : settings.MixedLevels) {
      out.push_back({.BlindAnte = r.size() > 6 ? r[6] : 0,
                     .SmallBlind = r[0],
                     .BigBlind = r[1],
                     .Ante = r[4],
                     .BringIn = r[5],
                     .SmallBet = r[2],
                     .BigBet = r[3]});
    }
    return out;
  }
  if (isLimitTournamentGame(game) && !settings.FixedLimitLevels.empty()) {
    out.reserve(settings.FixedLimitLevels.size());
    for (const auto& r : settings.FixedLimitLevels) {
      hand::Stakes s{.Ante = r[2], .BringIn = r[3], .SmallBet = r[0], .BigBet = r[1]};
      // Stud games keep their blinds at the default. For the others the small bet serves as the
      // big blind: a row {20, 40, 4, 5} gives blinds 10/20 and bets 20/40.
      if (!stud) {
        s.BigBlind = r[0];
        s.SmallBlind = atLeastOne(r[0] / 2);
        s.BlindAnte = r.size() > 4 ? r[4] : 0;
      }
      out.push_back(s);
    }
    return out;
  }
  out.reserve(settings.Levels.size());
  // Without a fixed-limit table the blinds become the bets. With divisors 5 and 4, a level {15,
  // 30} gives stud an ante of 3, a bring-in of 15 / 4 = 3 and bets 15/30.
  if (isLimitTournamentGame(game)) {
    for (const auto& r : settings.Levels) {
      hand::Stakes s{.Ante = atLeastOne(r[0] / anteDivisor),
                     .BringIn = atLeastOne(r[0] / bringInDivisor),
                     .SmallBet = r[0],
                     .BigBet = r[1]};
      if (!stud) {
        s.BigBlind = r[0];
        s.SmallBlind = atLeastOne(r[0] / 2);
        // The ante is written for a big blind of r[1], but here the big blind is the smaller r[0],
        // so the ante is halved.
        s.BlindAnte = r.size() > 2 ? r[2] / 2 : 0;
      }
      out.push_back(s);
    }
    return out;
  }
  const bool eightGame = game == "8-game";
  for (const auto& r : settings.Levels) {
    hand::Stakes s{.BlindAnte = r.size() > 2 ? r[2] : 0,
                   .SmallBlind = r[0],
                   .BigBlind = r[1],
                   .SmallBet = r[1],
                   .BigBet = 2 * r[1]};
    // The 8-game also contains stud rounds, so it needs an ante and a bring-in. They come from the
    // big blind, which is the small bet here: 20 with divisors 5 and 4 gives 4 and 5.
    if (eightGame) {
      s.Ante = atLeastOne(r[1] / anteDivisor);
      s.BringIn = atLeastOne(r[1] / bringInDivisor);
    }
    out.push_back(s);
  }
  return out;
}

SNGSettings forGame(const SNGSettings& settings, std::string_view game) {
  SNGSettings copy = settings;
  const auto& table = gameLevelTable(settings, game);
  // When the blind table itself was chosen the copy stays as it is, including the optional antes.
  // Otherwise only the first two columns are kept, so {20, 40, 4, 5} becomes {20, 40}.
  if (&table != &settings.Levels) {
    copy.Levels.clear();
    copy.Levels.reserve(table.size());
    for (const auto& r : table) copy.Levels.push_back({r[0], r[1]});
  }
  return copy;
}

}  // namespace cardora::config
