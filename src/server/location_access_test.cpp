// The location gates on request views, with a checker whose lookup and
// clock are replaced, over a database file.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "location/countries.h"
#include "server/cmdline.h"
#include "server/location_access.h"
#include "store/sql.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;

// Opens its own read-only connection, so the count sees what the store has committed to the file.
// It stays -1 when the query can't be prepared or gives no row, so a broken query can't pass as an
// empty table.
int64_t CountRows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  int64_t n = -1;
  if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// Sums attempts rather than counting rows, so a repeat folded into an existing row would still
// show. SUM over an empty table is NULL, which COALESCE turns into 0.
int64_t CountChecks(const std::string& path) {
  return CountRows(path, "SELECT COALESCE(SUM(attempts), 0) FROM account_location_checks");
}

// Rows of the check log with this event, baseline and reason.
int64_t CheckRows(const std::string& path, const std::string& event, const std::string& baseline,
                  const std::string& reason, const std::string& extra = "") {
  // `extra` is appended to the WHERE clause as it stands, so it has to begin with " AND".
  return CountRows(path, "SELECT COUNT(*) FROM account_location_checks WHERE event = '" + event +
                         "' AND baseline_country = '" + baseline + "' AND reason = '" + reason + "'" + extra);
}

// Turns a reply code into the reason stored in the log. sizeof counts the terminating zero, so 10
// - 1 = 9 characters go and "location_unknown" becomes "unknown". An empty code, meaning the gate
// passed, stays empty.
std::string ReasonOf(const std::string& code) { return code.empty() ? "" : code.substr(sizeof("location_") - 1); }

// Gives each test a new database holding one account, one session and a GB declaration made under
// that session's token. Requests that carry token_ therefore pass the tournament gate's consent
// check.
class LocationGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cardora-gates-XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why tmpl is a writable array and not a
    // literal pointer.
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/cardora.db";
    auto opened = store::Store::Open(path_);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    store_ = std::move(*opened);
    auto acct = store_->CreateAccount("gina", "gina@example.com", "correct horse 1", 100);
    ASSERT_TRUE(acct.has_value()) << acct.error().message();
    id_ = acct->ID;
    auto grant = store_->NewSession(id_, 24h);
    ASSERT_TRUE(grant.has_value());
    token_ = grant->Token;
    store::LocationDeclaration d;
    d.Country = "GB";
    d.Version = std::string(store::kLocationConsentVersion);
    d.Text = std::string(store::kLocationConsentText);
    ASSERT_TRUE(store_->DeclareLocation(id_, d, token_).has_value());
  }
  void TearDown() override {
    // The store goes first, so the database is no longer held open when its directory is deleted.
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string dir_, path_, id_, token_;
  std::unique_ptr<store::Store> store_;
};

struct Place {
  std::string name;
  std::string forwardedFor;  // empty: straight from this machine
  bool stale = false;
  bool unavailable = false;
};

