#include "web/fair_turns.h"

#include <algorithm>
#include <utility>

namespace cardora::web {

namespace {

FairTurnsLimits Normalised(FairTurnsLimits limits) {
  limits.capacity = std::max<size_t>(1, limits.capacity);
  if (limits.groupRunning == 0 || limits.groupRunning > limits.capacity) limits.groupRunning = limits.capacity;
  return limits;
}

}  // namespace

FairTurns::FairTurns(FairTurnsLimits limits) : limits_(Normalised(limits)) {}

FairTurns::Entry FairTurns::Enter(std::string_view group, std::function<void()> start, uint64_t* ticket) {
  {
    std::unique_lock lock(mu_);
    auto it = groups_.find(group);
    if (it == groups_.end()) it = groups_.emplace(std::string(group), Group{}).first;
    Group& g = it->second;
    if (limits_.groupTotal > 0 && g.running + g.waiting.size() >= limits_.groupTotal) {
      ++refused_;
      ForgetIfEmptyLocked(it);
      return Entry::kRefused;
    }
    // A free place with others waiting means those others are at their
    // share (a Leave grants every place a waiting job may take), so a job
    // under its own share may take it at once.
    if (running_ < limits_.capacity && g.running < limits_.groupRunning && g.waiting.empty()) {
      ++g.running;
      ++running_;
    } else {
      g.waiting.push_back(Waiting{++tickets_, std::move(start)});
      if (ticket != nullptr) *ticket = tickets_;
      ++waiting_;
      if (!g.inTurn) {
        g.inTurn = true;
        turns_.push_back(it->first);
      }
      return Entry::kWaiting;
    }
  }
  start();
  return Entry::kStarted;
}

void FairTurns::Leave(std::string_view group) {
  std::vector<std::function<void()>> starts;
  {
    std::lock_guard lock(mu_);
    auto it = groups_.find(group);
    if (it == groups_.end() || it->second.running == 0) return;
    --it->second.running;
    --running_;
    GrantLocked(starts);
    if (auto again = groups_.find(group); again != groups_.end()) ForgetIfEmptyLocked(again);
  }
  for (auto& start : starts) start();
}

bool FairTurns::Withdraw(std::string_view group, uint64_t ticket) {
  std::function<void()> dropped;  // let go once the lock is
  {
    std::lock_guard lock(mu_);
    auto it = groups_.find(group);
    if (it == groups_.end()) return false;
    Group& g = it->second;
    auto job = std::find_if(g.waiting.begin(), g.waiting.end(), [ticket](const Waiting& w) { return w.ticket == ticket; });
    if (job == g.waiting.end()) return false;
    dropped = std::move(job->start);
    g.waiting.erase(job);
    --waiting_;
    if (g.waiting.empty()) {
      g.inTurn = false;
      std::erase(turns_, it->first);
    }
    // No place is freed: the turns of those waiting stay as they were.
    ForgetIfEmptyLocked(it);
  }
  return true;
}

void FairTurns::GrantLocked(std::vector<std::function<void()>>& out) {
  // Groups at their share keep their place in the turns and are passed
  // over; there are at most capacity / groupRunning of them.
  size_t at = 0;
  while (running_ < limits_.capacity && at < turns_.size()) {
    auto it = groups_.find(turns_[at]);
    if (it == groups_.end() || it->second.waiting.empty()) {  // cannot happen: kept in step
      turns_.erase(turns_.begin() + static_cast<std::ptrdiff_t>(at));
      continue;
    }
    Group& g = it->second;
    if (g.running >= limits_.groupRunning) {
      ++at;
      continue;
    }
    out.push_back(std::move(g.waiting.front().start));
    g.waiting.pop_front();
    --waiting_;
    ++g.running;
    ++running_;
    std::string name = std::move(turns_[at]);
    turns_.erase(turns_.begin() + static_cast<std::ptrdiff_t>(at));
    if (g.waiting.empty()) {
      g.inTurn = false;
    } else {
      turns_.push_back(std::move(name));  // its next job waits for its next turn
    }
  }
}

void FairTurns::ForgetIfEmptyLocked(Groups::iterator it) {
  if (it->second.running == 0 && it->second.waiting.empty()) groups_.erase(it);
}

FairTurns::Counters FairTurns::Stats() const {
  std::lock_guard lock(mu_);
  return Counters{.running = running_, .waiting = waiting_, .groups = groups_.size(), .refused = refused_};
}

size_t FairTurns::HeldBy(std::string_view group) const {
  std::lock_guard lock(mu_);
  auto it = groups_.find(group);
  return it == groups_.end() ? 0 : it->second.running;
}

size_t FairTurns::WaitingOf(std::string_view group) const {
  std::lock_guard lock(mu_);
  auto it = groups_.find(group);
  return it == groups_.end() ? 0 : it->second.waiting.size();
}

}  // namespace cardora::web
