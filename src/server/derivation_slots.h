// Password work (a key derivation, some 210,000 HMAC rounds) runs on a few
// slots at once, shared by client groups as every pool is (web/fair_turns.h):
//
// - slots: one for each core but one, at least one;
// - one client group may have at most `perClient` derivations waiting for a
//   slot or running (4): one more is refused at once, before it waits, so
//   no client can queue a crowd of derivations ahead of everyone else;
// - while slots are free any group takes one; when every slot is taken, a
//   freed slot goes to the next group in turn that has a derivation
//   waiting, one slot each, so an honest sign-in waits behind at most one
//   derivation of each other group, never behind every address's queue.
//
// Callers wait on their own thread: the sign-in routes run on a pool of
// their own (startup), so a request waiting here holds no worker that the
// other routes need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/fair_turns.h"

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

  // Counts one derivation for `client` and waits for its turn at a slot;
  // none, without waiting, when the client already has `perClient` waiting
  // or running.
  std::optional<Held> Enter(std::string_view client);

  // What is held now, for tests and figures.
  struct Counters {
    size_t running = 0;
    size_t waiting = 0;
    size_t clients = 0;    // client groups with a derivation waiting or running
    uint64_t refused = 0;  // Enter calls refused for their client's bound
  };
  Counters Stats() const;

  size_t slots() const { return turns_.Limits().capacity; }
  size_t perClient() const { return turns_.Limits().groupTotal; }

 private:
  web::FairTurns turns_;
};

}  // namespace cardora::server
