#include "web/io_threads.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>

namespace cardora::web {

size_t IoThreadCount(unsigned cores) { return std::clamp<size_t>(cores, kMinIoThreads, kMaxIoThreads); }

IoThreads::IoThreads(int threads) : count_(static_cast<size_t>(std::max(threads, 0))) {
  guard_.emplace(io_.get_executor());
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // A file reply's sendfile to a peer that has gone fails with EPIPE;
      // the signal that comes with it must not end the process.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      io_.run();
    });
  }
}

IoThreads::~IoThreads() { Stop(); }

void IoThreads::Stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace cardora::web
