#include "server/derivation_slots.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace cardora::server {

size_t DefaultDerivationSlots() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max(1u, cores - 1);
}

DerivationSlots::DerivationSlots(size_t slots, size_t perClient)
    : turns_(web::FairTurnsLimits{.capacity = std::max<size_t>(1, slots),
                                  .groupRunning = 0,  // every slot, while no other group waits
                                  .groupTotal = std::max<size_t>(1, perClient)}) {}

DerivationSlots::Held::~Held() {
  if (slots_ != nullptr) slots_->turns_.Leave(client_);
}

std::optional<DerivationSlots::Held> DerivationSlots::Enter(std::string_view client) {
  // The turn may come on the thread of another caller's Leave, after this
  // caller has begun to wait or before: the flag holds it either way, and
  // the shared state outlives whichever of the two ends last.
  struct Turn {
    std::mutex mu;
    std::condition_variable cv;
    bool came = false;
  };
  auto turn = std::make_shared<Turn>();
  const auto entry = turns_.Enter(client, [turn] {
    std::lock_guard lock(turn->mu);
    turn->came = true;
    turn->cv.notify_one();
  });
  if (entry == web::FairTurns::Entry::kRefused) return std::nullopt;
  if (entry == web::FairTurns::Entry::kWaiting) {
    std::unique_lock lock(turn->mu);
    turn->cv.wait(lock, [&] { return turn->came; });
  }
  return Held(this, std::string(client));
}

DerivationSlots::Counters DerivationSlots::Stats() const {
  const web::FairTurns::Counters c = turns_.Stats();
  return Counters{.running = c.running, .waiting = c.waiting, .clients = c.groups, .refused = c.refused};
}

}  // namespace cardora::server
