// Shared pieces of the store benchmarks that run on a database file: a
// temporary directory, a raw SQL fill before the store opens the file,
// p50/p99 counters of per-call wall times in microseconds, and the fsync
// floor every commit is compared with.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "base/memory.h"

namespace cardora::benchfixture {

// The server's allocator setting, made before main as the server makes it
// first thing.
inline const bool kServerAllocator = (base::RetainFreedMemory(), true);

inline std::string tempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cardora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// The q-quantile of the samples (sorts them); 0 when there are none.
inline double percentile(std::vector<double>& micros, double q) {
  if (micros.empty()) return 0;
  std::sort(micros.begin(), micros.end());
  return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))];
}

inline void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
}

inline double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's CPU time in microseconds.
inline double threadCPU() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The calling thread's write calls so far and the bytes they were given
// (Linux's /proc/thread-self/io; zeros elsewhere). A store's own commits
// write its log on the calling thread; the checkpointer's copies are on
// its thread and not counted.
struct ThreadWrites {
  double calls = 0;
  double bytes = 0;
};
inline ThreadWrites threadWrites() {
  ThreadWrites w;
  std::ifstream in("/proc/thread-self/io");
  std::string key;
  double value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") w.bytes = value;
    if (key == "syscw:") w.calls = value;
  }
  return w;
}

// The calling thread's minor page faults so far. Memory the allocator gave
// back to the system and takes again is faulted in page by page, which a
// virtual machine makes costly.
inline double threadFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_minflt);
}

// Runs sql on a raw connection (before the store opens the file), with a large
// page cache: fills insert into several indexes at scattered keys.
inline void Fill(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
  char* err = nullptr;
  if (sqlite3_exec(db, ("PRAGMA cache_size=-262144; PRAGMA synchronous=OFF; " + sql).c_str(), nullptr, nullptr,
                   &err) != SQLITE_OK) {
    fmt::print(stderr, "fill: {}\n", err ? err : "?");
    std::abort();
  }
  sqlite3_close(db);
  // The fill ran without syncs: flush its pages now, or the kernel writes
  // them back during the timed loop and every commit there waits behind them.
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

// The balance audit's data (WAL): 10^4 accounts and `rows` USDC ledger rows of
// them interleaved, as members' movements are.
inline void FillAuditLedger(const std::string& file, int64_t rows) {
  Fill(file, fmt::format(
                 "PRAGMA journal_mode=WAL; BEGIN;"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
                 "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
                 "SELECT 'm' || i, 'Member' || i, 'm' || i || '@example.com', 's', 'h', 1, 'x' FROM n;"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                 "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
                 "created_at) SELECT 'm' || (i % 10000), 1000000, i % 3, 0, 'deposit', 'fill/' || i, "
                 "'2026-01-01T00:00:00Z' FROM n; COMMIT;",
                 rows - 1));
}

// One file on the file system that holds `dir`, written `pages` 4 KiB pages
// at a time and fdatasync'ed, each write and sync timed: appended (the file
// grows, so its size is flushed too) or rewritten in place (as a
// write-ahead log reused after a checkpoint is written). The timer removes
// the file when it goes.
class SyncTimer {
 public:
  SyncTimer(const std::string& file, size_t pages, bool inPlace)
      : file_(file), buffer_(4096 * pages, 'x'), inPlace_(inPlace) {
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ok_ = fd_ >= 0 && (!inPlace_ || (::pwrite(fd_, buffer_.data(), buffer_.size(), 0) == size() && ::fsync(fd_) == 0));
  }
  ~SyncTimer() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(file_.c_str());
  }
  SyncTimer(const SyncTimer&) = delete;
  SyncTimer& operator=(const SyncTimer&) = delete;

  // Whether the file was made; whether it was made and, in place, written
  // and synced once.
  bool opened() const { return fd_ >= 0; }
  bool ok() const { return ok_; }
  // One timed write and fdatasync; false when either failed.
  bool Sample() {
    auto start = std::chrono::steady_clock::now();
    const ssize_t n =
        inPlace_ ? ::pwrite(fd_, buffer_.data(), buffer_.size(), 0) : ::write(fd_, buffer_.data(), buffer_.size());
    const bool done = n == size() && ::fdatasync(fd_) == 0;
    micros_.push_back(since(start));
    return done;
  }
  std::vector<double>& micros() { return micros_; }

 private:
  ssize_t size() const { return static_cast<ssize_t>(buffer_.size()); }

  std::string file_;
  std::vector<char> buffer_;
  bool inPlace_;
  int fd_ = -1;
  bool ok_ = false;
  std::vector<double> micros_;
};

// The same floor sampled between the calls of a timed loop: the disk's
// latency drifts from minute to minute on shared machines, so a loop that
// compares its p99 with an fsync's takes one fdatasync (4 KiB rewritten in
// place, outside the timed region) after each call and reports both from
// the same minutes.
class FsyncProbe {
 public:
  explicit FsyncProbe(const std::string& dir) : timer_(dir + "/probe", 1, true) {
    if (!timer_.ok()) std::abort();
  }

  void Sample() {
    if (!timer_.Sample()) std::abort();
  }
  // Adds fsync_p50_us and fsync_p99_us.
  void Report(benchmark::State& state) {
    if (timer_.micros().empty()) return;
    state.counters["fsync_p50_us"] = percentile(timer_.micros(), 0.50);
    state.counters["fsync_p99_us"] = percentile(timer_.micros(), 0.99);
  }

 private:
  SyncTimer timer_;
};

// The floor of a durable commit on the file system that holds `dir`: a
// SyncTimer's figures, one write and fdatasync per iteration.
inline void MeasureFdatasync(benchmark::State& state, const std::string& dir, bool inPlace, size_t pages = 1) {
  SyncTimer timer(dir + "/sync", pages, inPlace);
  if (!timer.ok()) return state.SkipWithError(timer.opened() ? "write" : "open");
  for (auto _ : state) {
    if (!timer.Sample()) state.SkipWithError("write");
  }
  reportPercentiles(state, timer.micros());
}

// The floor of any commit on this file system ("one fsync + x"): one 4 KiB
// page appended to a file and fdatasync'ed. A program registers it with
// BENCHMARK(BareFdatasync)->Name("BM_BareFdatasync")->Iterations(1000)
// ->UseRealTime() so that its figures come from the same run.
inline void BareFdatasync(benchmark::State& state) {
  const std::string dir = tempDir();
  MeasureFdatasync(state, dir, false);
  std::filesystem::remove_all(dir);
}

}  // namespace cardora::benchfixture
