// Who is online: an account that made a signed-in request within the last
// 45 seconds, or that holds an open table connection. Memory only.
//
// Every operation holds the one leaf mutex for its whole run and takes no
// other lock, so any worker may call it, also under other locks.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"

namespace cardora::server {

class Presence {
 public:
  explicit Presence(const base::Clock& clock) : clock_(clock) {}

  // Marks the account seen now; a given name replaces the stored one.
  void SeenOnline(const std::string& accountID, std::optional<std::string> name = std::nullopt);
  // One more open connection; the returned release (call it once) takes it
  // away again, never below 0.
  std::function<void()> WatchOnline(const std::string& accountID);
  // Removes stale entries and counts the rest.
  size_t OnlineCount();
  // Removes stale entries; the non-empty names left, by lower-case form.
  std::vector<std::string> OnlineNames();

 private:
  struct Entry {
    std::string name;
    base::Time seen;
    int64_t sockets = 0;
  };
  void PruneLocked(base::Time now);
  void noteSeenLocked(base::Time seen);

  const base::Clock& clock_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> online_;
  // At most the oldest `seen` of an entry without sockets (none: no such
  // entry). Entries seen again later only make it lower than needed; a walk
  // that prunes sets it exactly.
  std::optional<base::Time> oldestSeen_;
};

}  // namespace cardora::server
