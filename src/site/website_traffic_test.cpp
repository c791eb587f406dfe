#include "site/website_traffic.h"

#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "site/site.h"
#include "web/http_test_support.h"

namespace cardora::site {
namespace {

base::Time At(int64_t second) { return base::Time::Unix(second); }

std::vector<std::string> BuiltInTracked() {
  auto guides = LoadSiteGuides();
  EXPECT_TRUE(guides.has_value());
  auto tracked = TrackedWebsitePages(*guides);
  EXPECT_TRUE(tracked.has_value());
  return *tracked;
}

TEST(WebsitePageIndexTest, MapsRequestPathsToTheirSlot) {
  const auto tracked = BuiltInTracked();
  const std::array<std::pair<std::string_view, std::string_view>, 16> cases = {{
      {"/", "/"},
      {"/index.html", "/"},
      {"", "/"},
      {"/about", "/about"},
      {"/about/", "/about"},
      {"/admin", "/admin"},
      {"/admin/", "/admin"},
      {"/admin/index.html", "/admin"},
      {"/deposit", "/deposit/"},
      {"/deposit/", "/deposit/"},
      {"/deposit/index.html", "/deposit/"},
      {"/deposit/guide.html", "/deposit/guide.html"},
      {"/rng-audit/", "/rng-audit"},
      {"/learn/omaha/", "/learn/omaha"},
      {"/site.css", ""},
      {"/about//", ""},
  }};
  for (const auto& [path, page] : cases) {
    const int slot = WebsitePageIndex(tracked, path);
    if (page.empty()) {
      EXPECT_EQ(slot, -1) << path;
    } else {
      ASSERT_GE(slot, 0) << path;
      EXPECT_EQ(tracked[static_cast<size_t>(slot)], page) << path;
    }
  }
}

TEST(WebsiteTrafficTest, CountsTheLastThreeHundredSeconds) {
  {
    // Seconds 1000 and 1300 share a bucket: the later view resets it.
    WebsiteTraffic ring;
    ring.RecordPage(At(1000), 0);
    ring.RecordPage(At(1000), 1);
    ring.RecordPage(At(1300), 1);
    EXPECT_EQ(ring.Count(At(1300)), 1u);
    EXPECT_EQ(ring.PageCounts(At(1300), 2), (std::vector<uint64_t>{0, 1}));
  }
  {
    WebsiteTraffic ring;
    ring.RecordPage(At(5000), 3);
    ring.RecordPage(At(5000), 3);
    EXPECT_EQ(ring.Count(At(4999)), 0u);  // a view from the future does not count
    EXPECT_EQ(ring.Count(At(5000 + 299)), 2u);
    EXPECT_EQ(ring.PageCounts(At(5000 + 299), 4), (std::vector<uint64_t>{0, 0, 0, 2}));
    EXPECT_EQ(ring.Count(At(5000 + 300)), 0u);
    EXPECT_EQ(ring.PageCounts(At(5000 + 300), 4), (std::vector<uint64_t>{0, 0, 0, 0}));
  }
  {
    // Seconds before 1970 land in a bucket all the same; a slot past the
    // table raises only the total.
    WebsiteTraffic ring;
    ring.RecordPage(At(-1), 0);
    ring.RecordPage(At(-1), 40);
    EXPECT_EQ(ring.Count(At(-1)), 2u);
    EXPECT_EQ(ring.PageCounts(At(-1), 1), (std::vector<uint64_t>{1}));
  }
}

struct CounterFixture {
  explicit CounterFixture(std::function<base::Result<void>(std::string_view)> store) {
    auto made = Site::Create({});
    EXPECT_TRUE(made.has_value()) << made.error();
    site = std::move(*made);
    WebsiteCounterOptions options;
    options.tracked = site->TrackedPages();
    options.clock = &clock;
    options.store = std::move(store);
    options.log = [this](const std::string& line) { logged.push_back(line); };
    counter = std::make_unique<WebsiteCounter>(std::move(options));
  }
  base::ManualClock clock{At(1'800'000'000)};
  std::unique_ptr<Site> site;
  std::unique_ptr<WebsiteCounter> counter;
  std::vector<std::string> logged;
};

// The page handler over a real listener, its recorder's store write failing:
// the page still answers, the view is in the ring and the failure in the log.
TEST(WebsiteCounterTest, AFailingStoreWriteOnlyLogs) {
  std::vector<std::string> written;
  bool fail = true;
  CounterFixture f([&](std::string_view path) -> base::Result<void> {
    written.emplace_back(path);
    if (fail) return base::Fail("database is locked");
    return {};
  });
  SiteOptions options;
  options.clock = &f.clock;
  options.recordHit = [&f](const web::Request& req) { f.counter->RecordWebsiteHit(req); };
  auto site = Site::Create(std::move(options));
  ASSERT_TRUE(site.has_value());
  web::testing::LoopbackServer server([&](const web::Request& q, web::Response& r) { (*site)->Handle(q, r); });
  web::testing::Client client(server.Port());
  EXPECT_EQ(client.Get("/about/").status, 200);
  EXPECT_EQ(f.counter->Count(), 1u);
  EXPECT_EQ(f.logged, (std::vector<std::string>{"record website hit: database is locked"}));
  fail = false;
  EXPECT_EQ(client.Get("/learn/draw").status, 200);
  EXPECT_EQ(client.Do("HEAD", "/about", {}, "", true).status, 200);
  EXPECT_EQ(client.Get("/site.css").status, 200);
  EXPECT_EQ(client.Get("/learn/nothing").status, 404);
  EXPECT_EQ(f.counter->Count(), 2u);
  EXPECT_EQ(written, (std::vector<std::string>{"/about", "/learn/draw"}));
  EXPECT_EQ(f.logged.size(), 1u);
}

TEST(WebsiteCounterTest, RecordsOnlyGetsOfTrackedPages) {
  std::vector<std::string> written;
  CounterFixture f([&](std::string_view path) -> base::Result<void> {
    written.emplace_back(path);
    return {};
  });
  auto hit = [&](std::string method, std::string path) {
    web::Request req;
    req.method = std::move(method);
    req.path = std::move(path);
    f.counter->RecordWebsiteHit(req);
  };
  hit("GET", "/admin/index.html");
  hit("GET", "/deposit");
  hit("HEAD", "/about");
  hit("POST", "/about");
  hit("GET", "/site.css");
  hit("GET", "/downloads/x.zip");
  EXPECT_EQ(written, (std::vector<std::string>{"/admin", "/deposit/"}));
  EXPECT_EQ(f.counter->Count(), 2u);
  f.clock.Advance(std::chrono::seconds(300));
  EXPECT_EQ(f.counter->Count(), 0u);
}

TEST(WebsiteCounterTest, MetricsJoinTheRingAndTheStoredTotals) {
  CounterFixture f(nullptr);
  web::Request req;
  req.method = "GET";
  req.path = "/eula/";
  f.counter->RecordWebsiteHit(req);
  f.counter->RecordWebsiteHit(req);
  StoredPageViews stored;
  stored.pages = {{"/eula", 12}, {"/", 9'000'000'000}, {"/elsewhere", 4}};
  stored.since = base::Time::Unix(1'790'000'000, 250'000'000);
  auto m = f.counter->PageMetrics(stored);
  ASSERT_EQ(m.pages.size(), f.site->TrackedPages().size());
  EXPECT_EQ(m.pages[0].path, "/");
  EXPECT_EQ(m.pages[0].views5m, 0u);
  EXPECT_EQ(m.pages[0].viewsTotal, "9000000000");
  EXPECT_EQ(m.pages[2].path, "/eula");
  EXPECT_EQ(m.pages[2].views5m, 2u);
  EXPECT_EQ(m.pages[2].viewsTotal, "12");
  EXPECT_EQ(m.pages[1].viewsTotal, "0");
  EXPECT_EQ(m.since, "2026-09-21T14:13:20Z");
  EXPECT_EQ(f.counter->PageMetrics({}).since, "");
}

}  // namespace
}  // namespace cardora::site
