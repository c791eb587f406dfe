// Hand ids drawn from the store ahead of time. A table's step starts a hand
// on the shared ticker's thread; drawing its id there meant a durable commit
// inside the step, and a wait for whatever held the store's one connection
// meanwhile (the pass's hand saves), during which no other table stepped.
// The maintenance pass refills the pool instead, in one commit, off the
// ticker; a step takes an id from memory and only draws one from the store
// itself when the pool has run dry.
//
// Ids stay unique and come out in increasing order from the pool; ids drawn
// and not used before the process ends are skipped for good.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "base/error.h"

namespace cardora::store {
class Store;
}

namespace cardora::floor {

class HandIDPool {
 public:
  // The pool holds at least this many after a refill.
  static constexpr int64_t kMinimum = 16;

  explicit HandIDPool(store::Store& store) : store_(store) {}
  HandIDPool(const HandIDPool&) = delete;
  HandIDPool& operator=(const HandIDPool&) = delete;

  // The next id: the oldest drawn one, else one from the store now.
  base::Result<std::string> next();
  // Draws, in one commit, what brings the pool to twice the ids taken since
  // the last refill plus kMinimum. A failure leaves the pool as it was.
  base::Result<void> refill();
  size_t size();

 private:
  store::Store& store_;
  std::mutex mu_;  // a leaf: never held across a store call
  std::deque<std::string> ids_;
  int64_t taken_ = 0;
};

}  // namespace cardora::floor
