/*
 * Tracks online accounts in one map and drops stale ones lazily, when somebody counts or lists
 * them. SeenOnline and WatchOnline refresh an entry and pass its time to noteSeenLocked, which
 * keeps oldestSeen_ as a lower bound. PruneLocked compares that bound with the clock and walks the
 * map once something may be stale. The Locked helpers expect the caller to hold mu_.
 */
#include "server/presence.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/text.h"

namespace cardora::server {

namespace {
constexpr base::Duration kStaleAfter = std::chrono::seconds(45);
}

void Presence::SeenOnline(const std::string& accountID, std::optional<std::string> name) {
  std::lock_guard lock(mu_);
  Entry& e = online_[accountID];
  e.seen = clock_.Now();
  noteSeenLocked(e.seen);
  if (name) e.name = std::move(*name);
}

void Presence::noteSeenLocked(base::Time seen) {
  if (!oldestSeen_ || seen < *oldestSeen_) oldestSeen_ = seen;
}

std::function<void()> Presence::WatchOnline(const std::string& accountID) {
  {
    std::lock_guard lock(mu_);
    Entry& e = online_[accountID];
    e.seen = clock_.Now();
    noteSeenLocked(e.seen);
    ++e.sockets;
  }
  auto once = std::make_shared<std::once_flag>();
  return [this, accountID, once] {
    std::call_once(*once, [&] {
      std::lock_guard lock(mu_);
      Entry& e = online_[accountID];
      e.seen = clock_.Now();
      // A pruning walk leaves entries with sockets out of the bound, so it must be lowered here;
      // otherwise an entry whose last socket closes could stay counted past its 45 seconds.
      noteSeenLocked(e.seen);
      if (e.sockets > 0) --e.sockets;
    });
  };
}

void Presence::PruneLocked(base::Time now) {
  // Nothing seen before the bound: no entry can be stale yet, and the count
  // needs no walk over every entry (the lobby counts on every request).
  if (!oldestSeen_ || !(now - *oldestSeen_ > kStaleAfter)) return;
  std::erase_if(online_, [now](const auto& item) {
    return item.second.sockets == 0 && now - item.second.seen > kStaleAfter;
  });
  oldestSeen_.reset();
  for (const auto& [_, e] : online_) {
    if (e.sockets == 0) noteSeenLocked(e.seen);
  }
}

size_t Presence::OnlineCount() {
  std::lock_guard lock(mu_);
  PruneLocked(clock_.Now());
  return online_.size();
}

std::vector<std::string> Presence::OnlineNames() {
  std::vector<std::pair<std::string, std::string>> keyed;
  {
    std::lock_guard lock(mu_);
    PruneLocked(clock_.Now());
    for (const auto& [_, e] : online_) {
      if (!e.name.empty()) keyed.emplace_back(base::ToLowerASCII(e.name), e.name);
    }
  }
  // Pairs sort by the lower-case form first and by the original spelling on a tie.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [_, name] : keyed) out.push_back(std::move(name));
  return out;
}

}  // namespace cardora::server
