// The settings document: the current row, its last 20 saved revisions and the
// revision the running server applied.
#include <fmt/format.h>

#include "base/json.h"
#include "store/store.h"

namespace cardora::store {

// The keys come out in the order they are set here. Document goes in as a string, so its JSON text
// is escaped, not nested: {"a":2} becomes "{\"a\":2}".
nlohmann::ordered_json ToJson(const ServerConfiguration& config) {
  nlohmann::ordered_json out;
  out["revision"] = config.Revision;
  out["document"] = config.Document;
  out["updatedAt"] = config.UpdatedAt;
  out["actor"] = config.Actor;
  out["source"] = config.Source;
  return out;
}

namespace {

const base::Error& invalidDocument() {
  static const base::Error err = base::Error::Fixed("invalid configuration document");
  return err;
}

// The size is tested first, so an over-long text is refused without being parsed. A text of
// exactly the limit passes, and so does a JSON value that is no object, such as a bare string.
bool validDocument(std::string_view document) {
  return document.size() <= kMaxConfigurationDocument && base::ParseJSON(document).has_value();
}

base::Result<ServerConfiguration> readConfiguration(sql::Tx& tx) {
  auto row = tx.Row("SELECT revision, document, updated_at, actor, source FROM server_configuration WHERE id = 1");
  if (!row) return std::unexpected(row.error());
  ServerConfiguration config;
  // The column numbers follow the order of the SELECT list above; change both together.
  config.Revision = row->Int(0);
  config.Document = row->Text(1);
  config.UpdatedAt = row->Text(2);
  config.Actor = row->Text(3);
  config.Source = row->Text(4);
  return config;
}

}  // namespace

// Three states: (false, nullptr) forgets, so the next caller reads again; (true, nullptr)
// remembers that no row is stored; (true, row) remembers the row. Takes settingsMu_ itself, so it
// is called where that lock is not held.
void Store::rememberSettings(bool known, std::shared_ptr<const store::ServerConfiguration> row) {
  std::lock_guard lock(settingsMu_);
  settingsKnown_ = known;
  settingsRow_ = std::move(row);
}

base::Result<ServerConfiguration> Store::ServerConfiguration() {
  return conn_.With([this](sql::Tx& tx) {
    auto read = readConfiguration(tx);
    // Under the connection: the remembered row follows the reads' order.
    // A row read again unchanged keeps its object, so that callers keying
    // on it see one object per change.
    if (read) {
      std::lock_guard lock(settingsMu_);
      if (!settingsKnown_ || !settingsRow_ || !(*settingsRow_ == *read)) {
        settingsRow_ = std::make_shared<const store::ServerConfiguration>(*read);
      }
      settingsKnown_ = true;
    } else if (base::Is(read.error(), kNoRows)) {
      // A missing row is an answer worth remembering. Any other error leaves what was remembered
      // as it is.
      rememberSettings(true, nullptr);
    }
    return read;
  });
}

base::Result<std::shared_ptr<const ServerConfiguration>> Store::CurrentServerConfiguration() {
  {
    // Released before the read below, which takes settingsMu_ again while it has the connection. A
    // null row with settingsKnown_ set is a success: nothing is stored.
    std::lock_guard lock(settingsMu_);
    if (settingsKnown_) return settingsRow_;
  }
  auto read = ServerConfiguration();
  if (!read && !base::Is(read.error(), kNoRows)) return std::unexpected(read.error());
  {
    // The remembered row itself, so that callers keying on it see one
    // object per change.
    std::lock_guard lock(settingsMu_);
    if (settingsKnown_) return settingsRow_;
  }
  if (!read) return std::shared_ptr<const store::ServerConfiguration>();
  // A save on another thread may forget the row between the read and the second look. The caller
  // then gets its own copy of what it read, which is not remembered.
  return std::make_shared<const store::ServerConfiguration>(std::move(*read));
}

base::Result<ServerConfiguration> Store::InitializeServerConfiguration(std::string_view document,
                                                                       std::string_view source) {
  if (!validDocument(document)) return std::unexpected(invalidDocument());
  // Written this->now() because the local now already hides the member inside its own initializer.
  std::string now = base::FormatRFC3339(this->now());
  auto inserted = conn_.With([&](sql::Tx& tx) {
    auto r = tx.Run(
        "INSERT OR IGNORE INTO server_configuration(id, revision, document, updated_at, actor, source) "
        "VALUES (1, 1, ?1, ?2, 'migration', ?3)",
        document, now, source);
    // Forgotten even when the insert was ignored; the read at the end remembers the stored row
    // again, whichever document it holds.
    if (r) rememberSettings(false, nullptr);
    return r;
  });
  if (!inserted) return std::unexpected(inserted.error());
  return ServerConfiguration();
}

base::Result<ServerConfiguration> Store::SaveServerConfiguration(int64_t revision, std::string_view document,
                                                                 std::string_view actor) {
  if (!validDocument(document) || actor.size() > kMaxConfigurationActor) {
    return std::unexpected(invalidDocument());
  }
  std::string now = base::FormatRFC3339(this->now());
  auto saved = conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    // Test and increment are one statement, so of two savers that both read revision 4, one writes
    // 5 and the other changes no row. The source is not set and stays that of the import.
    auto changed = tx.Run(
        "UPDATE server_configuration SET revision = revision + 1, document = ?2, updated_at = ?3, actor = ?4 "
        "WHERE id = 1 AND revision = ?1",
        revision, document, now, actor);
    if (!changed) return std::unexpected(changed.error());
    // No row changed means another revision is stored, or none at all; the error is the same.
    if (*changed == 0) return std::unexpected(kConfigurationChanged);
    // Runs after the update, so the history receives the new revision, not the one it replaced.
    auto copied = tx.Run(
        "INSERT INTO server_configuration_history(revision, document, updated_at, actor, source) "
        "SELECT revision, document, updated_at, actor, source FROM server_configuration WHERE id = 1");
    if (!copied) return std::unexpected(copied.error());
    // Counts rows, not revision numbers: with 2 to 26 present, 7 to 26 stay.
    auto trimmed = tx.Run(
        "DELETE FROM server_configuration_history WHERE revision NOT IN "
        "(SELECT revision FROM server_configuration_history ORDER BY revision DESC LIMIT 20)");
    if (!trimmed) return std::unexpected(trimmed.error());
    // Conn::Commit runs this once COMMIT has succeeded; a rollback drops it, so a failed save
    // leaves the remembered row in place.
    tx.OnCommit([this] { rememberSettings(false, nullptr); });
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return ServerConfiguration();
}

base::Result<void> Store::MarkServerConfigurationActive(int64_t revision) {
  auto done = conn_.With([&](sql::Tx& tx) {
    // The SELECT yields a row only while the given revision is still the stored one; otherwise
    // nothing is written and the call succeeds. The id is always 1, so a later mark replaces the
    // earlier one.
    return tx.Run(
        "INSERT INTO server_configuration_active(id, revision, document) "
        "SELECT id, revision, document FROM server_configuration WHERE id = 1 AND revision = ?1 "
        "ON CONFLICT(id) DO UPDATE SET revision = excluded.revision, document = excluded.document",
        revision);
  });
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace cardora::store
