/*
 * Turns a tournament record into prize money in stages: a pool is computed, split into slots by
 * weights or evenly for half the field, and the slots are then shared among players who finished
 * together. The award step writes the result into the player records and appends money rows in the
 * same pass. A refresh runs the whole path again from the places already stored on the players, so
 * those must be set first. Intermediate sums and products are held in 128 bits and narrowed
 * afterwards.
 */
#include "tournament/prizes.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>

namespace cardora::tournament {
namespace {

using Wide = __int128;
constexpr Wide kMaxAmount = std::numeric_limits<int64_t>::max();

// The built-in weights of an "mtt" paying `places` places.
std::vector<int64_t> builtInMTTWeights(int64_t places) {
  switch (places) {
    case 1:
      return {100};
    case 2:
      return {60, 40};
    case 3:
      return {50, 30, 20};
    case 4:
      return {40, 30, 20, 10};
    case 5:
      return {35, 25, 20, 12, 8};
    default:
      break;
  }
  // Past five places the weights fall off as 1,000,000 / i: six places give 1000000, 500000,
  // 333333, 250000, 200000, 166666. The floor of 1 keeps places beyond the millionth from getting
  // a zero weight.
  std::vector<int64_t> w(static_cast<size_t>(places));
  for (int64_t i = 1; i <= places; ++i) w[static_cast<size_t>(i - 1)] = std::max<int64_t>(1'000'000 / i, 1);
  return w;
}

// Paid places of an "mtt" for a field of at least 1.
int64_t mttPaidPlaces(const SNGTournament& t, int64_t field) {
  const Wide extraTables = (static_cast<Wide>(field) + 5) / 6 - 1;
  Wide places = static_cast<Wide>(t.PaidPlacesFirstTable) + static_cast<Wide>(t.PaidPlacesExtraTable) * extraTables;
  // Clamping before the cast matters because the product above can exceed 64 bits. The bounds are
  // in order only for a field of at least 1, which PayoutWeights ensures by returning early.
  places = std::clamp<Wide>(places, 1, field);
  return static_cast<int64_t>(places);
}

}  // namespace

base::Result<int64_t> PrizePool(const SNGTournament& t, int64_t field) {
  Wide collected = static_cast<Wide>(field) * t.Config.Entry;
  // The extras come from the player list, while the entries are counted from `field`; the two
  // sizes are not compared.
  for (const SNGPlayer& p : t.Players) collected += p.ExtraPaid;
  const Wide pool = std::max<Wide>(t.Guarantee, collected);
  if (pool < 0 || pool > kMaxAmount) return base::Fail(kPrizePoolOutOfRange);
  return static_cast<int64_t>(pool);
}

std::vector<int64_t> PayoutWeights(const SNGTournament& t, int64_t field) {
  if (!t.Payouts.empty()) return t.Payouts;
  if (t.Kind == "mtt") {
    if (field <= 0) return {};
    if (field == 2) return {100};
    return builtInMTTWeights(mttPaidPlaces(t, field));
  }
  return t.Config.Payouts;
}

base::Result<std::vector<int64_t>> PrizeSlotsForField(const SNGTournament& t, int64_t field) {
  if (field <= 0) return std::vector<int64_t>{};
  // The pool is checked before the payout mode, so a pool out of range fails even for an odd
  // double-or-nothing field that would pay nothing.
  auto pool = PrizePool(t, field);
  if (!pool) return base::Fail(pool.error());

  if (t.PayoutMode == "double_or_nothing") {
    if (field < 2 || field % 2 != 0) return std::vector<int64_t>{};
    const int64_t count = field / 2;
    std::vector<int64_t> slots(static_cast<size_t>(count), *pool / count);
    // A pool of 1002 for 10 players gives five slots of 200 and a rest of 2, so the first becomes
    // 202.
    slots[0] += *pool % count;
    return slots;
  }

  const std::vector<int64_t> weights = PayoutWeights(t, field);
  if (weights.empty()) return std::vector<int64_t>{};
  Wide sum = 0;
  for (int64_t w : weights) {
    if (w < 0) return base::Fail(kBadPayoutWeights);
    sum += w;
  }
  // With negative weights refused above, a zero sum means that every weight is zero; going on
  // would divide by zero below.
  if (sum == 0) return base::Fail(kBadPayoutWeights);

  // pool x w fits: both are below 2^63. Each share is at most the pool, and
  // the shares add up to at most the pool, so the rest is never negative.
  std::vector<int64_t> slots(weights.size());
  Wide paid = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    slots[i] = static_cast<int64_t>(static_cast<Wide>(*pool) * weights[i] / sum);
    paid += slots[i];
  }
  slots[0] += static_cast<int64_t>(static_cast<Wide>(*pool) - paid);
  return slots;
}

