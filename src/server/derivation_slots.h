// Password work (a key derivation, some 210,000 HMAC rounds) runs on a few
// slots at once, and one client group may have at most `perClient`
// derivations waiting for a slot or running: one more is refused at once,
// before it waits, so no client can queue a crowd of derivations ahead of
// everyone else. Slots are granted in the order callers asked for them.
//
// Callers wait on their own thread: the sign-in routes run on a pool of
// their own (startup), so a request waiting here holds no worker that the
// other routes need.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace cardora::server {

// Derivations one client group may have waiting or running at once: a
// household or a club behind one address rarely has two sign-ins within the
// same derivation's time, and a fifth is answered 429 with Retry-After 1.
inline constexpr size_t kDerivationsPerClient = 4;

// One slot for each core but one, at least one.
size_t DefaultDerivationSlots();

class DerivationSlots {
 public:
  DerivationSlots(size_t slots, size_t perClient);
  DerivationSlots(const DerivationSlots&) = delete;
  DerivationSlots& operator=(const DerivationSlots&) = delete;

  // A held slot; given back (and the client's count with it) when it goes.
  class Held {
   public:
    Held(Held&& other) noexcept : slots_(other.slots_), client_(std::move(other.client_)) { other.slots_ = nullptr; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    friend class DerivationSlots;
    Held(DerivationSlots* slots, std::string client) : slots_(slots), client_(std::move(client)) {}
    DerivationSlots* slots_;
    std::string client_;
  };

  // Counts one derivation for `client` and waits for a slot; none, without
  // waiting, when the client already has `perClient` waiting or running.
  std::optional<Held> Enter(std::string_view client);

  // What is held now, for tests and figures.
  struct Counters {
    size_t running = 0;
    size_t waiting = 0;
    size_t clients = 0;    // client groups with a derivation waiting or running
    uint64_t refused = 0;  // Enter calls refused for their client's bound
  };
  Counters Stats() const;

  size_t slots() const { return slots_; }
  size_t perClient() const { return perClient_; }

 private:
  void Leave(const std::string& client);

  const size_t slots_;
  const size_t perClient_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Turn numbers: a caller holding turn t runs once t < granted_; every
  // slot given back grants one more turn.
  uint64_t nextTurn_ = 0;
  uint64_t granted_;
  size_t running_ = 0;
  uint64_t refused_ = 0;
  std::unordered_map<std::string, size_t> clients_;  // waiting or running, per client group
};

}  // namespace cardora::server
