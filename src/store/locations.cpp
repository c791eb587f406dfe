// Location records: signup agreements, jurisdiction declarations, per-session
// consents and the location-check log.
#include "base/json.h"
#include "location/countries.h"
#include "store/store.h"

namespace cardora::store {
namespace {

// Bounds the span of ids, not a row count: RecordLocationCheck deletes ids at or below MAX(id) -
// 50'000. With a newest id of 50,001, id 1 goes and 2 to 50,001 stay; gaps in the ids leave fewer
// rows.
constexpr int64_t kMaxLocationChecks = 50'000;
constexpr int kLocationFlagsLimit = 100;
constexpr auto kLocationCheckAge = std::chrono::hours(24 * 90);

// One message serves both an unknown country and a consent that is not current, so a caller cannot
// tell the two apart.
base::Error invalidDeclaration() { return base::Error::New("invalid location declaration"); }

// Version and text must both match: the current version sent with older wording is refused too.
bool currentConsent(const store::LocationDeclaration& d) {
  return d.Version == kLocationConsentVersion && d.Text == kLocationConsentText;
}

}  // namespace

// The assignment order is the output order, because ordered_json keeps insertion order. The
// "signupAgreement" key is missing, not null, when the declaration holds no agreement, as with one
// read back by Store::LocationDeclaration.
nlohmann::ordered_json ToJson(const LocationDeclaration& d) {
  nlohmann::ordered_json j;
  if (d.SignupAgreement) j["signupAgreement"] = location::ToJson(*d.SignupAgreement);
  j["country"] = d.Country;
  j["version"] = d.Version;
  j["text"] = d.Text;
  j["acceptedAt"] = d.AcceptedAt;
  j["observation"] = location::ToJson(d.Observation);
  return j;
}

// Keys come out in the order assigned here, and the store's test compares the whole string, so
// moving a line changes the result.
nlohmann::ordered_json ToJson(const LocationCheck& c) {
  nlohmann::ordered_json j;
  j["id"] = c.ID;
  j["accountId"] = c.AccountID;
  j["event"] = c.Event;
  j["ip"] = c.IP;
  j["country"] = c.Country;
  j["baseline"] = c.Baseline;
  j["reason"] = c.Reason;
  j["databaseBuild"] = c.DatabaseBuild;
  j["lastSeen"] = c.LastSeen;
  j["attempts"] = c.Attempts;
  return j;
}

// Writes up to three rows in the caller's transaction and can fail after the first. The caller
// must return the error from its transaction so that the earlier rows are undone with it.
base::Result<void> Store::saveLocationDeclaration(sql::Tx& tx, std::string_view accountID,
                                                  const store::LocationDeclaration& d) {
  if (!location::IsKnownCountry(d.Country)) return std::unexpected(invalidDeclaration());
  std::string version, text, acceptedAt;
  // An empty version marks a registration; any text that comes with it is ignored and all three
  // consent columns are stored empty.
  if (!d.Version.empty()) {
    if (!currentConsent(d)) return std::unexpected(invalidDeclaration());
    version = d.Version;
    text = d.Text;
    acceptedAt = base::FormatRFC3339Nano(now());
  }
  // At registration (no version) the consent columns stay empty until the
  // member consents in a session.
  auto inserted = tx.Run(
      "INSERT INTO account_location_declarations(account_id, country, consent_version, consent_text, accepted_at, "
      "registration_ip, detected_country, database_build, lookup_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      accountID, d.Country, version, text, acceptedAt, d.Observation.IP, d.Observation.Country,
      d.Observation.DatabaseBuild, d.Observation.Status);
  if (!inserted) return std::unexpected(inserted.error());
  if (!d.SignupAgreement) return {};

  // The policy is rebuilt from the agreement's own country list, and the text and version the
  // member agreed to must equal the rebuilt ones. The rows below are written from the rebuilt
  // policy.
  const location::SignupPolicy policy = location::NewSignupPolicy(d.SignupAgreement->Countries);
  if (d.SignupAgreement->Text != policy.Text || d.SignupAgreement->Version != policy.Version) {
    return base::Fail("invalid signup agreement");
  }
  nlohmann::json countries = nlohmann::json::array();
  for (const auto& c : policy.Countries) {
    if (!location::IsKnownCountry(c)) return base::Fail("invalid signup agreement country");
    countries.push_back(c);
  }
  // Accounts that agreed to the same version share one policy row, and an existing row is left as
  // it is. It goes in before the agreement, which refers to it by version.
  auto policyRow = tx.Run(
      "INSERT INTO signup_jurisdiction_policies(version, consent_text, countries) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(version) DO NOTHING",
      policy.Version, policy.Text, base::DumpJSON(countries));
  if (!policyRow) return std::unexpected(policyRow.error());
  auto agreed = tx.Run(
      "INSERT INTO account_signup_agreements(account_id, policy_version, accepted_at) VALUES (?1, ?2, ?3)", accountID,
      policy.Version, base::FormatRFC3339Nano(now()));
  if (!agreed) return std::unexpected(agreed.error());
  return {};
}

// Reads the account's declaration without its signup agreement, which SignupAgreement below
// fetches separately.
base::Result<std::optional<store::LocationDeclaration>> Store::LocationDeclaration(std::string_view accountID) {
  return conn_.With([&](sql::Tx& tx) -> base::Result<std::optional<store::LocationDeclaration>> {
    auto row = tx.Row(
        "SELECT country, consent_version, consent_text, accepted_at, registration_ip, detected_country, "
        "database_build, lookup_status FROM account_location_declarations WHERE account_id = ?1",
        accountID);
    if (!row) {
      // An account that has declared nothing is a normal answer: an empty optional, not an error.
      if (base::Is(row.error(), kNoRows)) return std::optional<store::LocationDeclaration>();
      return std::unexpected(row.error());
    }
    store::LocationDeclaration d;
    d.Country = row->Text(0);
    d.Version = row->Text(1);
    d.Text = row->Text(2);
    d.AcceptedAt = row->Text(3);
    d.Observation.IP = row->Text(4);
    d.Observation.Country = row->Text(5);
    d.Observation.DatabaseBuild = row->Int(6);
    d.Observation.Status = row->Text(7);
    return std::optional<store::LocationDeclaration>(std::move(d));
  });
}

// Records the current consent for the account and, when a token is given, for that session. It all
// happens in one transaction, so an unknown session also undoes the change to the account's row.
base::Result<void> Store::DeclareLocation(std::string_view accountID, const store::LocationDeclaration& d,
                                          std::string_view sessionToken) {
  // Unlike registration, an empty version is refused here, before the database is touched.
  if (!location::IsKnownCountry(d.Country) || !currentConsent(d)) return std::unexpected(invalidDeclaration());
  // An empty token leaves the hash empty, which further down means that there is no session to
  // bind.
  const std::string hash = sessionToken.empty() ? std::string() : tokenHash(sessionToken);
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    std::optional<std::string> stored;
    {
      auto row = tx.Row("SELECT country FROM account_location_declarations WHERE account_id = ?1", accountID);
      if (row) {
        stored = row->Text(0);
      } else if (!base::Is(row.error(), kNoRows)) {
        return std::unexpected(row.error());
      }
    }
    // The first stored country is final. With "DE" stored, another "DE" renews the consent and
    // "FR" fails before anything is written.
    if (stored && *stored != d.Country) {
      return base::Fail("registration country cannot be changed through the client");
    }
    const std::string at = base::FormatRFC3339Nano(now());
    if (!stored) {
      if (auto saved = saveLocationDeclaration(tx, accountID, d); !saved) return saved;
    } else {
      // Just the consent columns change. The address, detected country and lookup status seen at
      // registration stay, and d.Observation is ignored on this path.
      auto updated = tx.Run(
          "UPDATE account_location_declarations SET consent_version = ?2, consent_text = ?3, accepted_at = ?4 "
          "WHERE account_id = ?1",
          accountID, d.Version, d.Text, at);
      if (!updated) return std::unexpected(updated.error());
    }
    if (hash.empty()) return {};
    // Selecting from sessions makes the insert depend on the token belonging to this account:
    // another account's token selects no row, the count is 0 and the check below fails. A session
    // that consented before gets its version and time replaced.
    auto consent = tx.Run(
        "INSERT INTO session_jurisdiction_consents(token_hash, account_id, version, accepted_at) "
        "SELECT token_hash, account_id, ?3, ?4 FROM sessions WHERE token_hash = ?1 AND account_id = ?2 "
        "ON CONFLICT(token_hash) DO UPDATE SET version = excluded.version, accepted_at = excluded.accepted_at",
        hash, accountID, d.Version, at);
    if (!consent) return std::unexpected(consent.error());
    if (*consent != 1) return base::Fail("session not found");
    return {};
  });
}

