// Login sessions: random tokens whose SHA-256 alone is stored, with an
// absolute expiry in whole seconds, and the index of the live ones in memory
// (live_sessions.h), changed with the table.
#include <array>

#include "account/base64.h"
#include "base/random.h"
#include "store/store.h"

namespace cardora::store {

std::string tokenHash(std::string_view token) { return account::EncodeBase64(SessionKeyOf(token)); }

base::Result<void> Store::loadLiveSessions() {
  std::vector<std::pair<SessionKey, base::Time>> rows;
  auto read = conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    auto st = tx.Query("SELECT token_hash, expires_at FROM sessions");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // A row no token can match, or whose expiry does not read, is never
      // live (the first presentation of its token deletes it).
      auto key = SessionKeyOfHash(st->TextView(0));
      auto expiry = base::ParseRFC3339(st->TextView(1));
      if (key && expiry) rows.emplace_back(*key, *expiry);
    }
    return {};
  });
  if (!read) return std::unexpected(base::Wrap(read.error(), "store: read sessions"));
  live_.Reset(std::move(rows));
  return {};
}

base::Result<void> Store::endSessions(sql::Tx& tx, base::Result<sql::Stmt> deleting, std::vector<EndedSession>& ended) {
  if (!deleting) return std::unexpected(deleting.error());
  std::vector<SessionKey> keys;
  std::vector<EndedSession> rows;
  for (;;) {
    auto more = deleting->Step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (auto key = SessionKeyOfHash(deleting->TextView(0))) {
      keys.push_back(*key);
      rows.push_back(EndedSession{*key, deleting->Text(1)});
    }
  }
  ended.insert(ended.end(), rows.begin(), rows.end());
  if (tx.InTransaction()) {
    tx.OnCommit([this, keys = std::move(keys)] { live_.Forget(keys); });
  } else {
    live_.Forget(keys);
  }
  return {};
}

base::Result<store::NewSessionGrant> Store::NewSignInSession(const account::Account& verified,
                                                            base::Duration lifetime) {
  return newSession(verified.ID, &verified, lifetime);
}

base::Result<store::NewSessionGrant> Store::NewSession(std::string_view accountID, base::Duration lifetime) {
  return newSession(accountID, nullptr, lifetime);
}

base::Result<store::NewSessionGrant> Store::newSession(std::string_view accountID, const account::Account* verified,
                                                       base::Duration lifetime) {
  std::array<uint8_t, 32> raw;
  if (auto ok = base::ReadSystemRandom(raw); !ok) return std::unexpected(base::Wrap(ok.error(), "store: token"));
  NewSessionGrant grant{account::EncodeBase64URL(raw), {}};
  const base::Time created = now();
  grant.Expiry = created + lifetime;
  const SessionKey key = SessionKeyOf(grant.Token);
  const std::string hash = account::EncodeBase64(key);
  const std::string expires = base::FormatRFC3339(grant.Expiry);
  const std::string createdText = base::FormatRFC3339(created);
  bool overtaken = false;
  std::vector<EndedSession> ended;
  auto inserted = conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    // A sign-in's session is born only from the credentials it checked: a
    // change committed since its read (which deleted the sessions there
    // were then) leaves this statement nothing to insert.
    auto done = verified == nullptr
                    ? tx.Run("INSERT INTO sessions(token_hash, account_id, expires_at, created_at) "
                             "VALUES (?1, ?2, ?3, ?4)",
                             hash, accountID, expires, createdText)
                    : tx.Run("INSERT INTO sessions(token_hash, account_id, expires_at, created_at) "
                             "SELECT ?1, id, ?3, ?4 FROM accounts "
                             "WHERE id = ?2 AND email = ?5 AND salt = ?6 AND hash = ?7",
                             hash, accountID, expires, createdText, verified->Email, verified->Salt, verified->Hash);
    if (!done) return std::unexpected(done.error());
    if (*done != 1) {
      overtaken = true;
      return std::unexpected(account::kBadLogin);
    }
    // The expiry as stored: the fraction of a second is dropped.
    if (auto stored = base::ParseRFC3339(expires)) tx.OnCommit([this, key, at = *stored] { live_.Add(key, at); });
    // Past the bound, the account's oldest sessions end (the new one, last
    // in both orders, stays). Counted first through the account's index, so
    // that below the bound no statement sorts the account's sessions.
    auto held = tx.Int("SELECT count(*) FROM sessions WHERE account_id = ?1", accountID);
    if (!held) return std::unexpected(held.error());
    if (*held <= sessionsPerAccount_) return {};
    return endSessions(tx,
                       tx.Query("DELETE FROM sessions WHERE token_hash IN ("
                                "SELECT token_hash FROM sessions WHERE account_id = ?1 "
                                "ORDER BY created_at DESC, rowid DESC LIMIT -1 OFFSET ?2) "
                                "RETURNING token_hash, account_id",
                                accountID, sessionsPerAccount_),
                       ended);
  });
  if (!inserted) {
    if (overtaken) return std::unexpected(account::kBadLogin);
    return std::unexpected(base::Wrap(inserted.error(), "store: new session"));
  }
  live_.Tell(ended);
  return grant;
}

