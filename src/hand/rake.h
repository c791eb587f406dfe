// Rake: the house's cut of a finished hand, a rate in basis points
// (100 = 1 %) of the total pot, capped per hand, taken out of the pots in
// proportion to their sizes and charged to the seats in proportion to what
// each put in. Every split hands out its leftover chips by a fixed order, so
// the shares always add up to the rake exactly. All products are computed in
// 128 bits: no stake can overflow.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "hand/pots.h"

namespace cardora::hand {

// floor(basisPoints × total / 10000), at most cap; 0 when the cap, the rate or
// the total is not positive.
int64_t RakeAmount(int64_t total, int64_t basisPoints, int64_t cap);

// amount divided in proportion to the positive weights (others get nothing
// and do not count in the sum): each share is floor(amount × w / sum), and the
// leftover chips go one each to the largest remainders; equal remainders go
// first to the position nearest clockwise from start ((i − start + n) mod n
// ascending). All zeros when amount ≤ 0 or no weight is positive.
std::vector<int64_t> Apportion(int64_t amount, std::span<const int64_t> weights, int64_t start);

// The rake of a finished hand and where it came from.
struct RakeSplit {
  std::vector<Pot> Pots;              // copies of the pots, amounts after rake
  int64_t Rake = 0;                   // the total rake
  std::vector<int64_t> Paid;          // per seat: the rake charged to it
  std::vector<int64_t> Contributions; // per seat: the basis of Paid
  std::vector<int64_t> PotRake;       // per pot: the rake taken out of it
};

// Takes the rake out of the pots. rakeable is false for a hand that ended on
// its first street without a draw: then nothing is taken. contributions are
// every seat's chips in the hand (after any uncalled excess was returned);
// first is the seat left of the button, which pays the first odd chip.
RakeSplit TakeRake(std::span<const Pot> pots, std::span<const int64_t> contributions, bool rakeable,
                   int64_t basisPoints, int64_t cap, int64_t first);

// TakeRake without the copies of the pots: Pots is left empty, and what stays
// in pot i is pots[i].Amount - PotRake[i] (see PotAfterRake).
RakeSplit TakeRakeShares(std::span<const Pot> pots, std::span<const int64_t> contributions, bool rakeable,
                         int64_t basisPoints, int64_t cap, int64_t first);

// The chips left in pots[i] after a TakeRakeShares split.
inline int64_t PotAfterRake(std::span<const Pot> pots, const RakeSplit& split, size_t i) {
  return pots[i].Amount - split.PotRake[i];
}

}  // namespace cardora::hand
