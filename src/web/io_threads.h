// The threads that run a listener's sockets.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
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

// Runs I/O threads until Stop(): one io_context shared by all of them, or,
// asked for, one io_context per thread, whose sockets and timers only that
// thread runs (no thread then wakes another for a socket's next step, nor
// waits for the others on their shared queue). The threads block SIGPIPE:
// a write to a peer that has gone fails (EPIPE) instead.
class IoThreads {
 public:
  explicit IoThreads(int threads, bool contextPerThread = false);
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;
  // The first context: an acceptor's, a signal set's, and every socket's
  // when the threads share it.
  boost::asio::io_context& Context() { return *contexts_.front(); }
  // A context for a new socket: the contexts in turn.
  boost::asio::io_context& Next();
  void Stop();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};
};

}  // namespace cardora::web
