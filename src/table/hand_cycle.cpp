// The table's side of one hand: the start (context from the plan of the next
// deal), the moves with the pending sit-outs after each, and the settlement
// (stacks, history, button, orbit, time banks, rotation, busted seats,
// released seats).
//
// The engine posts the blinds from each seat's LiveBlind/DeadBlind, builds
// the pots and takes the rake; the table only reads its result.
#include <algorithm>
#include <iterator>
#include <numeric>

#include "table/table.h"

namespace cardora::table {

// Runs one hand from planning to settlement. StartHand turns the plan into a hand::Context and
// keeps the engine's hand in hand_; the moves go to that object, and Settle moves it into history_
// and empties hand_. At the start the stacks, seats, button and game are copied into the hand*
// members, so Settle can tell the hand's own result from rebuys, departures and new arrivals made
// meanwhile. Settle then advances button, orbit, time banks and rotation in that order, since
// later steps read what earlier ones wrote.
base::Result<hand::Hand*> Table::StartHand() {
  if (handRunning()) return base::Fail(ErrHandRunning);
  // Both calls run ahead of plan(), so the deal is planned from the seats as they leave them.
  fillWaitlist();
  ApplyNextBigBlindSitOuts();
  auto planned = plan();
  if (!planned) return std::unexpected(planned.error());
  const Plan& p = *planned;

  std::string allocated;
  // The ID is fetched before button_, seat states or handNumber_ change, so a failed or empty
  // allocation leaves those as they were.
  if (cfg_.AllocateHandID) {
    auto id = cfg_.AllocateHandID();
    if (!id) return base::Fail(base::Wrap(id.error(), "table: allocate hand ID"));
    if (id->empty()) return base::Fail(ErrEmptyHandID);
    allocated = std::move(*id);
  }

  const int64_t n = Layout();
  button_ = p.button;
  for (int64_t i = 0; i < p.enteringCount; ++i) seats_[static_cast<size_t>(p.entering[i])].State = SeatState::kPlaying;
  // The flag holds for one deal. The plan has already left these seats out, so it can be dropped
  // here.
  for (auto& s : seats_) s.sittingOutNext_ = false;
  // The first hand of an orbit marks its button seat; Settle counts the orbit as finished when the
  // button comes back there.
  if (handsThisOrbit_ == 0) orbitStartButton_ = button_;

  const auto& game = currentShared();
  const bool blinds = game->Forced.Blinds;

  hand::Context ctx;
  ctx.Seats.reserve(static_cast<size_t>(n));
  ctx.Seed.PlayerEntropy.reserve(static_cast<size_t>(p.count));
  // Each seat of the layout gets an entry, dealt in or not, so an index is a seat number. Entropy
  // is collected only from dealt seats, in seat order: with seats 1 and 3 dealt out of six, there
  // are six entries and two entropies.
  for (int64_t i = 0; i < n; ++i) {
    auto& s = seats_[static_cast<size_t>(i)];
    hand::SeatInput in{.RunItTwice = s.RunItTwice,
                       .Seat = i,
                       .AccountID = s.AccountID,
                       .Stack = s.Stack,
                       .In = p.dealt[i],
                       .DeadBlind = 0,
                       .LiveBlind = 0};
    if (p.dealt[i]) {
      ctx.Seed.PlayerEntropy.push_back(s.Entropy);
      if (blinds) {
        const Debt debt = BlindDebt(i);
        in.LiveBlind = debt.Live;
        // Dead money is left out for the two seats that post the blinds of this deal.
        if (i != p.smallBlindSeat && i != p.bigBlindSeat) in.DeadBlind = debt.Dead;
      }
      s.owesSmallBlind_ = s.owesBigBlind_ = false;
    }
    ctx.Seats.push_back(std::move(in));
  }
  if (blinds) {
    // Seats the blinds pass while they are not dealt in owe them.
    std::array<bool, kMaxSeats> occupied{};
    for (int64_t i = 0; i < n; ++i) occupied[i] = seats_[static_cast<size_t>(i)].Occupied();
    // Worked out over the occupied seats, not the dealt ones, so it can land on a player who sits
    // out and differ from the plan's blind seats. A negative seat means there is no such blind.
    const auto [small, big] = blindSeats(button_, occupied);
    if (small >= 0 && !p.dealt[small]) seats_[static_cast<size_t>(small)].owesSmallBlind_ = true;
    if (big >= 0 && !p.dealt[big]) seats_[static_cast<size_t>(big)].owesBigBlind_ = true;
  }

  ++handNumber_;
  // handNumber_ is raised first because the generated ID contains it: table t1 gives "t1-h1-" and
  // then the entropy. An allocated ID is taken unchanged.
  if (allocated.empty()) {
    handID_.clear();  // keeps its buffer from the last hand
    fmt::format_to(std::back_inserter(handID_), "{}-h{}-{}", cfg_.ID, handNumber_, deck::NewEntropy());
  } else {
    handID_ = std::move(allocated);
  }
  handButton_ = button_;
  handVariant_ = game;
  // Settle subtracts these starting stacks from the engine's final ones, so they must not follow a
  // rebuy made during the hand.
  handStacks_.resize(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) handStacks_[static_cast<size_t>(i)] = seats_[static_cast<size_t>(i)].Stack;
  for (auto& d : handDeparted_) d.reset();
  handSeats_.clear();
  // Seats are added in ascending order, which the binary searches in Settle and RabbitHunt depend
  // on.
  for (int64_t i = 0; i < n; ++i) {
    auto& entropy = handEntropy_[static_cast<size_t>(i)];
    entropy.clear();  // keeps its buffer
    if (!p.dealt[i]) continue;
    handSeats_.push_back(i);
    entropy.append(seats_[static_cast<size_t>(i)].Entropy);
  }

  const hand::Stakes stakes = Stakes();
  ctx.PacedStreets = cfg_.PacedStreets;
  ctx.Tournament = cfg_.Tournament;
  ctx.HandID = handID_;
  ctx.TableID = cfg_.ID;
  ctx.Spec = game;
  ctx.Stakes = stakes;
  ctx.Button = button_;
  ctx.Seed.Version = 0;
  ctx.Seed.ServerSeed = deck::NewServerSeed();
  ctx.Seed.TableSalt = cfg_.Salt;
  ctx.RakeBasisPoints = cfg_.RakeBasisPoints;
  // The cap is three big blinds, or three small bets in a game without blinds: a big blind of 10
  // gives 30. A product beyond 64 bits becomes INT64_MAX.
  if (__builtin_mul_overflow(int64_t{3}, blinds ? stakes.BigBlind : stakes.SmallBet, &ctx.RakeCap)) {
    ctx.RakeCap = INT64_MAX;
  }

  auto started = hand::New(std::move(ctx));
  if (!started) {
    // Taking the number back keeps a refused deal from leaving a gap in the numbering.
    --handNumber_;
    return std::unexpected(started.error());
  }
  // The returned pointer leads into hand_, so it must not be used once Settle has moved the hand
  // out.
  hand_.emplace(std::move(*started));
  return &*hand_;
}

std::optional<hand::Decision> Table::Next() const {
  if (!hand_) return std::nullopt;
  return hand_->Next();
}

// A move the engine refuses returns before the pending sit-outs run, so it changes no seat. Draw
// and AdvanceDeal follow the same order.
base::Result<void> Table::Act(const hand::Action& action) {
  if (!hand_) return base::Fail(ErrNoHand);
  if (auto ok = hand_->Act(action); !ok) return ok;
  runPendingSitOuts();
  return {};
}

base::Result<void> Table::Draw(std::span<const int64_t> discards) {
  if (!hand_) return base::Fail(ErrNoHand);
  if (auto ok = hand_->Draw(discards); !ok) return ok;
  runPendingSitOuts();
  return {};
}

base::Result<void> Table::AdvanceDeal() {
  if (!hand_) return base::Fail(ErrNoHand);
  if (auto ok = hand_->AdvanceDeal(); !ok) return ok;
  runPendingSitOuts();
  return {};
}

base::Result<void> Table::Timeout() {
  if (!hand_) return base::Fail(ErrNoHand);
  // Read before the timeout is applied, because afterwards the hand has moved on and Next() no
  // longer describes the seat that ran out of time.
  const auto decision = hand_->Next();
  if (auto ok = hand_->Timeout(); !ok) return ok;
  // A seat that had to call or fold is taken out of play; a missed draw is not.
  if (decision && decision->Bet && !decision->Bet->CanCheck) {
    if (auto ok = SitOut(decision->Seat); !ok) return ok;
  }
  runPendingSitOuts();
  return {};
}

base::Result<table::Settlement> Table::Settle() {
  if (!hand_) return base::Fail(ErrNoHand);
  if (!hand_->Complete()) return base::Fail(ErrHandNotComplete);

  // The finished hand moves into the history; the settlement reads its result there.
  table::History h;
  h.Finished = std::make_shared<const hand::Hand>(std::move(*hand_));
  hand_.reset();
  // The reference points into the hand that h.Finished owns, so it outlives the reset of hand_.
  const hand::Result& result = h.Finished->ResultRef();

  table::Settlement st;
  st.Rake = result.Rake;
  st.HandID = handID_;
  st.HandNumber = handNumber_;
  st.VariantID = handVariant_->ID;
  st.Button = handButton_;
  st.CurrencyID = cfg_.CurrencyID;
  st.Pots = result.Pots;
  st.Awards = result.Awards;
  st.Reveal = result.Reveal;

  const int64_t n = Layout();
  st.Deltas.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    auto& departed = handDeparted_[static_cast<size_t>(i)];
    // A player who left mid-hand already has a finished delta. It is passed on as it is, and
    // whoever holds the seat now is skipped.
    if (departed) {
      st.Deltas.push_back(std::move(*departed));
      continue;
    }
    auto& s = seats_[static_cast<size_t>(i)];
    if (!s.Occupied() || static_cast<size_t>(i) >= result.Stacks.size()) continue;
    // The hand's result belongs to the player dealt in; one who sat down
    // after that player left (settled above) has no part in it.
    if (std::binary_search(handSeats_.begin(), handSeats_.end(), i) && !dealtPlayerSits(i)) continue;
    // Example: a seat dealt in with 1000 rebuys 500 and wins 200. The engine reports 1200, the
    // difference is 200, and the stack goes from 1500 to 1700.
    const int64_t diff = result.Stacks[static_cast<size_t>(i)] - handStacks_[static_cast<size_t>(i)];
    if (diff == 0) continue;
    // Chips added during the hand (a rebuy) stay: only the hand's change is applied.
    s.Stack += diff;
    st.Deltas.push_back(SeatDelta{.Seat = i, .AccountID = s.AccountID, .Delta = diff, .Stack = s.Stack});
  }

