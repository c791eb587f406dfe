/*
 * Builds the text a tournament shows and decides how bots take part in it. The display name joins
 * the entry amount from entryAmount with the format from formatName, then adds a profile label and
 * a purchase mark when they apply; a custom name bypasses all of that. Real-money amounts are
 * integers in millionths of a dollar, while play-money amounts print as they stand. The functions
 * only read the record they are given.
 */
#include "tournament/names.h"

#include <fmt/format.h>

#include "base/text.h"
#include "tournamentpolicy/policy.h"

namespace cardora::tournament {

namespace {

constexpr int64_t kUnitsPerDollar = 1000000;

std::string entryAmount(const SNGTournament& t) {
  const int64_t entry = t.Config.Entry;
  if (!t.RealMoney) return fmt::format("{}", entry);
  // The remainder below a dollar, cut to whole cents: 5500000 leaves 500000, which gives 50 and so
  // "$5.50".
  const int64_t cents = entry % kUnitsPerDollar / 10000;
  if (cents == 0) return fmt::format("${}", entry / kUnitsPerDollar);
  return fmt::format("${}.{:02}", entry / kUnitsPerDollar, cents);
}

std::string formatName(const SNGTournament& t) {
  if (t.Kind == "mtt") {
    if (t.SeatsPerTable == 2) return "Heads-Up MTT";
    if (t.SeatsPerTable == 4) return "4-max MTT";
    return "MTT";
  }
  const int64_t capacity = Capacity(t);
  if (capacity == 2) return "Heads-Up";
  if (capacity == 6) return "6-max";
  return fmt::format("{}man", capacity);
}

}  // namespace

std::string TournamentDisplayName(const SNGTournament& t) {
  if (!t.CustomName.empty()) return t.CustomName;
  std::string name = entryAmount(t) + " " + formatName(t);
  const std::string_view label = base::TrimSpace(t.ProfileLabel);
  // The label is compared after trimming and without case, so " Normal " adds nothing to the name.
  if (!label.empty() && !base::EqualFoldASCII(label, "normal") && !base::EqualFoldASCII(label, "standard")) {
    name += " ";
    name += label;
  }
  const auto& purchases = t.Config.Purchases;
  if (purchases.Rebuys > 0 || purchases.AddonAfterLevel > 0) {
    // Rebuys appear as a count but the add-on only as 0 or 1: AddonAfterLevel 4 still gives "1A".
    name += fmt::format(" {}R{}A", purchases.Rebuys, purchases.AddonAfterLevel > 0 ? 1 : 0);
  }
  return name;
}

std::string TournamentPrizeLabel(const SNGTournament& t, int64_t amount) {
  if (!t.RealMoney) return fmt::format("{} play chips", amount);
  // Padding to six digits keeps the leading zeros: 10 becomes "000010", then "00001" once trailing
  // zeros go.
  std::string fraction = fmt::format("{:06}", amount % kUnitsPerDollar);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  while (fraction.size() < 2) fraction += '0';
  return fmt::format("${}.{}", amount / kUnitsPerDollar, fraction);
}

bool TournamentBotsAllowed(const SNGTournament* t) {
  if (t == nullptr) return false;
  if (!t->RealMoney) return BotPushFold6040(*t);
  return tournamentpolicy::RealMoneyBotsAllowed(t->Game, t->Kind, t->ProfileID, t->PayoutMode, t->MaxPlayers,
                                                t->Config.Entry, PayoutsInForce(*t), OffersPurchases(*t));
}

std::map<std::string, bot::Archetype> TournamentBotProfiles(const SNGTournament& t) {
  std::map<std::string, bot::Archetype> out;
  for (const auto& p : t.Players) {
    // The map is keyed by name, so of two bots sharing a name the later entrant's archetype stays.
    if (p.Bot) out[p.Name] = bot::ArchetypeForIdentity(p.PlayerID);
  }
  return out;
}

}  // namespace cardora::tournament