// Sends every place through both gates, first with GeoIP off and then with it on. All 12 rounds
// share one database, so log totals are compared with the count taken at the start of the round.
TEST_F(LocationGateTest, Matrix) {
  const std::vector<Place> places = {
      {"loopback", ""}, {"banned", "203.0.113.7"}, {"allowed", "198.51.100.9"},
      {"stale", "198.51.100.9", true}, {"unavailable", "198.51.100.9", false, true}, {"private", "10.1.2.3"},
  };
  // A status of 0 means the gate lets the request through and writes no refusal.
  struct Want {
    int cashStatus;
    std::string cashCode;
    int tourStatus;
    std::string tourCode;
  };
  const std::map<std::string, Want> on = {
      {"loopback", {0, "", 0, ""}},
      {"banned", {403, "location_banned_country", 403, "location_banned_country"}},
      {"allowed", {0, "", 0, ""}},
      {"stale", {403, "location_database_stale", 403, "location_database_stale"}},
      {"unavailable", {403, "location_database_unavailable", 403, "location_database_unavailable"}},
      {"private", {403, "location_unknown", 403, "location_unknown"}},
  };
  base::ManualClock clock(base::Time::Unix(1'800'000'000));
  web::LoginThrottle t1(8, 5min, clock), t2(20, 1h, clock);
  for (bool enabled : {false, true}) {
    for (const auto& place : places) {
      location::Config cfg;
      cfg.Enabled = enabled;
      cfg.BannedCountries = {"KP"};
      cfg.TrustedProxies = {"127.0.0.1/32"};
      cfg.MaxAgeDays = 30;
      // The checker starts without a lookup. The "unavailable" place leaves it that way, and the
      // others get one below.
      auto checker = location::Checker::Unavailable(cfg);
      checker->Now = [&] { return clock.Now(); };
      // The stale build is 31 days old, one more than MaxAgeDays allows; the others are one day
      // old.
      checker->Build = place.stale ? clock.Now().UnixSeconds() - 31 * 86400 : clock.Now().UnixSeconds() - 86400;
      if (!place.unavailable) {
        checker->Lookup = [](const location::IPAddr& ip) -> base::Result<std::string> {
          return ip.String() == "203.0.113.7" ? std::string("KP") : std::string("GB");
        };
      }
      Authn auth(*store_, 0, t1, t2, clock);
      // auth holds a bare pointer. The checker is declared before auth and gates, so it is
      // destroyed after them at the end of the round.
      auth.location = checker.get();
      LocationAccess gates(auth, store_.get());
      web::Request req;
      req.remoteAddr = "127.0.0.1:5000";
      if (!place.forwardedFor.empty()) req.headers.set("X-Forwarded-For", place.forwardedFor);
      req.headers.set(web::http::field::cookie, "cardora_session=" + token_);
      const std::string what = (enabled ? "on/" : "off/") + place.name;
      // With GeoIP off every place has to pass both gates, whatever its address or database.
      const Want want = enabled ? on.at(place.name) : Want{0, "", 0, ""};

      const int64_t before = CountChecks(path_);
      web::Response cash;
      const bool cashOK = gates.CheckCashLocation(cash, req, id_, "cash_seating");
      EXPECT_EQ(cashOK, want.cashStatus == 0) << what;
      if (!cashOK) {
        EXPECT_EQ(cash.status, want.cashStatus) << what;
        auto body = nlohmann::json::parse(cash.body);
        EXPECT_EQ(body["code"], want.cashCode) << what;
        // The first four letters tell the messages apart: a banned country gets a text about cash
        // play, while the other refusals address the player with "Your".
        EXPECT_EQ(body["error"].get<std::string>().substr(0, 4), body["code"] == "location_banned_country"
                                                                      ? std::string("Cash")
                                                                      : std::string("Your"))
            << what;
      }
      // GeoIP off: cash seating records nothing.
      EXPECT_EQ(CountChecks(path_) - before, enabled ? 1 : 0) << what;
      // Cash seating is logged without a declared country, hence the empty baseline. The test is
      // "at least one" because places can share a reason: loopback and allowed both log an empty
      // one.
      if (enabled) {
        EXPECT_GE(CheckRows(path_, "cash_seating", "", ReasonOf(want.cashCode)), 1) << what;
      }

      web::Response tour;
      const bool tourOK = gates.CheckTournamentLocation(tour, req, id_);
      EXPECT_EQ(tourOK, want.tourStatus == 0) << what;
      if (!tourOK) {
        EXPECT_EQ(tour.status, want.tourStatus) << what;
        EXPECT_EQ(nlohmann::json::parse(tour.body)["code"], want.tourCode) << what;
      }
      // With GeoIP on, the cash and tournament checks add one attempt each, which makes 2. With it
      // off only the tournament check is recorded, which makes 1.
      EXPECT_EQ(CountChecks(path_) - before, enabled ? 2 : 1) << what;
      // Recorded against the declared country; with GeoIP off without an
      // address, a country or a build.
      EXPECT_GE(CheckRows(path_, "tournament_registration", "GB", ReasonOf(want.tourCode),
                          enabled ? "" : " AND ip = '' AND country = '' AND database_build = 0"),
                1)
          << what;
    }
  }
  // Refusals are flagged; passes are not.
  auto flags = store_->LocationFlags();
  ASSERT_TRUE(flags.has_value());
  // A passed check is logged with an empty reason, so an empty one here would mean a pass had been
  // flagged.
  for (const auto& f : *flags) EXPECT_NE(f.Reason, "");
}

// A declaration counts for the session it was made in, not for the whole account. No checker is
// attached, so the refusals here don't depend on a country lookup.
TEST_F(LocationGateTest, TournamentNeedsThisSessionsConsent) {
  base::ManualClock clock;
  web::LoginThrottle t1(8, 5min, clock), t2(20, 1h, clock);
  Authn auth(*store_, 0, t1, t2, clock);
  LocationAccess gates(auth, store_.get());
  // A second session of the same account. SetUp declared the location under token_ only, so this
  // one has no consent.
  auto other = store_->NewSession(id_, 24h);
  ASSERT_TRUE(other.has_value());
  web::Request req;
  req.remoteAddr = "127.0.0.1:5000";
  req.headers.set(web::http::field::cookie, "cardora_session=" + other->Token);
  web::Response res;
  EXPECT_FALSE(gates.CheckTournamentLocation(res, req, id_));
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body,
            "{\"code\":\"location_declaration_required\",\"error\":\"Complete the jurisdiction declaration in the "
            "main lobby before registering for a tournament.\"}\n");
  web::Request noCookie;
  noCookie.remoteAddr = "127.0.0.1:5000";
  web::Response res2;
  // Without a cookie there is no session to look up consent for. The gate still refuses, but with
  // 500 instead of asking for a declaration.
  EXPECT_FALSE(gates.CheckTournamentLocation(res2, noCookie, id_));
  EXPECT_EQ(res2.status, 500);
}

// The sign-up policy is worked out from the stored configuration at each call, while the gates ask
// the attached checker. The test changes the document and shows that only the first follows it.
TEST_F(LocationGateTest, PublishedListFollowsTheDocumentAtOnce) {
  base::ManualClock clock;
  web::LoginThrottle t1(8, 5min, clock), t2(20, 1h, clock);
  Authn auth(*store_, 0, t1, t2, clock);
  LocationAccess gates(auth, store_.get());
  auto before = auth.SignupPolicy();
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(before->Countries.empty());  // no document: the default list
  ASSERT_TRUE(store_->InitializeServerConfiguration(R"({"geoip":{"banned_countries":[]}})", "test").has_value());
  auto after = auth.SignupPolicy();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->Countries.empty());
  // The version has to change with the list, so that a policy read earlier can be told from the
  // current one.
  EXPECT_NE(after->Version, before->Version);
  // The gates keep the list the checker was built with.
  location::Config cfg;
  cfg.Enabled = true;
  cfg.BannedCountries = location::DefaultBannedCountryCodes();
  cfg.TrustedProxies = {"127.0.0.1/32"};
  cfg.MaxAgeDays = 30;
  auto checker = location::Checker::Unavailable(cfg);
  checker->Now = [&] { return clock.Now(); };
  checker->Build = clock.Now().UnixSeconds() - 86400;
  // Any code from the default list will do. The stored document now bans nothing, so a refusal can
  // only come from the checker's own list.
  const std::string banned = cfg.BannedCountries.front();
  checker->Lookup = [&](const location::IPAddr&) -> base::Result<std::string> { return banned; };
  auth.location = checker.get();
  web::Request req;
  req.remoteAddr = "127.0.0.1:5000";
  req.headers.set("X-Forwarded-For", "198.51.100.9");
  web::Response res;
  EXPECT_FALSE(gates.CheckCashLocation(res, req, id_, "cash_seating"));
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(nlohmann::json::parse(res.body)["code"], "location_banned_country");
  // The gate part is over; the steps below go back to the list in the stored document.
  auth.location = nullptr;

  auto row = store_->ServerConfiguration();
  // Each save passes the revision of the row just read. The list names AL twice to show that
  // duplicates collapse into one row.
  ASSERT_TRUE(store_->SaveServerConfiguration(row->Revision, R"({"geoip":{"banned_countries":["AL","AX","AL"]}})", "t")
                  .has_value());
  auto rows = gates.JurisdictionRows();
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  // Rows are ordered by name, not by code: AL comes before AX, yet "Aland Islands" (AX) is listed
  // before "Albania" (AL).
  EXPECT_EQ((*rows)[0].Name, "Aland Islands");
  EXPECT_EQ((*rows)[1].Name, "Albania");
  row = store_->ServerConfiguration();
  ASSERT_TRUE(store_->SaveServerConfiguration(row->Revision, R"({"geoip":{"banned_countries":["ZZ"]}})", "t")
                  .has_value());
  // The save accepts the unknown code ZZ, but reading the policy then fails instead of publishing
  // a list that leaves it out.
  EXPECT_FALSE(auth.SignupPolicy().has_value());
}

