/*
 * Keeps the open tables in a list in registration order and in an index by id, both changed under
 * mu_, and decides when their sessions may run. newTables builds the configured tables, recovers
 * cash positions, restores seats and opens spares while ready_ is still false; markReady then
 * starts what is registered, and a table registered later starts at once. Sessions are started,
 * stopped and read from a copy of the list, so mu_ is not held meanwhile. The accounts' exit marks
 * and sit-and-go counts sit under controlMu_ and touch no table.
 */
#include "floor/table_manager.h"

#include "store/sql.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "base/text.h"
#include "config/provisioning.h"
#include "config/stakes_labels.h"
#include "store/store.h"

namespace cardora::floor {
namespace {

// The aliasing constructor with an empty owner gives a pointer that is not null yet has no control
// block, so dropping the last copy deletes nothing.
std::shared_ptr<const base::Clock> systemClock() {
  // The system clock is never destroyed: share it without ownership.
  return std::shared_ptr<const base::Clock>(std::shared_ptr<const base::Clock>(), &base::SystemClock::Get());
}

// One fprintf call per line: stdio locks the stream for the call, so lines logged from several
// threads do not mix.
void logToStderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

// ---- TableEntry ----

TableEntry::~TableEntry() { cancel(); }

void TableEntry::start(harness::Ticker& ticker) {
  if (sess) sess->Start(ticker);
}

void TableEntry::cancel() {
  // The destructor comes here again after remove or stop already did, so Stop has to accept a
  // repeated call. An entry that never got a session has nothing to end.
  if (sess) sess->Stop();
}

// ---- TableManager ----

TableManager::TableManager(const variant::Registry& registry, store::Store& store, const config::Config& app,
                           std::shared_ptr<const base::Clock> clock, std::unique_ptr<SharedRng> rng,
                           TableHooks hooks)
    : reg_(registry),
      store_(store),
      app_(std::make_shared<const config::Config>(app)),
      clock_(clock ? std::move(clock) : systemClock()),
      rng_(rng ? std::move(rng) : std::make_unique<SharedRng>()),
      ticker_(hooks.ticker != nullptr ? *hooks.ticker : harness::Ticker::Shared()),
      storeLedger_(hooks.ledger != nullptr ? nullptr : storeCashLedger(store)),
      storeAccounts_(hooks.accounts != nullptr ? nullptr : storeAccountReads(store)),
      accounts_(hooks.accounts != nullptr ? hooks.accounts : storeAccounts_.get()),
      log_(hooks.log ? std::move(hooks.log) : LogFunc(logToStderr)),
      stopPause_(std::move(hooks.stopPause)),
      money_(hooks.ledger != nullptr ? *hooks.ledger : *storeLedger_, log_),
      tournaments_(&noTournaments_),
      pool_(*rng_, budget_, claimThrough(store), log_) {
  // Every store operation of a table's step (its clock, its owner's
  // callbacks) is a table's work: it goes ahead of the requests waiting for
  // the connection.
  ticker_.SetThreadStart([] { store::TableWork::MarkThisThread(); });
}

TableManager::~TableManager() {
  // Sessions call back into the budget and the store: none may run once the
  // manager goes, even when a snapshot keeps its entry alive.
  std::vector<TableEntryPtr> all;
  {
    std::lock_guard lock(mu_);
    // The copy lets mu_ go before the cancels, each of which may wait for a step in progress.
    all = entries_;
  }
  for (const TableEntryPtr& e : all) e->cancel();
}

void TableManager::log(const std::string& line) const { log_(line); }

std::shared_ptr<const config::Config> TableManager::liveConfig() const {
  // Empty until setRuntimeCash is first called. The caller shares ownership, so the configuration
  // it reads stays whole even when another one is applied meanwhile.
  if (auto live = runtimeCash_.load()) return live;
  return app_;
}

void TableManager::setRuntimeCash(std::shared_ptr<const config::Config> conf) { runtimeCash_.store(std::move(conf)); }

// The caller holds mu_. An id in building_ belongs to a build still running: with reserved false
// it is refused, with reserved true it is the caller's own and passes. An id already in byID_ is
// refused either way, and a refusal changes nothing.
base::Result<bool> TableManager::registerLocked(const TableEntryPtr& entry, bool reserved) {
  if (byID_.contains(entry->id) || (!reserved && building_.contains(entry->id))) {
    return base::Fail(fmt::format("two tables would both be called {}", base::Quote(entry->id)));
  }
  entries_.push_back(entry);
  byID_.emplace(entry->id, entry);
  ++generation_;
  // Read under the same lock as the insertion: either markReady's copy will hold this entry, or
  // the caller learns here that it must start it. No table falls between the two.
  return ready_;
}

base::Result<void> TableManager::registerTable(const TableEntryPtr& entry) {
  // Refused here because readers of the list, such as All and Humans, use sess without a null
  // check.
  if (entry->sess == nullptr) return base::Fail(fmt::format("table {} has no session", entry->id));
  bool startNow = false;
  {
    std::lock_guard lock(mu_);
    auto registered = registerLocked(entry, false);
    if (!registered) return std::unexpected(registered.error());
    startNow = *registered;
  }
  if (startNow) entry->start(ticker_);
  return {};
}

TableEntryPtr TableManager::get(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = byID_.find(id);
  // The returned pointer keeps the entry alive after a removal, but its session may be cancelled
  // by then.
  return it == byID_.end() ? nullptr : it->second;
}

std::vector<TableEntryPtr> TableManager::snapshot() {
  std::lock_guard lock(mu_);
  return entries_;
}

// The caller passes a pointer of its own, not a reference into entries_: the erase would change
// that element while the lines after it still use it.
void TableManager::remove(const TableEntryPtr& entry) {
  entry->autoBotPermit.store(false);
  // Before mu: cancelling waits out a running step.
  entry->cancel();
  std::lock_guard lock(mu_);
  std::erase(entries_, entry);
  // The index entry goes only if it points to this very table, so another table under the same id
  // stays reachable.
  if (auto it = byID_.find(entry->id); it != byID_.end() && it->second == entry) byID_.erase(it);
  ++generation_;
  pool_.forgetTable(entry->id);
}

void TableManager::stop() {
  // The tables stay listed and can still be found by id; only their sessions end.
  for (const TableEntryPtr& e : snapshot()) e->cancel();
}

void TableManager::markReady() {
  std::vector<TableEntryPtr> all;
  {
    std::lock_guard lock(mu_);
    ready_ = true;
    all = entries_;
  }
  // A table built meanwhile sees ready_ and starts itself; a second start does
  // nothing, and a cancelled table never starts.
  for (const TableEntryPtr& e : all) e->start(ticker_);
}

bool TableManager::ready() {
  std::lock_guard lock(mu_);
  return ready_;
}

// ---- Account controls ----

bool TableManager::clientExiting(std::string_view accountID) {
  std::lock_guard lock(controlMu_);
  auto it = clientExits_.find(accountID);
  return it != clientExits_.end() && it->second;
}

void TableManager::markClientExit(std::string_view accountID) {
  std::lock_guard lock(controlMu_);
  clientExits_.insert_or_assign(std::string(accountID), true);
}

void TableManager::setSngReservations(std::string_view accountID, int64_t n) {
  std::lock_guard lock(controlMu_);
  if (n > 0) {
    sngReservations_.insert_or_assign(std::string(accountID), n);
  } else if (auto it = sngReservations_.find(accountID); it != sngReservations_.end()) {
    sngReservations_.erase(it);
  }
}

void TableManager::adjustSngReservations(const std::map<std::string, int64_t, std::less<>>& changes) {
  std::lock_guard lock(controlMu_);
  for (const auto& [accountID, change] : changes) {
    // A zero change would leave the count as it is, so the lookup is skipped.
    if (change == 0) continue;
    auto it = sngReservations_.find(accountID);
    // An absent account counts as 0, and no negative count is kept: 2 with a change of -3 gives -1
    // and is erased, so a later +1 gives 1, not 0.
    const int64_t n = (it == sngReservations_.end() ? 0 : it->second) + change;
    if (n > 0) {
      sngReservations_.insert_or_assign(accountID, n);
    } else if (it != sngReservations_.end()) {
      sngReservations_.erase(it);
    }
  }
}

int64_t TableManager::sngReservationCount(std::string_view accountID) {
  std::lock_guard lock(controlMu_);
  auto it = sngReservations_.find(accountID);
  return it == sngReservations_.end() ? 0 : it->second;
}

void TableManager::ClearClientExit(const std::string& accountID) {
  std::lock_guard lock(controlMu_);
  if (auto it = clientExits_.find(accountID); it != clientExits_.end()) clientExits_.erase(it);
}

// ---- The server's view ----

std::vector<TableRow> TableManager::All() {
  std::vector<TableRow> rows;
  for (const TableEntryPtr& e : snapshot()) {
    // Tournament tables are left out here, while TableCount, Humans, Bots and Seats include them,
    // so the totals need not match these rows.
    if (e->tournament()) continue;
    TableRow row;
    row.id = e->id;
    row.stakes = config::cashStakesLabel(e->settings, e->cfg.Stakes);
    row.seats = int(e->cfg.Layout);
    row.players = int(e->sess->Lobby().Players);
    rows.push_back(std::move(row));
  }
  return rows;
}

int TableManager::TableCount() {
  std::lock_guard lock(mu_);
  return int(entries_.size());
}

int TableManager::Humans() {
  int64_t n = 0;
  for (const TableEntryPtr& e : snapshot()) n += e->sess->Lobby().Humans;
  return int(n);
}

int TableManager::Bots() {
  int64_t n = 0;
  for (const TableEntryPtr& e : snapshot()) n += e->sess->Lobby().Bots;
  return int(n);
}

nlohmann::ordered_json TableManager::Seats() {
  // Created as an array so that no tables give [] and not null; ordered_json keeps the keys in the
  // order they are set.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const TableEntryPtr& e : snapshot()) {
    nlohmann::ordered_json t;
    t["id"] = e->id;
    t["name"] = e->name;
    t["orbit"] = e->sess->Orbit();
    nlohmann::ordered_json seats = nlohmann::ordered_json::array();
    for (const harness::SeatWindow& w : e->sess->SeatWindows()) seats.push_back(harness::ToJSON(w));
    t["seats"] = std::move(seats);
    out.push_back(std::move(t));
  }
  return out;
}

// ---- Start-up ----

base::Result<std::unique_ptr<TableManager>> newTables(const variant::Registry& registry, store::Store& store,
                                                      const config::Config& conf,
                                                      std::shared_ptr<const base::Clock> clock,
                                                      std::unique_ptr<SharedRng> rng, TableHooks hooks) {
  // 1.
  auto m = std::make_unique<TableManager>(registry, store, conf, std::move(clock), std::move(rng), std::move(hooks));
  // Credits the last process left owed are booked before any table opens.
  m->settleCreditsAtStart();
  // 2.
  auto offerings = config::cashOfferings(conf);
  if (!offerings) return std::unexpected(offerings.error());
  // 3. Nothing has started yet; stopped now, no table ever runs.
  for (const config::TableSettings& offering : *offerings) {
    // ready_ is still false, so a table built here is registered but does not run, which leaves
    // its seats free for restoreSeats to fill. If the third offering fails, the two tables already
    // built are stopped and the manager is destroyed on return.
    if (auto built = m->buildCashTable(offering, true); !built) {
      m->stop();
      return std::unexpected(built.error());
    }
  }
  // 4.
  if (auto recovered = store.RecoverCashUSDC(); !recovered) {
    m->stop();
    return std::unexpected(base::Wrap(recovered.error(), "cash recovery"));
  }
  // 5.
  m->restoreSeats();
  // 6.
  for (const TableEntryPtr& e : m->snapshot()) m->ensureSpare(e);
  // 7.
  m->markReady();
  // Sessions may already be stepping when the caller receives the manager, and tournaments()
  // answers with noTournaments_ until setTournaments is called.
  return m;
}

}  // namespace cardora::floor
