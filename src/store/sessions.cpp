// Login sessions: random tokens whose SHA-256 alone is stored, with an
// absolute expiry in whole seconds.
#include <array>

#include <openssl/sha.h>

#include "account/base64.h"
#include "base/random.h"
#include "store/store.h"

namespace cardora::store {

std::string tokenHash(std::string_view token) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(token.data()), token.size(), digest);
  return account::EncodeBase64(digest);
}

base::Result<store::NewSessionGrant> Store::NewSession(std::string_view accountID, base::Duration lifetime) {
  std::array<uint8_t, 32> raw;
  if (auto ok = base::ReadSystemRandom(raw); !ok) return std::unexpected(base::Wrap(ok.error(), "store: token"));
  NewSessionGrant grant{account::EncodeBase64URL(raw), {}};
  const base::Time created = now();
  grant.Expiry = created + lifetime;
  const std::string hash = tokenHash(grant.Token);
  auto inserted = conn_.With([&](sql::Tx& tx) {
    return tx.Run("INSERT INTO sessions(token_hash, account_id, expires_at, created_at) VALUES (?1, ?2, ?3, ?4)",
                  hash, accountID, base::FormatRFC3339(grant.Expiry), base::FormatRFC3339(created));
  });
  if (!inserted) return std::unexpected(base::Wrap(inserted.error(), "store: new session"));
  return grant;
}

std::optional<std::string> Store::SessionAccount(std::string_view token) {
  if (token.empty()) return std::nullopt;
  const std::string hash = tokenHash(token);
  const base::Time at = now();
  auto found = conn_.With([&](sql::Tx& tx) -> base::Result<std::optional<std::string>> {
    {
      auto row = tx.Row("SELECT account_id, expires_at FROM sessions WHERE token_hash = ?1", hash);
      if (!row) return std::unexpected(row.error());
      auto expires = base::ParseRFC3339(row->TextView(1));
      if (expires && !(at > *expires)) return std::optional<std::string>(row->Text(0));
    }
    // Expired or unreadable: the row goes now.
    (void)tx.Run("DELETE FROM sessions WHERE token_hash = ?1", hash);
    return std::optional<std::string>();
  });
  if (!found) return std::nullopt;
  return *found;
}

void Store::DeleteSession(std::string_view token) {
  const std::string hash = tokenHash(token);
  (void)conn_.With([&](sql::Tx& tx) { return tx.Run("DELETE FROM sessions WHERE token_hash = ?1", hash); });
}

void Store::SweepSessions() {
  // Same fixed text form as the stored expiries, so text order is time order.
  const std::string cutoff = base::FormatRFC3339(now());
  (void)conn_.With([&](sql::Tx& tx) { return tx.Run("DELETE FROM sessions WHERE expires_at < ?1", cutoff); });
}

}  // namespace cardora::store