// Flags may have one dash or two, and take their value after "=" or as the next argument. A
// boolean flag needs no value but accepts one.
TEST(CommandLineTest, Flags) {
  bool help = false;
  auto f = ParseFlags({"--config=/x/server.toml", "-db", "a.db", "-check-config", "--check-geoip", "g.mmdb"}, help);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->config, "/x/server.toml");
  EXPECT_EQ(f->db, "a.db");
  EXPECT_TRUE(f->checkConfig);
  EXPECT_EQ(f->checkGeoIP, "g.mmdb");
  EXPECT_EQ(ParseFlags({}, help)->config, "server.toml");
  EXPECT_FALSE(ParseFlags({"-check-config=false"}, help)->checkConfig);
  // In turn: an unknown flag, a missing value, a value that isn't a boolean, and three dashes. All
  // fail with help left false.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"-nope"}, {"-db"}, {"-check-config=maybe"}, {"---db=x"}}) {
    EXPECT_FALSE(ParseFlags(bad, help).has_value()) << bad[0];
    EXPECT_FALSE(help);
  }
  // Asking for help also returns no flags; `help` is what tells it from a mistake.
  EXPECT_FALSE(ParseFlags({"-h"}, help).has_value());
  EXPECT_TRUE(help);
}

}  // namespace
}  // namespace cardora::server
