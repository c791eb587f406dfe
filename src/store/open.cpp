// Opening the store: connection settings, the schema script and the
// migrations, in the order they must run; and the operations of the store as
// a whole (close, size, counts, recent hands, the instance lock).
#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "store/checkpointer.h"
#include "store/doc_functions.h"
#include "store/ledger_functions.h"
#include "store/encoding.h"
#include "store/schema.h"
#include "store/store.h"
#include "store/usdc_sums.h"

namespace cardora::store {

namespace {

// SQLite reads a few names specially (":memory:", and "file:" URIs when the
// library is built to accept them). Relative paths get "./" in front so that
// the text given is only ever a file name.
std::string plainFileName(const std::string& path) {
  if (!path.empty() && path.front() != '/') return "./" + path;
  return path;
}

base::Result<void> exec(sql::Tx& tx, std::string_view statement) {
  auto done = tx.Run(statement);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace

base::Result<void> ReplayRetention::check() const {
  if (MaxRows <= 0 || MaxAge <= base::Duration::zero() || MaxBytes <= 0) {
    return std::unexpected(kBadReplayRetention);
  }
  return {};
}

bool isUnique(const base::Error* err) {
  return err != nullptr && err->message().find("constraint failed") != std::string::npos;
}

base::Result<std::string> encodeInts(std::span<const int64_t> values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(values[i]);
  }
  out += ']';
  return out;
}

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& path, const base::Clock& clock) {
  std::unique_ptr<Store> store(new Store(path, clock));
  const bool memory = path.empty();
  // The connection is serialised by sql::Conn's mutex, so SQLite's own
  // per-connection mutex is not needed.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (memory) flags |= SQLITE_OPEN_MEMORY;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(memory ? ":memory:" : plainFileName(path).c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = sql::LastError(db);
    sqlite3_close_v2(db);
    return std::unexpected(base::Wrap(err, fmt::format("store: open {}", path)));
  }
  sqlite3_busy_timeout(db, 5000);
  store->conn_.Reset(db);
  if (auto registered = RegisterDocFunctions(db); !registered) {
    return std::unexpected(base::Wrap(registered.error(), fmt::format("store: open {}", path)));
  }
  if (auto registered = RegisterLedgerFunctions(db); !registered) {
    return std::unexpected(base::Wrap(registered.error(), fmt::format("store: open {}", path)));
  }

  // Any failure below returns, and the store's destructor closes the
  // connection.
  auto pinged = store->conn_.With([](sql::Tx& tx) -> base::Result<void> {
    if (auto read = tx.Int("SELECT count(*) FROM sqlite_master"); !read) return std::unexpected(read.error());
    return exec(tx, "PRAGMA foreign_keys=ON");
  });
  if (!pinged) return std::unexpected(base::Wrap(pinged.error(), fmt::format("store: ping {}", path)));

  auto durable = store->conn_.With([](sql::Tx& tx) { return exec(tx, "PRAGMA synchronous=FULL"); });
  if (!durable) return std::unexpected(base::Wrap(durable.error(), "store: durable synchronization"));
  // SQLite's default page cache of 2 MiB is smaller than one ledger
  // settlement touches: pages would be read again from the file and spilled
  // to the log before the commit. 64 MiB at most, filled only as pages are read.
  auto cache = store->conn_.With([](sql::Tx& tx) { return exec(tx, "PRAGMA cache_size=-65536"); });
  if (!cache) return std::unexpected(base::Wrap(cache.error(), "store: page cache size"));

  // Incremental auto-vacuum can only be chosen before the first page is
  // written, and switching to write-ahead logging writes page 1: read the
  // page count and set the mode first. An existing file keeps its mode.
  auto vacuum = store->conn_.With([](sql::Tx& tx) -> base::Result<void> {
    auto pages = tx.Int("PRAGMA page_count");
    if (!pages) return std::unexpected(pages.error());
    if (*pages == 0) return exec(tx, "PRAGMA auto_vacuum=INCREMENTAL");
    return {};
  });
  if (!vacuum) return std::unexpected(vacuum.error());

