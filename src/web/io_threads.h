// The threads that run a listener's sockets.
#pragma once

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace cardora::web {

// The I/O threads a listener runs on a machine of `cores` cores (0: not
// known): one per core, at least kMinIoThreads (a socket's work never
// waits for a single thread's) and at most kMaxIoThreads (past that the
// threads contend for the sockets' queue more than they gain).
inline constexpr size_t kMinIoThreads = 2;
inline constexpr size_t kMaxIoThreads = 16;
size_t IoThreadCount(unsigned cores);
// The cores this process may run on: those of its CPU affinity (taskset, a
// cpuset), else the machine's; 0 when neither is known.
unsigned CoresAvailable();

// Runs an io_context on a few threads until Stop(). The threads block
// SIGPIPE: a write to a peer that has gone fails (EPIPE) instead.
class IoThreads {
 public:
  explicit IoThreads(int threads);
  ~IoThreads();
  boost::asio::io_context& Context() { return io_; }
  size_t Threads() const { return count_; }
  void Stop();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
  size_t count_ = 0;
};

}  // namespace cardora::web
