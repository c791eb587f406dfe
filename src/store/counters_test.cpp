/*
 * Runs the service counters against a real store in a temporary directory, with a second, raw
 * connection to the same database file. The tests write through the store and read the rows back
 * raw, or plant values raw and see how the store treats them. That is how they reach the top of
 * the 64-bit range without counting up to it. Further tests move a manual clock by hand to check
 * when a context ends and what a store call then returns.
 */
#include <gtest/gtest.h>

#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using testing::RawDB;
using testing::TempDir;

// SetUp opens the store before the raw connection, and ASSERT_TRUE ends it early if the store
// cannot be opened.
class Counters : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("club.db");
    auto opened = Store::Open(path);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    raw = std::make_unique<RawDB>(path);
  }
  // Gives one "name|value" line per row, sorted by name so that whole-table comparisons are
  // stable. The two names left out are not written by these tests.
  std::string Rows() { 
    return raw->Query(
        "SELECT name, value FROM service_counters WHERE name NOT IN ('hand_retention_v1', 'chip_requests_v1') "
        "ORDER BY name");
  }

  // Members are destroyed in reverse order, so both connections close before the directory object
  // goes.
  TempDir dir;
  std::string path;
  std::unique_ptr<Store> store;
  std::unique_ptr<RawDB> raw;
  Context ctx;
};

TEST_F(Counters, PageViews) {
  auto empty = store->WebsitePageHits(ctx);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->Pages.empty());
  EXPECT_TRUE(empty->Since.IsZero());

  // The time is taken from the database, the same clock that stamps the since row. The check below
  // is "not before" rather than "equal", since a second may pass in between.
  const int64_t before = raw->Int("SELECT CAST(strftime('%s', 'now') AS INTEGER)");
  ASSERT_TRUE(store->RecordWebsitePageHit(ctx, "/about"));
  // A first hit creates three rows: the total, the page and the since row.
  EXPECT_EQ(raw->Int("SELECT count(*) FROM service_counters "
                     "WHERE name NOT IN ('hand_retention_v1', 'chip_requests_v1')"),
            3);
  const std::string since = raw->Query("SELECT value FROM service_counters WHERE name = 'website_page_views_since'");
  EXPECT_GE(std::stoll(since), before);
  // A known value replaces the real time, so the next two hits can be seen to leave it alone.
  raw->Exec("UPDATE service_counters SET value = 1000 WHERE name = 'website_page_views_since'");
  ASSERT_TRUE(store->RecordWebsitePageHit(ctx, "/a_b"));
  ASSERT_TRUE(store->RecordWebsitePageHit(ctx, "/about"));
  EXPECT_EQ(Rows(),
            "website_hits|3\nwebsite_page:/a_b|1\nwebsite_page:/about|2\nwebsite_page_views_since|1000\n");
  // Rows that LIKE 'website_page:%' would take: "_" as any character, case ignored.
  raw->Exec("INSERT INTO service_counters VALUES ('websiteXpage:/x', 5), ('WEBSITE_PAGE:/y', 6)");
  auto hits = store->WebsitePageHits(ctx);
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(hits->Pages, (std::map<std::string, int64_t>{{"/a_b", 1}, {"/about", 2}}));
  EXPECT_EQ(hits->Since, base::Time::Unix(1000));
  EXPECT_EQ(*store->WebsiteHits(ctx), 3);
}

TEST_F(Counters, RefusedPathsWriteNothing) {
  // The long path has 129 bytes, one over the limit. The last one is built with its length of 4,
  // because the literal would otherwise end at its NUL.
  for (std::string path : {std::string("/a?b=1"), std::string("a"), std::string(""), "/" + std::string(128, 'x'),
                           std::string("/a#b"), std::string("/a\rb"), std::string("/a\nb"), std::string("/a\0b", 4)}) {
    SCOPED_TRACE(path);
    auto got = store->RecordWebsitePageHit(ctx, path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "invalid website page path");
  }
  EXPECT_EQ(Rows(), "");
  // One slash and 127 letters make exactly 128 bytes, the longest path accepted.
  EXPECT_TRUE(store->RecordWebsitePageHit(ctx, "/" + std::string(127, 'x')));
}

