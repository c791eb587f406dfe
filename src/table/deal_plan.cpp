// The plan of the next deal (button, dealt seats, seats entering at the big
// blind, blind seats), owed blinds and the forced posts of the next deal.
//
// The plan runs on every session step between hands, so it works on the
// seats' states and stacks in fixed arrays and copies no text.
#include <algorithm>

#include "table/table.h"

namespace cardora::table {

std::pair<int64_t, int64_t> Table::blindSeats(int64_t button, const std::array<bool, kMaxSeats>& in) const {
  const int64_t n = Layout();
  int64_t first = -1, second = -1, count = 0;
  for (int64_t k = 1; k <= n; ++k) {
    const int64_t s = (button + k) % n;
    if (!in[s]) continue;
    if (count == 0) first = s;
    if (count == 1) second = s;
    ++count;
  }
  if (count < 2) return {-1, -1};
  // Heads-up the second seat met (the button, when dealt in) posts the small blind.
  if (count == 2) return {second, first};
  return {first, second};
}

base::Result<Table::Plan> Table::plan() const {
  const int64_t n = Layout();
  Plan p;
  // The states and stacks the plan works on; entering seats count as playing.
  std::array<SeatState, kMaxSeats> state{};
  std::array<bool, kMaxSeats> chips{};
  std::array<bool, kMaxSeats> skipNext{};
  for (int64_t i = 0; i < n; ++i) {
    const auto& s = seats_[static_cast<size_t>(i)];
    state[i] = s.State;
    chips[i] = s.Stack > 0;
    skipNext[i] = s.sittingOutNext_;
  }
  auto inHand = [&](int64_t i) { return state[i] == SeatState::kPlaying && !skipNext[i] && chips[i]; };

  p.button = button_;
  if (!inHand(p.button)) {
    for (int64_t k = 1; k < n; ++k) {
      const int64_t s = (button_ + k) % n;
      if (inHand(s)) {
        p.button = s;
        break;
      }
    }
  }

  auto enter = [&](int64_t s) {
    state[s] = SeatState::kPlaying;
    p.entering[p.enteringCount++] = s;
  };
  // A waiting seat enters when the big blind would fall on it: exactly one
  // playing seat with chips lies between the button and the seat.
  for (int64_t s = 0; s < n; ++s) {
    if (state[s] != SeatState::kWaitingForBlind) continue;
    int64_t between = 0;
    for (int64_t k = 1; k < n; ++k) {
      const int64_t o = (p.button + k) % n;
      if (o == s) break;
      if (state[o] == SeatState::kPlaying && chips[o]) ++between;
    }
    if (between == 1) enter(s);
  }

  for (int64_t s = 0; s < n; ++s) {
    p.dealt[s] = inHand(s);
    p.count += p.dealt[s] ? 1 : 0;
  }
  for (int64_t k = 1; k <= n && p.count < 2; ++k) {
    const int64_t s = (p.button + k) % n;
    if (state[s] != SeatState::kWaitingForBlind || !chips[s]) continue;
    enter(s);
    if (inHand(s)) {
      p.dealt[s] = true;
      ++p.count;
    }
  }
  if (p.count < 2) return base::Fail(ErrNotEnoughPlayers);

  std::tie(p.smallBlindSeat, p.bigBlindSeat) = blindSeats(p.button, p.dealt);
  return p;
}

bool Table::CanStartHand() const { return !handRunning() && plan().has_value(); }

std::pair<bool, bool> Table::owes(int64_t seat) const {
  const table::Seat* s = SeatRef(seat);
  if (s == nullptr || !s->Occupied() || !CurrentSpec().Forced.Blinds) return {false, false};
  return {s->owesSmallBlind_, s->owesBigBlind_};
}

bool Table::OwesSmallBlind(int64_t seat) const { return owes(seat).first; }
bool Table::OwesBigBlind(int64_t seat) const { return owes(seat).second; }

Debt Table::BlindDebt(int64_t seat) const {
  const auto [small, big] = owes(seat);
  const auto& stakes = cfg_.Stakes;
  if (big) return Debt{.Dead = 0, .Live = stakes.BigBlind};
  if (small) return Debt{.Dead = std::min(stakes.SmallBlind, stakes.BigBlind), .Live = 0};
  return Debt{};
}

base::Result<std::vector<BlindPost>> Table::BlindPosts() const {
  if (handRunning()) return base::Fail(ErrHandRunning);
  auto p = plan();
  if (!p) return std::unexpected(p.error());
  std::vector<BlindPost> out;
  const auto& spec = CurrentSpec();
  const hand::Stakes stakes = Stakes();
  if (!spec.Forced.Blinds || stakes.BigBlind <= 0) return out;

  const int64_t ante = spec.Forced.Ante ? std::max<int64_t>(stakes.Ante, 0) : 0;
  auto available = [&](int64_t seat) { return std::max<int64_t>(seats_[seat].Stack - ante, 0); };
  auto add = [&](int64_t seat, const char* kind, int64_t amount) {
    amount = std::min(amount, available(seat));
    if (amount <= 0) return;
    const auto& s = seats_[static_cast<size_t>(seat)];
    out.push_back(BlindPost{.Seat = seat, .Name = s.AccountID, .Kind = kind, .Amount = amount, .Entry = s.Entropy});
  };
  if (p->smallBlindSeat >= 0) {
    const Debt debt = BlindDebt(p->smallBlindSeat);
    if (debt.Live > stakes.SmallBlind) {
      add(p->smallBlindSeat, kPostMissedBlinds, debt.Live);
    } else {
      add(p->smallBlindSeat, kPostSmallBlind, stakes.SmallBlind);
    }
  }
  if (p->bigBlindSeat >= 0) add(p->bigBlindSeat, kPostBigBlind, stakes.BigBlind);
  for (int64_t s = 0; s < Layout(); ++s) {
    if (!p->dealt[s] || s == p->smallBlindSeat || s == p->bigBlindSeat) continue;
    const Debt debt = BlindDebt(s);
    add(s, kPostMissedBlinds, debt.Dead + debt.Live);
  }
  return out;
}

base::Result<void> Table::SetAutoPostBlinds(int64_t seat, bool on) {
  if (auto ok = checkSeatBare(seat); !ok) return ok;
  seats_[static_cast<size_t>(seat)].ManualBlinds = !on;
  return {};
}

bool Table::ApplyNextBigBlindSitOuts() {
  if (hand_ || !CurrentSpec().Forced.Blinds) return false;
  bool any = false;
  for (int64_t i = 0; i < Layout(); ++i) {
    auto p = plan();
    if (!p || p->bigBlindSeat < 0) break;
    const auto& s = seats_[static_cast<size_t>(p->bigBlindSeat)];
    if (!s.SitOutNextBigBlind && !s.SitOutAllNextBigBlind) break;
    if (!SitOut(p->bigBlindSeat)) break;
    any = true;
  }
  return any;
}

}  // namespace cardora::table