  h.HandID = handID_;
  h.HandNumber = handNumber_;
  h.VariantID = handVariant_->ID;
  h.Button = handButton_;
  h.Seats = handSeats_;
  h.Settlement = st;

  // The oldest pot makes room first, so the average covers at most kRecentPots hands.
  if (recentPots_.size() >= kRecentPots) recentPots_.erase(recentPots_.begin());
  recentPots_.push_back(hand::Total(result.Pots));
  history_.push_back(std::move(h));

  for (auto& d : handDeparted_) d.reset();

  // Runs before the button moves, so a seat that sits out here is not chosen as the next button.
  // Bit i of the mask stands for seat i.
  const uint32_t satOut = runPendingSitOuts();

  // The search ends on the present button at k = n, so a lone player keeps it, and with nobody
  // playing it stays put.
  for (int64_t k = 1; k <= n; ++k) {
    const int64_t s = (button_ + k) % n;
    if (seats_[static_cast<size_t>(s)].State == SeatState::kPlaying) {
      button_ = s;
      break;
    }
  }

  ++handsThisOrbit_;
  // With seats 0, 1 and 2 playing from button 0, the third settlement brings the button back to 0
  // and ends the orbit. If the marked seat stops playing, the button could not return to it, so
  // the mark moves to the current button.
  if (button_ == orbitStartButton_) {
    ++orbit_;
    handsThisOrbit_ = 0;
  } else if (seats_[static_cast<size_t>(orbitStartButton_)].State != SeatState::kPlaying) {
    orbitStartButton_ = button_;
  }

