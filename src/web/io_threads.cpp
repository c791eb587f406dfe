#include "web/io_threads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

namespace cardora::web {

size_t IoThreadCount(unsigned cores) { return std::clamp<size_t>(cores, kMinIoThreads, kMaxIoThreads); }

unsigned CoresAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

IoThreads::IoThreads(int threads, bool contextPerThread) {
  const size_t count = static_cast<size_t>(std::max(threads, 0));
  const size_t contexts = contextPerThread ? std::max<size_t>(count, 1) : 1;
  for (size_t i = 0; i < contexts; ++i) {
    contexts_.push_back(std::make_unique<boost::asio::io_context>(contextPerThread ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT));
    guards_.emplace_back(contexts_.back()->get_executor());
    // Each context's reactor (its few descriptors) is made now rather than
    // when its first socket comes: the process's descriptors then do not
    // grow as connections first reach each thread.
    boost::asio::ip::tcp::socket first(*contexts_.back());
  }
  for (size_t i = 0; i < count; ++i) {
    boost::asio::io_context& io = *contexts_[i % contexts];
    threads_.emplace_back([&io] {
      // A file reply's sendfile to a peer that has gone fails with EPIPE;
      // the signal that comes with it must not end the process.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      io.run();
    });
  }
}

IoThreads::~IoThreads() { Stop(); }

boost::asio::io_context& IoThreads::Next() {
  return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void IoThreads::Stop() {
  guards_.clear();
  for (auto& io : contexts_) io->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace cardora::web
