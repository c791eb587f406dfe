#include "site/website_traffic.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "base/test_waits.h"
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

// One store write as the counter makes it: the paths and counts, and the
// time of the first view among them.
struct Written {
  std::map<std::string, int64_t> counts;
  int64_t firstView = 0;
  bool operator==(const Written&) const = default;
};

void PrintTo(const Written& w, std::ostream* os) {
  *os << "{";
  for (const auto& [path, n] : w.counts) *os << path << ":" << n << " ";
  *os << "first " << w.firstView << "}";
}

struct CounterFixture {
  explicit CounterFixture(bool withStore = true) {
    auto made = Site::Create({});
    EXPECT_TRUE(made.has_value()) << made.error();
    site = std::move(*made);
    WebsiteCounterOptions options;
    options.tracked = site->TrackedPages();
    options.clock = &clock;
    if (withStore) {
      options.store = [this](std::span<const store::WebsitePageCount> counts, base::Time first) -> base::Result<void> {
        Written w{{}, first.UnixSeconds()};
        for (const auto& c : counts) w.counts[c.path] = c.views;
        attempts.push_back(w);
        if (fail) return base::Fail("database is locked");
        written.push_back(w);
        return {};
      };
    }
    options.log = [this](const std::string& line) { logged.push_back(line); };
    counter = std::make_unique<WebsiteCounter>(std::move(options));
  }
  void Hit(std::string method, std::string path) {
    web::Request req;
    req.method = std::move(method);
    req.path = std::move(path);
    counter->RecordWebsiteHit(req);
  }
  base::ManualClock clock{At(1'800'000'000)};
  std::unique_ptr<Site> site;
  std::unique_ptr<WebsiteCounter> counter;
  bool fail = false;
  std::vector<Written> attempts;
  std::vector<Written> written;
  std::vector<std::string> logged;
};

// The page handler over a real listener: the views wait in memory, a flush
// writes them in one call, and a failed write keeps them for the next one
// while the page still answers and the ring still counts.
TEST(WebsiteCounterTest, ViewsWaitForOneWriteAndSurviveAFailedOne) {
  CounterFixture f;
  f.fail = true;
  SiteOptions options;
  options.clock = &f.clock;
  options.recordHit = [&f](const web::Request& req) { f.counter->RecordWebsiteHit(req); };
  auto site = Site::Create(std::move(options));
  ASSERT_TRUE(site.has_value());
  web::testing::LoopbackServer server([&](const web::Request& q, web::Response& r) { (*site)->Handle(q, r); });
  web::testing::Client client(server.Port());
  EXPECT_EQ(client.Get("/about/").status, 200);
  EXPECT_EQ(client.Get("/about").status, 200);
  EXPECT_TRUE(f.attempts.empty()) << "a view writes nothing by itself";
  EXPECT_EQ(f.counter->Waiting(), 2u);
  f.counter->Flush();
  EXPECT_EQ(f.counter->Count(), 2u);
  EXPECT_EQ(f.logged, (std::vector<std::string>{"record website hit: database is locked"}));
  EXPECT_EQ(f.counter->Waiting(), 2u) << "a failed write keeps its views";
  f.fail = false;
  f.clock.Advance(std::chrono::seconds(3));
  EXPECT_EQ(client.Get("/learn/draw").status, 200);
  EXPECT_EQ(client.Do("HEAD", "/about", {}, "", true).status, 200);
  EXPECT_EQ(client.Get("/site.css").status, 200);
  EXPECT_EQ(client.Get("/learn/nothing").status, 404);
  f.counter->Flush();
  f.counter->Flush();  // nothing waits: no write
  EXPECT_EQ(f.counter->Count(), 3u);
  EXPECT_EQ(f.counter->Waiting(), 0u);
  // The first view's time is the one that failed to go, not the retry's.
  EXPECT_EQ(f.written, (std::vector<Written>{{{{"/about", 2}, {"/learn/draw", 1}}, 1'800'000'000}}));
  EXPECT_EQ(f.logged.size(), 1u);
}

TEST(WebsiteCounterTest, RecordsOnlyGetsOfTrackedPages) {
  CounterFixture f;
  f.Hit("GET", "/admin/index.html");
  f.Hit("GET", "/deposit");
  f.Hit("GET", "/deposit/guide.html");
  f.Hit("HEAD", "/about");
  f.Hit("POST", "/about");
  f.Hit("GET", "/site.css");
  f.Hit("GET", "/downloads/x.zip");
  f.counter->Flush();
  EXPECT_EQ(f.written,
            (std::vector<Written>{{{{"/admin", 1}, {"/deposit/", 1}, {"/deposit/guide.html", 1}}, 1'800'000'000}}));
  EXPECT_EQ(f.counter->Count(), 3u);
  f.clock.Advance(std::chrono::seconds(300));
  EXPECT_EQ(f.counter->Count(), 0u);
}

TEST(WebsiteCounterTest, WithoutAStoreNothingWaits) {
  CounterFixture f(false);
  f.Hit("GET", "/");
  f.counter->Flush();
  EXPECT_EQ(f.counter->Count(), 1u);
  EXPECT_EQ(f.counter->Waiting(), 0u);
  EXPECT_EQ(f.counter->PageMetrics(StoredPageViews{}).pages[0].viewsTotal, "0");
}

TEST(WebsiteCounterTest, MetricsJoinTheRingTheStoredTotalsAndWhatWaits) {
  CounterFixture f;
  f.Hit("GET", "/eula/");
  f.Hit("GET", "/eula");
  StoredPageViews stored;
  stored.pages = {{"/eula", 12}, {"/", 9'000'000'000}, {"/elsewhere", 4}, {"/about", INT64_MAX}};
  stored.since = base::Time::Unix(1'790'000'000, 250'000'000);
  stored.hits = 100;
  f.Hit("GET", "/about");
  auto m = f.counter->PageMetrics(stored);
  ASSERT_EQ(m.pages.size(), f.site->TrackedPages().size());
  EXPECT_EQ(m.pages[0].path, "/");
  EXPECT_EQ(m.pages[0].views5m, 0u);
  EXPECT_EQ(m.pages[0].viewsTotal, "9000000000");
  EXPECT_EQ(m.pages[2].path, "/eula");
  EXPECT_EQ(m.pages[2].views5m, 2u);
  EXPECT_EQ(m.pages[2].viewsTotal, "14") << "12 stored and 2 waiting";
  EXPECT_EQ(m.pages[1].viewsTotal, "9223372036854775807") << "the total stops where the stored row does";
  EXPECT_EQ(m.pages[3].viewsTotal, "0");
  EXPECT_EQ(m.since, "2026-09-21T14:13:20Z");
  EXPECT_EQ(m.hitsTotal, "103") << "100 stored and 3 waiting";
  // Nothing stored yet: the views waiting give the totals and the time.
  EXPECT_EQ(f.counter->PageMetrics(StoredPageViews{}).since, "2027-01-15T08:00:00Z");
  EXPECT_EQ(f.counter->PageMetrics(StoredPageViews{}).pages[2].viewsTotal, "2");
  f.counter->Flush();
  EXPECT_EQ(f.counter->PageMetrics(StoredPageViews{}).since, "");
  EXPECT_EQ(f.counter->PageMetrics(stored).pages[2].viewsTotal, "12");
}

// A dashboard read runs while no write does: a view is either stored or
// waiting when the read looks, never both and never neither.
TEST(WebsiteCounterTest, AReadOfTheStoredTotalsWaitsForAWriteUnderWay) {
  std::mutex mu;
  std::condition_variable cv;
  bool writing = false, release = false;
  int64_t storedViews = 0;
  WebsiteCounterOptions options;
  options.tracked = {"/"};
  options.store = [&](std::span<const store::WebsitePageCount> counts, base::Time) -> base::Result<void> {
    std::unique_lock lock(mu);
    writing = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    storedViews += counts[0].views;
    return {};
  };
  WebsiteCounter counter(std::move(options));
  web::Request req;
  req.method = "GET";
  req.path = "/";
  for (int i = 0; i < 5; ++i) counter.RecordWebsiteHit(req);
  std::thread flusher([&] { counter.Flush(); });
  const ::testing::AssertionResult wrote =
      base::testing::WaitUntil(mu, cv, [&] { return writing; }, "the flush's write to the store");
  if (!wrote) flusher.join();  // it never reached the store, where it would wait
  ASSERT_TRUE(wrote);
  std::string total;
  std::atomic<bool> reading = false;
  std::thread reader([&] {
    reading = true;
    auto m = counter.PageMetrics([&]() -> base::Result<StoredPageViews> {
      std::lock_guard lock(mu);
      StoredPageViews s;
      s.pages["/"] = storedViews;
      return s;
    });
    total = m ? m->pages[0].viewsTotal : m.error().message();
  });
  // Give a reader that does not wait the chance to read the store while the
  // write is held; one that waits blocks until the release.
  while (!reading) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  flusher.join();
  reader.join();
  EXPECT_EQ(total, "5");
  // A failed read is the caller's to answer.
  auto failed = counter.PageMetrics([]() -> base::Result<StoredPageViews> { return base::Fail("database is locked"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "database is locked");
}

}  // namespace
}  // namespace cardora::site