  refillTimeBanks();

  // Stamped after orbit_ may have gone up, so these sit-outs count from the new orbit even when
  // this hand closed the old one.
  for (int64_t i = 0; i < n; ++i) {
    if (satOut & (1u << i)) seats_[static_cast<size_t>(i)].satOutAtOrbit_ = orbit_;
  }

  const auto games = static_cast<int64_t>(variants_.size());
  if (games >= 2) {
    // A positive HandsPerGame changes the game after that many settled hands; otherwise it changes
    // when the orbit does. The index wraps, so with three games index 2 is followed by 0.
    if (cfg_.Rotation && cfg_.Rotation->HandsPerGame > 0) {
      if (++handsThisGame_ >= cfg_.Rotation->HandsPerGame) {
        handsThisGame_ = 0;
        rotationIndex_ = (rotationIndex_ + 1) % games;
      }
    } else if (orbit_ != gameStartOrbit_) {
      gameStartOrbit_ = orbit_;
      rotationIndex_ = (rotationIndex_ + 1) % games;
    }
  }

  for (auto& s : seats_) {
    if (s.State == SeatState::kPlaying && s.Stack <= 0) {
      s.State = SeatState::kSittingOut;
      s.satOutAtOrbit_ = orbit_;
      s.sittingOutNext_ = false;
    }
  }

  // h.Settlement was copied earlier, so seats released here appear in the returned settlement and
  // in released_, not in the history entry.
  releaseLongSitOuts(st.Released);
  released_.insert(released_.end(), st.Released.begin(), st.Released.end());

  // Comes last so that it sees the seats after the releases.
  fillWaitlist();
  return st;
}

// The swap leaves history_ empty, so RabbitHunt finds no settled hand until the next Settle.
std::vector<table::History> Table::TakeHistory() {
  std::vector<table::History> out;
  out.swap(history_);
  return out;
}

int64_t Table::AveragePot() const {
  // Avoids a division by zero before the first settlement.
  if (recentPots_.empty()) return 0;
  const int64_t sum = std::accumulate(recentPots_.begin(), recentPots_.end(), int64_t{0});
  return sum / static_cast<int64_t>(recentPots_.size());
}

}  // namespace cardora::table
