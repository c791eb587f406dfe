/*
 * Derives a tournament's format and state from the stored record; nothing is cached or changed,
 * and the sole outside input is the time passed in. Capacity is the base that table seats,
 * coordination and synchronized breaks build on, so a new case there moves all three. Capacity is
 * 0 for "mtt", so those rules test Kind as well.
 */
#include "tournament/record.h"

#include "config/purchase_settings.h"

namespace cardora::tournament {

int64_t Capacity(const SNGTournament& t) {
  if (t.Kind == "mtt") return 0;
  switch (t.MaxPlayers) {
    case 2:
    case 12:
    case 18:
    case 24:
      return t.MaxPlayers;
    default:
      return 6;
  }
}

int64_t TableSeats(const SNGTournament& t) {
  if (t.Kind == "mtt" && (t.SeatsPerTable == 2 || t.SeatsPerTable == 4 || t.SeatsPerTable == 6)) {
    return t.SeatsPerTable;
  }
  return Capacity(t) == 2 ? 2 : 6;
}

bool OffersPurchases(const SNGTournament& t) { return config::enabled(t.Config.Purchases); }

bool Coordinated(const SNGTournament& t) {
  return t.Kind == "mtt" || Capacity(t) >= 7 || t.PayoutMode == "double_or_nothing" || OffersPurchases(t);
}

std::string ProfileIDOf(const SNGTournament& t) { return t.ProfileID.empty() ? "standard" : t.ProfileID; }

bool SynchronizedBreaks(const SNGTournament& t) { return t.Kind == "mtt" || Capacity(t) > 6; }

// The reference points into t, so it must not outlive the record.
const std::vector<int64_t>& PayoutsInForce(const SNGTournament& t) {
  return t.Payouts.empty() ? t.Config.Payouts : t.Payouts;
}

// An empty Kind or PayoutMode and a MaxPlayers of 0 pass as the defaults. Payouts must match in
// order and length: {40, 60} fails.
bool BotPushFold6040(const SNGTournament& t) {
  if (t.Kind != "sng" && !t.Kind.empty()) return false;
  if (t.MaxPlayers != 0 && t.MaxPlayers != 6) return false;
  if (TableSeats(t) != 6 || t.Game != "nlhe") return false;
  if (t.PayoutMode != "standard" && !t.PayoutMode.empty()) return false;
  if (t.Config.Purchases.Rebuys > 0 || t.Config.Purchases.AddonAfterLevel > 0) return false;
  return PayoutsInForce(t) == std::vector<int64_t>{60, 40};
}

bool PreserveEmptyWeekly(const SNGTournament& t, base::Time now) {
  return !t.WeeklySlot.empty() && t.Status == kRegistering && t.Players.empty() && t.ScheduledAt > now;
}

bool Open(const SNGTournament& t) { return t.Status == kRegistering || t.Status == kRunning; }

}  // namespace cardora::tournament