TEST_F(Counters, IncrementsSaturate) {
  EXPECT_EQ(*store->ClientDownloads(ctx), 0);
  EXPECT_EQ(*store->counter(ctx, "never_written"), 0);
  // The first call inserts the row and the second takes the conflict branch, so both halves of the
  // statement run.
  ASSERT_TRUE(store->RecordClientDownloads(ctx, 1));
  ASSERT_TRUE(store->RecordClientDownloads(ctx, 1));
  EXPECT_EQ(*store->ClientDownloads(ctx), 2);
  ASSERT_TRUE(store->RecordClientDownloads(ctx, 40));
  EXPECT_EQ(*store->ClientDownloads(ctx), 42);
  EXPECT_FALSE(store->RecordClientDownloads(ctx, 0));
  EXPECT_EQ(*store->ClientDownloads(ctx), 42);
  raw->Exec("UPDATE service_counters SET value = 9223372036854775807 WHERE name = 'client_downloads'");
  ASSERT_TRUE(store->RecordClientDownloads(ctx, 1));
  EXPECT_EQ(*store->ClientDownloads(ctx), INT64_MAX);
  // There is room for 807 more, so adding 5000 has to stop at the maximum instead of passing it.
  raw->Exec("UPDATE service_counters SET value = 9223372036854775000 WHERE name = 'client_downloads'");
  ASSERT_TRUE(store->RecordClientDownloads(ctx, 5000));
  EXPECT_EQ(*store->ClientDownloads(ctx), INT64_MAX);
  // Both ways of stopping are tried on full rows: the page hit skips the update through its WHERE
  // clause, while the plain hit goes through the CASE in kAdd.
  raw->Exec("INSERT INTO service_counters VALUES ('website_hits', 9223372036854775807), "
            "('website_page:/p', 9223372036854775807)");
  ASSERT_TRUE(store->RecordWebsitePageHit(ctx, "/p"));
  ASSERT_TRUE(store->RecordWebsiteHit(ctx));
  // The query has no ORDER BY, which does no harm because the two expected values are equal.
  EXPECT_EQ(raw->Query("SELECT value FROM service_counters WHERE name IN ('website_hits', 'website_page:/p')"),
            "9223372036854775807\n9223372036854775807\n");
  EXPECT_EQ(*store->AccountCount(ctx), 0);
}

