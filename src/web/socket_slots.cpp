#include "web/socket_slots.h"

#include <utility>

namespace cardora::web {

SocketSlots::Take SocketSlots::Open(std::string_view client, Kind kind, SocketSlot& slot, std::string_view seat) {
  slot.Reset();
  Ask ask;
  {
    std::lock_guard lock(mu_);
    // The seat's standing passes to this socket; the one holding it is
    // replaced first, so that at a bound it can be the one to give way (a
    // dropped connection's, for its replacement), and put back if this one
    // is refused.
    const bool seated = kind == Kind::kSeated;
    uint64_t before = 0;
    if (seated && !seat.empty()) {
      if (auto held = seats_.find(seat); held != seats_.end()) {
        before = held->second;
        UnseatLocked(before, slots_.at(before), true);
      }
    }
    auto refuse = [&](Take why) {
      if (before != 0) {
        Entry& e = slots_.at(before);
        Group& g = e.group->second;
        g.replaced.erase(before);
        e.kind = Kind::kSeated;
        e.seat = std::string(seat);
        seats_.insert_or_assign(e.seat, before);
      }
      return why;
    };
    auto group = groups_.find(client);
    const size_t mine = group == groups_.end() ? 0 : group->second.counted;
    const bool overShare = limits_.perClient > 0 && mine >= limits_.perClient;
    const bool full = limits_.total > 0 && counted_ >= limits_.total;
    if (overShare || full) {
      const Take why = overShare ? Take::kOverShare : Take::kFull;
      // A watcher is held to its own group's share.
      if ((!seated && overShare) || givingWay_ >= limits_.givingWayMax) return refuse(why);
      // A seat's socket: a socket of its own group gives way at its share,
      // else one of the group holding the most. A watcher's: one of the
      // group holding the most, when that holds two more than its own.
      auto yields = [](const Group& g) { return !g.watchers.empty() || !g.replaced.empty(); };
      Group* from = nullptr;
      if (overShare) {
        if (yields(group->second)) from = &group->second;
      } else {
        for (auto& [key, g] : groups_) {
          if (yields(g) && (from == nullptr || g.counted > from->counted)) from = &g;
        }
        if (!seated && from != nullptr && from->counted < mine + 2) from = nullptr;
      }
      if (from == nullptr) return refuse(why);
      ask = GiveWayLocked(*from, kind);
    }
    if (group == groups_.end()) group = groups_.try_emplace(std::string(client)).first;
    const uint64_t id = ++next_;
    slots_.emplace(id, Entry{&*group, kind, false, seated ? std::string(seat) : std::string(), nullptr});
    ++group->second.slots;
    ++group->second.counted;
    if (!seated) group->second.watchers.insert(id);
    if (seated && !seat.empty()) seats_.insert_or_assign(std::string(seat), id);
    ++counted_;
    slot.owner_ = this;
    slot.id_ = id;
  }
  if (ask.closer) ask.closer(ask.forWhom);
  return Take::kTaken;
}

SocketSlots::Ask SocketSlots::GiveWayLocked(Group& group, Kind forWhom) {
  uint64_t id = 0;
  if (!group.replaced.empty()) {
    id = *group.replaced.begin();
    group.replaced.erase(group.replaced.begin());
  } else {
    id = *group.watchers.rbegin();
    group.watchers.erase(id);
  }
  --group.counted;
  --counted_;
  ++givingWay_;
  Entry& e = slots_.at(id);
  e.givingWay = true;
  e.gaveWayFor = forWhom;
  return Ask{e.closer, forWhom};
}

void SocketSlots::UnseatLocked(uint64_t id, Entry& e, bool replaced) {
  if (e.kind != Kind::kSeated || e.givingWay) return;
  e.kind = Kind::kWatcher;
  Group& g = e.group->second;
  (replaced ? g.replaced : g.watchers).insert(id);
  if (auto held = seats_.find(e.seat); held != seats_.end() && held->second == id) seats_.erase(held);
  e.seat.clear();
}

void SocketSlots::SetCloser(uint64_t id, Closer closer) {
  Kind forWhom = Kind::kSeated;
  {
    std::lock_guard lock(mu_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return;
    if (!it->second.givingWay) {
      it->second.closer = std::move(closer);
      return;
    }
    forWhom = it->second.gaveWayFor;
  }
  if (closer) closer(forWhom);
}

void SocketSlots::Unseat(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = slots_.find(id); it != slots_.end()) UnseatLocked(id, it->second, false);
}

void SocketSlots::Release(uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = slots_.find(id);
  if (it == slots_.end()) return;
  Entry& e = it->second;
  Group& g = e.group->second;
  if (e.givingWay) {
    --givingWay_;
  } else {
    --g.counted;
    --counted_;
    g.watchers.erase(id);
    g.replaced.erase(id);
    if (auto held = seats_.find(e.seat); held != seats_.end() && held->second == id) seats_.erase(held);
  }
  // A group lives while a slot of it does, giving way or not.
  if (--g.slots == 0) groups_.erase(groups_.find(e.group->first));
  slots_.erase(it);
}

size_t SocketSlots::Held() const {
  std::lock_guard lock(mu_);
  return slots_.size();
}

size_t SocketSlots::HeldBy(std::string_view client) const {
  std::lock_guard lock(mu_);
  auto it = groups_.find(client);
  return it == groups_.end() ? 0 : it->second.counted;
}

size_t SocketSlots::GivingWay() const {
  std::lock_guard lock(mu_);
  return givingWay_;
}

size_t SocketSlots::Seated() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& [id, e] : slots_) n += e.kind == Kind::kSeated && !e.givingWay ? 1 : 0;
  return n;
}

SocketSlot& SocketSlot::operator=(SocketSlot&& o) noexcept {
  if (this != &o) {
    Reset();
    owner_ = std::exchange(o.owner_, nullptr);
    id_ = o.id_;
  }
  return *this;
}

void SocketSlot::SetCloser(SocketSlots::Closer closer) {
  if (owner_ != nullptr) owner_->SetCloser(id_, std::move(closer));
}

void SocketSlot::Unseat() {
  if (owner_ != nullptr) owner_->Unseat(id_);
}

void SocketSlot::Reset() {
  if (auto* owner = std::exchange(owner_, nullptr)) owner->Release(id_);
}

}  // namespace cardora::web
