/*
 * Keeps the held seat keys in a fixed table of hash slots, with a total and a cash count beside
 * it, all guarded by one mutex. acquire and release hash the key before locking, look it up by
 * probing from its home slot, then change slot and counters under that one lock, so the counts
 * match the set whenever the mutex is free. SeatKey composes the key texts that callers pass in.
 */
#include "floor/bot_budget.h"

#include <functional>
#include <utility>

namespace cardora::floor {

namespace {

constexpr std::string_view kCashPrefix = "cash:";
constexpr size_t kMask = 255;

size_t hashKey(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

BotSeatBudget::BotSeatBudget() {
  for (Slot& slot : slots_) slot.key.reserve(64);
}

size_t BotSeatBudget::findLocked(std::string_view key, size_t hash) const {
  // Ends only at a match or an unused slot; acquire stops at 120 of 256 slots, so an unused one
  // always exists.
  for (size_t i = hash & kMask;; i = (i + 1) & kMask) {
    const Slot& slot = slots_[i];
    if (!slot.used) return kSlots;
    if (slot.hash == hash && slot.key == key) return i;
  }
}

bool BotSeatBudget::acquire(std::string_view key) {
  const size_t hash = hashKey(key);
  const bool cash = key.starts_with(kCashPrefix);
  std::lock_guard lock(mu_);
  if (findLocked(key, hash) != kSlots) return false;
  if (seats_ >= kBotSeatLimit) return false;
  if (cash && cashSeats_ >= kCashBotSeatLimit) return false;
  // The lookup has shown that the key is absent, so the first unused slot from its home may take
  // it.
  size_t i = hash & kMask;
  while (slots_[i].used) i = (i + 1) & kMask;
  slots_[i].used = true;
  slots_[i].hash = hash;
  slots_[i].key.assign(key);
  ++seats_;
  if (cash) ++cashSeats_;
  return true;
}

void BotSeatBudget::release(std::string_view key) {
  const size_t hash = hashKey(key);
  std::lock_guard lock(mu_);
  size_t hole = findLocked(key, hash);
  if (hole == kSlots) return;
  --seats_;
  if (key.starts_with(kCashPrefix)) --cashSeats_;
  // Shift back every later key of the run whose home slot does not lie
  // cyclically in (hole, j]: it was placed past the hole and must stay
  // reachable from its home. Swapping keeps each slot's capacity.
  for (size_t j = (hole + 1) & kMask; slots_[j].used; j = (j + 1) & kMask) {
    const size_t home = slots_[j].hash & kMask;
    // With hole 254 and j 1 the run wraps: homes 255, 0 and 1 stay, while home 254 or 250 moves
    // back into the hole.
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    std::swap(slots_[hole], slots_[j]);
    hole = j;
  }
  slots_[hole].used = false;
  slots_[hole].key.clear();
}

size_t BotSeatBudget::seats() const {
  std::lock_guard lock(mu_);
  return seats_;
}

size_t BotSeatBudget::cashSeats() const {
  std::lock_guard lock(mu_);
  return cashSeats_;
}

bool BotSeatBudget::holds(std::string_view key) const {
  const size_t hash = hashKey(key);
  std::lock_guard lock(mu_);
  return findLocked(key, hash) != kSlots;
}

// Appended piece by piece: the callers run under a session's lock.
SeatKey SeatKey::Cash(std::string_view tableID, int64_t seat) {
  SeatKey k;
  k.append(kCashPrefix);
  k.append(tableID);
  k.append(":");
  const fmt::format_int digits(seat);
  k.append({digits.data(), digits.size()});
  return k;
}

SeatKey SeatKey::Sng(std::string_view tournamentID, std::string_view playerID) {
  SeatKey k;
  k.append("sng:");
  k.append(tournamentID);
  k.append(":");
  k.append(playerID);
  return k;
}

}  // namespace cardora::floor