  if (!memory) {
    auto wal = store->conn_.With([&](sql::Tx& tx) -> base::Result<void> {
      auto mode = tx.Row("PRAGMA journal_mode=WAL");
      if (!mode) return std::unexpected(mode.error());
      if (mode->TextView(0) != "wal") {
        return base::Fail(fmt::format("write-ahead logging refused (journal mode {})", mode->TextView(0)));
      }
      return {};
    });
    if (!wal) return std::unexpected(base::Wrap(wal.error(), fmt::format("store: open {}", path)));
    // The checkpointer's last step holds the store's connection.
    Store* owner = store.get();
    auto checkpointer = Checkpointer::Start(db, plainFileName(path), [owner](const std::function<void()>& fn) {
      (void)owner->conn_.With([&](sql::Tx&) -> base::Result<void> {
        fn();
        return {};
      });
    });
    if (!checkpointer) return std::unexpected(base::Wrap(checkpointer.error(), fmt::format("store: open {}", path)));
    store->checkpointer_ = std::move(*checkpointer);
  }

  if (auto done = store->migrate(); !done) return std::unexpected(done.error());
  if (auto done = store->migrateServerConfiguration(); !done) return std::unexpected(done.error());
  if (auto done = store->migrateCashUSDC(); !done) return std::unexpected(done.error());
  if (auto done = store->migrateHandRetention(); !done) return std::unexpected(done.error());
  if (auto done = store->migrateSeatCredits(); !done) return std::unexpected(done.error());
  if (auto done = store->migrateChipRequests(); !done) return std::unexpected(done.error());
  if (auto done = store->loadLiveSessions(); !done) return std::unexpected(done.error());

  auto sums = std::make_shared<USDCSums>();
  store->conn_.KeepSums(sums);
  auto watched = store->conn_.With([&](sql::Tx& tx) { return WatchUSDCLedger(tx.handle(), sums.get()); });
  if (!watched) return std::unexpected(base::Wrap(watched.error(), fmt::format("store: open {}", path)));
  return store;
}

Store::Store(std::string path, const base::Clock& clock) : path_(std::move(path)), clock_(&clock) {}

Store::~Store() { (void)Close(); }

int64_t Store::Commits() const { return checkpointer_ ? checkpointer_->Commits() : 0; }

base::Result<void> Store::Close() {
  checkpointer_.reset();  // joined before the connection it hooks closes
  return conn_.Close();
}

base::Result<void> Store::migrate() {
  // One transaction: one commit (and one sync) for the whole script.
  auto script = conn_.Transaction([](sql::Tx& tx) { return tx.Script(SchemaScript()); });
  if (!script) return std::unexpected(base::Wrap(script.error(), "store: migrate"));
  if (auto done = migrateClubWithdrawals(); !done) return done;
  return conn_.Transaction([&](sql::Tx& tx) { return backfillTournaments(tx); });
}

// migrateClubWithdrawals: club_funds.cpp.

base::Result<void> Store::backfillTournaments(sql::Tx& tx) {
  struct Tournament {
    int64_t rowid = 0;
    std::string id;
    bool numbered = false;
    base::Time created;
    nlohmann::json doc;
  };
  std::vector<Tournament> all;
  {
    auto st = tx.Query(
        "SELECT r.rowid, r.id, r.data, r.updated_at, "
        "EXISTS(SELECT 1 FROM tournament_numbers n WHERE n.tournament_id = r.id) "
        "FROM sng_records r ORDER BY r.rowid");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      Tournament t;
      t.rowid = st->Int(0);
      t.id = st->Text(1);
      if (auto doc = base::ParseJSON(st->TextView(2)); doc && doc->is_object()) t.doc = std::move(*doc);
      t.numbered = st->Int(4) != 0;
      // The creation time: the document's createdAt, else the row's
      // updated_at; an unreadable time sorts first, ties by rowid.
      std::string createdText = st->Text(3);
      if (t.doc.is_object()) {
        auto it = t.doc.find("createdAt");
        if (it != t.doc.end() && it->is_string()) createdText = it->get<std::string>();
      }
      if (auto parsed = base::ParseRFC3339(createdText)) t.created = *parsed;
      all.push_back(std::move(t));
    }
  }

  std::vector<const Tournament*> unnumbered;
  for (const auto& t : all) {
    if (!t.numbered) unnumbered.push_back(&t);
  }
  std::stable_sort(unnumbered.begin(), unnumbered.end(), [](const Tournament* a, const Tournament* b) {
    if (a->created != b->created) return a->created < b->created;
    return a->rowid < b->rowid;
  });
  for (const Tournament* t : unnumbered) {
    auto done = tx.Run("INSERT OR IGNORE INTO tournament_numbers(tournament_id) VALUES (?1)", t->id);
    if (!done) return std::unexpected(done.error());
  }

  for (const auto& t : all) {
    std::string name;
    std::vector<std::string> tables{t.id + "-table"};
    if (t.doc.is_object()) {
      if (auto it = t.doc.find("name"); it != t.doc.end() && it->is_string()) name = it->get<std::string>();
      if (auto it = t.doc.find("tables"); it != t.doc.end() && it->is_array()) {
        for (const auto& table : *it) {
          if (!table.is_object()) continue;
          auto id = table.find("id");
          if (id != table.end() && id->is_string()) tables.push_back(id->get<std::string>());
        }
      }
    }
    for (const auto& table : tables) {
      auto done = tx.Run(
          "INSERT OR IGNORE INTO tournament_hand_tables(table_id, tournament_id, name) VALUES (?1, ?2, ?3)", table,
          t.id, name);
      if (!done) return std::unexpected(done.error());
    }
  }
  return {};
}

