/*
 * Runs the feed and the home page through a whole Site instead of calling the handler directly. A
 * clock stopped at 08:00 UTC on 7 November 2026 and two rows, one with a guarantee and one
 * without, make the output predictable to the character. UpcomingSite builds the site around them;
 * UpcomingCall sends it one request and returns the response with its body as plain text.
 */
#include "site/upcoming_feed.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "site/site.h"

namespace cardora::site {
namespace {

class UpcomingFeedClock final : public base::Clock {
 public:
  base::Time Now() const override { return base::Time::Date(2026, 11, 7, 8, 0, 0); }
};

// The tags in one name and the ampersand in the other show whether the JSON and the HTML each
// escape them. The second row leaves its guarantee empty.
std::vector<WebsiteTournament> UpcomingRows() {
  return {
      {"$5", "$1000", "Saturday <b>Major</b>", "nlhe", base::Time::Date(2026, 11, 7, 18, 0, 0), "10h 00m",
       "Sat 07 Nov · 18:00 UTC"},
      {"500", "", "Razz & Co", "razz", base::Time::Date(2026, 11, 8, 18, 0, 0), "Sun 08 Nov · 18:00 UTC",
       "Sun 08 Nov · 18:00 UTC"},
  };
}

std::unique_ptr<Site> UpcomingSite(std::vector<WebsiteTournament> rows) {
  // Static, since the row callback reads this clock on requests made after the function has
  // returned.
  static UpcomingFeedClock clock;
  SiteOptions options;
  options.clock = &clock;
  options.upcoming = [rows = std::move(rows)](base::Time now) {
    // The rows must be asked for at the site's own clock time, not the system's.
    EXPECT_EQ(now, clock.Now());
    return rows;
  };
  auto site = Site::Create(std::move(options));
  EXPECT_TRUE(site.has_value()) << site.error();
  return std::move(*site);
}

web::Response UpcomingCall(const Site& site, std::string method, std::string path) {
  web::Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.target = req.path;
  web::Response res;
  site.Handle(req, res);
  // A page may come shared from the cache; the tests read it as text.
  if (res.sharedBody) res.body = std::string(res.Body());
  return res;
}

TEST(UpcomingFeedTest, FeedAnswersGetAndHeadOnly) {
  auto site = UpcomingSite(UpcomingRows());
  auto get = UpcomingCall(*site, "GET", "/site-upcoming.json");
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.Get("Cache-Control"), "no-store");
  EXPECT_EQ(get.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(get.body,
            "{\"nowMs\":1794038400000,\"tournaments\":["
            "{\"buyinLabel\":\"$5\",\"guaranteeLabel\":\"$1000\",\"name\":\"Saturday \\u003cb\\u003eMajor\\u003c/b\\u003e\","
            "\"game\":\"nlhe\",\"startsAt\":\"2026-11-07T18:00:00Z\",\"startLabel\":\"10h 00m\","
            "\"dateLabel\":\"Sat 07 Nov · 18:00 UTC\"},"
            "{\"buyinLabel\":\"500\",\"guaranteeLabel\":\"\",\"name\":\"Razz \\u0026 Co\",\"game\":\"razz\","
            "\"startsAt\":\"2026-11-08T18:00:00Z\",\"startLabel\":\"Sun 08 Nov · 18:00 UTC\","
            "\"dateLabel\":\"Sun 08 Nov · 18:00 UTC\"}]}\n");

  auto head = UpcomingCall(*site, "HEAD", "/site-upcoming.json");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(head.Get("Cache-Control"), "no-store");
  EXPECT_EQ(head.Get("X-Content-Type-Options"), "nosniff");

  auto post = UpcomingCall(*site, "POST", "/site-upcoming.json");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.Get("Allow"), "GET, HEAD");
}

TEST(UpcomingFeedTest, HomePageRendersTheCardsOrTheEmptySentence) {
  auto listed = UpcomingCall(*UpcomingSite(UpcomingRows()), "GET", "/");
  ASSERT_EQ(listed.status, 200);
  // data-starts less data-now is 36,000,000 ms, the ten hours of the label. Game codes come out as
  // display names, and the second card closes right after its buy-in, with no ribbon.
  const std::vector<std::string> present = {
      "data-now=\"1794038400000\" data-gtd=\"GTD\" data-empty=\"No tournament is scheduled in the next days.\"",
      "<ul class=\"upcoming-grid\">",
      "<li class=\"upcoming-card\" data-starts=\"1794074400000\" data-date-label=\"Sat 07 Nov · 18:00 UTC\">"
      "<time class=\"upcoming-start\" datetime=\"2026-11-07T18:00:00Z\">10h 00m</time>"
      "<h3 class=\"upcoming-name\">Saturday &lt;b&gt;Major&lt;/b&gt;</h3>"
      "<p class=\"upcoming-buyin\">$5 <span class=\"upcoming-game\">NL Hold’em</span></p>"
      "<p class=\"upcoming-ribbon\">$1000 GTD</p></li>",
      "<h3 class=\"upcoming-name\">Razz &amp; Co</h3><p class=\"upcoming-buyin\">500 <span "
      "class=\"upcoming-game\">Razz</span></p></li>",
      "<p class=\"empty\" hidden>",
      "<li data-game=\"8-game\">8-Game</li>",
      "<li data-game=\"razz\">Razz</li>",
      "<script src=\"/site-upcoming.js\" defer></script>",
  };
  for (const auto& p : present) EXPECT_NE(listed.body.find(p), std::string::npos) << p;
  EXPECT_EQ(listed.body.find("upcoming-ribbon\">  GTD"), std::string::npos);

  // With no rows the grid stays in the page but hidden, and the sentence loses its hidden
  // attribute.
  auto none = UpcomingCall(*UpcomingSite({}), "GET", "/");
  ASSERT_EQ(none.status, 200);
  EXPECT_NE(none.body.find("<ul class=\"upcoming-grid\" hidden>"), std::string::npos);
  EXPECT_NE(none.body.find("<p class=\"empty\">No tournament"), std::string::npos);
  EXPECT_EQ(none.body.find("upcoming-card"), std::string::npos);
}

}  // namespace
}  // namespace cardora::site
