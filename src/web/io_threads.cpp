#include "web/io_threads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <csignal>
#include <thread>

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
