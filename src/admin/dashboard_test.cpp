// The dashboard on a real SQLite file: the offset's bounds, and each read's
// failure answered with its own text in the reads' order.
#include "admin/dashboard.h"

#include <gtest/gtest.h>

#include "store/test_util.h"

namespace cardora::admin {
namespace {

// The refusals come from different checks: "1000001" has seven digits and fails only against the
// maximum, "99999999999999999999" is stopped by its length before any arithmetic, and signs or
// letters fail at the first character that is not a digit.
TEST(DashboardTest, OffsetBounds) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"", 0}, {"0", 0}, {"100", 100}, {"1000000", 1'000'000}, {"0001000", 1000},
      {"1000001", std::nullopt}, {"-1", std::nullopt}, {"x", std::nullopt}, {"1e3", std::nullopt},
      {"+5", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DashboardOffset(c.text), c.want) << c.text;
}

// Each case breaks one source and expects that source's text. Dropping service_counters shows the
// order as well, since the download count is the first read to report it.
TEST(DashboardTest, EachReadFailsWithItsOwnText) {
  struct Case {
    std::string name;
    std::string breakSQL;  // run on the file before the request
    bool pagesFail;
    int status;
    std::string error;
  } cases[] = {
      {"balances", "DROP TABLE usdc_ledger", false, 500, "could not load balances"},
      {"movements", "DROP TABLE usdc_deposits", false, 500, "could not load treasury movements"},
      {"counters", "DROP TABLE service_counters", false, 500, "could not load download count"},
      {"page metrics", "", true, 500, "could not load website page counts"},
      {"none", "", false, 200, ""},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case keeps a dropped table from reaching the next one.
    store::testing::TempDir dir;
    const std::string file = dir.File("club.db");
    base::ManualClock clock(base::Time::Date(2026, 12, 1, 12, 0, 0));
    auto opened = store::Store::Open(file, clock);
    ASSERT_TRUE(opened) << opened.error();
    // Must follow Open, which is what creates the tables. The raw connection is a temporary and is
    // gone before the handler runs.
    if (!c.breakSQL.empty()) store::testing::RawDB(file).Exec(c.breakSQL);
    bool tournamentsRead = false;
    DashboardSources sources;
    sources.store = opened->get();
    sources.clock = &clock;
    sources.treasury = "0x1111111111111111111111111111111111111111";
    sources.pageMetrics = [&c](const store::Context&) -> base::Result<DashboardPageMetrics> {
      // The detailed cause must not reach the client; the body expected below holds only the fixed
      // text.
      if (c.pagesFail) return base::Fail("store: website page hits: disk I/O error");
      return DashboardPageMetrics{};
    };
    sources.tournaments = [&tournamentsRead] {
      tournamentsRead = true;
      return std::vector<tournament::AdminTournamentRow>{};
    };
    web::Request req;
    req.method = "GET";
    req.path = std::string(kDashboardPath);
    web::Response res;
    HandleDashboard(sources, req, res);
    EXPECT_EQ(res.status, c.status) << c.name;
    if (c.status != 200) {
      EXPECT_EQ(res.body, "{\"error\":\"" + c.error + "\"}\n") << c.name;
      EXPECT_FALSE(tournamentsRead) << c.name;  // the manager's mutex is not taken for a failed page
    } else {
      EXPECT_EQ(res.body,
                R"({"users":[],"offset":0,"hasMore":false,"movements":[],"onlineUsers":[],"onlinePlayers":0,)"
                R"("accountsTotal":"0","websiteHits5m":0,"websiteHitsTotal":"0","websitePages":[],)"
                R"("websitePageTrackingSince":"","clientDownloads":"0","tournaments":[]})"
                "\n");
    }
  }
}

// The page views' source knows what waits to be written: its total of all
// pages stands in for the stored counter, which lags behind it.
TEST(DashboardTest, TheViewsTotalIncludesWhatWaits) {
  store::testing::TempDir dir;
  auto opened = store::Store::Open(dir.File("club.db"));
  ASSERT_TRUE(opened) << opened.error();
  const std::vector<store::WebsitePageCount> stored = {{"/", 4}};
  // Stores four views, so the store's own count is 4 for both requests below.
  ASSERT_TRUE((*opened)->RecordWebsitePageHits(store::Context(), stored, base::Time::Unix(1'800'000'000)));
  DashboardSources sources;
  sources.store = opened->get();
  sources.pageMetrics = [](const store::Context&) -> base::Result<DashboardPageMetrics> {
    // A total of 9 against 4 stored stands for five views still waiting to be written.
    return DashboardPageMetrics{{{"/", 0, "9"}}, "2027-01-15T08:00:00Z", "9"};
  };
  web::Request req;
  req.method = "GET";
  req.path = std::string(kDashboardPath);
  web::Response res;
  HandleDashboard(sources, req, res);
  ASSERT_EQ(res.status, 200) << res.body;
  auto body = nlohmann::json::parse(res.body);
  EXPECT_EQ(body["websiteHitsTotal"], "9");
  EXPECT_EQ(body["websitePages"][0]["viewsTotal"], "9");
  // Without the callback there is no total to prefer, so the same store now answers with its own
  // 4. This shows that the 9 above was never written to it.
  sources.pageMetrics = nullptr;
  web::Response alone;
  HandleDashboard(sources, req, alone);
  EXPECT_EQ(nlohmann::json::parse(alone.body)["websiteHitsTotal"], "4");
}

}  // namespace
}  // namespace cardora::admin
