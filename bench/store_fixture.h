// Shared pieces of the store benchmarks that run on a database file: a
// temporary directory, a raw SQL fill before the store opens the file, and
// p50/p99 counters of per-call wall times in microseconds.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

namespace cardora::benchfixture {

inline std::string tempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cardora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

inline void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

inline double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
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
}

}  // namespace cardora::benchfixture
