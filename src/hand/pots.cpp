/*
 * Turns what each seat put into a hand into pots, and amounts won into shares per seat. BuildPots
 * and LivePots both slice the contributions at rising levels and use AddLayer to join neighbouring
 * slices with the same possible winners; they differ in where they cut. Uncalled finds the part of
 * the largest contribution that nobody matched, and SplitAward uses Clockwise to decide who gets
 * the odd chips. No state is kept between calls.
 */
#include "hand/pots.h"

#include <algorithm>

namespace cardora::hand {

namespace {

// Adds a layer to the pot list: into the last pot when it has the same
// possible winners, else as a new pot.
void AddLayer(std::vector<Pot>& pots, int64_t amount, std::vector<int64_t>& eligible) {
  // Comparing the lists directly works because both were filled in contribution order.
  if (!pots.empty() && pots.back().Eligible == eligible) {
    pots.back().Amount += amount;
    return;
  }
  pots.push_back(Pot{pots.empty() ? kPotMain : kPotSide, amount, std::move(eligible)});
  eligible = {};
}

}  // namespace

bool Pot::CanWin(int64_t seat) const {
  return std::find(Eligible.begin(), Eligible.end(), seat) != Eligible.end();
}

std::vector<Pot> BuildPots(std::span<const Contribution> contributions) {
  // Folded amounts are levels too. With 50 folded and two live seats at 100, the layers are 150
  // and 100, and AddLayer joins them into one pot of 250. With live seats at 30, 100 and 100 the
  // result is a main pot of 90 and a side pot of 140.
  std::vector<int64_t> levels;
  levels.reserve(contributions.size());
  for (const Contribution& c : contributions) {
    if (c.Amount > 0) levels.push_back(c.Amount);
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

  std::vector<Pot> pots;
  std::vector<int64_t> eligible;
  eligible.reserve(contributions.size());
  int64_t previous = 0;
  for (int64_t level : levels) {
    int64_t amount = 0;
    eligible.clear();
    for (const Contribution& c : contributions) {
      if (c.Amount > previous) amount += std::min(level, c.Amount) - previous;
      if (c.Eligible && c.Amount >= level) eligible.push_back(c.Seat);
    }
    previous = level;
    if (amount == 0) continue;
    if (eligible.empty()) {
      // Nobody who may win reached this layer (folded chips above the
      // highest live seat): the chips belong to the pot below. With no pot
      // below, every live seat put in nothing (seats dealt in with no chips),
      // so the dead money is a pot for all of them; a pot nobody may win
      // could never be paid.
      if (pots.empty()) {
        for (const Contribution& c : contributions) {
          if (c.Eligible) eligible.push_back(c.Seat);
        }
        pots.push_back(Pot{kPotMain, amount, eligible});
      } else {
        pots.back().Amount += amount;
      }
      continue;
    }
    AddLayer(pots, amount, eligible);
  }
  for (size_t i = 0; i < pots.size(); ++i) pots[i].Kind = i == 0 ? kPotMain : kPotSide;
  return pots;
}

std::vector<Pot> LivePots(std::span<const Contribution> contributions, const std::vector<bool>& allIn) {
  int64_t total = 0;
  for (const Contribution& c : contributions) total += c.Amount;
  if (total == 0) return {};

  std::vector<int64_t> levels;
  for (const Contribution& c : contributions) {
    bool seatAllIn = c.Seat >= 0 && static_cast<uint64_t>(c.Seat) < allIn.size() && allIn[c.Seat];
    if (c.Eligible && c.Amount > 0 && seatAllIn) levels.push_back(c.Amount);
  }
  std::sort(levels.begin(), levels.end());
  // No seat can have put in more than the total, so this last level collects everything above the
  // highest all-in. With 30 all in against 50 and 80, the pots are 90 and 20 + 50 = 70.
  levels.push_back(total);

  std::vector<Pot> pots;
  std::vector<int64_t> eligible;
  int64_t previous = 0;
  for (int64_t level : levels) {
    if (level <= previous) continue;
    int64_t amount = 0;
    eligible.clear();
    for (const Contribution& c : contributions) {
      amount += std::max<int64_t>(0, std::min(level, c.Amount) - previous);
      // Being above the previous level is enough here, because seats still betting need not have
      // matched each other yet.
      if (c.Eligible && c.Amount > previous) eligible.push_back(c.Seat);
    }
    previous = level;
    if (amount == 0) continue;
    AddLayer(pots, amount, eligible);
  }
  return pots;
}

UncalledBet Uncalled(std::span<const Contribution> contributions) {
  int64_t top = -1, second = -1, topSeat = -1;
  for (const Contribution& c : contributions) {
    if (c.Amount > top) {
      second = top;
      top = c.Amount;
      topSeat = c.Seat;
    } else if (c.Amount > second) {
      second = c.Amount;
    }
  }
  // Equal top amounts leave nothing uncalled, and neither does a single contribution, as second is
  // then still -1. Folded seats count as well: 40 against a folded 10 returns 30.
  if (topSeat < 0 || top == second || second < 0) return {};
  return UncalledBet{topSeat, top - second};
}

int64_t Clockwise(int64_t seat, int64_t first, int64_t tableSize) {
  if (tableSize <= 0) return 0;
  // In C++ the remainder keeps the sign of the dividend, so the table size is added back: seat 0
  // counted from seat 2 at six seats is -2, then 4.
  return ((seat - first) % tableSize + tableSize) % tableSize;
}

std::map<int64_t, int64_t> SplitAward(int64_t amount, std::span<const int64_t> winners, int64_t first,
                                      int64_t tableSize) {
  std::map<int64_t, int64_t> out;
  if (winners.empty() || amount < 0) return out;
  std::vector<int64_t> order(winners.begin(), winners.end());
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    return Clockwise(a, first, tableSize) < Clockwise(b, first, tableSize);
  });
  const int64_t n = static_cast<int64_t>(order.size());
  const int64_t share = amount / n;
  const int64_t odd = amount % n;
  // Odd chips go one each to the first winners clockwise from first. For 101 chips and winners 1,
  // 4 and 5 at six seats with first 4, seats 4 and 5 get 34 and seat 1 gets 33.
  for (int64_t i = 0; i < n; ++i) out[order[i]] += share + (i < odd ? 1 : 0);
  return out;
}

std::vector<int64_t> Result::Net(std::span<const int64_t> starting) const {
  std::vector<int64_t> net(Stacks.size(), 0);
  // Seats without a starting stack stay at 0.
  for (size_t i = 0; i < Stacks.size() && i < starting.size(); ++i) net[i] = Stacks[i] - starting[i];
  return net;
}

int64_t Total(std::span<const Pot> pots) {
  int64_t sum = 0;
  for (const Pot& p : pots) sum += p.Amount;
  return sum;
}

}  // namespace cardora::hand
