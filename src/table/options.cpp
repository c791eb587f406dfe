// Top-ups, the rabbit hunt, run it twice and the tournament rules.
#include <algorithm>

#include "table/table.h"

namespace cardora::table {

// Changes table options between hands and answers questions about the last settled one. Top-ups
// and the tournament calls need hand_ to be empty, while run-it-twice consent may also change
// mid-hand. The rabbit hunt reads only history_, so it depends on Settle having stored an entry
// that TakeHistory has not yet removed. The calls that report errors check first and write last,
// so a refusal leaves the table as it was.
std::vector<hand::RabbitCard> Rabbit::Cards() const {
  std::vector<hand::RabbitCard> out;
  for (const auto& street : Streets) out.insert(out.end(), street.Cards.begin(), street.Cards.end());
  return out;
}

base::Result<void> Table::TopUpTo(int64_t seat, int64_t target) {
  if (hand_) return base::Fail(ErrDuringHand);
  if (cfg_.Tournament) return base::Fail(ErrTopUpCashOnly);
  if (auto ok = checkSeatBare(seat); !ok) return ok;
  if (auto ok = checkBuyIn(target); !ok) return ok;
  auto& s = seats_[static_cast<size_t>(seat)];
  // Compared after the range check, so a target outside the range is reported as such even when it
  // is also below the stack.
  if (target <= s.Stack) return base::Fail(ErrTopUpMustIncrease);
  int64_t boughtIn = 0;
  // BoughtIn grows by the chips added, not by the target: from 80 to 100 it rises by 20.
  if (__builtin_add_overflow(s.BoughtIn, target - s.Stack, &boughtIn)) return base::Fail(ErrStackOverflow);
  s.BoughtIn = boughtIn;
  s.Stack = target;
  return {};
}

base::Result<table::Rabbit> Table::RabbitHunt(int64_t seat) const {
  if (!cfg_.AllowRabbitHunt) return base::Fail(ErrRabbitDisabled);
  if (seat < 0 || seat >= Layout()) return base::Fail(base::Detail(ErrNoSuchSeat, fmt::format("{}", seat)));
  if (history_.empty()) return base::Fail(ErrNoSettledHand);
  const table::History& last = history_.back();
  // Uses the seats dealt into that hand, so a player who only sat at the table is refused.
  if (!std::binary_search(last.Seats.begin(), last.Seats.end(), seat)) {
    return base::Fail(base::Detail(ErrRabbitNotDealt, fmt::format("seat {}", seat)));
  }
  if (!last.Hand().Uncontested) return base::Fail(ErrNothingUndealt);
  auto streets = last.Rabbit();
  // Also catches hands that ended by folds but have no board cards left, such as stud.
  if (streets.empty()) return base::Fail(ErrNothingUndealt);
  return table::Rabbit{.HandID = last.HandID, .AskedBy = seat, .Streets = std::move(streets)};
}

bool Table::SupportsRunItTwice() const { return hand::SupportsRunItTwice(CurrentSpec(), cfg_.Tournament); }

base::Result<void> Table::SetRunItTwice(int64_t seat, bool on) {
  if (auto ok = checkSeatBare(seat); !ok) return ok;
  seats_[static_cast<size_t>(seat)].RunItTwice = on;
  // The running hand got its copy of the choice at the start, so it has to be told separately.
  if (hand_) hand_->SetRunItTwice(seat, on);
  return {};
}

base::Result<void> Table::SetTournamentStakes(const hand::Stakes& stakes) {
  if (!cfg_.Tournament || hand_) return base::Fail(ErrDuringHand);
  if (stakes.BlindAnte < 0 || stakes.BlindAnte > stakes.BigBlind) return base::Fail(ErrTournamentBlindAnte);
  // A level must suit each game of the rotation, not just the current one; cfg_.Stakes is written
  // only after all have passed.
  for (const auto& game : variants_) {
    if (game->Forced.Blinds && (stakes.SmallBlind < 1 || stakes.BigBlind < stakes.SmallBlind)) {
      return base::Fail(ErrTournamentBlinds);
    }
    if (game->Forced.BringIn && (stakes.Ante < 1 || stakes.BringIn < 1 || stakes.SmallBet < stakes.BringIn ||
                                 stakes.BigBet < stakes.SmallBet)) {
      return base::Fail(ErrTournamentBringIn);
    }
    if (game->Betting.Kind == variant::kBettingFixed && (stakes.SmallBet < 1 || stakes.BigBet < stakes.SmallBet)) {
      return base::Fail(ErrTournamentLimits);
    }
  }
  cfg_.Stakes = stakes;
  return {};
}

// Drops pending sit-outs and owed blinds along with the state, so nothing left from before takes
// the seat out again or charges it.
void Table::sitIn(table::Seat& s) {
  s.State = SeatState::kPlaying;
  s.SitOutPending = s.SitOutAllPending = s.SitOutNextBigBlind = s.SitOutAllNextBigBlind = false;
  s.owesSmallBlind_ = s.owesBigBlind_ = false;
  s.ManualBlinds = false;
}

void Table::TournamentSitIn(int64_t seat) {
  if (!cfg_.Tournament || hand_ || seat < 0 || seat >= Layout()) return;
  auto& s = seats_[static_cast<size_t>(seat)];
  if (s.Stack <= 0) return;
  sitIn(s);
}

base::Result<void> Table::RestoreTournament(std::span<const int64_t> stacks, std::span<const int64_t> timeBanks,
                                            int64_t handNumber, int64_t button) {
  if (!cfg_.Tournament || hand_ || static_cast<int64_t>(stacks.size()) != Layout() || button < 0 ||
      button >= Layout() || handNumber < 0) {
    return base::Fail(ErrInvalidCheckpoint);
  }
  // Checks all stacks before the second loop writes one, so a bad entry late in the list cannot
  // leave a half-restored table.
  for (size_t i = 0; i < stacks.size(); ++i) {
    if (stacks[i] < 0) return base::Fail(ErrCheckpointNegativeStack);
    if (stacks[i] != 0 && !seats_[i].Occupied()) return base::Fail(ErrCheckpointEmptySeat);
  }
  const int64_t full = fullBankMs();
  for (size_t i = 0; i < stacks.size(); ++i) {
    auto& s = seats_[i];
    if (!s.Occupied()) continue;
    s.Stack = stacks[i];
    if (s.Stack == 0) {
      s.State = SeatState::kSittingOut;
    } else {
      sitIn(s);
    }
    // Seats beyond the end of timeBanks keep their bank. With a full bank of 60000, 90000 becomes
    // 60000 and -5 becomes 0.
    if (i < timeBanks.size()) s.timeBankMs_ = std::clamp<int64_t>(timeBanks[i], 0, full);
  }
  // This is the last hand played: StartHand counts on from it, so 41 makes the next hand 42.
  handNumber_ = handNumber;
  button_ = button;
  return {};
}

}  // namespace cardora::table