base::Result<std::optional<std::string>> Store::sessionAccountTx(sql::Tx& tx, const SessionKey& key, base::Time at,
                                                                 std::vector<EndedSession>& ended) {
  const std::string hash = account::EncodeBase64(key);
  {
    auto row = tx.Row("SELECT account_id, expires_at FROM sessions WHERE token_hash = ?1", hash);
    if (!row) {
      // Gone from the file (another connection deleted it): gone from
      // the index too, and ended for whoever used it.
      if (base::Is(row.error(), kNoRows) && live_.Forget(std::span(&key, 1)) > 0) ended.push_back({key, {}});
      return std::unexpected(row.error());
    }
    auto expires = base::ParseRFC3339(row->TextView(1));
    if (expires && !(at > *expires)) return std::optional<std::string>(row->Text(0));
  }
  // Expired or unreadable: the row goes now.
  (void)endSessions(tx, tx.Query("DELETE FROM sessions WHERE token_hash = ?1 RETURNING token_hash, account_id", hash),
                    ended);
  return std::optional<std::string>();
}

template <class T, class Then>
std::optional<T> Store::liveSessionAccount(std::string_view token, Then then) {
  if (token.empty()) return std::nullopt;
  const SessionKey key = SessionKeyOf(token);
  // A token the index does not hold has no row: a forged or ended cookie
  // costs no statement, so a flood of them queues nothing on the connection.
  if (!live_.Holds(key)) return std::nullopt;
  const base::Time at = now();
  std::vector<EndedSession> ended;
  auto found = conn_.With([&](sql::Tx& tx) -> base::Result<std::optional<T>> {
    auto id = sessionAccountTx(tx, key, at, ended);
    if (!id) return std::unexpected(id.error());
    if (!*id) return std::optional<T>();
    base::Result<T> read = then(tx, **id);
    if (!read) return std::unexpected(read.error());
    return std::optional<T>(std::move(*read));
  });
  live_.Tell(ended);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::optional<std::string> Store::SessionAccount(std::string_view token) {
  return liveSessionAccount<std::string>(
      token, [](sql::Tx&, const std::string& id) -> base::Result<std::string> { return id; });
}

std::optional<account::Account> Store::SessionAccountRecord(std::string_view token) {
  return liveSessionAccount<account::Account>(
      token, [this](sql::Tx& tx, const std::string& id) { return accountByTx(tx, AccountKey::kID, id); });
}

void Store::DeleteSession(std::string_view token) {
  const std::string hash = tokenHash(token);
  std::vector<EndedSession> ended;
  (void)conn_.With([&](sql::Tx& tx) {
    return endSessions(tx, tx.Query("DELETE FROM sessions WHERE token_hash = ?1 RETURNING token_hash, account_id", hash),
                       ended);
  });
  live_.Tell(ended);
}

void Store::SweepSessions() {
  // Same fixed text form as the stored expiries, so text order is time order.
  const base::Time at = now();
  const std::string cutoffText = base::FormatRFC3339(at);
  std::vector<EndedSession> ended;
  (void)conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    auto swept = endSessions(
        tx, tx.Query("DELETE FROM sessions WHERE expires_at < ?1 RETURNING token_hash, account_id", cutoffText), ended);
    if (!swept) return swept;
    // The table holds nothing that expired before the whole second now; an
    // index entry still older is one the file lost some other way.
    if (auto cutoff = base::ParseRFC3339(cutoffText)) {
      for (const SessionKey& key : live_.ForgetExpiredBefore(*cutoff)) ended.push_back(EndedSession{key, {}});
    }
    return {};
  });
  live_.Tell(ended);
}

void Store::SweepExpiredSessions() {
  if (live_.AnyExpired(now())) SweepSessions();
}

bool Store::SessionLive(std::string_view token) const {
  if (token.empty()) return false;
  return live_.Live(SessionKeyOf(token), now());
}

bool Store::SessionLive(const SessionKey& key) const { return live_.Live(key, now()); }

}  // namespace cardora::store
