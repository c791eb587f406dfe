// The threads that run the first endpoint's half of each pair read.
//
// A thread started per read waits for the scheduler like any new thread,
// which on a busy machine costs milliseconds; a worker that is only woken up
// does not. Workers are started when every existing one is busy (the
// scanner and the payout worker may read through one pair at once), kept
// while the owner lives, and joined by the destructor. A task must not
// throw.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cardora::payments {

class PairWorkers {
 public:
  PairWorkers() = default;
  // Waits for the task running, if any, then joins every worker.
  ~PairWorkers();
  PairWorkers(const PairWorkers&) = delete;
  PairWorkers& operator=(const PairWorkers&) = delete;

  // Hands task to an idle worker, starting one if none is idle. False, with
  // the task not run, when no thread could be started.
  bool Run(std::function<void()> task);

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace cardora::payments
