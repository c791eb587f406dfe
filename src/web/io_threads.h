// The threads that run a listener's sockets.
#pragma once

#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace cardora::web {

// Runs an io_context on a few threads until Stop(). The threads block
// SIGPIPE: a write to a peer that has gone fails (EPIPE) instead.
class IoThreads {
 public:
  explicit IoThreads(int threads);
  ~IoThreads();
  boost::asio::io_context& Context() { return io_; }
  void Stop();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace cardora::web