base::Result<void> Store::migrateServerConfiguration() {
  return conn_.Transaction([](sql::Tx& tx) { return tx.Script(ServerConfigurationSchema()); });
}

base::Result<void> Store::migrateCashUSDC() {
  return conn_.Transaction([](sql::Tx& tx) { return tx.Script(CashUSDCSchema()); });
}

int64_t Store::DatabaseSize() {
  if (!Persistent()) return 0;
  auto size = conn_.With([](sql::Tx& tx) -> base::Result<int64_t> {
    auto pages = tx.Int("PRAGMA page_count");
    if (!pages) return pages;
    auto pageSize = tx.Int("PRAGMA page_size");
    if (!pageSize) return pageSize;
    return *pages * *pageSize;
  });
  return size ? *size : 0;
}

store::Stats Store::Stats() {
  store::Stats stats;
  (void)conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    if (auto n = tx.Int("SELECT count(*) FROM accounts")) stats.Accounts = *n;
    if (auto n = tx.Int("SELECT count(*) FROM hands")) stats.Hands = *n;
    if (auto n = tx.Int("SELECT count(*) FROM hand_players")) stats.HandPlayers = *n;
    return {};
  });
  return stats;
}

std::vector<HandRecord> Store::RecentHands(int limit) {
  if (limit <= 0) limit = 10;
  std::vector<HandRecord> hands;
  (void)conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    auto st = tx.Query(
        "SELECT id, table_id, number, variant_id, button, seats, pot FROM hands "
        "ORDER BY settled_at DESC LIMIT ?1",
        limit);
    if (!st) return {};
    for (;;) {
      auto more = st->Step();
      if (!more || !*more) break;
      HandRecord h;
      h.ID = st->Text(0);
      h.TableID = st->Text(1);
      h.Number = st->Int(2);
      h.VariantID = st->Text(3);
      h.Button = st->Int(4);
      h.Seats = DecodeSeatList(st->TextView(5));
      h.Pot = st->Int(6);
      hands.push_back(std::move(h));
    }
    return {};
  });
  return hands;
}

// ---------------------------------------------------------------------------
// The instance lock.

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

void InstanceLock::Release() {
  if (db_ == nullptr) return;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

base::Result<InstanceLock> LockServerInstance(const std::string& path) {
  sqlite3* db = nullptr;
  std::string file = plainFileName(path + ".server-lock.db");
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = sql::LastError(db);
    sqlite3_close_v2(db);
    return std::unexpected(err);
  }
  // Refused at once when another process holds it; the default rollback
  // journal keeps the lock on the file itself.
  sqlite3_busy_timeout(db, 0);
  char* msg = nullptr;
  rc = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    base::Error err = base::Error::New(msg != nullptr ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    sqlite3_close_v2(db);
    return std::unexpected(base::Wrap(err, "another server is using this database"));
  }
  return InstanceLock(db);
}

}  // namespace cardora::store