// True when this session, under this account, consented to the current version. A missing row or
// an older version gives false, so a new consent version makes sessions declare again.
base::Result<bool> Store::SessionDeclarationAccepted(std::string_view accountID, std::string_view sessionToken) {
  const std::string hash = tokenHash(sessionToken);
  return conn_.With([&](sql::Tx& tx) -> base::Result<bool> {
    auto row = tx.Row("SELECT version FROM session_jurisdiction_consents WHERE token_hash = ?1 AND account_id = ?2",
                      hash, accountID);
    if (!row) {
      if (base::Is(row.error(), kNoRows)) return false;
      return std::unexpected(row.error());
    }
    return row->TextView(0) == kLocationConsentVersion;
  });
}

// Deletes the session's consent and leaves the account's declaration alone. Finding nothing to
// delete is a success, so it can be repeated.
base::Result<void> Store::RevokeSessionDeclaration(std::string_view sessionToken) {
  const std::string hash = tokenHash(sessionToken);
  auto done = conn_.With(
      [&](sql::Tx& tx) { return tx.Run("DELETE FROM session_jurisdiction_consents WHERE token_hash = ?1", hash); });
  if (!done) return std::unexpected(done.error());
  return {};
}

base::Result<store::AcceptedSignupAgreement> Store::SignupAgreement(std::string_view accountID) {
  return conn_.With([&](sql::Tx& tx) -> base::Result<store::AcceptedSignupAgreement> {
    auto row = tx.Row(
        "SELECT p.version, p.consent_text, p.countries, a.accepted_at FROM account_signup_agreements a "
        "JOIN signup_jurisdiction_policies p ON p.version = a.policy_version WHERE a.account_id = ?1",
        accountID);
    // Here a missing agreement is the error kNoRows, unlike the empty optional of
    // LocationDeclaration.
    if (!row) return std::unexpected(row.error());
    store::AcceptedSignupAgreement out;
    out.Policy.Version = row->Text(0);
    out.Policy.Text = row->Text(1);
    auto countries = base::ParseJSON(row->TextView(2));
    if (!countries) return std::unexpected(countries.error());
    if (!countries->is_array()) return base::Fail("store: signup agreement countries are not a list");
    for (const auto& c : *countries) {
      // The type is checked first because get<std::string>() throws on any other JSON type.
      if (!c.is_string()) return base::Fail("store: signup agreement countries are not a list");
      out.Policy.Countries.push_back(c.get<std::string>());
    }
    out.AcceptedAt = row->Text(3);
    return out;
  });
}

