/*
 * Prepares the database once at start-up and then keeps it tidy from a single worker thread.
 * PrepareStorage prunes old data, readies the replay store and reclaims space if needed, stopping
 * at the first failure. After Start, run() wakes about once a second and calls Tick, which does
 * the short work and, when the schedule says so, LongTasks. The schedule fields belong to whoever
 * calls Tick, while the mutex guards only the cancel flag that Stop sets.
 */
#include "server/maintenance.h"

#include <fmt/format.h>

namespace cardora::server {

// Doubled braces are how fmt prints a literal brace.
std::string FormatReplayReport(const store::ReplayStorageReport& r) {
  return fmt::format("{{Converted:{} Pruned:{} BeforeBytes:{} AfterBytes:{}}}", r.Converted, r.Pruned, r.BeforeBytes,
                     r.AfterBytes);
}

store::ReplayRetention ReplayRetentionOf(const config::StorageSettings& storage) {
  store::ReplayRetention policy;
  policy.MaxRows = storage.ReplayMaxRows;
  // Days become hours: 7 days give a limit of 168 hours.
  policy.MaxAge = std::chrono::hours(24) * storage.ReplayMaxDays;
  policy.MaxBytes = storage.ReplayMaxBytes;
  return policy;
}

base::Result<void> PrepareStorage(store::Store& store, const config::StorageSettings& storage, base::Time now,
                                  const std::function<void(const std::string&)>& log) {
  auto emptyTournaments = store.PruneEmptyCancelledTournaments();
  if (!emptyTournaments) {
    return base::Fail(fmt::format("empty tournament retention: {}", emptyTournaments.error()));
  }
  auto hands = store.PrunePlayMoneyHands(now);
  if (!hands) return base::Fail(fmt::format("play-money hand retention: {}", hands.error()));
  log(fmt::format("data retention: pruned {} empty cancelled tournaments and {} expired play-money hands",
                  *emptyTournaments, *hands));

  auto report = store.PrepareReplayStorage(ReplayRetentionOf(storage), [&](int64_t verified) {
    if (verified % 400 == 0) log(fmt::format("compacting stored replays: {} verified", verified));
  });
  if (!report) return base::Fail(fmt::format("replay storage: {}", report.error()));
  auto pending = store.ReplayCompactionPending();
  if (!pending) return base::Fail(fmt::format("replay compaction state: {}", pending.error()));
  // Pages are also reclaimed when this run converted nothing but the store reports compaction
  // still pending.
  if (report->Converted > 0 || *pending) {
    log(fmt::format("replay storage: {}; reclaiming snapshot pages", FormatReplayReport(*report)));
    if (auto r = store.ReclaimReplaySpace(); !r) return base::Fail(fmt::format("replay compaction: {}", r.error()));
  }
  return {};
}

Maintenance::Maintenance(floor::Tables& tables, store::Store& store, const base::Clock& clock,
                         std::function<void()> sweepThrottles, std::function<void(const std::string&)> log)
    : tables_(tables), store_(store), clock_(clock), sweep_(std::move(sweepThrottles)), log_(std::move(log)) {}

Maintenance::~Maintenance() { Stop(); }

void Maintenance::Tick(SteadyTime now) {
  // Without Start, the first tick only sets the schedule, so long tasks can't run on it.
  if (!scheduled_) {
    next_ = now + kLongTaskEvery;
    scheduled_ = true;
  }
  // Before the table pass, which may run long: the page views' write keeps
  // its once-a-second pace.
  if (everyPass_) everyPass_();
  // A login session that expired is deleted within the second, and what was
  // opened with it is closed (Store::OnSessionEnded); no statement runs
  // while none has.
  store_.SweepExpiredSessions();
  tables_.Drain();
  if (now > next_) {
    LongTasks();
    next_ = now + kLongTaskEvery;
  }
}

void Maintenance::LongTasks() {
  // A failure is logged and the next task still runs.
  if (auto r = store_.MaintainReplayStorage(clock_.Now()); !r) log_(fmt::format("replay maintenance: {}", r.error()));
  if (auto r = store_.PruneLocationChecks(); !r) log_(fmt::format("location retention: {}", r.error()));
  if (sweep_) sweep_();
  if (everyLongTask_) everyLongTask_();
}

void Maintenance::Start() {
  using namespace std::chrono;
  // Set before the thread exists, because the worker reads both fields without the lock.
  next_ = steady_clock::now() + kLongTaskEvery;
  scheduled_ = true;
  thread_ = std::thread([this] { run(); });
}

void Maintenance::Stop() {
  {
    // Setting the flag under the lock keeps the worker from missing the wake-up between checking
    // it and going to sleep.
    std::lock_guard lock(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
  // Not joinable if never started or already stopped, so a repeated Stop does nothing here.
  if (thread_.joinable()) thread_.join();
}

void Maintenance::run() {
  using namespace std::chrono;
  auto tick = steady_clock::now() + seconds(1);
  std::unique_lock lock(mu_);
  while (true) {
    if (cv_.wait_until(lock, tick, [this] { return cancelled_; })) return;
    // A pass that ran long takes one late tick and drops the others.
    tick = std::max(tick + seconds(1), steady_clock::now());
    // Unlocked during the pass, so Stop can set the flag meanwhile; the next wait then returns at
    // once.
    lock.unlock();
    Tick(steady_clock::now());
    lock.lock();
  }
}

}  // namespace cardora::server
