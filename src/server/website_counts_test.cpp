// The page-view counter over a real database file: the views' write and the
// dashboard's figures read back.
#include "server/website_counts.h"

#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

namespace cardora::server {
namespace {

// Follows three views from the counter's memory through one write to the stored totals, checking
// the dashboard figures at each stage.
TEST(WebsiteCountsTest, ViewsReachTheStoreAndTheDashboardFigures) {
  char tmpl[] = "/tmp/cardora-website-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  {
    auto opened = store::Store::Open(dir + "/cardora.db");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // opened owns the store, so db is valid only inside this block. The block ends before the
    // directory is removed, closing the database first.
    auto& db = **opened;
    base::ManualClock clock(base::Time::Unix(1'800'000'000));
    site::WebsiteCounter counter({{"/", "/about", "/eula"}, &clock, WebsiteHitWriter(db, clock), nullptr});
    auto empty = WebsitePageMetrics(db, store::Context(), counter);
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_EQ(empty->since, "");
    EXPECT_EQ(empty->pages.at(1).viewsTotal, "0");
    web::Request req;
    req.method = "GET";
    // The trailing slash is deliberate: these two views must be counted under the tracked page
    // "/about".
    req.path = "/about/";
    counter.RecordWebsiteHit(req);
    counter.RecordWebsiteHit(req);
    req.path = "/";
    counter.RecordWebsiteHit(req);
    // Waiting: the dashboard shows them before any write.
    const int64_t commits = db.Commits();
    auto waiting = WebsitePageMetrics(db, store::Context(), counter);
    ASSERT_TRUE(waiting.has_value()) << waiting.error();
    EXPECT_EQ(waiting->pages[1].viewsTotal, "2");
    EXPECT_EQ(waiting->hitsTotal, "3");
    // Reading the figures must not write: the waiting views are added in memory, so the commit
    // count stays put.
    EXPECT_EQ(db.Commits(), commits);
    counter.Flush();
    EXPECT_EQ(db.Commits(), commits + 1) << "the views waiting go in one transaction";
    EXPECT_EQ(counter.Waiting(), 0u);
    auto m = WebsitePageMetrics(db, store::Context(), counter);
    ASSERT_TRUE(m.has_value()) << m.error();
    ASSERT_EQ(m->pages.size(), 3u);
    EXPECT_EQ(m->pages[1].path, "/about");
    // The clock is never moved, so both views are still inside the five-minute window.
    EXPECT_EQ(m->pages[1].views5m, 2u);
    EXPECT_EQ(m->pages[1].viewsTotal, "2");
    EXPECT_EQ(m->pages[0].viewsTotal, "1");
    EXPECT_EQ(m->pages[2].viewsTotal, "0");
    // The same total as before the write: views just stored must no longer be added as waiting
    // ones, or this would be 6.
    EXPECT_EQ(m->hitsTotal, "3");
    ASSERT_TRUE(base::ParseRFC3339(m->since).has_value()) << m->since;
    EXPECT_EQ(m->since.find('.'), std::string::npos);
    // This is the manual clock's 1800000000 seconds in UTC, so the stored time comes from the
    // injected clock, not the machine's.
    EXPECT_EQ(m->since, "2027-01-15T08:00:00Z") << "the first view's time";
    EXPECT_EQ(counter.Count(), 3u);
    auto stored = db.WebsitePageHits(store::Context());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Pages, (std::map<std::string, int64_t>{{"/", 1}, {"/about", 2}}));
    EXPECT_EQ(*db.WebsiteHits(store::Context()), 3);
    // A cancelled read is an error for the dashboard to answer.
    store::Context cancelled;
    cancelled.Cancel();
    EXPECT_FALSE(WebsitePageMetrics(db, cancelled, counter).has_value());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cardora::server
