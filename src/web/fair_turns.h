// One rule for every pool a client can crowd: the request workers, the
// connections at the cap, the table sockets and the password derivations.
//
// A pool is shared by client groups (an address through trusted proxies, an
// IPv6 client by its /64: web::ClientGroup), never by connections, sessions
// or accounts, so that neither a session cookie nor an account's free chips
// buy standing against another group. Each group gets a fair share of the
// pool: while places are free anyone takes one, up to its group's share;
// when the pool is full, the groups waiting are served in turn, one place
// each, so a newcomer's first request waits behind at most one request of
// each other group, never behind a crowd of one group's. When something must
// give way (a connection at the cap, a watcher's table socket), it is taken
// from the group holding the most, never from a newcomer's first request. A
// refusal answered at once counts in its group's share like any other
// request: a client that asks again the moment each refusal arrives gets no
// more of a pool than one that waits.
//
// FairTurns is that rule for a pool of places that jobs wait for: `capacity`
// places, at most `groupRunning` of them held by one group, and at most
// `groupTotal` jobs of one group held or waiting (one more is refused at
// once, before it waits). A free place goes to the next group in turn that
// has a job waiting and is under its share. Each pool states its own figures
// where it is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cardora::web {

struct FairTurnsLimits {
  size_t capacity = 1;      // places in the pool (at least 1)
  size_t groupRunning = 0;  // places one group may hold at once; 0: capacity
  size_t groupTotal = 0;    // one group's jobs held or waiting; 0: no bound
};

class FairTurns {
 public:
  explicit FairTurns(FairTurnsLimits limits);
  FairTurns(const FairTurns&) = delete;
  FairTurns& operator=(const FairTurns&) = delete;

  enum class Entry {
    kStarted,  // `start` has run: the job holds a place
    kWaiting,  // `start` runs when the job's turn comes, on the thread of the Leave that frees the place
    kRefused,  // the group holds or waits for groupTotal jobs; `start` never runs
  };
  // Asks a place for a job of `group`. `start` runs without the pool's lock
  // held and must be quick (post the job somewhere, wake a waiter); the job
  // gives its place back with Leave(group) once it has run. A job that
  // waits is told by `ticket` (when given) how to withdraw.
  Entry Enter(std::string_view group, std::function<void()> start, uint64_t* ticket = nullptr);
  // Gives back a place of `group` and starts the next job in turn.
  void Leave(std::string_view group);
  // A job that waits and is no longer wanted (its client has gone) leaves
  // the queue: its `start` never runs, and what it holds is let go now, not
  // when its turn would have come. False when it is no longer waiting (its
  // start has run or is running: its job gives its place back as usual).
  bool Withdraw(std::string_view group, uint64_t ticket);

  // What the pool holds now, for tests and figures.
  struct Counters {
    size_t running = 0;  // places held
    size_t waiting = 0;  // jobs waiting for a place
    size_t groups = 0;   // groups holding or waiting
    uint64_t refused = 0;
  };
  Counters Stats() const;
  // Places `group` holds and its jobs waiting.
  size_t HeldBy(std::string_view group) const;
  size_t WaitingOf(std::string_view group) const;
  const FairTurnsLimits& Limits() const { return limits_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Waiting {
    uint64_t ticket = 0;
    std::function<void()> start;
  };
  struct Group {
    size_t running = 0;
    std::deque<Waiting> waiting;
    bool inTurn = false;  // in turns_ (has a job waiting)
  };
  using Groups = std::unordered_map<std::string, Group, Hash, std::equal_to<>>;

  // Starts what free places allow, in turn; the starts to run once the lock
  // is let go are added to `out`. Under mu_.
  void GrantLocked(std::vector<std::function<void()>>& out);
  void ForgetIfEmptyLocked(Groups::iterator it);

  const FairTurnsLimits limits_;
  mutable std::mutex mu_;  // a leaf
  Groups groups_;
  // Groups with a job waiting, in the order their turns come; a group goes
  // to the back once served.
  std::deque<std::string> turns_;
  size_t running_ = 0;
  size_t waiting_ = 0;
  uint64_t refused_ = 0;
  uint64_t tickets_ = 0;
};

}  // namespace cardora::web
