// One betting round of one street, worked out on its own copy of the seats'
// stacks and street commitments.
//
// The hand builds a Round with NewRound at the start of every betting street,
// asks it who must act (Next) and what that seat may do (Legal), feeds it the
// seat's Action (Act) and, once Complete() is true, copies Seats() back.
// Structures: "fixed" (fixed limit with a cap on bets plus raises and the
// half-bet rules for short all-ins), "no_limit" and "pot_limit"; a stud
// bring-in is completed through `completion`. The round knows nothing of
// cards, pots or events.
//
// Amounts are street totals (what a seat has committed in this round after
// the action), never increments; the chips to call and the chips an action
// moves are reported separately. Every refusal of Act wraps ErrIllegalAction
// and leaves the round exactly as it was. Not safe for concurrent use, reads
// included (Legal keeps its answer for the next Act).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hand/errors.h"

namespace cardora::hand {

// "fold", "check", "call", "bet" or "raise".
using ActionKind = std::string;

inline constexpr char kActionFold[] = "fold";
inline constexpr char kActionCheck[] = "check";
inline constexpr char kActionCall[] = "call";
inline constexpr char kActionBet[] = "bet";
inline constexpr char kActionRaise[] = "raise";

// What a player (or the timeout default) asks for.
struct Action {
  ActionKind Kind;
  int64_t To = 0;     // bet/raise: the street total wanted; must be 0 for a check
  bool Auto = false;  // chosen by the system; copied into the result

  friend bool operator==(const Action&, const Action&) = default;
};

// One table seat in a round (every table seat, dealt in or not, by index).
struct RoundSeat {
  int64_t Seat = 0;
  int64_t Stack = 0;      // chips behind
  int64_t Commit = 0;     // chips committed in this round
  bool Eligible = false;  // in the hand and not folded
  bool AllIn = false;     // no chips behind
  // Round bookkeeping, kept by the round itself.
  bool acted = false;     // acted since the last bet or raise
  bool hasActed = false;  // acted at least once in this round
  int64_t actedBet = 0;   // the current bet at the seat's last action

  // Stack + Commit: the largest street total the seat can reach.
  int64_t MaxCommit() const;

  friend bool operator==(const RoundSeat&, const RoundSeat&) = default;
};

// The options of the seat to act. Amounts are street totals except Call.
struct Legal {
  int64_t Seat = -1;
  bool CanFold = false;
  bool CanCheck = false;
  bool CanCall = false;
  int64_t Call = 0;  // chips to add to call, at most the stack
  bool CallIsAllIn = false;
  bool CanBet = false;
  int64_t BetMin = 0;
  int64_t BetMax = 0;
  bool BetIsAllIn = false;
  bool CanRaise = false;
  int64_t RaiseMin = 0;
  int64_t RaiseMax = 0;
  bool RaiseIsAllIn = false;
  int64_t CompletesTo = 0;  // = RaiseMin when the raise completes a bring-in or short bet
  bool Capped = false;      // raising is closed for this seat

  friend bool operator==(const Legal&, const Legal&) = default;
};

// The result of one accepted action.
struct Applied {
  int64_t Seat = -1;
  ActionKind Kind;
  int64_t Amount = 0;  // chips moved from the stack into the commitment
  int64_t To = 0;      // the seat's street total after the action
  bool AllIn = false;
  bool Auto = false;
  bool FullRaise = false;
  bool Reopened = false;
  bool Completed = false;