// Many views in one transaction: each page grows by its count, the total by
// their sum, the since row takes the first view's time once; every row stops
// at the largest signed 64-bit value, and a refused batch writes nothing.
TEST_F(Counters, PageViewBatches) {
  const std::vector<WebsitePageCount> first = {{"/", 3}, {"/about", 2}};
  const int64_t commits = store->Commits();
  ASSERT_TRUE(store->RecordWebsitePageHits(ctx, first, base::Time::Unix(1'700'000'000)));
  // One more commit for two pages shows that the batch is a single transaction.
  EXPECT_EQ(store->Commits(), commits + 1);
  EXPECT_EQ(Rows(), "website_hits|5\nwebsite_page:/|3\nwebsite_page:/about|2\nwebsite_page_views_since|1700000000\n");
  const std::vector<WebsitePageCount> second = {{"/about", 4}, {"/learn/draw", 1}};
  ASSERT_TRUE(store->RecordWebsitePageHits(ctx, second, base::Time::Unix(1'700'000'100)));
  ASSERT_TRUE(store->RecordWebsitePageHit(ctx, "/"));
  // The total is 5 from the first batch, 4 + 1 from the second and 1 from the single hit, which
  // makes 11. The second batch's later time leaves the since row unchanged.
  EXPECT_EQ(Rows(),
            "website_hits|11\nwebsite_page:/|4\nwebsite_page:/about|6\nwebsite_page:/learn/draw|1\n"
            "website_page_views_since|1700000000\n");
  // Near the top: the sum stops there rather than turning into a real number.
  raw->Exec("UPDATE service_counters SET value = 9223372036854775806 WHERE name IN ('website_hits', 'website_page:/')");
  // 5 + INT64_MAX overflows the batch's own sum, so this also covers the stop made before any row
  // is written.
  const std::vector<WebsitePageCount> third = {{"/", 5}, {"/about", INT64_MAX}};
  ASSERT_TRUE(store->RecordWebsitePageHits(ctx, third, base::Time::Unix(1)));
  // typeof would show "real" if an addition had left the integer range, which the printed value
  // alone might not make plain.
  EXPECT_EQ(raw->Query("SELECT name, typeof(value), value FROM service_counters WHERE name LIKE 'website_%' ORDER BY name"),
            "website_hits|integer|9223372036854775807\nwebsite_page:/|integer|9223372036854775807\n"
            "website_page:/about|integer|9223372036854775807\nwebsite_page:/learn/draw|integer|1\n"
            "website_page_views_since|integer|1700000000\n");
  // One bad entry refuses the whole batch.
  const std::string before = Rows();
  // Each batch begins with a valid entry, so a write made before the bad one was found would show
  // up as a "/ok" row.
  for (const auto& bad : std::vector<std::vector<WebsitePageCount>>{{{"/ok", 1}, {"/a?b", 1}},
                                                                     {{"/ok", 1}, {"/zero", 0}},
                                                                     {{"/ok", 1}, {"/neg", -2}}}) {
    EXPECT_FALSE(store->RecordWebsitePageHits(ctx, bad, base::Time::Unix(1)));
  }
  EXPECT_EQ(Rows(), before);
  // An empty batch succeeds and changes nothing.
  EXPECT_TRUE(store->RecordWebsitePageHits(ctx, {}, base::Time::Unix(1)));
  EXPECT_EQ(Rows(), before);
}

// A bound within a caller's context: the earlier deadline wins, and a
// cancellation of either copy ends both.
TEST(ContextWithinTest, EarlierDeadlineAndSharedCancellation) {
  base::ManualClock clock;
  const Context open;
  const Context step = open.Within(std::chrono::seconds(90), clock);
  EXPECT_FALSE(step.Err());
  clock.Advance(std::chrono::seconds(89));
  EXPECT_FALSE(step.Err());
  // The clock now stands exactly at 90 seconds, and the deadline itself already counts as ended.
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(step.Err() && base::Is(*step.Err(), kDeadlineExceeded));
  // Within works on a copy, so the context it came from still has no deadline.
  EXPECT_FALSE(open.Err());

  const Context shortCaller = Context::WithTimeout(std::chrono::seconds(10), clock);
  const Context bounded = shortCaller.Within(std::chrono::seconds(90), clock);
  // Ten seconds reach the caller's deadline but not the 90 asked for, so the earlier one must have
  // been kept.
  clock.Advance(std::chrono::seconds(10));
  EXPECT_TRUE(bounded.Err() && base::Is(*bounded.Err(), kDeadlineExceeded));

  const Context caller;
  const Context inner = caller.Within(std::chrono::seconds(90), clock);
  // The cancellation comes after the copy was made and still reaches it, because both hold the
  // same flag.
  caller.Cancel();
  EXPECT_TRUE(inner.Err() && base::Is(*inner.Err(), kContextCanceled));
}

TEST_F(Counters, AnEndedContextEndsTheCall) {
  base::ManualClock clock;
  auto timed = Context::WithTimeout(std::chrono::seconds(5), clock);
  ASSERT_TRUE(store->RecordClientDownloads(timed, 1));
  // Moves the clock exactly onto the deadline; the call before it, with the same context, went
  // through.
  clock.Advance(std::chrono::seconds(5));
  auto late = store->RecordClientDownloads(timed, 1);
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), kDeadlineExceeded));
  Context canceled;
  canceled.Cancel();
  auto count = store->AccountCount(canceled);
  ASSERT_FALSE(count);
  EXPECT_TRUE(base::Is(count.error(), kContextCanceled));
  // The count is still 1, so the late call wrote nothing. The read uses the fixture's own context,
  // which has no deadline and is not cancelled.
  EXPECT_EQ(*store->ClientDownloads(ctx), 1);
}

}  // namespace
}  // namespace cardora::store
