#include "web/socket_slots.h"

#include <utility>

namespace cardora::web {

SocketSlots::Take SocketSlots::Open(std::string_view client, Kind kind, SocketSlot& slot) {
  slot.Reset();
  Closer ask;
  {
    std::lock_guard lock(mu_);
    auto group = groups_.find(client);
    const size_t mine = group == groups_.end() ? 0 : group->second.counted;
    const bool overShare = limits_.perClient > 0 && mine >= limits_.perClient;
    const bool full = limits_.total > 0 && counted_ >= limits_.total;
    if (overShare || full) {
      if (kind != Kind::kSeated || givingWay_ >= limits_.givingWayMax) {
        return overShare ? Take::kOverShare : Take::kFull;
      }
      // A seated player's socket: a watcher gives way, of its own group at
      // its share, else of the group holding the most.
      Group* from = nullptr;
      if (overShare) {
        if (!group->second.watchers.empty()) from = &group->second;
      } else {
        for (auto& [key, g] : groups_) {
          if (!g.watchers.empty() && (from == nullptr || g.counted > from->counted)) from = &g;
        }
      }
      if (from == nullptr) return overShare ? Take::kOverShare : Take::kFull;
      ask = GiveWayLocked(*from);
    }
    if (group == groups_.end()) group = groups_.try_emplace(std::string(client)).first;
    const uint64_t id = ++next_;
    slots_.emplace(id, Entry{&*group, kind, false, nullptr});
    ++group->second.slots;
    ++group->second.counted;
    if (kind == Kind::kWatcher) group->second.watchers.insert(id);
    ++counted_;
    slot.owner_ = this;
    slot.id_ = id;
  }
  if (ask) ask();
  return Take::kTaken;
}

SocketSlots::Closer SocketSlots::GiveWayLocked(Group& group) {
  const uint64_t id = *group.watchers.rbegin();
  group.watchers.erase(id);
  --group.counted;
  --counted_;
  ++givingWay_;
  Entry& e = slots_.at(id);
  e.givingWay = true;
  return e.closer;
}

void SocketSlots::SetCloser(uint64_t id, Closer closer) {
  {
    std::lock_guard lock(mu_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return;
    if (!it->second.givingWay) {
      it->second.closer = std::move(closer);
      return;
    }
  }
  if (closer) closer();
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

void SocketSlot::Reset() {
  if (auto* owner = std::exchange(owner_, nullptr)) owner->Release(id_);
}

}  // namespace cardora::web
