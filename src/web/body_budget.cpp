/*
 * Counts request-body bytes against a total, a share per client and a reserve for small bodies.
 * Open registers a hold with its client's group, GrowTo charges further bytes through Grow, and
 * Reset or the destructor returns them through Release. The mutex guards the budget's counts, not
 * a hold's own fields, so one hold must not be used from two threads at once. The budget must
 * outlive its holds, which point to it.
 */
#include "web/body_budget.h"

#include <algorithm>

namespace cardora::web {

namespace {

// Keeps total - reserve in Grow from wrapping: a total of 100 with a reserve of 150 is cut to 100,
// leaving no general part.
BodyBudgetLimits Clamped(BodyBudgetLimits l) {
  l.reserve = std::min(l.reserve, l.total);
  l.perClient = std::min(l.perClient, l.total);
  return l;
}

}  // namespace

BodyBudget::BodyBudget(BodyBudgetLimits limits) : limits_(Clamped(limits)) {}

BodyHold BodyBudget::Open(std::string_view client, bool small) {
  BodyHold hold;
  std::lock_guard lock(mu_);
  auto it = groups_.find(client);
  if (it == groups_.end()) it = groups_.emplace(std::string(client), Group{}).first;
  ++it->second.holds;
  hold.budget_ = this;
  // Rehashing does not move map elements, so this pointer stays good until the group's last hold
  // is released.
  hold.group_ = &*it;
  hold.small_ = small;
  return hold;
}

BodyBudget::Take BodyBudget::Grow(Groups::value_type* entry, bool small, uint64_t add, uint64_t& reservedAdd) {
  std::lock_guard lock(mu_);
  Group& g = entry->second;
  // Written as a subtraction so a huge add cannot overflow; held never exceeds the share.
  if (add > limits_.perClient - g.held) return Take::kOverShare;
  // The general part first; a small body goes on into the reserve, one
  // small body's worth per client group.
  const uint64_t general = used_ - reserveUsed_;
  if (add <= limits_.total - limits_.reserve - general) {
    used_ += add;
    g.held += add;
    reservedAdd = 0;
    return Take::kTaken;
  }
  // An add is never split. With total 100, reserve 20 and 78 general bytes used, a small body's 5
  // more come wholly from the reserve.
  if (small && add <= limits_.smallBody - std::min(g.reserved, limits_.smallBody) &&
      add <= limits_.reserve - reserveUsed_) {
    used_ += add;
    reserveUsed_ += add;
    g.held += add;
    g.reserved += add;
    reservedAdd = add;
    return Take::kTaken;
  }
  return Take::kFull;
}

void BodyBudget::Release(Groups::value_type* entry, uint64_t held, uint64_t reserved) {
  std::lock_guard lock(mu_);
  used_ -= held;
  reserveUsed_ -= reserved;
  Group& g = entry->second;
  g.held -= held;
  g.reserved -= reserved;
  if (--g.holds == 0) groups_.erase(groups_.find(entry->first));
}

uint64_t BodyBudget::InFlight() const {
  std::lock_guard lock(mu_);
  return used_;
}

uint64_t BodyBudget::HeldBy(std::string_view client) const {
  std::lock_guard lock(mu_);
  auto it = groups_.find(client);
  return it == groups_.end() ? 0 : it->second.held;
}

size_t BodyBudget::Clients() const {
  std::lock_guard lock(mu_);
  return groups_.size();
}

BodyHold& BodyHold::operator=(BodyHold&& o) noexcept {
  if (this != &o) {
    Reset();
    // Emptying the source keeps its destructor from returning the same bytes again.
    budget_ = std::exchange(o.budget_, nullptr);
    group_ = std::exchange(o.group_, nullptr);
    small_ = o.small_;
    held_ = std::exchange(o.held_, 0);
    reserved_ = std::exchange(o.reserved_, 0);
  }
  return *this;
}

BodyBudget::Take BodyHold::GrowTo(uint64_t bytes) {
  if (!budget_ || bytes <= held_) return BodyBudget::Take::kTaken;
  uint64_t reserved = 0;
  const auto took = budget_->Grow(group_, small_, bytes - held_, reserved);
  if (took == BodyBudget::Take::kTaken) {
    held_ = bytes;
    reserved_ += reserved;
  }
  return took;
}

void BodyHold::Reset() {
  if (!budget_) return;
  budget_->Release(group_, held_, reserved_);
  budget_ = nullptr;
  group_ = nullptr;
  held_ = 0;
  reserved_ = 0;
}

}  // namespace cardora::web