  friend bool operator==(const Applied&, const Applied&) = default;
};

class Round;

// Builds a round. currentBet, lastRaise and bets describe a forced bet already
// standing (the big blind: one bet; a stud bring-in: no bet, completed to
// completion). A cap of 0 or less means 4. order lists the seats in acting
// order; seats holds every table seat by index. Fails with a plain error
// (e.g. "hand: MinBet must be positive") when the parameters do not fit.
base::Result<Round> NewRound(std::string_view structure, int64_t unit, int64_t minBet, int64_t cap,
                             int64_t carried, int64_t currentBet, int64_t lastRaise, int64_t bets,
                             int64_t completion, std::vector<int64_t> order, std::vector<RoundSeat> seats);

class Round {
 public:
  // The round's own seats (the hand reads stacks and commitments from them).
  const std::vector<RoundSeat>& Seats() const { return seats_; }
  // A copy of seat i; a default seat with Seat -1 when i is out of range.
  RoundSeat Seat(int64_t i) const;
  // carried plus every seat's commitment.
  int64_t Pot() const;
  int64_t CurrentBet() const { return currentBet_; }
  bool Complete() const { return complete_; }
  // The number of eligible seats, all-in ones included.
  int64_t LiveCount() const;
  int64_t LastAggressor() const { return lastAggressor_; }
  // The seat that must act now, -1 when nobody.
  int64_t Next() const { return toAct_; }

  // The options of the seat to act; ErrRoundComplete once the round is complete.
  base::Result<hand::Legal> Legal() const;
  // Applies the action for the seat to act. Refusals wrap ErrIllegalAction
  // and change nothing.
  base::Result<Applied> Act(const Action& action);

  // Hands the round's order and seat lists to the caller for reuse in the
  // next round's NewRound (they are swapped with the given ones); the round
  // is unusable afterwards.
  void ReleaseBuffers(std::vector<int64_t>& order, std::vector<RoundSeat>& seats) {
    memo_.Valid = false;
    order_.swap(order);
    seats_.swap(seats);
  }

  friend bool operator==(const Round&, const Round&) = default;

 private:
  friend base::Result<Round> NewRound(std::string_view, int64_t, int64_t, int64_t, int64_t, int64_t,
                                      int64_t, int64_t, int64_t, std::vector<int64_t>,
                                      std::vector<RoundSeat>);
  Round() = default;

  bool fixed() const;
  int64_t minRaiseIncrement() const;
  int64_t reopenThreshold() const;
  int64_t halfBet() const;
  bool completing() const;
  bool limitCompletion() const;
  bool mayRaise(const RoundSeat& s) const;
  bool othersCanCall(int64_t seat) const;
  bool mustAct(int64_t seat) const;
  hand::Legal legalFor(int64_t seat) const;
  // The fold, check and call fields of legalFor only.
  hand::Legal passiveFor(int64_t seat) const;
  void betRange(const RoundSeat& s, int64_t& min, int64_t& max) const;
  bool raiseRange(const RoundSeat& s, int64_t& min, int64_t& max) const;
  std::string whyNoRaise(const RoundSeat& s) const;
  base::Result<Applied> aggress(int64_t seat, int64_t to, const Action& action);
  void commit(RoundSeat& s, int64_t amount);
  void markActed(RoundSeat& s);
  void advance();

  // The betting structure, checked by NewRound.
  enum class Structure : uint8_t { kFixed, kNoLimit, kPotLimit };
  Structure structure_ = Structure::kNoLimit;
  int64_t unit_ = 0;
  int64_t minBet_ = 0;
  int64_t cap_ = 0;
  int64_t carried_ = 0;
  std::vector<RoundSeat> seats_;
  int64_t currentBet_ = 0;
  int64_t lastRaise_ = 0;
  int64_t bets_ = 0;
  int64_t countedBet_ = 0;
  int64_t completion_ = 0;
  std::vector<int64_t> order_;
  int64_t nextIdx_ = 0;
  int64_t toAct_ = -1;
  int64_t lastAggressor_ = -1;
  bool complete_ = false;

  // The options Legal() last worked out for the seat to act, so that the bet
  // or raise following it does not work them out again. Not part of the
  // round's value (equal rounds stay equal); every Act drops it.
  struct LegalMemo {
    bool Valid = false;
    hand::Legal Options;
    friend bool operator==(const LegalMemo&, const LegalMemo&) { return true; }
  };
  mutable LegalMemo memo_;
};

}  // namespace cardora::hand
