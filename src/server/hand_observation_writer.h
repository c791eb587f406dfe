// The hand observations of the table connections (an account watched a hand
// at its table), written off the table workers by one thread of their own.
// Each round drains what every connection queued meanwhile and stores it in
// one call (one transaction, one commit): a new hand's observations from all
// its table's connections, and those of every other table that dealt one
// meanwhile, cost one commit together, and no push waits behind an fsync.
//
// Per connection (a Source) every hand it was shown is kept until written:
// hands dealt back to back while a commit is slow (an fsync under load) are
// all written in the next round, so that the watcher may replay each. A hand
// already stored, queued or being written is not queued again; at most
// kMaxQueuedHands wait per connection, the oldest dropped beyond that. The
// latest hand is marked stored only once its batch has committed; a failed
// batch is logged ("observe hand <id>: <error>") and its latest hand is
// queued again by the connection's next push. A queued observation is
// written even when its connection has gone.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/hand_records.h"

namespace cardora::server {

class HandObservationWriter {
 public:
  // Stores one batch, all or none (Store::ObserveHands).
  using Write = std::function<base::Result<void>(std::span<const store::HandObservation>)>;

  // The most hands one connection may have waiting for the writer.
  static constexpr size_t kMaxQueuedHands = 32;

  // One connection's observations.
  class Source {
   public:
    explicit Source(std::string accountID) : accountID_(std::move(accountID)) {}

   private:
    friend class HandObservationWriter;
    const std::string accountID_;
    std::mutex mu_;                     // a leaf
    std::string stored_;                // the hand last stored
    std::vector<std::string> queued_;   // the hands to store next, oldest first
    std::vector<std::string> writing_;  // the hands of the write running
    bool listed_ = false;               // in the writer's list or being written
  };

  // Starts the thread.
  HandObservationWriter(Write write, std::function<void(const std::string&)> log);
  HandObservationWriter(const HandObservationWriter&) = delete;
  HandObservationWriter& operator=(const HandObservationWriter&) = delete;
  ~HandObservationWriter();  // Stop()

  // Any thread, no lock held; never waits on the store. Queues the source's
  // observation of handID unless it is empty, already stored or queued.
  void Observe(const std::shared_ptr<Source>& source, std::string_view handID);
  // Observe for each pair, queued together: a table's connections that see
  // a new hand in one push job go to the store in the same round.
  using Observation = std::pair<std::shared_ptr<Source>, std::string_view>;
  void ObserveAll(std::span<const Observation> observations);

  // Writes what is queued, then ends the thread (joined). Observations after
  // it are dropped. Idempotent.
  void Stop();

 private:
  void Run();

  const Write write_;
  const std::function<void(const std::string&)> log_;
  std::mutex mu_;  // taken with no source's mutex held
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Source>> pending_;
  bool stopping_ = false;
  std::mutex stopMu_;  // serialises Stop
  std::thread thread_;
};

}  // namespace cardora::server
