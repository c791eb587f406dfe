/*
 * Runs the location part of the store against a real database file and a clock the tests move by
 * hand. Accounts are made with or without a registration declaration, then declare, revoke or log
 * checks through Store, while RawDB looks at the same file for what the interface does not show.
 * The refusal cases compare the whole stored row before and after, so a partial write would be
 * noticed. The log tests rely on exact clock steps, because days, counts and cutoffs follow from
 * them.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "location/countries.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using base::Time;
using testing::RawDB;
using testing::TempDir;

class LocationsTest : public ::testing::Test {
 protected:
  // The path is kept in file_ so that a test can open RawDB on the database the store is using.
  void SetUp() override {
    file_ = dir_.File("club.db");
    auto opened = Store::Open(file_, clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
  }

  // What signup passes on: a country, an agreement and an observation, but no version or text, so
  // the consent columns are stored empty.
  LocationDeclaration registration(std::string country = "DE") {
    LocationDeclaration d;
    d.Country = std::move(country);
    d.SignupAgreement = location::NewSignupPolicy(location::DefaultBannedCountryCodes());
    d.Observation = {"198.51.100.7", "DE", "located", 1767225600};
    return d;
  }
  // What a member sends from a session: the current version and text, with no agreement and no
  // observation.
  LocationDeclaration consent(std::string country = "DE") {
    LocationDeclaration d;
    d.Country = std::move(country);
    d.Version = kLocationConsentVersion;
    d.Text = kLocationConsentText;
    return d;
  }
  // An account with no declaration at all, since CreateAccount gets nullptr. A failure is reported
  // and gives an empty id, because EXPECT does not end the test.
  std::string account(const std::string& name) {
    auto a = store_->CreateAccount(name, name + "@example.com", "a long password", 0, nullptr);
    EXPECT_TRUE(a.has_value()) << a.error();
    return a ? a->ID : "";
  }
  std::string registered(const std::string& name) {
    const auto d = registration();
    auto a = store_->CreateAccount(name, name + "@example.com", "a long password", 0, &d);
    EXPECT_TRUE(a.has_value()) << a.error();
    return a ? a->ID : "";
  }

  TempDir dir_;
  std::string file_;
  // The store sees the later Advance and Set calls, so it keeps using this object. Members are
  // destroyed in reverse order: store_ goes before the clock and the directory it depends on.
  base::ManualClock clock_{Time::Date(2026, 3, 1, 12, 0, 0)};
  std::unique_ptr<Store> store_;
};

TEST_F(LocationsTest, RegistrationStoresEmptyConsentAndTheAgreement) {
  const std::string ann = registered("ann");
  const std::string bob = registered("bob");
  auto d = store_->LocationDeclaration(ann);
  ASSERT_TRUE(d.has_value()) << d.error();
  ASSERT_TRUE(d->has_value());
  EXPECT_EQ((*d)->Country, "DE");
  EXPECT_EQ((*d)->Version, "");
  EXPECT_EQ((*d)->Text, "");
  EXPECT_EQ((*d)->AcceptedAt, "");
  EXPECT_EQ((*d)->Observation, (location::Observation{"198.51.100.7", "DE", "located", 1767225600}));
  // Reading the declaration does not load the agreement, although registration stored one.
  EXPECT_FALSE((*d)->SignupAgreement.has_value());

  auto session = store_->NewSession(ann, std::chrono::hours(1));
  ASSERT_TRUE(session.has_value());
  // The account has a declaration, but a new session has consented to nothing yet.
  EXPECT_FALSE(*store_->SessionDeclarationAccepted(ann, session->Token));

  auto agreement = store_->SignupAgreement(ann);
  ASSERT_TRUE(agreement.has_value()) << agreement.error();
  EXPECT_EQ(agreement->Policy, location::NewSignupPolicy(location::DefaultBannedCountryCodes()));
  EXPECT_EQ(agreement->AcceptedAt, "2026-03-01T12:00:00Z");
  // Two accounts, one policy row.
  EXPECT_EQ(RawDB(file_).Int("SELECT count(*) FROM signup_jurisdiction_policies"), 1);
  EXPECT_TRUE(base::Is(store_->SignupAgreement(account("cy")).error(), kNoRows));
  // The outer result is dereferenced and the inner optional is empty: an unknown account is no
  // error.
  EXPECT_FALSE(store_->LocationDeclaration("acc_nobody")->has_value());
  (void)bob;
}

TEST_F(LocationsTest, DeclaringKeepsTheCountryAndBindsTheSession) {
  const std::string ann = registered("ann");
  const std::string bob = registered("bob");
  auto annSession = store_->NewSession(ann, std::chrono::hours(1));
  auto bobSession = store_->NewSession(bob, std::chrono::hours(1));
  ASSERT_TRUE(annSession && bobSession);
  RawDB raw(file_);
  const std::string declarationRow = "SELECT * FROM account_location_declarations WHERE account_id = '" + ann + "'";

  // Moves off the registration time, so the 12:00:01.5 expected below can come from the
  // declaration alone.
  clock_.Advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(store_->DeclareLocation(ann, consent(), annSession->Token).has_value());
  EXPECT_TRUE(*store_->SessionDeclarationAccepted(ann, annSession->Token));
  // A valid token asked about under the wrong account counts as no consent.
  EXPECT_FALSE(*store_->SessionDeclarationAccepted(bob, annSession->Token));
  const std::string after = raw.Query(declarationRow);
  // The address after the new consent is still the one from registration, though consent() carries
  // none: the update left it alone.
  EXPECT_NE(after.find("2026-11-03-v2|" + std::string(kLocationConsentText) + "|2026-03-01T12:00:01.5Z|198.51.100.7"),
            std::string::npos)
      << after;

  struct Case {
    std::string what;
    LocationDeclaration d;
    std::string token;
    std::string err;
  };
  LocationDeclaration older = consent();
  // The text stays current, so the version alone causes the refusal.
  older.Version = "2026-01-01-v1";
  // The last two cases fail before the transaction starts and the first on the stored country. The
  // two session cases fail after the row was updated, so they show that the update is rolled back.
  const std::vector<Case> cases = {
      {"another country", consent("FR"), annSession->Token,
       "registration country cannot be changed through the client"},
      {"another account's session", consent(), bobSession->Token, "session not found"},
      {"unknown session", consent(), "no-such-token", "session not found"},
      {"an older version", older, annSession->Token, "invalid location declaration"},
      {"an unknown country", consent("XK"), annSession->Token, "invalid location declaration"},
  };
  // With the clock moved on, an update that was not rolled back would leave a new accepted_at and
  // differ from the saved row.
  clock_.Advance(std::chrono::seconds(5));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = store_->DeclareLocation(ann, c.d, c.token);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.err);
    EXPECT_EQ(raw.Query(declarationRow), after);
  }
  EXPECT_FALSE(*store_->SessionDeclarationAccepted(bob, bobSession->Token));

  // A consent of an older version does not count; declaring again replaces it.
  raw.Exec("UPDATE session_jurisdiction_consents SET version = '2026-01-01-v1'");
  // The row is still there with the older version, so this tests the version comparison and not a
  // missing consent.
  EXPECT_FALSE(*store_->SessionDeclarationAccepted(ann, annSession->Token));
  ASSERT_TRUE(store_->DeclareLocation(ann, consent(), annSession->Token).has_value());
  EXPECT_TRUE(*store_->SessionDeclarationAccepted(ann, annSession->Token));

  // Signing out drops the session's consent with it.
  store_->DeleteSession(annSession->Token);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM session_jurisdiction_consents"), 0);
}

TEST_F(LocationsTest, FirstDeclarationAndRevocation) {
  const std::string cy = account("cy");
  auto s = store_->NewSession(cy, std::chrono::hours(1));
  ASSERT_TRUE(s.has_value());
  // No row exists yet, so this takes the insert path and any known country is accepted.
  ASSERT_TRUE(store_->DeclareLocation(cy, consent("FR"), s->Token).has_value());
  auto d = store_->LocationDeclaration(cy);
  ASSERT_TRUE(d && d->has_value());
  EXPECT_EQ((*d)->Country, "FR");
  EXPECT_EQ((*d)->Version, kLocationConsentVersion);
  EXPECT_TRUE(*store_->SessionDeclarationAccepted(cy, s->Token));
  ASSERT_TRUE(store_->RevokeSessionDeclaration(s->Token).has_value());
  // The second call finds nothing to delete and still succeeds.
  ASSERT_TRUE(store_->RevokeSessionDeclaration(s->Token).has_value());
  EXPECT_FALSE(*store_->SessionDeclarationAccepted(cy, s->Token));
}

TEST_F(LocationsTest, CheckLogCountsPerDay) {
  const std::string ann = account("ann");
  const location::Observation obs{"198.51.100.7", "US", "located", 7};
  // Five equal checks at 12:00 to 12:04 become one row with 5 attempts. The clock moves after
  // each, so the passed check below is logged at 12:05.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(store_->RecordLocationCheck(ann, "cash_seating", "", "banned_country", obs).has_value());
    clock_.Advance(std::chrono::minutes(1));
  }
  ASSERT_TRUE(store_->RecordLocationCheck(ann, "cash_seating", "", "", obs).has_value());  // passed
  RawDB raw(file_);
  EXPECT_EQ(raw.Query("SELECT reason, attempts, day, first_seen, last_seen FROM account_location_checks ORDER BY id"),
            "banned_country|5|2026-03-01|2026-03-01T12:00:00Z|2026-03-01T12:04:00Z\n"
            "|1|2026-03-01|2026-03-01T12:05:00Z|2026-03-01T12:05:00Z\n");
  // One second into the next day the same check no longer meets the old row and starts a new one
  // with 1 attempt.
  clock_.Set(Time::Date(2026, 3, 2, 0, 0, 1));
  ASSERT_TRUE(store_->RecordLocationCheck(ann, "cash_seating", "", "banned_country", obs).has_value());
  EXPECT_EQ(raw.Int("SELECT count(*) FROM account_location_checks WHERE reason = 'banned_country'"), 2);

  auto flags = store_->LocationFlags();
  ASSERT_TRUE(flags.has_value());
  ASSERT_EQ(flags->size(), 2u);  // the passed check is left out
  EXPECT_EQ(base::DumpJSON(ToJson(flags->front())),
            "{\"id\":" + std::to_string(flags->front().ID) + ",\"accountId\":\"" + ann +
                "\",\"event\":\"cash_seating\",\"ip\":\"198.51.100.7\",\"country\":\"US\",\"baseline\":\"\","
                "\"reason\":\"banned_country\",\"databaseBuild\":7,\"lastSeen\":\"2026-03-02T00:00:01Z\","
                "\"attempts\":1}");
}

TEST_F(LocationsTest, CheckLogBoundsAndPrune) {
  const std::string ann = account("ann");
  RawDB raw(file_);
  // 50,000 refusals on distinct days, oldest first.
  raw.Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
      "INSERT INTO account_location_checks(account_id, event, ip, country, baseline_country, reason, database_build, "
      "day, first_seen, last_seen) SELECT '" +
      ann +
      "', 'cash_seating', '198.51.100.' || (i % 250), '', '', 'unknown', 0, 'd' || i, "
      "'2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z' FROM n");
  // The new row gets id 50,001, so the trim deletes ids up to 50,001 - 50,000 = 1. Ids 2 to 50,001
  // remain, which is again 50,000 rows.
  ASSERT_TRUE(store_->RecordLocationCheck(ann, "tournament_registration", "DE", "declaration_required",
                                          {"203.0.113.1", "", "unknown", 0})
                  .has_value());
  EXPECT_EQ(raw.Query("SELECT count(*), min(id), max(id) FROM account_location_checks"), "50000|2|50001\n");

  auto flags = store_->LocationFlags();
  ASSERT_TRUE(flags.has_value());
  // All 50,000 rows have a reason, so the query's limit decides the size.
  EXPECT_EQ(flags->size(), 100u);
  EXPECT_EQ(flags->front().Event, "tournament_registration");

  // The 90-day prune: everything but today's row is older.
  raw.Exec("UPDATE account_location_checks SET last_seen = '2025-12-01T11:59:59.9Z' WHERE id = 2");
  raw.Exec("UPDATE account_location_checks SET last_seen = '2025-12-01T12:00:01Z' WHERE id = 3");
  ASSERT_TRUE(store_->PruneLocationChecks().has_value());  // now 2026-03-01T12:00:00Z, cutoff 2025-12-01T12:00:00Z
  // Row 2 was last seen 0.1 seconds before the cutoff and goes; row 3, one second after it, stays.
  // Rows 4 to 50,000 still have their January 2025 time and go as well.
  EXPECT_EQ(raw.Query("SELECT id FROM account_location_checks ORDER BY id"), "3\n50001\n");
}

}  // namespace
}  // namespace cardora::store
