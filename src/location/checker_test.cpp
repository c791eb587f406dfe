#include "location/checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <atomic>
#include <map>
#include <thread>
#include <memory>

#include <unistd.h>

#include <fmt/format.h>

#include "base/json.h"

namespace cardora::location {

void PrintTo(const Observation& o, std::ostream* os) { *os << base::DumpJSON(ToJson(o)); }

namespace {

using base::Time;

const std::string kTestdata = CARDORA_TESTDATA_DIR;
const int64_t kFixtureBuild = 1767225600;  // 2026-01-01, tools/make_geoip_fixtures.pl

Config enabledConfig(std::string db = kTestdata + "/test-country.mmdb") {
  Config c;
  c.Database = std::move(db);
  c.TrustedProxies = {"10.0.0.0/8"};
  return c;
}

Request req(std::string remote, std::vector<std::pair<std::string, std::string>> headers = {}, bool tls = false) {
  return Request{std::move(remote), tls, std::move(headers)};
}

TEST(Validate, Table) {
  struct Case {
    std::string what;
    Config config;
    std::string err;
  };
  auto with = [](auto change) {
    Config c;
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"defaults", Config{}, ""},
      {"disabled with 0", with([](Config& c) { c.Enabled = false, c.MaxAgeDays = 0, c.Database = ""; }), ""},
      {"enabled with 0", with([](Config& c) { c.MaxAgeDays = 0; }), "geoip max_age_days must be from 1 to 365"},
      {"disabled with 400", with([](Config& c) { c.Enabled = false, c.MaxAgeDays = 400; }),
       "geoip max_age_days must be from 1 to 365"},
      {"365", with([](Config& c) { c.MaxAgeDays = 365; }), ""},
      {"366 wins over the path", with([](Config& c) { c.MaxAgeDays = 366, c.Database = ""; }),
       "geoip max_age_days must be from 1 to 365"},
      {"no path", with([](Config& c) { c.Database = ""; }), "geoip database is required when enabled"},
      {"lower-case code", with([](Config& c) { c.BannedCountries = {"US", "us"}; }),
       "invalid banned country \"us\""},
      {"unknown code", with([](Config& c) { c.BannedCountries = {"XK"}; }), "invalid banned country \"XK\""},
      {"bare proxy", with([](Config& c) { c.TrustedProxies = {"10.0.0.1"}; }),
       "invalid trusted proxy \"10.0.0.1\""},
      {"prefix too long", with([](Config& c) { c.TrustedProxies = {"10.0.0.0/33"}; }),
       "invalid trusted proxy \"10.0.0.0/33\""},
      {"v6 proxy", with([](Config& c) { c.TrustedProxies = {"10.0.0.0/8", "fd00::/8"}; }), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = Validate(c.config);
    if (c.err.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST(ClientIP, Table) {
  auto checker = Checker::Unavailable(enabledConfig());
  std::string many;
  for (int i = 0; i < 33; ++i) many += (i ? ", " : "") + std::string("198.51.100.") + std::to_string(i);
  struct Case {
    std::string what;
    Request request;
    std::string want;  // "" for the invalid address
  };
  const std::vector<Case> cases = {
      {"plain peer", req("198.51.100.9:4000"), "198.51.100.9"},
      {"v6 peer", req("[2001:db8::1]:4000"), "2001:db8::1"},
      {"mapped v4 peer", req("[::ffff:198.51.100.9]:4000"), "198.51.100.9"},
      {"no port", req("198.51.100.9"), "198.51.100.9"},
      {"garbage peer", req("nowhere:80"), ""},
      {"trusted, first untrusted from the right", req("10.0.0.5:1", {{"X-Forwarded-For", "198.51.100.7, 10.0.0.9"}}),
       "198.51.100.7"},
      {"trusted all the way: left-most", req("10.0.0.5:1", {{"X-Forwarded-For", "10.0.0.8, 10.0.0.9"}}), "10.0.0.8"},
      {"trusted without header", req("10.0.0.5:1"), ""},
      {"two header lines joined", req("10.0.0.5:1", {{"X-Forwarded-For", "203.0.113.1"}, {"x-forwarded-for", "10.0.0.7"}}),
       "203.0.113.1"},
      {"33 entries", req("10.0.0.5:1", {{"X-Forwarded-For", many}}), ""},
      {"bad entry", req("10.0.0.5:1", {{"X-Forwarded-For", "198.51.100.7, bogus, 10.0.0.9"}}), ""},
      {"empty entry", req("10.0.0.5:1", {{"X-Forwarded-For", "198.51.100.7,,10.0.0.9"}}), ""},
      {"mapped entry unmapped", req("10.0.0.5:1", {{"X-Forwarded-For", "::ffff:198.51.100.7"}}), "198.51.100.7"},
      {"untrusted peer ignores header", req("198.51.100.9:1", {{"X-Forwarded-For", "203.0.113.1"}}), "198.51.100.9"},
      {"direct loopback", req("127.0.0.1:1"), "127.0.0.1"},
      {"loopback with X-Real-IP is untrusted", req("127.0.0.1:1", {{"X-Real-IP", "203.0.113.1"}}), "127.0.0.1"},
      {"mapped trusted peer", req("[::ffff:10.0.0.5]:1", {{"X-Forwarded-For", "203.0.113.4"}}), "203.0.113.4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(checker->ClientIP(c.request).String(), c.want);
  }
  // More than 4096 bytes of forwarding header.
  std::string longHeader(4090, ' ');
  longHeader += "198.51.100.7";
  EXPECT_FALSE(checker->ClientIP(req("10.0.0.5:1", {{"X-Forwarded-For", longHeader}})).IsValid());
}

TEST(IsHTTPS, Table) {
  auto checker = Checker::Unavailable(enabledConfig());
  struct Case {
    std::string what;
    Request request;
    bool want;
  };
  const std::vector<Case> cases = {
      {"TLS", req("198.51.100.9:1", {}, true), true},
      {"plain", req("198.51.100.9:1"), false},
      {"one spaced HTTPS from a proxy", req("10.0.0.5:1", {{"X-Forwarded-Proto", " HTTPS "}}), true},
      {"two values", req("10.0.0.5:1", {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Proto", "https"}}), false},
      {"http", req("10.0.0.5:1", {{"X-Forwarded-Proto", "http"}}), false},
      {"untrusted peer", req("198.51.100.9:1", {{"X-Forwarded-Proto", "https"}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(checker->IsHTTPS(c.request), c.want);
  }
  EXPECT_TRUE(IsHTTPS(nullptr, req("1.2.3.4:1", {}, true)));
  EXPECT_FALSE(IsHTTPS(nullptr, req("10.0.0.5:1", {{"X-Forwarded-Proto", "https"}})));
}

// A checker with its database replaced by a table, and a fixed clock.
std::unique_ptr<Checker> fakeChecker(std::map<std::string, base::Result<std::string>> table, Time now,
                                     int64_t build, bool withLookup = true) {
  auto c = Checker::Unavailable(enabledConfig());
  c->Build = build;
  c->Now = [now] { return now; };
  if (withLookup) {
    c->Lookup = [table](const IPAddr& a) -> base::Result<std::string> {
      auto it = table.find(a.String());
      if (it == table.end()) return std::string();
      return it->second;
    };
  }
  return c;
}

// The staleness test and its words agree with each other at every edge.
TEST(StaleDatabase, WordsAtTheEdges) {
  const int64_t build = 1'780'000'000;  // 2026-05-28T20:26:40Z
  const Time built = Time::Unix(build);
  struct Case {
    int64_t build;
    Time now;
    int64_t maxAgeDays;
    std::optional<std::string> want;
  } cases[] = {
      {build, built, 45, std::nullopt},
      {build, built - std::chrono::hours(23), 45, std::nullopt},
      {build, built + std::chrono::hours(24 * 45), 45, std::nullopt},
      {build, built + std::chrono::hours(24 * 45) + std::chrono::seconds(1), 45,
       "is stale: built 2026-05-28T20:26:40Z, 46 days ago, past the limit of 45 days"},
      {build, built + std::chrono::hours(24 * 46), 45,
       "is stale: built 2026-05-28T20:26:40Z, 46 days ago, past the limit of 45 days"},
      {build, built + std::chrono::hours(24 * 2) + std::chrono::seconds(1), 1,
       "is stale: built 2026-05-28T20:26:40Z, 3 days ago, past the limit of 1 day"},
      {0, built, 45, "has no valid build date"},
      {-5, built, 365, "has no valid build date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.value_or("fresh"));
    EXPECT_EQ(StaleDatabase(c.build, c.now, c.maxAgeDays), c.want);
    EXPECT_EQ(DatabaseStale(c.build, c.now, c.maxAgeDays), c.want.has_value());
  }
}

TEST(Observe, Statuses) {
  const int64_t build = 1'780'000'000;
  const Time fresh = Time::Unix(build) + std::chrono::hours(24);
  const Time stale = Time::Unix(build) + std::chrono::hours(24 * 45) + std::chrono::seconds(1);
  const std::map<std::string, base::Result<std::string>> table = {
      {"198.51.100.7", std::string("US")},
      {"203.0.113.9", base::Fail("boom")},
      {"192.0.2.1", std::string("XK")},
  };
  struct Case {
    std::string what;
    std::unique_ptr<Checker> checker;
    Request request;
    Observation want;
  };
  auto disabled = Checker::Unavailable([] {
    Config c = enabledConfig();
    c.Enabled = false;
    return c;
  }());
  std::vector<Case> cases;
  cases.push_back({"disabled", std::move(disabled), req("198.51.100.7:1"), {"198.51.100.7", "", "disabled", 0}});
  cases.push_back({"loopback without database", Checker::Unavailable(enabledConfig()), req("127.0.0.1:5"),
                   {"127.0.0.1", "", "loopback", 0}});
  cases.push_back({"loopback with a stale database", fakeChecker(table, stale, build), req("[::1]:5"),
                   {"::1", "", "loopback", build}});
  cases.push_back({"no database", Checker::Unavailable(enabledConfig()), req("198.51.100.7:1"),
                   {"198.51.100.7", "", "database_unavailable", 0}});
  cases.push_back({"stale", fakeChecker(table, stale, build), req("198.51.100.7:1"),
                   {"198.51.100.7", "", "database_stale", build}});
  cases.push_back({"stale beats private", fakeChecker(table, stale, build), req("192.168.1.1:1"),
                   {"192.168.1.1", "", "database_stale", build}});
  cases.push_back({"exactly max age is fresh", fakeChecker(table, Time::Unix(build) + std::chrono::hours(24 * 45), build),
                   req("198.51.100.7:1"), {"198.51.100.7", "US", "located", build}});
  cases.push_back({"located", fakeChecker(table, fresh, build), req("198.51.100.7:1"),
                   {"198.51.100.7", "US", "located", build}});
  cases.push_back({"X-Real-IP from 127.0.0.1", fakeChecker(table, fresh, build),
                   req("127.0.0.1:1", {{"X-Real-IP", "198.51.100.7"}}), {"127.0.0.1", "", "unknown", build}});
  cases.push_back({"private", fakeChecker(table, fresh, build), req("172.16.2.3:1"), {"172.16.2.3", "", "unknown", build}});
  cases.push_back({"unique local v6", fakeChecker(table, fresh, build), req("[fd00::1]:1"), {"fd00::1", "", "unknown", build}});
  cases.push_back({"link local", fakeChecker(table, fresh, build), req("169.254.1.1:1"), {"169.254.1.1", "", "unknown", build}});
  cases.push_back({"multicast", fakeChecker(table, fresh, build), req("224.0.0.1:1"), {"224.0.0.1", "", "unknown", build}});
  cases.push_back({"broadcast", fakeChecker(table, fresh, build), req("255.255.255.255:1"),
                   {"255.255.255.255", "", "unknown", build}});
  cases.push_back({"unspecified", fakeChecker(table, fresh, build), req("0.0.0.0:1"), {"0.0.0.0", "", "unknown", build}});
  cases.push_back({"trusted proxy without header", fakeChecker(table, fresh, build), req("10.0.0.5:1"),
                   {"", "", "unknown", build}});
  cases.push_back({"through a proxy", fakeChecker(table, fresh, build),
                   req("10.0.0.5:1", {{"X-Forwarded-For", "198.51.100.7, 10.0.0.9"}}),
                   {"198.51.100.7", "US", "located", build}});
  cases.push_back({"lookup error", fakeChecker(table, fresh, build), req("203.0.113.9:1"),
                   {"203.0.113.9", "", "lookup_error", build}});
  cases.push_back({"code outside the 249", fakeChecker(table, fresh, build), req("192.0.2.1:1"),
                   {"192.0.2.1", "", "unknown", build}});
  cases.push_back({"no record", fakeChecker(table, fresh, build), req("192.0.2.2:1"), {"192.0.2.2", "", "unknown", build}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.checker->Observe(c.request), c.want);
  }
}

TEST(Observe, JSONKeys) {
  Observation o{"198.51.100.7", "US", "located", 42};
  EXPECT_EQ(base::DumpJSON(ToJson(o)), R"({"ip":"198.51.100.7","country":"US","status":"located","databaseBuild":42})");
}

// mmdblookup's answer for country.iso_code: the code, "" when none, nullopt when the tool is missing.
std::optional<std::string> mmdblookup(const std::string& file, const std::string& ip) {
  const std::string cmd = "mmdblookup --file '" + file + "' --ip '" + ip + "' country iso_code 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return std::nullopt;
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
  const size_t q1 = out.find('"');
  if (q1 == std::string::npos) return std::string();
  return out.substr(q1 + 1, out.find('"', q1 + 1) - q1 - 1);
}

std::optional<int64_t> mmdbBuildEpoch(const std::string& file) {
  const std::string cmd = "mmdblookup --verbose --file '" + file + "' --ip 198.51.100.1 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return std::nullopt;
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
  const size_t at = out.find("Build epoch:");
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(out.substr(at + 12));
}

TEST(RealDatabase, AgreesWithMmdblookup) {
  const std::string file = kTestdata + "/test-country.mmdb";
  auto opened = Checker::Open(enabledConfig(file));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& checker = **opened;
  EXPECT_EQ(checker.Build, kFixtureBuild);
  if (auto epoch = mmdbBuildEpoch(file)) {
    EXPECT_EQ(checker.Build, *epoch);
  } else {
    GTEST_SKIP() << "mmdblookup is not installed";
  }
  checker.Now = [] { return Time::Unix(kFixtureBuild) + std::chrono::hours(24); };
  for (std::string ip : {"198.51.100.7", "203.0.113.200", "192.0.2.5", "192.0.2.200", "2001:db8::42", "81.2.69.160",
                         "8.8.8.8", "2606:4700::1"}) {
    SCOPED_TRACE(ip);
    const auto want = mmdblookup(file, ip);
    ASSERT_TRUE(want.has_value());
    const auto got = checker.Lookup(IPAddr::Parse(ip));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, *want);
    const std::string remote = ip.find(':') == std::string::npos ? ip + ":1" : "[" + ip + "]:1";
    const Observation o = checker.Observe(req(remote));
    if (*want == "US" || *want == "DE" || *want == "FR" || *want == "GB") {
      EXPECT_EQ(o.Status, "located");
      EXPECT_EQ(o.Country, *want);
    } else {
      EXPECT_EQ(o.Status, "unknown");  // no record, no country member, or a code outside the 249
      EXPECT_EQ(o.Country, "");
    }
  }
  checker.Close();
  checker.Close();
  EXPECT_FALSE(checker.Lookup);
  EXPECT_EQ(checker.Observe(req("198.51.100.7:1")).Status, "database_unavailable");
}

TEST(RealDatabase, TypesAndFailures) {
  auto city = Checker::Open(enabledConfig(kTestdata + "/test-city.mmdb"));
  ASSERT_TRUE(city.has_value()) << city.error();
  EXPECT_EQ(*(*city)->Lookup(IPAddr::Parse("203.0.113.1")), "DE");

  auto asn = Checker::Open(enabledConfig(kTestdata + "/test-asn.mmdb"));
  ASSERT_FALSE(asn.has_value());
  EXPECT_EQ(asn.error().message(), "geoip: expected a country/city database, got \"Cardora-Test-ASN\"");

  auto missing = Checker::Open(enabledConfig("/nonexistent/geo.mmdb"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message().rfind(
                "geoip: install the country MMDB at /nonexistent/geo.mmdb (see docs/location-access.md): ", 0),
            0u)
      << missing.error();

  Config disabled = enabledConfig("/nonexistent/geo.mmdb");
  disabled.Enabled = false;
  auto off = Checker::Open(disabled);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ((*off)->Build, 0);
  EXPECT_FALSE((*off)->Lookup);

  Config invalid = enabledConfig();
  invalid.BannedCountries = {"us"};
  EXPECT_EQ(Checker::Open(invalid).error().message(), "invalid banned country \"us\"");
}

// The operator's flags credit the data actually loaded, read from its
// metadata: DB-IP's own files by DB-IP's line, others by their description.
TEST(RealDatabase, AttributionNamesTheDataLoaded) {
  struct Case {
    std::string name;
    std::string file;  // empty: no database
    bool enabled;
    DataAttribution want;
  } cases[] = {
      {"a country database", "test-country.mmdb", true,
       {"IP geolocation: Cardora test fixture (Cardora-Test-Country)", ""}},
      {"a city database", "test-city.mmdb", true, {"IP geolocation: Cardora test fixture (Cardora-Test-City)", ""}},
      {"DB-IP's country file", "test-dbip-country.mmdb", true, {"IP Geolocation by DB-IP", "https://db-ip.com"}},
      {"GeoIP turned off", "test-dbip-country.mmdb", false, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = enabledConfig(kTestdata + "/" + c.file);
    config.Enabled = c.enabled;
    auto opened = Checker::Open(config);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const DataAttribution got = Attribution(opened->get());
    EXPECT_EQ(got.Text, c.want.Text);
    EXPECT_EQ(got.URL, c.want.URL);
    // Still named after the file is closed at the stop.
    (*opened)->Close();
    EXPECT_EQ(Attribution(opened->get()).Text, c.want.Text);
  }
  // A database that could not be opened credits nobody.
  EXPECT_EQ(Attribution(Checker::Unavailable(enabledConfig()).get()).Text, "");
  EXPECT_EQ(Attribution(nullptr).Text, "");
}

TEST(RealDatabase, DamagedCopiesFail) {
  std::ifstream in(kTestdata + "/test-country.mmdb", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1000u);
  const auto dir = std::filesystem::temp_directory_path() / ("cardora-geo-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  std::string treeDamaged = bytes;
  for (size_t i = 60; i < 120; ++i) treeDamaged[i] = '\xff';  // records pointing past the file
  const std::string metadataMarker = "\xab\xcd\xefMaxMind.com";
  const size_t meta = bytes.rfind(metadataMarker);
  ASSERT_NE(meta, std::string::npos);
  std::string dataDamaged = bytes;
  // The data section sits between the tree (+16 zero bytes) and the metadata;
  // scribble over its middle.
  for (size_t i = meta - 120; i < meta - 40; ++i) dataDamaged[i] = '\xff';
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"truncated.mmdb", bytes.substr(0, bytes.size() / 2)},
           {"tree.mmdb", treeDamaged},
           {"data.mmdb", dataDamaged},
           {"empty.mmdb", ""}}) {
    SCOPED_TRACE(name);
    auto got = Checker::Open(enabledConfig(write(name, content)));
    EXPECT_FALSE(got.has_value());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cardora::location

namespace cardora::location {
namespace {

// The operator's kind of file: set CARDORA_GEOIP_FLAT_DB to the npm package's
// geo-whois-asn-country.mmdb (flat "country_code" records, not committed).
// It opens and verifies; its records have no country member, so lookups end
// "unknown".
TEST(RealDatabase, FlatCountryCodeFile) {
  const char* file = std::getenv("CARDORA_GEOIP_FLAT_DB");
  if (file == nullptr || *file == 0) GTEST_SKIP() << "CARDORA_GEOIP_FLAT_DB is not set";
  auto opened = Checker::Open(enabledConfig(file));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& checker = **opened;
  checker.Now = [b = checker.Build] { return Time::Unix(b); };
  EXPECT_EQ(*checker.Lookup(IPAddr::Parse("8.8.8.8")), "");
  EXPECT_EQ(checker.Observe(req("8.8.8.8:1")).Status, "unknown");
}

}  // namespace
}  // namespace cardora::location

namespace cardora::location {
namespace {

TEST(RealDatabase, ConcurrentObservations) {
  auto opened = Checker::Open(enabledConfig());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& checker = **opened;
  checker.Now = [] { return Time::Unix(kFixtureBuild); };
  const std::vector<std::pair<std::string, std::string>> want = {
      {"198.51.100.7:1", "US"}, {"203.0.113.9:1", "DE"}, {"[2001:db8::9]:1", "FR"}, {"81.2.69.1:1", "GB"}};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const auto& [remote, country] = want[(i + t) % want.size()];
        if (checker.Observe(req(remote)).Country != country) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace cardora::location

namespace cardora::location {
namespace {

// A MaxMind DB writer small enough to build hostile files byte by byte: one
// search node (IPv4, 24-bit records) whose left record is the data record at
// `record` and whose right record is empty, then the metadata.
namespace mmdb {

std::string Control(int type, size_t size) {
  std::string out(1, static_cast<char>(type <= 7 ? type << 5 : 0));
  if (type > 7) out += static_cast<char>(type - 7);
  if (size < 29) {
    out[0] = static_cast<char>(out[0] | size);
  } else {
    out[0] = static_cast<char>(out[0] | 29);
    out += static_cast<char>(size - 29);
  }
  return out;
}
std::string Str(std::string_view s) { return Control(2, s.size()) + std::string(s); }
std::string Uint(int type, uint64_t v) {
  std::string bytes;
  for (; v != 0; v >>= 8) bytes.insert(bytes.begin(), static_cast<char>(v & 0xff));
  return Control(type, bytes.size()) + bytes;
}
std::string Map(size_t pairs) { return Control(7, pairs); }
std::string Array(size_t n) { return Control(11, n); }
std::string Pointer(uint32_t offset) {  // offsets below 2048
  return {static_cast<char>(0x20 | (offset >> 8)), static_cast<char>(offset & 0xff)};
}

std::string File(const std::string& data, uint32_t record, uint64_t build) {
  const uint32_t left = 1 + 16 + record, right = 1;
  std::string out = {static_cast<char>(left >> 16), static_cast<char>(left >> 8), static_cast<char>(left),
                     static_cast<char>(right >> 16), static_cast<char>(right >> 8), static_cast<char>(right)};
  out += std::string(16, '\0') + data + "\xab\xcd\xefMaxMind.com";
  out += Map(9) + Str("binary_format_major_version") + Uint(5, 2) + Str("binary_format_minor_version") +
         Uint(5, 0) + Str("build_epoch") + Uint(9, build) + Str("database_type") + Str("Hostile-Country") +
         Str("description") + Map(1) + Str("en") + Str("hostile") + Str("ip_version") + Uint(5, 4) +
         Str("languages") + Array(1) + Str("en") + Str("node_count") + Uint(6, 1) + Str("record_size") +
         Uint(5, 24);
  return out;
}

// A record of `levels` arrays, each two pointers to the level below: it
// expands to 2^levels strings.
std::string PointerPairs(int levels, uint32_t* record) {
  std::string data = Str("US");
  uint32_t below = 0;
  for (int i = 0; i < levels; ++i) {
    const auto here = static_cast<uint32_t>(data.size());
    data += Array(2) + Pointer(below) + Pointer(below);
    below = here;
  }
  *record = below;
  return data;
}

}  // namespace mmdb

std::string writeTemp(const std::string& name, const std::string& content) {
  const auto dir = std::filesystem::temp_directory_path() / ("cardora-geo-hostile-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << content;
  return (dir / name).string();
}

TEST(HostileDatabase, RefusedAtOpen) {
  const int64_t now = Time::FromSystem(std::chrono::system_clock::now()).UnixSeconds();
  const std::string country = mmdb::Map(1) + mmdb::Str("country") + mmdb::Map(1) + mmdb::Str("iso_code") +
                              mmdb::Str("US");
  uint32_t record20 = 0, record26 = 0;
  const std::string pairs20 = mmdb::PointerPairs(20, &record20);
  const std::string pairs26 = mmdb::PointerPairs(26, &record26);
  std::string nested;
  for (int i = 0; i < 40; ++i) nested += mmdb::Array(1);
  nested += mmdb::Str("US");
  struct Case {
    std::string what;
    std::string file;
    std::string err;  // empty: opens and locates 1.2.3.4 in "US"
  };
  const std::vector<Case> cases = {
      {"a plain record", mmdb::File(country, 0, now - 3600), ""},
      {"built twelve hours ahead", mmdb::File(country, 0, now + 12 * 3600), ""},
      {"built two days ahead", mmdb::File(country, 0, now + 2 * 24 * 3600), "geoip: implausible build time"},
      {"built at the int64 limit", mmdb::File(country, 0, INT64_MAX), "geoip: implausible build time"},
      {"built past the int64 limit", mmdb::File(country, 0, UINT64_MAX), "geoip: implausible build time"},
      {"2^20 values through pointer pairs", mmdb::File(pairs20, record20, now),
       fmt::format("geoip: invalid database: data record at {}: more than 65536 values", record20)},
      {"2^26 values through pointer pairs", mmdb::File(pairs26, record26, now),
       fmt::format("geoip: invalid database: data record at {}: more than 65536 values", record26)},
      {"40 nested arrays", mmdb::File(nested, 0, now),
       "geoip: invalid database: data record at 0: nested deeper than 32"},
      {"a marker and nothing after it", std::string("\x00\xab\xcd\xefMaxMind.com", 15),
       "geoip: invalid database: metadata of 0 bytes is too short"},
      {"three bytes after the marker", std::string("\x00\xab\xcd\xefMaxMind.com\xe9\x00\x00", 18),
       "geoip: invalid database: metadata of 3 bytes is too short"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    auto got = Checker::Open(enabledConfig(writeTemp("case" + std::to_string(i) + ".mmdb", c.file)));
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*(*got)->Lookup(IPAddr::Parse("1.2.3.4")), "US");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
  std::filesystem::remove_all(std::filesystem::path(writeTemp("x", "")).parent_path());
}

}  // namespace
}  // namespace cardora::location