base::Result<void> AwardTournamentGroup(SNGTournament& t, std::span<const size_t> group, int64_t place,
                                        std::span<const int64_t> slots,
                                        std::vector<store::TournamentMoney>& money) {
  if (group.empty() || place < 1) return base::Fail(kBadPlaceGroup);
  std::vector<size_t> members(group.begin(), group.end());
  for (size_t i : members) {
    if (i >= t.Players.size()) return base::Fail(kBadPlaceGroup);
  }
  // Sorting by index puts repeats side by side for the check below, and gives the later stable
  // sort its list order for equal ids.
  std::ranges::sort(members);
  if (std::ranges::adjacent_find(members) != members.end()) return base::Fail(kBadPlaceGroup);
  // Byte-wise EntrantID order (char_traits<char> compares as unsigned char);
  // equal ids keep list order.
  std::ranges::stable_sort(members, [&](size_t a, size_t b) { return t.Players[a].EntrantID < t.Players[b].EntrantID; });

  Wide sum = 0;
  const Wide size = static_cast<Wide>(members.size());
  for (Wide k = 0; k < size; ++k) {
    const Wide slot = static_cast<Wide>(place) - 1 + k;
    // Places past the last slot add nothing but still count in the divisor: two players tied at
    // place 4 of four slots, the last worth 100, get 50 each.
    if (slot >= static_cast<Wide>(slots.size())) break;
    sum += slots[static_cast<size_t>(slot)];
  }
  const Wide share = sum / size;
  const Wide rest = sum % size;
  for (size_t k = 0; k < members.size(); ++k) {
    SNGPlayer& p = t.Players[members[k]];
    p.Place = place;
    p.Prize = static_cast<int64_t>(share + (static_cast<Wide>(k) < rest ? 1 : 0));
    p.StartAck = true;
    p.ResultAck = false;
    if (p.Prize > 0) {
      money.push_back(store::TournamentMoney{
          .AccountID = p.AccountID,
          .Amount = p.Prize,
          .Kind = std::string(p.Bot ? store::sng::kBotPrize : store::sng::kPrize)});
    }
  }
  return {};
}

base::Result<void> RefreshPurchasePrizes(SNGTournament& t, std::vector<store::TournamentMoney>& money) {
  // Cleared before anything can fail, so an error from the slots leaves `money` empty and the
  // players untouched.
  money.clear();
  std::map<int64_t, std::vector<size_t>> groups;
  for (size_t i = 0; i < t.Players.size(); ++i) {
    // Players without a place join no group and keep the prize they had.
    if (t.Players[i].Place > 0) groups[t.Players[i].Place].push_back(i);
  }
  auto slots = PrizeSlotsForField(t, static_cast<int64_t>(t.Players.size()));
  if (!slots) return base::Fail(slots.error());
  for (const auto& [place, members] : groups) {
    if (auto ok = AwardTournamentGroup(t, members, place, *slots, money); !ok) return ok;
  }
  return {};
}

}  // namespace cardora::tournament
