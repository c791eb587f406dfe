#include "hand/rake.h"

#include <algorithm>

namespace cardora::hand {

int64_t RakeAmount(int64_t total, int64_t basisPoints, int64_t cap) {
  if (total <= 0 || basisPoints <= 0 || cap <= 0) return 0;
  // Split the total so that neither product can overflow 64 bits.
  int64_t rake = basisPoints * (total / 10000) + (basisPoints * (total % 10000)) / 10000;
  return std::min(rake, cap);
}

std::vector<int64_t> Apportion(int64_t amount, std::span<const int64_t> weights, int64_t start) {
  const size_t n = weights.size();
  std::vector<int64_t> shares(n, 0);
  // Only positive weights share; summing just those keeps the shares adding
  // up to the amount even if a negative weight slipped in.
  __int128 sum = 0;
  for (int64_t w : weights) {
    if (w > 0) sum += w;
  }
  if (amount <= 0 || sum == 0) return shares;

  struct Entry {
    size_t index;
    __int128 remainder;
    int64_t distance;
  };
  std::vector<Entry> entries;
  entries.reserve(n);
  __int128 assigned = 0;
  const int64_t size = static_cast<int64_t>(n);
  for (size_t i = 0; i < n; ++i) {
    if (weights[i] <= 0) continue;
    __int128 product = static_cast<__int128>(amount) * weights[i];
    __int128 share = product / sum;
    shares[i] = static_cast<int64_t>(share);
    assigned += share;
    int64_t distance = ((static_cast<int64_t>(i) - start) % size + size) % size;
    entries.push_back(Entry{i, product % sum, distance});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.remainder != b.remainder) return a.remainder > b.remainder;
    return a.distance < b.distance;
  });
  __int128 left = static_cast<__int128>(amount) - assigned;
  for (size_t k = 0; k < entries.size() && left > 0; ++k, --left) shares[entries[k].index] += 1;
  return shares;
}

RakeSplit TakeRake(std::span<const Pot> pots, std::span<const int64_t> contributions, bool rakeable,
                   int64_t basisPoints, int64_t cap, int64_t first) {
  RakeSplit out;
  out.Pots.assign(pots.begin(), pots.end());
  out.Contributions.assign(contributions.begin(), contributions.end());
  out.Paid.assign(contributions.size(), 0);
  out.PotRake.assign(pots.size(), 0);
  if (!rakeable || basisPoints == 0) return out;

  out.Rake = RakeAmount(Total(pots), basisPoints, cap);
  if (out.Rake <= 0) return out;
  std::vector<int64_t> amounts;
  amounts.reserve(pots.size());
  for (const Pot& p : pots) amounts.push_back(p.Amount);
  out.PotRake = Apportion(out.Rake, amounts, 0);
  out.Paid = Apportion(out.Rake, contributions, first);
  for (size_t i = 0; i < out.Pots.size(); ++i) out.Pots[i].Amount -= out.PotRake[i];
  return out;
}

}  // namespace cardora::hand
