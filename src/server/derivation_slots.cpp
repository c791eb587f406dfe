#include "server/derivation_slots.h"

#include <algorithm>
#include <thread>

namespace cardora::server {

size_t DefaultDerivationSlots() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max(1u, cores - 1);
}

DerivationSlots::DerivationSlots(size_t slots, size_t perClient)
    : slots_(std::max<size_t>(1, slots)), perClient_(std::max<size_t>(1, perClient)), granted_(slots_) {}

DerivationSlots::Held::~Held() {
  if (slots_ != nullptr) slots_->Leave(client_);
}

std::optional<DerivationSlots::Held> DerivationSlots::Enter(std::string_view client) {
  std::unique_lock lock(mu_);
  auto it = clients_.find(std::string(client));
  if (it != clients_.end() && it->second >= perClient_) {
    ++refused_;
    return std::nullopt;
  }
  if (it == clients_.end()) it = clients_.emplace(std::string(client), 0).first;
  ++it->second;
  // First come, first served: a caller that came later never takes a slot
  // before one that waits.
  const uint64_t turn = nextTurn_++;
  cv_.wait(lock, [&] { return turn < granted_; });
  ++running_;
  return Held(this, std::string(client));
}

void DerivationSlots::Leave(const std::string& client) {
  {
    std::lock_guard lock(mu_);
    --running_;
    ++granted_;
    if (auto it = clients_.find(client); it != clients_.end() && --it->second == 0) clients_.erase(it);
  }
  // Each waiter tests its own turn; only the one whose turn came goes on.
  cv_.notify_all();
}

DerivationSlots::Counters DerivationSlots::Stats() const {
  std::lock_guard lock(mu_);
  return Counters{.running = running_,
                  .waiting = static_cast<size_t>(nextTurn_ - (granted_ - slots_)) - running_,
                  .clients = clients_.size(),
                  .refused = refused_};
}

}  // namespace cardora::server