// Repeated checks that agree in account, event, address, countries, reason and day share one row,
// which counts the attempts.
base::Result<void> Store::RecordLocationCheck(std::string_view accountID, std::string_view event,
                                              std::string_view baselineCountry, std::string_view reason,
                                              const location::Observation& obs) {
  // One clock reading gives both the day and the timestamp, so they cannot fall on different sides
  // of midnight.
  const base::Time at = now();
  const std::string day = base::FormatDate(at), seen = base::FormatRFC3339Nano(at);
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    // ?9 fills first_seen and last_seen of a new row. A repeat moves last_seen and leaves
    // first_seen and the id, so a row that is still being counted keeps its old place in the trim
    // below.
    auto counted = tx.Run(
        "INSERT INTO account_location_checks(account_id, event, ip, country, baseline_country, reason, "
        "database_build, day, first_seen, last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
        "ON CONFLICT(account_id, event, ip, country, baseline_country, reason, day) DO UPDATE SET "
        "last_seen = excluded.last_seen, attempts = attempts + 1, database_build = excluded.database_build",
        accountID, event, obs.IP, obs.Country, baselineCountry, reason, obs.DatabaseBuild, day, seen);
    if (!counted) return std::unexpected(counted.error());
    // Only the newest ids stay; a range on the key, no scan.
    auto trimmed = tx.Run(
        "DELETE FROM account_location_checks WHERE id <= (SELECT MAX(id) FROM account_location_checks) - ?1",
        kMaxLocationChecks);
    if (!trimmed) return std::unexpected(trimmed.error());
    return {};
  });
}

base::Result<void> Store::PruneLocationChecks() {
  // last_seen is text, so the cutoff is written in the format RecordLocationCheck uses and
  // compared as text.
  const std::string cutoff = base::FormatRFC3339Nano(now() - kLocationCheckAge);
  auto done = conn_.With(
      [&](sql::Tx& tx) { return tx.Run("DELETE FROM account_location_checks WHERE last_seen < ?1", cutoff); });
  if (!done) return std::unexpected(done.error());
  return {};
}

// The newest 100 checks that gave a reason; a passed check has an empty one and is left out. The
// id settles the order among equal times.
base::Result<std::vector<store::LocationCheck>> Store::LocationFlags() {
  return conn_.With([&](sql::Tx& tx) -> base::Result<std::vector<store::LocationCheck>> {
    auto st = tx.Query(
        "SELECT id, account_id, event, ip, country, baseline_country, reason, database_build, last_seen, attempts "
        "FROM account_location_checks WHERE reason <> '' ORDER BY last_seen DESC, id DESC LIMIT ?1",
        kLocationFlagsLimit);
    if (!st) return std::unexpected(st.error());
    std::vector<store::LocationCheck> out;
    for (;;) {
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // The values fill the struct by position, so the SELECT list and the fields of LocationCheck
      // must keep the same order.
      out.push_back(store::LocationCheck{st->Int(0), st->Text(1), st->Text(2), st->Text(3), st->Text(4), st->Text(5),
                                         st->Text(6), st->Int(7), st->Text(8), st->Int(9)});
    }
    return out;
  });
}

}  // namespace cardora::store
