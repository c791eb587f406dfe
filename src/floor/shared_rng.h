// The table manager's process-wide pseudo-random generator: one base::Pcg,
// seeded from the system's random source when the manager starts, behind a
// mutex of its own.
//
// It makes the managers' choices about bots: which pooled bot sits where
// (drawn under the table manager's mu), the automatic bot tables' windows
// (under arrivalMu) and sit-and-go bot registrations (under the tournament
// manager's mutex). Its mutex is a leaf: nothing is locked while it is held.
// It is never a table's generator and never the cards' source. Tests seed it
// with fixed words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/pcg.h"

namespace cardora::floor {

class SharedRng {
 public:
  // Seeded from the system's random source (aborts when it fails).
  SharedRng();
  SharedRng(uint64_t hi, uint64_t lo) : pcg_(hi, lo) {}
  SharedRng(const SharedRng&) = delete;
  SharedRng& operator=(const SharedRng&) = delete;

  // A uniform integer in [0, n); 0 when n is 0.
  uint64_t Below(uint64_t n);
  // The same for signed callers; 0 when n <= 0.
  int64_t IntBelow(int64_t n);
  double Float64();
  // A uniform permutation of 0 .. n-1: the identity order shuffled by one
  // Fisher-Yates pass, drawn under one lock.
  std::vector<size_t> Perm(size_t n);

 private:
  std::mutex mu_;
  base::Pcg pcg_;
};

}  // namespace cardora::floor
