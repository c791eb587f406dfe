// The periodic work of the running server, and the storage steps of start-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/time.h"
#include "config/config.h"
#include "floor/tables.h"
#include "store/store.h"

namespace cardora::server {

// The replay report as the start-up log prints it:
// "{Converted:3 Pruned:0 BeforeBytes:1048576 AfterBytes:524288}".
std::string FormatReplayReport(const store::ReplayStorageReport& report);

// The replay limits of the [storage] settings.
store::ReplayRetention ReplayRetentionOf(const config::StorageSettings& storage);

// Start-up's storage steps: retention of expired data, then the replay
// store's preparation and, when needed, its compaction. Each line goes to
// `log`; the error is the fatal start-up line.
base::Result<void> PrepareStorage(store::Store& store, const config::StorageSettings& storage, base::Time now,
                                  const std::function<void(const std::string&)>& log);

// The maintenance worker: the table manager's pass every second and the long
// tasks every five minutes, one after another on one thread so passes never
// pile up and the database connection sees them in turn.
class Maintenance {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::minutes kLongTaskEvery{5};

  Maintenance(floor::Tables& tables, store::Store& store, const base::Clock& clock,
              std::function<void()> sweepThrottles, std::function<void(const std::string&)> log);
  ~Maintenance();
  Maintenance(const Maintenance&) = delete;
  Maintenance& operator=(const Maintenance&) = delete;

  // One tick at `now`: the sweep of expired login sessions (when one has
  // expired by the store's clock), the table pass, and the long tasks once
  // their time has passed. The worker calls it; tests call it with their
  // own times.
  void Tick(SteadyTime now);
  // The long tasks alone: replay maintenance, location retention, the
  // throttle sweeps, then EveryLongTask's work. Failures are logged and tried again next time.
  void LongTasks();

  // Work done first in every pass (the page views' write); set before Start.
  void EveryPass(std::function<void()> fn) { everyPass_ = std::move(fn); }
  // Work done last in every round of long tasks; set before Start.
  void EveryLongTask(std::function<void()> fn) { everyLongTask_ = std::move(fn); }

  // Starts the worker thread; the first long tasks come five minutes later.
  void Start();
  // Cancels the worker and waits for its current pass to end.
  void Stop();

 private:
  void run();

  floor::Tables& tables_;
  store::Store& store_;
  const base::Clock& clock_;
  std::function<void()> sweep_;
  std::function<void(const std::string&)> log_;
  std::function<void()> everyPass_;
  std::function<void()> everyLongTask_;
  SteadyTime next_{};
  bool scheduled_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::thread thread_;
};

}  // namespace cardora::server
