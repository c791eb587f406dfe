// The request-body bytes a listener (or a process) holds in flight, split by
// client.
//
// A request holds the bytes of its body that have arrived, not what its
// header announced: it takes more as more arrive and gives everything back
// when it ends, so a client that announces a large body and sends nothing
// holds nothing. What one client group (an address through trusted proxies,
// an IPv6 /64) holds together is capped at its share, so a few clients
// cannot spend the budget for everyone. The top of the budget is a reserve
// for small bodies: once the rest is spent, each client group may still
// hold one small body (up to `smallBody`, a sign-in) there, so a newcomer's
// sign-in gets in while any of the budget is free.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace cardora::web {

struct BodyBudgetLimits {
  uint64_t total = 0;      // all bodies in flight
  uint64_t perClient = 0;  // the bodies of one client group
  uint64_t reserve = 0;    // of `total`, kept for small bodies
  uint64_t smallBody = 0;  // a body of at most this many bytes may use the reserve
};

class BodyHold;

class BodyBudget {
 public:
  // One budget of `total` bytes with no share and no reserve: any client
  // may hold all of it.
  explicit BodyBudget(uint64_t total) : BodyBudget(BodyBudgetLimits{total, total, 0, 0}) {}
  // The reserve is at most the total, a share at most the total.
  explicit BodyBudget(BodyBudgetLimits limits);
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // What an attempt to hold more bytes came to.
  enum class Take {
    kTaken,
    kOverShare,  // the client group would hold more than its share
    kFull,       // the budget (for this body, with the reserve) is spent
  };

  // A hold for one request of `client`, holding nothing yet. `small`: the
  // whole body is at most smallBody bytes, so it may use the reserve.
  BodyHold Open(std::string_view client, bool small);

  uint64_t InFlight() const;
  // What `client`'s requests hold together.
  uint64_t HeldBy(std::string_view client) const;
  // Client groups with a request open.
  size_t Clients() const;
  const BodyBudgetLimits& Limits() const { return limits_; }

 private:
  friend class BodyHold;
  struct Group {
    uint64_t held = 0;
    uint64_t reserved = 0;  // of `held`, from the reserve
    uint32_t holds = 0;     // requests open
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Groups = std::unordered_map<std::string, Group, Hash, std::equal_to<>>;

  Take Grow(Groups::value_type* group, bool small, uint64_t add, uint64_t& reservedAdd);
  void Release(Groups::value_type* group, uint64_t held, uint64_t reserved);

  const BodyBudgetLimits limits_;
  mutable std::mutex mu_;
  Groups groups_;            // under mu_; an entry lives while a hold of it does
  uint64_t used_ = 0;        // under mu_
  uint64_t reserveUsed_ = 0;  // of used_, under mu_
};

// One request's bytes of a BodyBudget, given back when it goes.
class BodyHold {
 public:
  BodyHold() = default;
  BodyHold(BodyHold&& o) noexcept { *this = std::move(o); }
  BodyHold& operator=(BodyHold&& o) noexcept;
  ~BodyHold() { Reset(); }

  // Holds `bytes` in all: takes what it holds less than that, or nothing
  // when that cannot be taken (the reason returned). Never gives back.
  BodyBudget::Take GrowTo(uint64_t bytes);
  uint64_t Held() const { return held_; }
  // Gives everything back and leaves the budget.
  void Reset();

 private:
  friend class BodyBudget;
  BodyBudget* budget_ = nullptr;
  BodyBudget::Groups::value_type* group_ = nullptr;
  bool small_ = false;
  uint64_t held_ = 0;
  uint64_t reserved_ = 0;
};

}  // namespace cardora::web
