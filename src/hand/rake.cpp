#include "hand/rake.h"

#include <algorithm>
#include <iterator>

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
  // Tables are small: the entries live on the stack up to 16 seats or pots.
  Entry small[16];
  std::vector<Entry> large;
  Entry* entries = small;
  if (n > std::size(small)) {
    large.resize(n);
    entries = large.data();
  }
  size_t count = 0;
  __int128 assigned = 0;
  const int64_t size = static_cast<int64_t>(n);
  for (size_t i = 0; i < n; ++i) {
    if (weights[i] <= 0) continue;
    __int128 product = static_cast<__int128>(amount) * weights[i];
    __int128 share = product / sum;
    shares[i] = static_cast<int64_t>(share);
    assigned += share;
    int64_t distance = ((static_cast<int64_t>(i) - start) % size + size) % size;
    entries[count++] = Entry{i, product % sum, distance};
  }
  // Largest remainder first, then nearest clockwise (distances are distinct,
  // so the order is total). A short list is insertion-sorted: no buffer.
  auto before = [](const Entry& a, const Entry& b) {
    if (a.remainder != b.remainder) return a.remainder > b.remainder;
    return a.distance < b.distance;
  };
  if (count > std::size(small)) std::stable_sort(entries, entries + count, before);
  for (size_t i = 1; i < count && count <= std::size(small); ++i) {
    const Entry e = entries[i];
    size_t j = i;
    for (; j > 0 && before(e, entries[j - 1]); --j) entries[j] = entries[j - 1];
    entries[j] = e;
  }
  __int128 left = static_cast<__int128>(amount) - assigned;
  for (size_t k = 0; k < count && left > 0; ++k, --left) shares[entries[k].index] += 1;
  return shares;
}

RakeSplit TakeRakeShares(std::span<const Pot> pots, std::span<const int64_t> contributions, bool rakeable,
                         int64_t basisPoints, int64_t cap, int64_t first) {
  RakeSplit out;
  out.Contributions.assign(contributions.begin(), contributions.end());
  out.Paid.assign(contributions.size(), 0);
  out.PotRake.assign(pots.size(), 0);
  if (!rakeable || basisPoints == 0) return out;

  out.Rake = RakeAmount(Total(pots), basisPoints, cap);
  if (out.Rake <= 0) return out;
  int64_t small[16];
  std::vector<int64_t> large;
  std::span<int64_t> amounts(small, std::min(pots.size(), std::size(small)));
  if (pots.size() > std::size(small)) {
    large.resize(pots.size());
    amounts = large;
  }
  for (size_t i = 0; i < pots.size(); ++i) amounts[i] = pots[i].Amount;
  out.PotRake = Apportion(out.Rake, amounts, 0);
  out.Paid = Apportion(out.Rake, contributions, first);
  return out;
}

RakeSplit TakeRake(std::span<const Pot> pots, std::span<const int64_t> contributions, bool rakeable,
                   int64_t basisPoints, int64_t cap, int64_t first) {
  RakeSplit out = TakeRakeShares(pots, contributions, rakeable, basisPoints, cap, first);
  out.Pots.assign(pots.begin(), pots.end());
  for (size_t i = 0; i < out.Pots.size(); ++i) out.Pots[i].Amount -= out.PotRake[i];
  return out;
}

}  // namespace cardora::hand
