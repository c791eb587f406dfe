/*
 * Keeps a locked table of closers by id, from which a stop asks each connection to close. Add
 * books an entry and returns the membership that owns it; leaving removes the entry, and the last
 * removal wakes CloseAll.
 */
#include "web/open_sockets.h"

#include <utility>

namespace cardora::web {

OpenSockets::Membership::Membership(Membership&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}

OpenSockets::Membership& OpenSockets::Membership::operator=(Membership&& other) noexcept {
  if (this != &other) {
    Leave();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

OpenSockets::Membership::~Membership() { Leave(); }

void OpenSockets::Membership::Leave() {
  // The owner is cleared before the call, so a second Leave, or the destructor after it, does
  // nothing.
  if (auto* owner = std::exchange(owner_, nullptr)) owner->Remove(id_);
}

std::optional<OpenSockets::Membership> OpenSockets::Add(Closer close) {
  std::lock_guard lock(mu_);
  if (closing_) return std::nullopt;
  const uint64_t id = ++next_;
  open_.emplace(id, std::move(close));
  return Membership(this, id);
}

void OpenSockets::CloseAll() {
  std::unique_lock lock(mu_);
  closing_ = true;
  // Under the lock, so no connection leaves (and frees what its closer
  // refers to) while it is being asked.
  for (auto& [id, close] : open_) {
    if (close) close(kCloseGoingAway);
  }
  // The wait releases mu_, which Remove needs to take entries off.
  cv_.wait(lock, [this] { return open_.empty(); });
}

size_t OpenSockets::Open() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

void OpenSockets::Remove(uint64_t id) {
  std::lock_guard lock(mu_);
  open_.erase(id);
  if (open_.empty()) cv_.notify_all();
}

}  // namespace cardora::web
